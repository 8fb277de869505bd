/*
 * Builds the test server's TLS identity in memory: a self-signed certificate authority, then a
 * server certificate signed with the authority's key. The constructor keeps two results, the
 * authority as PEM text for clients to trust and an SSL_CTX loaded with the server certificate and
 * its key. The authority has to be made first, because the server certificate takes its issuer
 * name and key identifier from it.
 */
#include "support/http_server/tls.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace tavik::testing {

namespace {

[[noreturn]] void fail(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string("test TLS identity: ") + what + ": " + buf);
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) fail("extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* make_cert(EVP_PKEY* key, EVP_PKEY* signer, X509* issuer, const char* cn, long serial) {
  X509* cert = X509_new();
  // Versions count from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  bool is_ca = issuer == nullptr;
  X509_set_issuer_name(cert, is_ca ? name : X509_get_subject_name(issuer));
  X509* iss = is_ca ? cert : issuer;
  // The hash is taken of the public key, so the key must already be set. A leaf's authority key
  // identifier is copied from this extension of its issuer.
  add_ext(cert, iss, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, iss, NID_authority_key_identifier, "keyid:always");
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert, signer, EVP_sha256()) == 0) fail("sign");
  return cert;
}

}  // namespace

TlsIdentity::TlsIdentity() {
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
  if (ca_key == nullptr || leaf_key == nullptr) fail("key");
  X509* ca = make_cert(ca_key, ca_key, nullptr, "tavik test CA", 1);
  X509* leaf = make_cert(leaf_key, ca_key, ca, "127.0.0.1", 2);

  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, ca);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // Copied out because the memory belongs to the BIO and goes with it.
  ca_pem_.assign(data, static_cast<std::size_t>(len));
  BIO_free(bio);

  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) fail("context");
  if (SSL_CTX_use_certificate(ctx_, leaf) != 1 || SSL_CTX_use_PrivateKey(ctx_, leaf_key) != 1) {
    fail("certificate");
  }
  // The context holds its own references to the leaf and its key, so these can go.
  X509_free(ca);
  X509_free(leaf);
  EVP_PKEY_free(ca_key);
  EVP_PKEY_free(leaf_key);
}

TlsIdentity::~TlsIdentity() { SSL_CTX_free(ctx_); }

}  // namespace tavik::testing
