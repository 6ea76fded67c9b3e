#include "crypto/aes.h"

#include <openssl/evp.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "crypto/hash.h"

namespace zuza {

static_assert(std::endian::native == std::endian::little, "counter blocks are built in host order");

namespace {

constexpr size_t kBlock = 16;

void XorBlock(uint8_t* into, const uint8_t* from) {
  for (size_t i = 0; i < kBlock; ++i) into[i] ^= from[i];
}

}  // namespace

Aes::~Aes() {
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

bool Aes::SetKey(const uint8_t* key) {
  memcpy(key_, key, sizeof key_);
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
  encrypt_ = nullptr;
  decrypt_ = nullptr;
  return true;
}

bool Aes::Encrypt(const uint8_t* input, size_t length, uint8_t* output) {
  return Crypt(true, input, length, output);
}

bool Aes::Decrypt(const uint8_t* input, size_t length, uint8_t* output) {
  return Crypt(false, input, length, output);
}

// With padding off, ECB holds nothing back between calls, so one context serves
// every call without a final step.
bool Aes::Crypt(bool encrypt, const uint8_t* input, size_t length, uint8_t* output) {
  if (length % kBlock != 0 || length > size_t{INT_MAX}) return false;
  if (length == 0) return true;
  EVP_CIPHER_CTX*& context = encrypt ? encrypt_ : decrypt_;
  if (!context) {
    context = EVP_CIPHER_CTX_new();
    if (!context) return false;
    if (EVP_CipherInit_ex(context, EVP_aes_128_ecb(), nullptr, key_, nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context, 0) != 1) {
      EVP_CIPHER_CTX_free(context);
      context = nullptr;
      return false;
    }
  }
  int written = 0;
  if (EVP_CipherUpdate(context, output, &written, input, int(length)) != 1 || written != int(length)) {
    // The context's state is unknown now; start the next call afresh.
    EVP_CIPHER_CTX_free(context);
    context = nullptr;
    return false;
  }
  return true;
}

void LayCounterBlocks(const uint8_t* nonce, uint64_t offset, size_t blocks, uint8_t* out) {
  uint64_t nonce_low;
  memcpy(&nonce_low, nonce, 8);
  for (size_t i = 0; i < blocks; ++i, out += kBlock) {
    // A byte position XORed in, not a block index added.
    const uint64_t counter = nonce_low ^ (offset + kBlock * i);
    memcpy(out, &counter, 8);
    memcpy(out + 8, nonce + 8, 8);
  }
}

void XorKeyStream(const uint8_t* in, const uint8_t* stream, size_t length, uint8_t* out) {
  size_t i = 0;
#if defined(__SSE2__) && defined(__x86_64__)
  // Sixteen bytes to an instruction, four at a time; with out == in every
  // byte is read before it is written.
  for (; i + 4 * kBlock <= length; i += 4 * kBlock) {
    __m128i v[4];
    for (size_t k = 0; k < 4; ++k) {
      v[k] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + k * kBlock)),
                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(stream + i + k * kBlock)));
    }
    for (size_t k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + k * kBlock), v[k]);
  }
#endif
  for (; i + 8 <= length; i += 8) {
    uint64_t word, key;
    memcpy(&word, in + i, 8);
    memcpy(&key, stream + i, 8);
    word ^= key;
    memcpy(out + i, &word, 8);
  }
  for (; i < length; ++i) out[i] = in[i] ^ stream[i];
}

std::unique_ptr<BaseAes> CreateAes() {
  return std::make_unique<Aes>();
}

bool AesCtrCrypt(uint8_t* data, size_t length, const uint8_t* key, uint64_t offset, const uint8_t* nonce) {
  if (offset % kBlock != 0 || length > kAesCtrMaxLength) return false;
  // A length of 0 still makes one block, like any other call.
  const size_t blocks = std::max<size_t>(1, (length + kBlock - 1) / kBlock);
  Aes aes;
  if (!aes.SetKey(key)) return false;

  // All counter blocks first, then the key stream in one library call, in place.
  ByteVector stream(blocks * kBlock);
  LayCounterBlocks(nonce, offset, blocks, stream.data());
  if (!aes.Encrypt(stream.data(), stream.size(), stream.data())) return false;
  XorKeyStream(data, stream.data(), length, data);
  return true;
}

ByteVector PieceCounterNonce(BaseHash& digest, std::span<const uint8_t> key,
                             std::span<const uint8_t> piece_digest, uint64_t offset) {
  uint8_t offset_bytes[8];
  for (size_t i = 0; i < sizeof(offset_bytes); ++i) offset_bytes[i] = static_cast<uint8_t>(offset >> (8 * i));
  digest.Update(key.data(), key.size());
  digest.Update(piece_digest.data(), piece_digest.size());
  digest.Update(offset_bytes, sizeof(offset_bytes));
  ByteVector nonce = digest.Final();
  if (nonce.size() < kBlock) return {};
  return nonce;
}

bool AesCbcEncryptRaw(uint8_t* data, uint32_t length, const uint8_t* key, uint8_t* iv) {
  if (length % kBlock != 0) return false;
  if (length == 0) return true;
  Aes aes;
  if (!aes.SetKey(key)) return false;
  for (uint32_t at = 0; at < length; at += kBlock) {
    uint8_t block[kBlock];
    memcpy(block, data + at, kBlock);
    XorBlock(block, iv);
    // A failed block stays plaintext; the IV is the last ciphertext written.
    if (!aes.Encrypt(block, kBlock, block)) return false;
    memcpy(data + at, block, kBlock);
    memcpy(iv, block, kBlock);
  }
  return true;
}

bool AesCbcEncrypt(ByteVector& data, const uint8_t* key, ByteVector& iv) {
  if (iv.size() < kBlock || data.size() > UINT32_MAX) return false;
  return AesCbcEncryptRaw(data.data(), uint32_t(data.size()), key, iv.data());
}

bool AesCbcDecrypt(ByteVector& data, const uint8_t* key, ByteVector& iv) {
  if (data.size() % kBlock != 0 || iv.size() < kBlock) return false;
  if (data.empty()) return true;
  Aes aes;
  if (!aes.SetKey(key)) return false;
  for (size_t at = 0; at < data.size(); at += kBlock) {
    uint8_t* block = data.data() + at;
    uint8_t plain[kBlock];
    if (!aes.Decrypt(block, kBlock, plain)) return false;
    XorBlock(plain, iv.data());
    iv.resize(kBlock);
    memcpy(iv.data(), block, kBlock);
    memcpy(block, plain, kBlock);
  }
  return true;
}

bool AddPkcs7Padding(ByteVector& data) {
  const uint8_t pad = uint8_t(kBlock - data.size() % kBlock);
  data.insert(data.end(), pad, pad);
  return true;
}

bool RemovePkcs7Padding(ByteVector& data) {
  const size_t size = data.size();
  if (size == 0) return false;
  const size_t pad = data[size - 1];
  // Every byte of the last block is examined whatever the verdict, so a
  // decryptor with the wrong key learns nothing from the time taken.
  unsigned bad = unsigned(pad == 0) | unsigned(pad > kBlock) | unsigned(pad > size - 1);
  const size_t window = std::min(size, kBlock);
  for (size_t k = 1; k <= window; ++k) bad |= unsigned(k <= pad) & unsigned(data[size - k] != pad);
  if (bad != 0) return false;
  data.resize(size - pad);
  return true;
}

}  // namespace zuza
