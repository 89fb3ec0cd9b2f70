/*
 * Checks which PEM texts are refused as a client key and which certificates are picked out of
 * mixed PEM input. Each test generates a fresh P-256 key, has it written in several PEM forms
 * along with a self-signed certificate, and joins these strings into inputs. Nothing is read from
 * disk.
 */
#include "kube/pem.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "certificate.h"

namespace drel::kube {
namespace {

using testing::SelfSignedPEM;
using testing::TakeBIOText;

// An EC key in the PEM forms a kubeconfig may hold.
struct Keys {
  std::string plainPKCS8, plainTraditional, encryptedPKCS8, encryptedTraditional, cert;
};

// Uses a new memory BIO for each form, so that each string holds a single PEM block.
Keys makeKeys() {
  Keys k;
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  k.plainPKCS8 = TakeBIOText(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  k.plainTraditional = TakeBIOText(b);
  char pass[] = "secret";
  b = BIO_new(BIO_s_mem());
  // The length 6 covers the word secret without its terminating zero.
  PEM_write_bio_PKCS8PrivateKey(b, key, EVP_aes_128_cbc(), pass, 6, nullptr, nullptr);
  k.encryptedPKCS8 = TakeBIOText(b);
  b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(b, key, EVP_aes_128_cbc(),
                                       reinterpret_cast<unsigned char*>(pass), 6, nullptr, nullptr);
  k.encryptedTraditional = TakeBIOText(b);
  k.cert = SelfSignedPEM(key);
  // Freed last, since the certificate above is still made from the key.
  EVP_PKEY_free(key);
  return k;
}

TEST(PEM, EncryptedClientKeysAreRefusedBeforeUse) {
  Keys k = makeKeys();
  // The traditional form marks encryption by a header inside the block, not in its BEGIN line.
  // This makes sure the sample really has that header.
  ASSERT_NE(k.encryptedTraditional.find("Proc-Type: 4,ENCRYPTED"), std::string::npos);
  struct Case {
    std::string name, pem;
    bool refused;
  } cases[] = {
      {"PKCS#8", k.plainPKCS8, false},
      {"traditional", k.plainTraditional, false},
      {"encrypted PKCS#8", k.encryptedPKCS8, true},
      {"encrypted traditional", k.encryptedTraditional, true},
      {"encrypted after a certificate", k.cert + k.encryptedPKCS8, true},
      {"no PEM at all", "garbage", false},
  };
  for (const auto& c : cases) {
    auto st = CheckClientKey(c.pem, "the client-key-data of user \"u\"");
    // Only encryption is judged: garbage passes here. A certificate in front does not hide the
    // encrypted key, so the search goes beyond the first block.
    EXPECT_EQ(!st, c.refused) << c.name;
    if (!st) {
      // The second argument of CheckClientKey opens the message, so the user learns which entry is
      // meant.
      EXPECT_EQ(st.error().Text(),
                "the client-key-data of user \"u\" is an encrypted private key, which cannot be "
                "used (no passphrase can be given): tls: failed to parse private key")
          << c.name;
    }
  }
}

TEST(PEM, CertificatesThatDoNotParseAreSkipped) {
  Keys k = makeKeys();
  const std::string broken = "-----BEGIN CERTIFICATE-----\nAAAAbroken\n-----END CERTIFICATE-----\n";
  // Reports whether all certificate blocks could be parsed. A broken one clears it, while a block
  // of another type, such as the key below, is left out of the result without clearing it.
  bool all = false;
  EXPECT_EQ(ParsableCertificates(k.cert, &all), k.cert);
  EXPECT_TRUE(all);
  EXPECT_EQ(ParsableCertificates(broken + k.cert + "trailing text", &all), k.cert);
  EXPECT_FALSE(all);
  EXPECT_EQ(ParsableCertificates(k.plainPKCS8 + k.cert, &all), k.cert);
  // The flag was false before this call, so the function also has to set it, not only clear it.
  EXPECT_TRUE(all);
  EXPECT_EQ(ParsableCertificates(broken, &all), "");
  EXPECT_FALSE(all);
  EXPECT_EQ(ParsableCertificates("", &all), "");
}

}  // namespace
}  // namespace drel::kube
