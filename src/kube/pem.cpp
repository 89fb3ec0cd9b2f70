/*
 * Walks PEM text block by block with plain string searches, to refuse encrypted private keys and
 * to rebuild a bundle from the certificates that OpenSSL can parse. Both public functions drive
 * the same scanner, passing it a position that starts at zero and moves past each block found. The
 * blocks are views into the caller's text, which must therefore outlive them.
 */
#include "kube/pem.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

namespace drel::kube {
namespace {

constexpr std::string_view kPEMBegin = "-----BEGIN ";
constexpr std::string_view kPEMEnd = "-----END ";

// One "-----BEGIN X-----" ... "-----END X-----" block.
struct pemBlock {
  std::string_view label;
  std::string_view text;  // the whole block, both marker lines included
  std::string_view body;  // between the marker lines
};

// The next block at or after pos; pos moves past it. False when none is left.
bool nextPEMBlock(std::string_view pem, size_t& pos, pemBlock& b) {
  size_t begin = pem.find(kPEMBegin, pos);
  if (begin == std::string_view::npos) return false;
  size_t labelStart = begin + kPEMBegin.size();
  size_t labelEnd = pem.find("-----", labelStart);
  if (labelEnd == std::string_view::npos) return false;
  b.label = pem.substr(labelStart, labelEnd - labelStart);
  size_t bodyStart = labelEnd + 5;
  size_t end = pem.find(kPEMEnd, bodyStart);
  // An unfinished block ends the scan. pos is then unchanged, but b may already hold the new
  // label, so it must not be read after a false result.
  if (end == std::string_view::npos) return false;
  size_t close = pem.find("-----", end + kPEMEnd.size());
  if (close == std::string_view::npos) return false;
  b.body = pem.substr(bodyStart, end - bodyStart);
  b.text = pem.substr(begin, close + 5 - begin);
  pos = close + 5;
  return true;
}

}  // namespace

util::Status CheckClientKey(std::string_view pem, std::string_view where) {
  size_t pos = 0;
  pemBlock b;
  while (nextPEMBlock(pem, pos, b)) {
    // PKCS#8 shows encryption in the label; a traditional key keeps its usual label and shows it
    // in a header inside the body.
    bool encrypted = b.label == "ENCRYPTED PRIVATE KEY" ||
                     (b.label.ends_with("PRIVATE KEY") &&
                      b.body.find("Proc-Type: 4,ENCRYPTED") != std::string_view::npos);
    if (encrypted) {
      return util::Failf(
          "{} is an encrypted private key, which cannot be used (no passphrase can be given): "
          "tls: failed to parse private key",
          where);
    }
  }
  return {};
}

std::string ParsableCertificates(std::string_view pem, bool* allParsed) {
  std::string out;
  // Starting from true means that a bundle without certificate blocks reports true along with an
  // empty result.
  if (allParsed != nullptr) *allParsed = true;
  size_t pos = 0;
  pemBlock b;
  while (nextPEMBlock(pem, pos, b)) {
    if (b.label != "CERTIFICATE" && b.label != "TRUSTED CERTIFICATE") continue;
    // The BIO reads the block in place, and the explicit length is needed because a view has no
    // terminating zero.
    BIO* bio = BIO_new_mem_buf(b.text.data(), int(b.text.size()));
    if (bio == nullptr) {
      if (allParsed != nullptr) *allParsed = false;
      continue;
    }
    X509* cert = b.label == "CERTIFICATE" ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)
                                          : PEM_read_bio_X509_AUX(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
      if (allParsed != nullptr) *allParsed = false;
      ERR_clear_error();  // libcurl reads the queue after its own calls
      continue;
    }
    // Parsing was only the test; the output gets the block's original text.
    X509_free(cert);
    out.append(b.text);
    out.push_back('\n');
  }
  return out;
}

}  // namespace drel::kube
