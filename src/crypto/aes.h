#pragma once
// AES-128 and the three ways encrypted folders apply it: a counter-mode stream
// addressed by byte offset, CBC with a running IV, and PKCS#7 padding. Their
// byte layout is stored on disk and exchanged with peers, so it must not change.
//
// An Aes object is used by one thread at a time. The mode functions make their
// own cipher and scratch memory, so any number of threads may call them.
// Keys are always 16 bytes. Errors follow the crypto convention in
// crypto/hash.h: a refusal is a plain false with the data untouched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"

struct evp_cipher_ctx_st;  // the library's EVP_CIPHER_CTX

namespace zuza {

class BaseHash;

class BaseAes {
 public:
  virtual ~BaseAes() = default;
  // Keeps a copy of the 16-byte key.
  virtual bool SetKey(const uint8_t* key) = 0;
  // ECB over whole 16-byte blocks; output may be input. False when length is
  // not a multiple of 16 or the library fails.
  virtual bool Encrypt(const uint8_t* input, size_t length, uint8_t* output) = 0;
  virtual bool Decrypt(const uint8_t* input, size_t length, uint8_t* output) = 0;
};

class Aes final : public BaseAes {
 public:
  Aes() = default;
  ~Aes() override;
  Aes(const Aes&) = delete;
  Aes& operator=(const Aes&) = delete;

  bool SetKey(const uint8_t* key) override;
  bool Encrypt(const uint8_t* input, size_t length, uint8_t* output) override;
  bool Decrypt(const uint8_t* input, size_t length, uint8_t* output) override;

 private:
  bool Crypt(bool encrypt, const uint8_t* input, size_t length, uint8_t* output);

  uint8_t key_[16] = {};
  // Made with key_ on first use and dropped when the key changes.
  evp_cipher_ctx_st* encrypt_ = nullptr;
  evp_cipher_ctx_st* decrypt_ = nullptr;
};

std::unique_ptr<BaseAes> CreateAes();

// The longest counter-mode run in one call.
constexpr size_t kAesCtrMaxLength = (size_t{1} << 31) - 16;

// The counter blocks of `blocks` consecutive 16-byte blocks, the first at
// stream position `offset`, written to `out`: the 16-byte nonce with its
// first 8 bytes, read little-endian, XORed with the block's position (offset,
// offset + 16, ...). Enciphered, they are that part of the key stream.
void LayCounterBlocks(const uint8_t* nonce, uint64_t offset, size_t blocks, uint8_t* out);

// out = in XOR stream over length bytes. out may be in, but never partly
// over it. Every byte of a tunnel and of an encrypted folder's pieces passes
// here, so it runs at the pace of memory.
void XorKeyStream(const uint8_t* in, const uint8_t* stream, size_t length, uint8_t* out);

// Enciphers or deciphers (the same operation) length bytes in place as the part
// of the counter stream that starts at byte `offset`. The counter block at
// stream position p is the nonce with its first 8 bytes, read little-endian,
// XORed with p. False, data untouched, on failure, when offset is not a
// multiple of 16 or when length exceeds kAesCtrMaxLength.
bool AesCtrCrypt(uint8_t* data, size_t length, const uint8_t* key, uint64_t offset, const uint8_t* nonce);

// The counter-stream nonce of one piece of an encrypted folder's file, fed
// through a fresh digest object: the 16-byte key, the piece's plain digest,
// then the piece's byte offset as 8 bytes, least significant first. Equal on
// the device that enciphers and every one that deciphers, so its layout must
// not change. Empty when the digest is shorter than a counter block.
ByteVector PieceCounterNonce(BaseHash& digest, std::span<const uint8_t> key,
                             std::span<const uint8_t> piece_digest, uint64_t offset);

// CBC in place over whole blocks. The 16-byte IV is advanced: afterwards it is
// the last ciphertext block, so a long stream can go through consecutive
// calls. A length that is not a multiple of 16 is refused untouched.
bool AesCbcEncryptRaw(uint8_t* data, uint32_t length, const uint8_t* key, uint8_t* iv);
// The same over a vector; the IV vector holds at least 16 bytes.
bool AesCbcEncrypt(ByteVector& data, const uint8_t* key, ByteVector& iv);
// The IV vector holds at least 16 bytes and is left with exactly 16.
bool AesCbcDecrypt(ByteVector& data, const uint8_t* key, ByteVector& iv);

// Appends 1 to 16 bytes of their own count.
bool AddPkcs7Padding(ByteVector& data);
// Strips padding p only when 1 <= p <= 16, p < size and all p bytes equal p;
// otherwise false with the vector unchanged (what a wrong key gives). Every
// refusal takes the same time and the same path, whatever byte was wrong.
bool RemovePkcs7Padding(ByteVector& data);

}  // namespace zuza
