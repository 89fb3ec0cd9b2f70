#include "kube/tls_trust.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "kube/pem.h"
#include "util/file.h"
#include "util/strings.h"

namespace drel::kube {

namespace {

// Debian, Ubuntu and Gentoo; Fedora and RHEL 6; openSUSE; OpenELEC; CentOS and
// RHEL 7 and later; Alpine. The first readable one is used.
constexpr std::string_view kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
constexpr std::string_view kCertDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};

bool readableFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
  ::close(fd);
  return ok;
}

// OpenSSL looks a CA up in a directory by the hash of its subject: the file
// "<8 hex digits>.<n>" (as c_rehash and update-ca-certificates make them).
bool hashedName(std::string_view name) {
  size_t dot = name.find('.');
  if (dot != 8 || dot + 1 == name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok =
        i < 8 ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') : i == 8 || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool holdsHashedCerts(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  bool any = false;
  while (const dirent* e = ::readdir(d)) {
    if (hashedName(e->d_name)) {
      any = true;
      break;
    }
  }
  ::closedir(d);
  return any;
}

// The certificates that parse of the files of a directory whose names are
// not hashed names (those OpenSSL finds itself).
std::string unhashedCertificates(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.' && !hashedName(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string pem;
  for (const std::string& n : names) {
    std::string f = path + "/" + n;
    if (!readableFile(f)) continue;
    if (auto text = util::ReadFile(f)) pem += ParsableCertificates(*text);
  }
  return pem;
}

}  // namespace

SystemRoots FindSystemRoots(const char* certFile, const char* certDir, const std::string& root) {
  SystemRoots r;
  const bool fileSet = certFile != nullptr && *certFile != '\0';
  const bool dirSet = certDir != nullptr && *certDir != '\0';
  std::vector<std::string> files;
  if (fileSet) {
    files.emplace_back(certFile);
  } else {
    for (std::string_view f : kBundleFiles) files.push_back(root + std::string(f));
  }
  for (const std::string& f : files) {
    r.tried.push_back(f);
    if (!readableFile(f)) continue;
    r.file = f;
    if (fileSet) {
      // A file the user names is read as Go reads it: its certificates that
      // parse count, a broken block or a file of none does not stop the
      // directories from being trusted (OpenSSL would refuse them all).
      auto text = util::ReadFile(f);
      bool allParse = false;
      std::string usable = text ? ParsableCertificates(*text, &allParse) : std::string();
      if (!allParse || usable.empty()) {
        r.file.clear();
        r.pem = std::move(usable);
      }
    }
    break;
  }
  std::vector<std::string> dirs;
  if (dirSet) {
    for (const std::string& d : util::Split(certDir, ":")) {
      if (!d.empty()) dirs.emplace_back(d);
    }
  } else {
    for (std::string_view d : kCertDirs) dirs.push_back(root + std::string(d));
  }
  for (const std::string& d : dirs) {
    r.tried.push_back(d + "/");
    if (holdsHashedCerts(d)) r.dirs.push_back(d);
    // OpenSSL finds a directory's certificates by their hashed names; Go
    // reads every file of the directories the user names.
    if (dirSet) r.pem += unhashedCertificates(d);
  }
  // Certificates read here go to OpenSSL in memory, which replaces the file.
  if (!r.pem.empty() && !r.file.empty()) {
    if (auto text = util::ReadFile(r.file)) r.pem = ParsableCertificates(*text) + r.pem;
    r.file.clear();
  }
  return r;
}

const SystemRoots& ProcessSystemRoots() {
  static const SystemRoots roots =
      FindSystemRoots(std::getenv("SSL_CERT_FILE"), std::getenv("SSL_CERT_DIR"));
  return roots;
}

void SetTrustedCAs(CURL* h, const std::string& caPEM) {
  if (caPEM.empty()) {
    // Set even when nothing was found, so that no default of libcurl's build
    // (a bundle path of the machine it was built on) is trusted instead.
    const SystemRoots& roots = ProcessSystemRoots();
    std::string dirs = util::Join(roots.dirs, ":");  // OpenSSL reads a list
    if (!roots.pem.empty()) {
      curl_blob blob{const_cast<char*>(roots.pem.data()), roots.pem.size(), CURL_BLOB_COPY};
      curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
      curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &blob);
      curl_easy_setopt(h, CURLOPT_CAPATH, dirs.empty() ? nullptr : dirs.c_str());
      curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, dirs.empty() ? nullptr : dirs.c_str());
      return;
    }
    const char* file = roots.file.empty() ? nullptr : roots.file.c_str();
    const char* path = dirs.empty() ? nullptr : dirs.c_str();
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, static_cast<curl_blob*>(nullptr));
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
    curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, file);
    curl_easy_setopt(h, CURLOPT_CAPATH, path);
    curl_easy_setopt(h, CURLOPT_PROXY_CAPATH, path);
    return;
  }
  curl_blob ca{const_cast<char*>(caPEM.data()), caPEM.size(), CURL_BLOB_COPY};
  // A blob replaces the default bundle file, but not the default directory,
  // whose certificates would be trusted as well: both are cleared.
  for (CURLoption o :
       {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH}) {
    curl_easy_setopt(h, o, static_cast<char*>(nullptr));
  }
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &ca);
  curl_easy_setopt(h, CURLOPT_PROXY_CAINFO_BLOB, &ca);
}

void SetTLSFloor(CURL* h) {
  constexpr const char* kSuites =
      "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
      "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
  const long version = long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_DEFAULT);
  curl_easy_setopt(h, CURLOPT_SSLVERSION, version);
  curl_easy_setopt(h, CURLOPT_PROXY_SSLVERSION, version);
  curl_easy_setopt(h, CURLOPT_SSL_CIPHER_LIST, kSuites);
  curl_easy_setopt(h, CURLOPT_PROXY_SSL_CIPHER_LIST, kSuites);
}

bool CertificateFailure(CURLcode rc) {
  return rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CERTPROBLEM ||
         rc == CURLE_SSL_ISSUER_ERROR || rc == CURLE_SSL_PINNEDPUBKEYNOTMATCH;
}

std::string MissingRootsNote(CURLcode rc, const std::string& caPEM) {
  if (rc != CURLE_PEER_FAILED_VERIFICATION || !caPEM.empty()) return "";
  const SystemRoots& roots = ProcessSystemRoots();
  if (roots.Found()) return "";
  return " (no system CA certificates found: tried " + util::Join(roots.tried, ", ") +
         "; set SSL_CERT_FILE, or certificate-authority in the kubeconfig)";
}

}  // namespace drel::kube
