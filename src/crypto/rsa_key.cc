#include "crypto/rsa_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "base/log.h"

namespace zuza {

namespace {

constexpr int kKeyBits = 2048;
// OAEP with SHA-1 takes at most the key's size less 2 * 20 + 2 bytes.
constexpr int kOaepOverhead = 42;

// An i2d encoder: the DER length, with the bytes in a buffer the library
// allocates when *out is null.
using DerEncoder = int (*)(const EVP_PKEY* key, unsigned char** out);

// The key's DER form, or the encoder's non-positive result.
std::optional<ByteVector> EncodeKey(const EVP_PKEY* key, DerEncoder encode, int* result) {
  unsigned char* buffer = nullptr;
  *result = encode(key, &buffer);
  if (*result <= 0) return std::nullopt;
  ByteVector der(buffer, size_t(*result));
  OPENSSL_free(buffer);
  return der;
}

// d2i over the whole vector, an empty one as a null pointer and length 0.
template <typename Decoder>
UniqueEvpPkey DecodeKey(std::span<const uint8_t> der, Decoder decode) {
  const unsigned char* cursor = der.empty() ? nullptr : der.data();
  return UniqueEvpPkey(decode(EVP_PKEY_RSA, nullptr, &cursor, long(der.size())));
}

SerializedEntity SerializeKey(const EVP_PKEY* key, DerEncoder encode, const char* failure) {
  if (!LOG_ASSERT(key)) return SerializedEntity::Failure(-1);
  int result = 0;
  std::optional<ByteVector> der = EncodeKey(key, encode, &result);
  if (!der) {
    LogMasked(kLogEncryption, "%s", failure);
    return SerializedEntity::Failure(result);
  }
  return SerializedEntity(std::move(*der));
}

// A key object made through the DER form, so that it shares nothing with the
// pair the caller goes on to release.
template <typename Key>
std::shared_ptr<Key> CopyKey(const EVP_PKEY* pair, DerEncoder encode) {
  if (!LOG_ASSERT(pair)) return nullptr;
  int result = 0;
  std::optional<ByteVector> der = EncodeKey(pair, encode, &result);
  if (!der) return nullptr;
  return std::make_shared<Key>(*der);
}

// A context set up for OAEP, or null after logging the call that failed.
OpenSSLPtr<EVP_PKEY_CTX> OaepContext(EVP_PKEY* key, bool encrypt) {
  OpenSSLPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new(key, nullptr));
  if (!context) {
    LogMasked(kLogEncryption, "X509: failed to EVP_PKEY_CTX_new");
    return nullptr;
  }
  if (encrypt ? EVP_PKEY_encrypt_init(context.get()) <= 0 : EVP_PKEY_decrypt_init(context.get()) <= 0) {
    LogMasked(kLogEncryption,
              encrypt ? "X509: failed to EVP_PKEY_encrypt_init" : "X509: failed to EVP_PKEY_decrypt_init");
    return nullptr;
  }
  if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) <= 0) {
    LogMasked(kLogEncryption, "X509: failed to set RSA_PKCS1_OAEP_PADDING");
    return nullptr;
  }
  return context;
}

}  // namespace

UniqueEvpPkey GenerateRSAKeyPair() {
  OpenSSLPtr<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  EVP_PKEY* pair = nullptr;
  if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kKeyBits) <= 0 ||
      EVP_PKEY_keygen(context.get(), &pair) <= 0) {
    LogMasked(kLogEncryption, "X509: failed to generate key pair");
    return nullptr;
  }
  return UniqueEvpPkey(pair);
}

std::string GetOpenSSLErrors() {
  std::string text;
  while (unsigned long code = ERR_get_error()) {
    // The _n form: ERR_error_string without a buffer writes a static one.
    char line[256];
    ERR_error_string_n(code, line, sizeof line);
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

RSAKey::~RSAKey() = default;

UniqueEvpPkey RSAKey::GetKey() const {
  if (!LOG_ASSERT(key_)) return nullptr;
  EVP_PKEY_up_ref(key_.get());
  return UniqueEvpPkey(key_.get());
}

RSAPublicKey::RSAPublicKey(std::span<const uint8_t> der) : RSAKey(DecodeKey(der, d2i_PublicKey)) {
  if (!key_) LogMasked(kLogEncryption, "X509: failed to decode public key: %s", GetOpenSSLErrors().c_str());
}

std::shared_ptr<RSAPublicKey> RSAPublicKey::FromKeyPair(const EVP_PKEY* pair) {
  return CopyKey<RSAPublicKey>(pair, i2d_PublicKey);
}

SerializedEntity RSAPublicKey::Serialize() const {
  return SerializeKey(key_.get(), i2d_PublicKey, "X509: failed to serialize public key");
}

ByteVector RSAPublicKey::Encrypt(std::span<const uint8_t> plaintext) const {
  const int size = EVP_PKEY_get_size(key_.get());
  // Logged only: the library refuses such a plaintext itself.
  LOG_ASSERT(plaintext.size() + kOaepOverhead <= size_t(size));
  OpenSSLPtr<EVP_PKEY_CTX> context = OaepContext(key_.get(), true);
  if (!context) return {};
  ByteVector ciphertext(size_t(size), 0);
  size_t length = ciphertext.size();
  if (EVP_PKEY_encrypt(context.get(), ciphertext.data(), &length, plaintext.data(), plaintext.size()) <= 0) {
    LogMasked(kLogEncryption, "X509: failed to encrypt buffer");
    return {};
  }
  ciphertext.resize(length);
  return ciphertext;
}

RSAPrivateKey::RSAPrivateKey(std::span<const uint8_t> der) : RSAKey(DecodeKey(der, d2i_PrivateKey)) {
  if (!key_) LogMasked(kLogEncryption, "X509: failed to decode private key");
}

std::shared_ptr<RSAPrivateKey> RSAPrivateKey::FromKeyPair(const EVP_PKEY* pair) {
  return CopyKey<RSAPrivateKey>(pair, i2d_PrivateKey);
}

SerializedEntity RSAPrivateKey::Serialize() const {
  return SerializeKey(key_.get(), i2d_PrivateKey, "X509: failed to serialize private key");
}

std::optional<ByteVector> RSAPrivateKey::Decrypt(std::span<const uint8_t> ciphertext) const {
  if (!LOG_ASSERT(key_)) return std::nullopt;
  OpenSSLPtr<EVP_PKEY_CTX> context = OaepContext(key_.get(), false);
  if (!context) return std::nullopt;
  ByteVector plaintext(size_t(EVP_PKEY_get_size(key_.get())), 0);
  size_t length = plaintext.size();
  if (EVP_PKEY_decrypt(context.get(), plaintext.data(), &length, ciphertext.data(), ciphertext.size()) <= 0) {
    LogMasked(kLogEncryption, "X509: failed to decrypt buffer");
    return std::nullopt;
  }
  plaintext.resize(length);
  return plaintext;
}

}  // namespace zuza
