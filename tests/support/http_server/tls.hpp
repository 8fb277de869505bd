#pragma once
// TLS for the loopback test server: a throw-away certificate authority made at run time and a
// server certificate it signed for 127.0.0.1 and localhost.

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;

namespace tavik::testing {

class TlsIdentity {
 public:
  // Generates the keys and certificates (EC P-256); throws on failure.
  TlsIdentity();
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  SSL_CTX* server_context() const { return ctx_; }
  // The certificate authority, PEM.
  const std::string& ca_pem() const { return ca_pem_; }

 private:
  SSL_CTX* ctx_ = nullptr;
  std::string ca_pem_;
};

}  // namespace tavik::testing
