#pragma once

#include <string>

#include "util/error.h"

namespace drel::emulator {

// PEM texts of a freshly minted certificate authority, a server certificate
// for 127.0.0.1 and localhost, and a client certificate, all with ECDSA P-256
// keys (fast to generate; tests start many servers).
struct Credentials {
  std::string caCert, caKey;
  std::string serverCert, serverKey;
  std::string clientCert, clientKey;
  std::string token;  // bearer token of the second kubeconfig user
};

util::Result<Credentials> MintCredentials();

// Random bytes as lower-case hex.
std::string RandomHex(size_t bytes);

}  // namespace drel::emulator
