#include "crypto/hash.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <new>

#include "base/log.h"
#include "platform/util_posix.h"

namespace zuza {

BaseHash& BaseHash::Update(const ByteVector& data) {
  return data.empty() ? Update(nullptr, 0) : Update(data.data(), data.size());
}

EvpHash::EvpHash(const EVP_MD* md) : context_(EVP_MD_CTX_new()) {
  if (context_ && EVP_DigestInit_ex(context_, md, nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
  }
}

EvpHash::~EvpHash() {
  EVP_MD_CTX_free(context_);
}

EvpHash& EvpHash::Update(const void* data, size_t length) {
  if (length > 0 && !failed_) failed_ = !context_ || EVP_DigestUpdate(context_, data, length) != 1;
  return *this;
}

ByteVector EvpHash::Final() {
  ByteVector digest(size_t(DigestSize()), 0);
  unsigned int written = 0;
  LOG_ASSERT(!failed_ && context_ && EVP_DigestFinal_ex(context_, digest.data(), &written) == 1 &&
             written == digest.size());
  return digest;
}

namespace {

// The library's implementation of a digest, looked up once. A context set up
// from the library's built-in handle (EVP_sha1() and the like) looks its
// implementation up again, under the library's locks, every time: the cost
// of a whole small digest, paid for each entry and tree node hashed. The
// fetched implementations live until the process ends, on purpose; a failed
// look-up falls back to the built-in handle.
const EVP_MD* FetchedDigest(const char* name, const EVP_MD* builtin) {
  const EVP_MD* fetched = EVP_MD_fetch(nullptr, name, nullptr);
  return fetched ? fetched : builtin;
}

const EVP_MD* Md5Digest() {
  static const EVP_MD* const md = FetchedDigest(OSSL_DIGEST_NAME_MD5, EVP_md5());
  return md;
}

const EVP_MD* Sha1Digest() {
  static const EVP_MD* const md = FetchedDigest(OSSL_DIGEST_NAME_SHA1, EVP_sha1());
  return md;
}

const EVP_MD* Sha256Digest() {
  static const EVP_MD* const md = FetchedDigest(OSSL_DIGEST_NAME_SHA2_256, EVP_sha256());
  return md;
}

}  // namespace

Md5::Md5() : EvpHash(Md5Digest()) {}
Sha1::Sha1() : EvpHash(Sha1Digest()) {}
Sha2::Sha2() : EvpHash(Sha256Digest()) {}

Sha3::Sha3() {
  KeccakDigestInit(&sponge_, 256);
}

void* Sha3::operator new(size_t size) {
  if (void* memory = AlignedAlloc(size, alignof(Sha3))) return memory;
  throw std::bad_alloc();
}

void Sha3::operator delete(void* memory) {
  AlignedFree(memory);
}

// The sponge's codes need no check here: whole bytes into a sponge that is
// absorbing until Final are always accepted.
Sha3& Sha3::Update(const void* data, size_t length) {
  KeccakDigestUpdate(&sponge_, static_cast<const uint8_t*>(data), uint64_t{length} * 8);
  return *this;
}

ByteVector Sha3::Final() {
  KeccakDigestFinal(&sponge_, output_);
  return ByteVector(output_, sizeof output_);
}

HMAC256::HMAC256(const ByteVector& key) : context_(nullptr) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  if (!mac) return;
  context_ = EVP_MAC_CTX_new(mac);
  EVP_MAC_free(mac);  // the context keeps its own reference
  if (!context_) return;
  char digest[] = OSSL_DIGEST_NAME_SHA2_256;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_end(),
  };
  // The library takes a null key as "keep the current key"; an empty key
  // must still be set, so it gets a valid pointer with length 0.
  static const unsigned char kEmptyKey = 0;
  const unsigned char* keyBytes = key.empty() ? &kEmptyKey : key.data();
  if (EVP_MAC_init(context_, keyBytes, key.size(), params) != 1) {
    EVP_MAC_CTX_free(context_);
    context_ = nullptr;
  }
}

HMAC256::~HMAC256() {
  EVP_MAC_CTX_free(context_);
}

HMAC256& HMAC256::Update(const void* data, size_t length) {
  if (length > 0 && !failed_) {
    failed_ = !context_ || EVP_MAC_update(context_, static_cast<const unsigned char*>(data), length) != 1;
  }
  return *this;
}

ByteVector HMAC256::Final() {
  ByteVector mac(32, 0);
  size_t written = 0;
  LOG_ASSERT(!failed_ && context_ && EVP_MAC_final(context_, mac.data(), &written, mac.size()) == 1 &&
             written == mac.size());
  return mac;
}

std::unique_ptr<BaseHash> CreateSha1Hash() {
  return std::make_unique<Sha1>();
}
std::unique_ptr<BaseHash> CreateSha2Hash() {
  return std::make_unique<Sha2>();
}
std::unique_ptr<BaseHash> CreateSha3Hash() {
  return std::make_unique<Sha3>();
}

}  // namespace zuza
