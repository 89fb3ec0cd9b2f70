// PEM documents that a kubeconfig or a credential plugin hands over (client
// keys, CA bundles), checked and cleaned before libcurl sees them: libcurl
// would ask for an encrypted key's passphrase, and OpenSSL refuses a whole
// bundle for one broken block where Go's TLS stack skips the block.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace drel::kube {

// Fails when the PEM text holds an encrypted private key (PKCS#8 "ENCRYPTED
// PRIVATE KEY", or a traditional key with "Proc-Type: 4,ENCRYPTED"): there is
// no passphrase to give, so it is refused as kubectl refuses it. where names
// the key's origin (never its bytes).
util::Status CheckClientKey(std::string_view pem, std::string_view where);

// The certificates of a PEM bundle that parse, as PEM text; blocks that are
// not certificates or do not parse are skipped. Empty when none parses.
// allParsed, when given, tells whether every certificate block parsed.
std::string ParsableCertificates(std::string_view pem, bool* allParsed = nullptr);

}  // namespace drel::kube
