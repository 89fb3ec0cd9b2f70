#pragma once

#include <curl/curl.h>

#include <string>

namespace drel::kube {

// Sets what a libcurl handle trusts, for the server and for an https proxy
// alike: with caPEM given, exactly those certificates (libcurl's default
// bundle and certificate directory are cleared, so no system CA is trusted
// beside them); with caPEM empty, the system roots. The PEM text is copied.
// Every TLS connection of this program takes its trust from here.
void SetTrustedCAs(CURL* handle, const std::string& caPEM);

}  // namespace drel::kube
