#pragma once
// OpenSSL, opened when the first digest or TLS connection needs it rather than when the program
// starts. libcurl, itself opened at the first request, brings the system's libssl and libcrypto:
// tavik's own uses of OpenSSL (SHA-256 digests, the WebSocket road's TLS) go to those same shared
// libraries, so a process holds one OpenSSL, with one set of certificate, configuration and
// error state, and a start that needs none of it (`--version`, `--help`, the first frame) loads
// none of it.
//
// How: this library defines each OpenSSL function tavik calls, with the signature the OpenSSL
// headers declare (the compiler checks it), and each forwards to the function of that name in
// libssl.so.3 (or the libcrypto.so.3 it depends on), opened and looked up at the first call. Code
// keeps including <openssl/...> and calling OpenSSL as usual; a function that is not forwarded
// here fails the link, so a new use is added to the list in openssl_library.cpp. No component
// links OpenSSL itself (neither its archives, which would be a second copy, nor its shared
// libraries, which would be loaded at every start); the forwarders stay out of the program's
// dynamic symbol table, so OpenSSL's own calls never pass through them.
//
// A system without the library, or whose library lacks one of the functions, cannot compute a
// digest or make a connection correctly: the first call ends the process with a message naming
// the library and the package that provides it, never a wrong result.

namespace tavik::tls {

// The shared library's name, as the loader finds it.
inline constexpr const char* kSslSoname = "libssl.so.3";

}  // namespace tavik::tls
