#include "encryption/https_certificate.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "crypto/openssl_init.h"

namespace zuza {

namespace {

constexpr long kSecondsBeforeCreation = 432000;  // five days
constexpr long kSecondsPerDay = 86400;

UniqueEvpPkey GenerateKey(int key_bits) {
  OpenSSLPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* key = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), key_bits) <= 0 || EVP_PKEY_keygen(context.get(), &key) <= 0) {
    return nullptr;
  }
  return UniqueEvpPkey(key);
}

bool AddNameEntry(X509_NAME* name, const char* field, const char* text) {
  return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(text), -1, -1,
                                    0) == 1;
}

}  // namespace

std::optional<HttpsCertificate> MakeHttpsCertificate(int key_bits, int32_t serial, int days) {
  InitOpenSSL();
  HttpsCertificate made;
  made.key = GenerateKey(key_bits);
  made.certificate.reset(X509_new());
  X509* certificate = made.certificate.get();
  X509_NAME* name = certificate ? X509_get_subject_name(certificate) : nullptr;
  const bool built =
      made.key && certificate && name && X509_set_version(certificate, X509_VERSION_3) == 1 &&
      ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate), -kSecondsBeforeCreation) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(days) * kSecondsPerDay) != nullptr &&
      X509_set_pubkey(certificate, made.key.get()) == 1 && AddNameEntry(name, "C", "US") &&
      AddNameEntry(name, "ST", "CA") && AddNameEntry(name, "L", "San Jose") &&
      AddNameEntry(name, "O", "Fernwicket") && AddNameEntry(name, "OU", "Quorvik Zuza") &&
      AddNameEntry(name, "CN", "Quorvik Zuza") && X509_set_issuer_name(certificate, name) == 1 &&
      X509_sign(certificate, made.key.get(), EVP_sha256()) != 0;
  if (!built) {
    // The caller reports the failure in its own words.
    ERR_clear_error();
    return std::nullopt;
  }
  return made;
}

}  // namespace zuza
