#pragma once
// The crypto library's error convention (digests here, ciphers in aes.h):
// - A call that can fail answers false (a digest object: IsAvailable false).
//   Bad input - a length, offset, IV or padding from a file, a peer or a
//   wrong key - is such a plain false, refused before anything is written:
//   never an assertion, and not logged, so no log tells a wrong key from a
//   damaged block. The caller decides what to report.
// - Assertions are for programmer errors. The one other: a digest whose
//   library call failed (only when memory runs out; no input causes it) is
//   reported as an assertion at Final and yields zero bytes.
//
// Every digest goes through BaseHash: Md5, Sha1, Sha2 (SHA-256), Sha3 and
// HMAC256 (HMAC-SHA256). Sha3 is Keccak-256 with the original Keccak padding,
// not FIPS 202 SHA3-256: its digests differ for every input.
//
// An object serves one computation: construct, Update any number of times,
// Final once, destroy; there is no reset. One thread at a time per object;
// objects share nothing. Callers own them (the factories hand out owners).

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/bytevector.h"
#include "crypto/keccak/keccak_sponge.h"

// The library's types (EVP_MD, EVP_MD_CTX, EVP_MAC_CTX), kept out of this header.
struct evp_md_st;
struct evp_md_ctx_st;
struct evp_mac_ctx_st;

namespace zuza {

class BaseHash {
 public:
  virtual ~BaseHash() = default;
  virtual BaseHash& Update(const void* data, size_t length) = 0;
  // An empty vector is passed on as a null pointer with length 0.
  virtual BaseHash& Update(const ByteVector& data);
  // Always DigestSize bytes.
  virtual ByteVector Final() = 0;
  virtual int DigestSize() const = 0;
  virtual bool IsAvailable() const = 0;
};

// A digest computed by the library, on a context the object owns.
class EvpHash : public BaseHash {
 public:
  ~EvpHash() override;
  EvpHash(const EvpHash&) = delete;
  EvpHash& operator=(const EvpHash&) = delete;

  using BaseHash::Update;
  EvpHash& Update(const void* data, size_t length) override;
  // A library failure (only when memory runs out) is reported as an
  // assertion and leaves a digest of zero bytes.
  ByteVector Final() override;
  // False when the library could not set the digest up.
  bool IsAvailable() const override { return context_ != nullptr; }

 protected:
  explicit EvpHash(const evp_md_st* md);

 private:
  evp_md_ctx_st* context_;
  bool failed_ = false;
};

class Md5 final : public EvpHash {
 public:
  Md5();
  int DigestSize() const override { return 16; }
};

class Sha1 final : public EvpHash {
 public:
  Sha1();
  int DigestSize() const override { return 20; }
};

class Sha2 final : public EvpHash {
 public:
  Sha2();
  int DigestSize() const override { return 32; }
};

// Over-aligned for the sponge: every heap instance, the factory's or a
// caller's own new, goes through AlignedAlloc.
class alignas(32) Sha3 final : public BaseHash {
 public:
  Sha3();
  static void* operator new(size_t size);
  static void operator delete(void* memory);

  using BaseHash::Update;
  Sha3& Update(const void* data, size_t length) override;
  ByteVector Final() override;
  int DigestSize() const override { return 32; }
  bool IsAvailable() const override { return true; }

 private:
  KeccakSponge sponge_;
  uint8_t output_[32] = {};
};

class HMAC256 final : public BaseHash {
 public:
  explicit HMAC256(const ByteVector& key);
  ~HMAC256() override;
  HMAC256(const HMAC256&) = delete;
  HMAC256& operator=(const HMAC256&) = delete;

  using BaseHash::Update;
  HMAC256& Update(const void* data, size_t length) override;
  // A library failure is reported as an assertion and leaves zero bytes.
  ByteVector Final() override;
  int DigestSize() const override { return 32; }
  // False when the library could not set the MAC up.
  bool IsAvailable() const override { return context_ != nullptr; }

 private:
  evp_mac_ctx_st* context_;  // null when the library could not set it up
  bool failed_ = false;
};

std::unique_ptr<BaseHash> CreateSha1Hash();
std::unique_ptr<BaseHash> CreateSha2Hash();
std::unique_ptr<BaseHash> CreateSha3Hash();

}  // namespace zuza
