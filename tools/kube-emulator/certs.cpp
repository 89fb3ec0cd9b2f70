/*
 * Creates the keys, certificates and token for one server start, all in memory through OpenSSL.
 * MintCredentials makes three keys, lets NewCert build a self-signed authority, and then has that
 * authority sign the server and client certificates. The authority must come first because the
 * other two take its name and key identifier. The finished objects are turned into PEM text, and
 * the smart pointers free the OpenSSL originals.
 */
#include "certs.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace drel::emulator {
namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

// Takes the oldest entry off the thread's OpenSSL error queue, which is the first failure when
// several are waiting. Longer texts are cut to fit the buffer.
std::string OpenSSLError(const char* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  return std::string(what) + ": " + buf;
}

// The pointer is null when generation fails, so callers must check it.
KeyPtr NewKey() { return KeyPtr(EVP_EC_gen("P-256"), EVP_PKEY_free); }

// Parses value in OpenSSL's configuration syntax and appends the result to cert. Values such as
// "hash" and "keyid:always" are worked out from the two certificates in the context, so cert needs
// its public key, and issuer its key identifier, before the call.
bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a copy, so ext still belongs to this function on success and failure
  // alike.
  X509_EXTENSION_free(ext);
  return ok;
}

// extKeyUsage is read only when isCA is false, and an empty organization or subjectAltName is left
// out of the certificate.
struct CertSpec {
  std::string commonName;
  std::string organization;
  bool isCA = false;
  std::string extKeyUsage;  // "serverAuth" / "clientAuth"
  std::string subjectAltName;
};

// A null issuer makes the certificate self-signed, and issuerKey must then be the certificate's
// own key.
util::Result<CertPtr> NewCert(const CertSpec& spec, EVP_PKEY* key, X509* issuer,
                              EVP_PKEY* issuerKey) {
  CertPtr cert(X509_new(), X509_free);
  // Version numbers count from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the serial within 16 bytes, as DER would otherwise put a zero byte
  // in front to mark it positive.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past tolerates a client whose clock runs slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!spec.organization.empty()) {
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(spec.organization.c_str()),
                               -1, -1, 0);
  }
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1,
                             -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  // Must follow the subject entries above, since a self-signed certificate copies its own subject
  // here.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  // Once one extension fails, the && skips the rest.
  bool ok = true;
  if (spec.isCA) {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok &&
         AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign,digitalSignature");
  } else {
    ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, spec.extKeyUsage.c_str());
  }
  ok = ok && AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (issuer != nullptr) {
    // Copies the identifier that the issuer received from the "hash" line when it was built.
    ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!spec.subjectAltName.empty()) {
    ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, spec.subjectAltName.c_str());
  }
  if (!ok) return util::Fail(util::Error(OpenSSLError("adding certificate extension")));
  // Signing comes last because the signature covers all the fields set above; a later change would
  // invalidate it.
  if (X509_sign(cert.get(), issuerKey, EVP_sha256()) == 0) {
    return util::Fail(util::Error(OpenSSLError("signing certificate")));
  }
  return cert;
}

std::string CertPEM(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // data points into the BIO's own buffer, so the text is copied before BIO_free releases it.
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

std::string KeyPEM(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher or passphrase is given, so the key is written as unencrypted PEM.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, n);
  BIO_free(bio);
  return out;
}

}  // namespace

// The result has two characters per byte, high half first: 0xa7 becomes "a7".
std::string RandomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

util::Result<Credentials> MintCredentials() {
  KeyPtr caKey = NewKey(), serverKey = NewKey(), clientKey = NewKey();
  if (!caKey || !serverKey || !clientKey) {
    return util::Fail(util::Error(OpenSSLError("generating key")));
  }
  CertSpec caSpec, serverSpec, clientSpec;
  caSpec.commonName = "kube-emulator-ca";
  caSpec.isCA = true;
  serverSpec.commonName = "kube-apiserver";
  serverSpec.extKeyUsage = "serverAuth";
  // Clients compare the host they dial with this list, so a connection through another name or
  // address fails verification.
  serverSpec.subjectAltName = "DNS:localhost,IP:127.0.0.1";
  clientSpec.commonName = "emulator-admin";
  // Kubernetes reads the common name as the user and the organization as a group; system:masters
  // is its group with full access.
  clientSpec.organization = "system:masters";
  clientSpec.extKeyUsage = "clientAuth";
  auto ca = NewCert(caSpec, caKey.get(), nullptr, caKey.get());
  if (!ca) return util::Fail(ca.error());
  auto server = NewCert(serverSpec, serverKey.get(), ca->get(), caKey.get());
  if (!server) return util::Fail(server.error());
  auto client = NewCert(clientSpec, clientKey.get(), ca->get(), caKey.get());
  if (!client) return util::Fail(client.error());
  Credentials c;
  c.caCert = CertPEM(ca->get());
  c.caKey = KeyPEM(caKey.get());
  c.serverCert = CertPEM(server->get());
  c.serverKey = KeyPEM(serverKey.get());
  c.clientCert = CertPEM(client->get());
  c.clientKey = KeyPEM(clientKey.get());
  // 24 random bytes give a token of 48 characters.
  c.token = RandomHex(24);
  return c;
}

}  // namespace drel::emulator
