#include "platform/tls/openssl_library.hpp"

#include <dlfcn.h>

// The forwarders are hidden: the program's own calls bind to them, but they never enter its
// dynamic symbol table, so the shared libssl and libcrypto (and libcurl), which resolve OpenSSL's
// names through the global scope, the program first, keep calling one another directly. Exported,
// every call inside OpenSSL would come back through a forwarder, and a forwarder that is called
// while its own look-up runs (from an OpenSSL constructor or destructor) would call itself.
#pragma GCC visibility push(hidden)
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#pragma GCC visibility pop

#include <cstdio>
#include <cstdlib>

namespace tavik::tls {
namespace {

[[noreturn]] void unusable(const char* what, const char* why) {
  std::fprintf(stderr, "tavik: %s: %s; install OpenSSL 3 (Debian and Ubuntu: apt-get install libssl3)\n", what,
               why ? why : "unknown error");
  std::abort();
}

void* library() {
  static void* const handle = [] {
    ::dlerror();
    void* h = ::dlopen(kSslSoname, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) unusable("cannot load libssl.so.3", ::dlerror());
    return h;
  }();
  return handle;
}

// The function `name` of libssl or of the libcrypto it depends on. A handle's look-up searches
// that library and its dependencies only, never the program, so it cannot find `forwarder`
// itself; the check keeps it so whatever the loader does.
void* look_up(const char* name, void* forwarder) {
  void* const handle = library();
  ::dlerror();
  void* entry = ::dlsym(handle, name);
  if (entry == nullptr) unusable(name, ::dlerror());
  if (entry == forwarder) unusable(name, "the lookup found tavik's own forwarder, not OpenSSL's function");
  return entry;
}

}  // namespace
}  // namespace tavik::tls

// One forwarder: the function is looked up once, at its first call, then called directly.
#define TAVIK_OPENSSL_FORWARD(ret, name, params, args)                                                      \
  extern "C" __attribute__((visibility("hidden"))) ret name params {                                        \
    static const auto real =                                                                                \
        reinterpret_cast<decltype(&::name)>(::tavik::tls::look_up(#name, reinterpret_cast<void*>(&::name))); \
    return real args;                                                                                       \
  }

// libcrypto
TAVIK_OPENSSL_FORWARD(long, BIO_ctrl, (BIO * b, int cmd, long larg, void* parg), (b, cmd, larg, parg))
TAVIK_OPENSSL_FORWARD(size_t, BIO_ctrl_pending, (BIO * b), (b))
TAVIK_OPENSSL_FORWARD(int, BIO_free, (BIO * a), (a))
TAVIK_OPENSSL_FORWARD(int, BIO_new_bio_pair, (BIO * *bio1, size_t writebuf1, BIO** bio2, size_t writebuf2),
                      (bio1, writebuf1, bio2, writebuf2))
TAVIK_OPENSSL_FORWARD(int, BIO_read, (BIO * b, void* data, int dlen), (b, data, dlen))
TAVIK_OPENSSL_FORWARD(int, BIO_write, (BIO * b, const void* data, int dlen), (b, data, dlen))
TAVIK_OPENSSL_FORWARD(void, CRYPTO_free, (void* ptr, const char* file, int line), (ptr, file, line))
TAVIK_OPENSSL_FORWARD(void, ERR_clear_error, (void), ())
TAVIK_OPENSSL_FORWARD(unsigned long, ERR_get_error, (void), ())
TAVIK_OPENSSL_FORWARD(const char*, ERR_lib_error_string, (unsigned long e), (e))
TAVIK_OPENSSL_FORWARD(const char*, ERR_reason_error_string, (unsigned long e), (e))
TAVIK_OPENSSL_FORWARD(int, EVP_Digest,
                      (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
                       ENGINE* impl),
                      (data, count, md, size, type, impl))
TAVIK_OPENSSL_FORWARD(const EVP_MD*, EVP_sha256, (void), ())
TAVIK_OPENSSL_FORWARD(X509*, X509_STORE_CTX_get_current_cert, (const X509_STORE_CTX* ctx), (ctx))
TAVIK_OPENSSL_FORWARD(int, X509_STORE_CTX_get_error_depth, (const X509_STORE_CTX* ctx), (ctx))
TAVIK_OPENSSL_FORWARD(void*, X509_STORE_CTX_get_ex_data, (const X509_STORE_CTX* ctx, int idx), (ctx, idx))
TAVIK_OPENSSL_FORWARD(int, X509_check_host,
                      (X509 * x, const char* chk, size_t chklen, unsigned int flags, char** peername),
                      (x, chk, chklen, flags, peername))
TAVIK_OPENSSL_FORWARD(int, X509_check_ip_asc, (X509 * x, const char* ipasc, unsigned int flags), (x, ipasc, flags))

// libssl
TAVIK_OPENSSL_FORWARD(long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
TAVIK_OPENSSL_FORWARD(void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
TAVIK_OPENSSL_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, (SSL_CTX * ctx), (ctx))
TAVIK_OPENSSL_FORWARD(void*, SSL_CTX_get_ex_data, (const SSL_CTX* ssl, int idx), (ssl, idx))
TAVIK_OPENSSL_FORWARD(SSL_verify_cb, SSL_CTX_get_verify_callback, (const SSL_CTX* ctx), (ctx))
TAVIK_OPENSSL_FORWARD(int, SSL_CTX_load_verify_locations, (SSL_CTX * ctx, const char* ca_file, const char* ca_path),
                      (ctx, ca_file, ca_path))
TAVIK_OPENSSL_FORWARD(SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
TAVIK_OPENSSL_FORWARD(void, SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * ctx, void* u), (ctx, u))
TAVIK_OPENSSL_FORWARD(int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
TAVIK_OPENSSL_FORWARD(int, SSL_CTX_set_ex_data, (SSL_CTX * ssl, int idx, void* data), (ssl, idx, data))
TAVIK_OPENSSL_FORWARD(uint64_t, SSL_CTX_set_options, (SSL_CTX * ctx, uint64_t op), (ctx, op))
TAVIK_OPENSSL_FORWARD(void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback),
                      (ctx, mode, callback))
TAVIK_OPENSSL_FORWARD(int, SSL_accept, (SSL * ssl), (ssl))
TAVIK_OPENSSL_FORWARD(int, SSL_connect, (SSL * ssl), (ssl))
TAVIK_OPENSSL_FORWARD(long, SSL_ctrl, (SSL * ssl, int cmd, long larg, void* parg), (ssl, cmd, larg, parg))
TAVIK_OPENSSL_FORWARD(void, SSL_free, (SSL * ssl), (ssl))
TAVIK_OPENSSL_FORWARD(int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
TAVIK_OPENSSL_FORWARD(void*, SSL_get_ex_data, (const SSL* ssl, int idx), (ssl, idx))
TAVIK_OPENSSL_FORWARD(int, SSL_get_ex_data_X509_STORE_CTX_idx, (void), ())
TAVIK_OPENSSL_FORWARD(int, SSL_get_shutdown, (const SSL* ssl), (ssl))
TAVIK_OPENSSL_FORWARD(int, SSL_get_verify_mode, (const SSL* s), (s))
TAVIK_OPENSSL_FORWARD(SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
TAVIK_OPENSSL_FORWARD(int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
TAVIK_OPENSSL_FORWARD(void, SSL_set_bio, (SSL * s, BIO* rbio, BIO* wbio), (s, rbio, wbio))
TAVIK_OPENSSL_FORWARD(int, SSL_set_ex_data, (SSL * ssl, int idx, void* data), (ssl, idx, data))
TAVIK_OPENSSL_FORWARD(void, SSL_set_verify, (SSL * s, int mode, SSL_verify_cb callback), (s, mode, callback))
TAVIK_OPENSSL_FORWARD(int, SSL_shutdown, (SSL * s), (s))
TAVIK_OPENSSL_FORWARD(int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
TAVIK_OPENSSL_FORWARD(const SSL_METHOD*, TLS_client_method, (void), ())
TAVIK_OPENSSL_FORWARD(const SSL_METHOD*, TLS_method, (void), ())
TAVIK_OPENSSL_FORWARD(const SSL_METHOD*, TLS_server_method, (void), ())
