#pragma once

// TLS for the test servers of the harness, from freshly minted credentials
// (emulator::MintCredentials): a client trusts them through caCert.

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "certs.h"

namespace httplib {
class SSLServer;
}

namespace drel::e2e {

// An httplib HTTPS server presenting the credentials' server certificate
// (127.0.0.1 and localhost). Throws std::runtime_error naming what on failure.
std::unique_ptr<httplib::SSLServer> NewTLSServer(const emulator::Credentials& creds,
                                                 const std::string& what);

// The same certificate and key on an OpenSSL server context; false on failure.
bool UseServerCertificate(SSL_CTX* ctx, const emulator::Credentials& creds);

}  // namespace drel::e2e
