#include "kube/tls_trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "certificate.h"
#include "tempdir.h"
#include "util/strings.h"

// Cases name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace drel::kube {
namespace {

using testing::TempDir;

// A self-signed certificate, as PEM.
std::string certificatePEM() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  std::string pem = testing::SelfSignedPEM(key);
  EVP_PKEY_free(key);
  return pem;
}

size_t certificatesIn(const std::string& pem) {
  size_t n = 0;
  for (size_t at = pem.find("BEGIN CERTIFICATE"); at != std::string::npos;
       at = pem.find("BEGIN CERTIFICATE", at + 1)) {
    ++n;
  }
  return n;
}

// Each case lays out a file system under a temporary root and looks for the
// system roots there, with the given SSL_CERT_FILE and SSL_CERT_DIR (relative
// values are taken under the root; "-" means unset).
TEST(SystemRootsTest, FoundAsGoFindsThem) {
  struct Case {
    std::string name;
    std::vector<std::string> files;    // created with a certificate
    std::vector<std::string> dirs;     // created empty
    std::vector<std::string> garbage;  // created with text that holds no certificate
    std::vector<std::string> broken;   // a broken certificate block, then a certificate
    std::string certFile = "-", certDir = "-";
    std::string wantFile;  // relative to the root; "" for none
    std::vector<std::string> wantDirs;
    size_t wantReadHere = 0;  // certificates read by the program itself
  } cases[] = {
      {.name = "debian",
       .files = {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs/1a2b3c4d.0"},
       .wantFile = "/etc/ssl/certs/ca-certificates.crt",
       .wantDirs = {"/etc/ssl/certs"}},
      {.name = "fedora bundle only",
       .files = {"/etc/pki/tls/certs/ca-bundle.crt"},
       .wantFile = "/etc/pki/tls/certs/ca-bundle.crt"},
      {.name = "opensuse",
       .files = {"/etc/ssl/ca-bundle.pem"},
       .wantFile = "/etc/ssl/ca-bundle.pem"},
      {.name = "rhel 7",
       .files = {"/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       .wantFile = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
      {.name = "alpine", .files = {"/etc/ssl/cert.pem"}, .wantFile = "/etc/ssl/cert.pem"},
      {.name = "first in the list wins",
       .files = {"/etc/ssl/cert.pem", "/etc/pki/tls/certs/ca-bundle.crt"},
       .wantFile = "/etc/pki/tls/certs/ca-bundle.crt"},
      {.name = "a directory where a bundle is looked for is skipped",
       .files = {"/etc/ssl/cert.pem"},
       .dirs = {"/etc/ssl/certs/ca-certificates.crt"},
       .wantFile = "/etc/ssl/cert.pem"},
      {.name = "only hashed names make a certificate directory",
       .files = {"/etc/ssl/certs/ca.pem", "/etc/ssl/certs/1a2b3c4.0", "/etc/ssl/certs/1a2b3c4d.",
                 "/etc/ssl/certs/1A2B3C4D.0", "/etc/ssl/certs/1a2b3c4d.x",
                 "/etc/pki/tls/certs/00ff00ff.12"},
       .wantDirs = {"/etc/pki/tls/certs"}},
      {.name = "SSL_CERT_FILE replaces the list",
       .files = {"/etc/ssl/certs/ca-certificates.crt", "/opt/corp/ca.pem"},
       .certFile = "/opt/corp/ca.pem",
       .wantFile = "/opt/corp/ca.pem"},
      {.name = "a missing SSL_CERT_FILE is no bundle, even beside a system one",
       .files = {"/etc/pki/tls/certs/ca-bundle.crt"},
       .certFile = "/opt/missing.pem"},
      {.name = "SSL_CERT_DIR replaces the directories",
       .files = {"/etc/ssl/certs/0123abcd.0", "/a/0123abcd.0", "/b/readme.txt", "/c/89abcdef.1"},
       .certDir = "/a:/b::/c:/missing",
       .wantDirs = {"/a", "/c"},
       .wantReadHere = 1},
      {.name = "a named file without certificates leaves the directories trusted",
       .files = {"/etc/ssl/certs/0123abcd.0"},
       .garbage = {"/opt/garbage.pem"},
       .certFile = "/opt/garbage.pem",
       .wantDirs = {"/etc/ssl/certs"}},
      {.name = "a broken block of a named file is skipped",
       .broken = {"/opt/corp/ca.pem"},
       .certFile = "/opt/corp/ca.pem",
       .wantReadHere = 1},
      {.name = "a named file and a named directory's plain files are read together",
       .files = {"/opt/corp/ca.pem", "/d/corp.crt", "/d/0123abcd.0"},
       .certFile = "/opt/corp/ca.pem",
       .certDir = "/d",
       .wantDirs = {"/d"},
       .wantReadHere = 2},
      {.name = "a distribution's bundle is left to OpenSSL",
       .garbage = {"/etc/ssl/cert.pem"},
       .wantFile = "/etc/ssl/cert.pem"},
      {.name = "an empty variable is unset",
       .files = {"/etc/ssl/cert.pem", "/etc/ssl/certs/0123abcd.0"},
       .certFile = "",
       .certDir = "",
       .wantFile = "/etc/ssl/cert.pem",
       .wantDirs = {"/etc/ssl/certs"}},
      {.name = "nothing", .dirs = {"/etc/ssl/certs"}},
  };
  const std::string cert = certificatePEM();
  for (const Case& c : cases) {
    TempDir root;
    for (const std::string& f : c.files) root.Write(f.substr(1), cert);
    for (const std::string& f : c.garbage) root.Write(f.substr(1), "-----BEGIN CERTIFICATE-----\n");
    for (const std::string& f : c.broken) {
      root.Write(f.substr(1),
                 "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n" + cert);
    }
    for (const std::string& d : c.dirs) std::filesystem::create_directories(root.path() + d);
    auto under = [&](const std::string& v) -> std::string {
      if (v.empty() || v == "-") return v;
      std::string out;
      for (const std::string& part : util::Split(v, ":")) {
        if (!out.empty()) out += ':';
        if (!part.empty()) out += root.path() + part;
      }
      return out;
    };
    std::string certFile = under(c.certFile), certDir = under(c.certDir);
    SystemRoots r = FindSystemRoots(c.certFile == "-" ? nullptr : certFile.c_str(),
                                    c.certDir == "-" ? nullptr : certDir.c_str(), root.path());
    EXPECT_EQ(r.file, c.wantFile.empty() ? "" : root.path() + c.wantFile) << c.name;
    std::vector<std::string> wantDirs;
    for (const std::string& d : c.wantDirs) wantDirs.push_back(root.path() + d);
    EXPECT_EQ(r.dirs, wantDirs) << c.name;
    EXPECT_EQ(certificatesIn(r.pem), c.wantReadHere) << c.name;
    EXPECT_EQ(r.Found(), !c.wantFile.empty() || !c.wantDirs.empty() || c.wantReadHere > 0)
        << c.name;
  }
}

TEST(SystemRootsTest, NamesEveryPlaceTried) {
  TempDir root;
  SystemRoots r = FindSystemRoots(nullptr, nullptr, root.path());
  EXPECT_FALSE(r.Found());
  std::vector<std::string> want;
  for (const char* p : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                        "/etc/ssl/ca-bundle.pem", "/etc/pki/tls/cacert.pem",
                        "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/cert.pem",
                        "/etc/ssl/certs/", "/etc/pki/tls/certs/"}) {
    want.push_back(root.path() + p);
  }
  EXPECT_EQ(r.tried, want);

  r = FindSystemRoots("/nowhere/ca.pem", "/nowhere/a:/nowhere/b", root.path());
  EXPECT_EQ(r.tried, (std::vector<std::string>{"/nowhere/ca.pem", "/nowhere/a/", "/nowhere/b/"}));
}

}  // namespace
}  // namespace drel::kube
