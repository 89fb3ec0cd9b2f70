/*
 * Parses PEM credentials into OpenSSL objects and hands them to an httplib server or to a plain
 * SSL_CTX. Both functions hold the objects in a local identity, whose destructor frees them on
 * every path, throws included.
 */
#include "e2e/harness/tls_server.h"

#include <httplib.h>
#include <openssl/pem.h>

#include <stdexcept>

namespace drel::e2e {
namespace {

// The server certificate and key as OpenSSL objects, freed with this.
struct identity {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;

  explicit identity(const emulator::Credentials& c) {
    BIO* cb = BIO_new_mem_buf(c.serverCert.data(), int(c.serverCert.size()));
    // Gives null when the PEM does not parse; the constructor does not throw, so callers check
    // both members.
    cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(c.serverKey.data(), int(c.serverKey.size()));
    key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
  }
  ~identity() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  // A copy would free the same objects twice.
  identity(const identity&) = delete;
  identity& operator=(const identity&) = delete;
};

}  // namespace

std::unique_ptr<httplib::SSLServer> NewTLSServer(const emulator::Credentials& creds,
                                                 const std::string& what) {
  identity id(creds);
  if (id.cert == nullptr || id.key == nullptr) {
    throw std::runtime_error(what + ": reading the minted certificate failed");
  }
  // The TLS context takes references of its own, so id may go when this returns.
  auto server = std::make_unique<httplib::SSLServer>(id.cert, id.key);
  if (!server->is_valid()) throw std::runtime_error(what + ": setting up TLS failed");
  return server;
}

bool UseServerCertificate(SSL_CTX* ctx, const emulator::Credentials& creds) {
  identity id(creds);
  // Stops at the first failure; a rejected key leaves the certificate already set on ctx.
  return id.cert != nullptr && id.key != nullptr && SSL_CTX_use_certificate(ctx, id.cert) == 1 &&
         SSL_CTX_use_PrivateKey(ctx, id.key) == 1;
}

}  // namespace drel::e2e
