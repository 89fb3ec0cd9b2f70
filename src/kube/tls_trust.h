#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

namespace drel::kube {

// The system's CA certificates, found as Go programs find them on Linux: the
// bundle file named by SSL_CERT_FILE, else the first readable one of the
// bundle files that the common distributions install; and the certificate
// directories named by SSL_CERT_DIR (colon-separated), else the common ones.
// Both are trusted. The distribution's own places are handed to OpenSSL (a
// directory read by the hashed names of its certificates); places the
// environment names are read here as Go reads them: the certificates that
// parse, of every file of a directory. No default of the C library or of
// OpenSSL is consulted, so a static program finds the roots of whatever
// distribution it runs on.
struct SystemRoots {
  std::string file;                // the bundle file; empty when none is readable
  std::vector<std::string> dirs;   // the directories that hold hashed certificates
  std::string pem;                 // the certificates read from the environment's places
  std::vector<std::string> tried;  // every place looked at, for the error text
  bool Found() const { return !file.empty() || !dirs.empty() || !pem.empty(); }
};

// certFile and certDir are the values of SSL_CERT_FILE and SSL_CERT_DIR
// (null when unset); root is prefixed to the well-known paths.
SystemRoots FindSystemRoots(const char* certFile, const char* certDir,
                            const std::string& root = "");

// The system roots of this process, looked up once.
const SystemRoots& ProcessSystemRoots();

// Sets what a libcurl handle trusts, for the server and for an https proxy
// alike: with caPEM given, exactly those certificates (no system CA is
// trusted beside them); with caPEM empty, the system roots. The PEM text is
// copied. Every TLS connection of this program takes its trust from here.
void SetTrustedCAs(CURL* handle, const std::string& caPEM);

// The least TLS every connection of this program accepts, to API servers,
// OIDC issuers and HTTPS proxies alike: TLS 1.2 or later and, in TLS 1.2,
// only suites with forward secrecy and authenticated encryption (the TLS 1.3
// suites all are). The static OpenSSL reads no system configuration that
// would set this.
void SetTLSFloor(CURL* handle);

// What to add to the text of a failed transfer: when the server's certificate
// could not be verified because no CA was given and the system has no roots,
// where they were looked for; otherwise "".
std::string MissingRootsNote(CURLcode rc, const std::string& caPEM);

// Whether a failed transfer failed on a certificate: the server's could not
// be verified, or the client's own could not be used. Retrying cannot help.
bool CertificateFailure(CURLcode rc);

}  // namespace drel::kube
