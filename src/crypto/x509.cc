#include "crypto/x509.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "base/string_parse.h"
#include "codec/base64.h"
#include "crypto/openssl_init.h"
#include "platform/random_bytes.h"
#include "platform/whole_file.h"

namespace zuza {

namespace {

constexpr long kNotBeforeSkewSeconds = 600;
constexpr long kValiditySeconds = 315360000;  // 3,650 days
constexpr int kPssSaltLength = 20;
constexpr unsigned int kFingerprintSize = 32;

constexpr char kAuthorityConstraints[] = "critical,CA:TRUE";
constexpr char kAuthorityKeyUsage[] = "critical,keyCertSign,digitalSignature";
constexpr char kEndEntityKeyUsage[] = "critical,keyEncipherment,keyAgreement,digitalSignature";

bool AddNameEntry(X509_NAME* name, int nid, std::string_view text) {
  return X509_NAME_add_entry_by_NID(name, nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(text.data()), int(text.size()), -1,
                                    0) == 1;
}

// commonName: the Base32 identifier; serialNumber: a random number below
// 2^63, so that two certificates for one identifier have different subjects.
// False when the random source fails or an entry is refused (an identifier
// too long for a commonName).
bool SetSubjectName(X509* certificate, std::span<const uint8_t> id) {
  uint64_t random = 0;
  if (!FillCryptoRandomBytes(&random, sizeof random)) {
    LogLine("Failed to generate strong random serial - %u", unsigned(errno));
    return false;
  }
  random &= ~(uint64_t{1} << 63);
  X509_NAME* name = X509_get_subject_name(certificate);
  return AddNameEntry(name, NID_commonName, Base32Encode(id)) &&
         AddNameEntry(name, NID_serialNumber, std::to_string(random));
}

// A certificate for the subject key with every field but the extensions, the
// issuer and the signature; null on failure.
UniqueX509 NewCertificate(EVP_PKEY* subject_key, std::span<const uint8_t> id, uint64_t serial) {
  UniqueX509 certificate(X509_new());
  X509* x = certificate.get();
  if (!x || X509_set_pubkey(x, subject_key) != 1 ||
      ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial) != 1 ||
      X509_set_version(x, X509_VERSION_3) != 1 ||
      !X509_gmtime_adj(X509_getm_notBefore(x), -kNotBeforeSkewSeconds) ||
      !X509_gmtime_adj(X509_getm_notAfter(x), kValiditySeconds) || !SetSubjectName(x, id)) {
    return nullptr;
  }
  return certificate;
}

bool AddExtension(X509* certificate, int nid, const char* value) {
  OpenSSLPtr<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

bool AddExtensions(X509* certificate, bool is_authority) {
  if (!is_authority) return AddExtension(certificate, NID_key_usage, kEndEntityKeyUsage);
  return AddExtension(certificate, NID_basic_constraints, kAuthorityConstraints) &&
         AddExtension(certificate, NID_key_usage, kAuthorityKeyUsage);
}

// The text of the first entry of the name with the NID, as UTF-8; "" when
// there is none.
std::string EntryText(const X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return {};
  const ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
  if (!data) {
    LogMasked(kLogEncryption, "X509: failed to get entry data for NID %d", nid);
    return {};
  }
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, data);
  std::string text =
      length > 0 ? std::string(reinterpret_cast<const char*>(utf8), size_t(length)) : std::string();
  OPENSSL_free(utf8);
  return text;
}

ByteVector DecodedCommonName(const X509_NAME* name) {
  return Base32Decode(EntryText(name, NID_commonName)).value_or(ByteVector());
}

ByteVector NameIdentity(const X509_NAME* name) {
  ByteVector identity = DecodedCommonName(name);
  uint64_t number = 0;
  if (StrToUInt64(EntryText(name, NID_serialNumber).c_str(), &number) != 0) number = 0;
  for (int shift = 56; shift >= 0; shift -= 8) identity.push_back(uint8_t(number >> shift));
  return identity;
}

bool SetPssPadding(EVP_PKEY_CTX* context) {
  return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) > 0 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(context, kPssSaltLength) > 0;
}

// Whether basicConstraints says CA:TRUE, read from the extension's printed
// form; logs why not.
bool IsAuthority(const X509* certificate) {
  const int index = X509_get_ext_by_NID(certificate, NID_basic_constraints, -1);
  X509_EXTENSION* extension = index < 0 ? nullptr : X509_get_ext(certificate, index);
  if (!extension) {
    LogMasked(kLogEncryption, "X509: failed to get certificate basic constraints");
    return false;
  }
  OpenSSLPtr<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || X509V3_EXT_print(bio.get(), extension, 0, 0) != 1) return false;
  char text[200];
  const int length = BIO_read(bio.get(), text, int(sizeof text) - 1);
  if (std::string_view(text, length > 0 ? size_t(length) : 0).find("CA:TRUE") == std::string_view::npos) {
    LogMasked(kLogEncryption, "X509: attempt to verify with not CA certificate");
    return false;
  }
  return true;
}

int64_t TimeSeconds(const ASN1_TIME* time) {
  // ASN1_TIME_to_tm reads the current time for a null one.
  struct tm broken_down = {};
  if (!time || ASN1_TIME_to_tm(time, &broken_down) != 1) return 0;
  return int64_t(timegm(&broken_down));
}

// The subject name, or null (logged).
const X509_NAME* SubjectName(const X509* certificate) {
  const X509_NAME* name = X509_get_subject_name(certificate);
  if (!name) LogMasked(kLogEncryption, "X509: failed to get certificate subject");
  return name;
}

}  // namespace

X509VavoCertificate::X509VavoCertificate() {
  InitOpenSSL();
}

X509VavoCertificate::X509VavoCertificate(std::span<const uint8_t> der) {
  InitOpenSSL();
  const unsigned char* cursor = der.empty() ? nullptr : der.data();
  certificate_.reset(d2i_X509(nullptr, &cursor, long(der.size())));
  if (!certificate_) LogMasked(kLogEncryption, "X509: failed to decode certificate");
  LoadPublicKey();
}

X509VavoCertificate::X509VavoCertificate(const X509* certificate) {
  InitOpenSSL();
  if (certificate) certificate_.reset(X509_dup(certificate));
  LoadPublicKey();
}

X509VavoCertificate::X509VavoCertificate(UniqueX509 certificate) : certificate_(std::move(certificate)) {
  InitOpenSSL();
  LoadPublicKey();
}

X509VavoCertificate::X509VavoCertificate(UniqueX509 certificate, std::shared_ptr<RSAPublicKey> public_key,
                                         std::shared_ptr<RSAPrivateKey> private_key)
    : private_key_(std::move(private_key)),
      public_key_(std::move(public_key)),
      certificate_(std::move(certificate)) {
  InitOpenSSL();
}

X509VavoCertificate::~X509VavoCertificate() = default;

void X509VavoCertificate::LoadPublicKey() {
  if (!certificate_) return;
  UniqueEvpPkey key(X509_get_pubkey(certificate_.get()));
  if (!key) {
    LogMasked(kLogEncryption, "X509: failed to X509_get_pubkey");
    return;
  }
  public_key_ = std::make_shared<RSAPublicKey>(std::move(key));
}

std::shared_ptr<X509VavoCertificate> X509VavoCertificate::CreateSelfSigned(
    const std::shared_ptr<RSAPrivateKey>& private_key, const std::shared_ptr<RSAPublicKey>& public_key,
    std::span<const uint8_t> id, uint64_t serial) {
  if (!LOG_ASSERT(private_key && public_key)) return nullptr;
  UniqueEvpPkey signing_key = private_key->GetKey();
  if (!signing_key) return nullptr;
  UniqueEvpPkey subject_key = public_key->GetKey();
  if (!subject_key) return nullptr;
  UniqueX509 certificate = NewCertificate(subject_key.get(), id, serial);
  if (!certificate || !AddExtensions(certificate.get(), true) ||
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get())) != 1 ||
      X509_sign(certificate.get(), signing_key.get(), EVP_sha256()) == 0) {
    LogMasked(kLogEncryption, "X509: failed to create selfsigned certificate");
    return nullptr;
  }
  return std::shared_ptr<X509VavoCertificate>(
      new X509VavoCertificate(std::move(certificate), public_key, private_key));
}

std::shared_ptr<X509VavoCertificate> X509VavoCertificate::CreateSigned(
    const std::shared_ptr<X509VavoCertificate>& issuer, const std::shared_ptr<RSAPublicKey>& public_key,
    std::span<const uint8_t> id, bool is_authority, uint64_t serial) {
  if (!LOG_ASSERT(issuer && issuer->certificate_ && public_key)) return nullptr;
  if (!issuer->private_key_ || !issuer->private_key_->IsValid()) return nullptr;
  UniqueEvpPkey signing_key = issuer->private_key_->GetKey();
  UniqueEvpPkey subject_key = public_key->GetKey();
  if (!subject_key) return nullptr;
  UniqueX509 certificate = NewCertificate(subject_key.get(), id, serial);
  if (!certificate || !AddExtensions(certificate.get(), is_authority) ||
      X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer->certificate_.get())) != 1 ||
      X509_sign(certificate.get(), signing_key.get(), EVP_sha256()) == 0) {
    LogMasked(kLogEncryption, "X509: failed to create certificate with issuer");
    return nullptr;
  }
  return std::shared_ptr<X509VavoCertificate>(
      new X509VavoCertificate(std::move(certificate), public_key, nullptr));
}

UniqueX509 X509VavoCertificate::GetX509() const {
  if (!certificate_ || X509_up_ref(certificate_.get()) != 1) return nullptr;
  return UniqueX509(certificate_.get());
}

bool X509VavoCertificate::IsValid() const {
  return certificate_ && public_key_ && public_key_->IsValid();
}

template <typename Compute>
const ByteVector& X509VavoCertificate::Cached(ByteVector& cache, Compute compute) const {
  std::lock_guard lock(cache_mutex_);
  // An empty value is never stored, so a filled cache never changes again.
  if (cache.empty() && LOG_ASSERT(certificate_)) {
    ByteVector value = compute();
    if (!value.empty()) cache = std::move(value);
  }
  return cache;
}

const ByteVector& X509VavoCertificate::GetSubjectCommonName() const {
  return Cached(subject_common_name_, [this] {
    const X509_NAME* name = SubjectName(certificate_.get());
    return name ? DecodedCommonName(name) : ByteVector();
  });
}

std::string X509VavoCertificate::GetSubjectCommonNameText() const {
  if (!LOG_ASSERT(IsValid())) return {};
  const X509_NAME* name = SubjectName(certificate_.get());
  return name ? EntryText(name, NID_commonName) : std::string();
}

const ByteVector& X509VavoCertificate::GetSubjectId() const {
  return Cached(subject_id_, [this] {
    const X509_NAME* name = SubjectName(certificate_.get());
    return name ? NameIdentity(name) : ByteVector();
  });
}

const ByteVector& X509VavoCertificate::GetIssuerId() const {
  return Cached(issuer_id_, [this] {
    const X509_NAME* name = X509_get_issuer_name(certificate_.get());
    if (!name) {
      LogMasked(kLogEncryption, "X509: failed to get certificate issuer");
      return ByteVector();
    }
    return NameIdentity(name);
  });
}

ByteVector X509VavoCertificate::GetFingerprint() const {
  if (!LOG_ASSERT(certificate_)) return {};
  ByteVector fingerprint(kFingerprintSize, 0);
  unsigned int length = 0;
  if (!LOG_ASSERT(X509_digest(certificate_.get(), EVP_sha256(), fingerprint.data(), &length) == 1 &&
                  length == kFingerprintSize)) {
    return {};
  }
  return fingerprint;
}

int64_t X509VavoCertificate::NotBefore() const {
  return certificate_ ? TimeSeconds(X509_getm_notBefore(certificate_.get())) : 0;
}

int64_t X509VavoCertificate::NotAfter() const {
  return certificate_ ? TimeSeconds(X509_getm_notAfter(certificate_.get())) : 0;
}

SerializedEntity X509VavoCertificate::Serialize() const {
  if (!IsValid()) return SerializedEntity::Failure(-1);
  const int length = i2d_X509(certificate_.get(), nullptr);
  if (length < 0) {
    LogMasked(kLogEncryption, "X509: failed to serialize certificate");
    return SerializedEntity::Failure(length);
  }
  ByteVector der(size_t(length), 0);
  unsigned char* cursor = der.data();
  i2d_X509(certificate_.get(), &cursor);
  return SerializedEntity(std::move(der));
}

ByteVector X509VavoCertificate::Sign(std::span<const uint8_t> message) const {
  if (!LOG_ASSERT(private_key_ && private_key_->IsValid())) return {};
  OpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  if (!context) return {};
  UniqueEvpPkey key = private_key_->GetKey();
  EVP_PKEY_CTX* key_context = nullptr;  // owned by the digest context
  size_t length = 0;
  if (EVP_DigestSignInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) != 1 ||
      !SetPssPadding(key_context) ||
      EVP_DigestSignUpdate(context.get(), message.data(), message.size()) != 1 ||
      EVP_DigestSignFinal(context.get(), nullptr, &length) != 1) {
    return {};
  }
  ByteVector signature(length, 0);
  if (EVP_DigestSignFinal(context.get(), signature.data(), &length) != 1) return {};
  signature.resize(length);
  return signature;
}

bool X509VavoCertificate::VerifyMessage(std::span<const uint8_t> message,
                                        std::span<const uint8_t> signature) const {
  if (!LOG_ASSERT(IsValid())) return false;
  bool verified = false;
  if (IsAuthority(certificate_.get())) {
    OpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
    UniqueEvpPkey key = public_key_->GetKey();
    EVP_PKEY_CTX* key_context = nullptr;  // owned by the digest context
    verified = context &&
               EVP_DigestVerifyInit(context.get(), &key_context, EVP_sha256(), nullptr, key.get()) == 1 &&
               SetPssPadding(key_context) &&
               EVP_DigestVerifyUpdate(context.get(), message.data(), message.size()) == 1 &&
               EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
  }
  if (!verified) LogMasked(kLogEncryption, "X509: message verification failed");
  return verified;
}

bool X509VavoCertificate::VerifyChain(const std::vector<std::shared_ptr<X509VavoCertificate>>& trusted,
                                      int purpose, int* error) const {
  if (!LOG_ASSERT(certificate_)) return false;
  // The store outlives the context that refers to it.
  OpenSSLPtr<X509_STORE> store(X509_STORE_new());
  OpenSSLPtr<X509_STORE_CTX> context(X509_STORE_CTX_new());
  if (!store || !context) return false;
  for (const std::shared_ptr<X509VavoCertificate>& anchor : trusted) {
    if (anchor && anchor->certificate_) X509_STORE_add_cert(store.get(), anchor->certificate_.get());
  }
  int result = 0;
  int code = X509_V_ERR_UNSPECIFIED;
  if (X509_STORE_CTX_init(context.get(), store.get(), certificate_.get(), nullptr) == 1) {
    // An unknown purpose would otherwise leave the purpose unchecked.
    if (X509_STORE_CTX_set_purpose(context.get(), purpose) == 1) {
      result = X509_verify_cert(context.get());
      code = X509_STORE_CTX_get_error(context.get());
    } else {
      code = X509_V_ERR_INVALID_PURPOSE;
    }
  }
  if (error) *error = code;
  if (result == 1) return true;
  LogMasked(kLogEncryption, "X509: cert chain verification failed: %s", X509_verify_cert_error_string(code));
  return false;
}

bool X509VavoCertificate::IsIssuedBy(const X509VavoCertificate& issuer) const {
  return certificate_ && issuer.certificate_ &&
         X509_check_issued(issuer.certificate_.get(), certificate_.get()) == X509_V_OK;
}

bool X509VavoCertificate::IsSelfIssued() const {
  return IsIssuedBy(*this);
}

int CertificatesFromStack(std::vector<std::shared_ptr<X509VavoCertificate>>& out,
                          const stack_st_X509* stack) {
  const int count = stack ? sk_X509_num(stack) : 0;
  for (int i = count - 1; i >= 0; --i) {
    out.push_back(std::make_shared<X509VavoCertificate>(static_cast<const X509*>(sk_X509_value(stack, i))));
  }
  return count;
}

std::shared_ptr<X509VavoCertificate> LoadCertificateFile(const std::string& path) {
  std::optional<ByteVector> der = ReadWholeFile(path.c_str(), kNoSizeCap);
  if (!der) return nullptr;
  return std::make_shared<X509VavoCertificate>(std::span<const uint8_t>(*der));
}

}  // namespace zuza
