#pragma once
// One side of an SRP-6a password-authenticated key exchange (RFC 5054) over
// the group of crypto/srp_group.h, hashing with SHA-1:
//   k = H(N | PAD(g)), x = H(s | H(I | ":" | P)), v = g^x,
//   A = g^a, B = k*v + g^b, u = H(PAD(A) | PAD(B)),
//   S = (B - k*g^x)^(a + u*x) on the client, (A * v^u)^b on the server,
//   K = SHA_Interleave(S) of RFC 2945 (40 bytes),
//   M1 = H(H(N) xor H(g) | H(I) | s | A | B | K), M2 = H(A | M1 | K),
// where H(g) hashes the single byte 02 and A, B are always the 160-byte
// big-endian "pub" strings exchanged on the wire (PAD), in u, M1 and M2.
//
// A session serves one exchange: Create, GeneratePub, ComputeKey with the
// other side's pub, then the proofs. Sessions share no state, so any number
// of them may run on different threads; one session is used by one thread at
// a time. Errors follow the crypto convention of crypto/hash.h: a refusal is a
// plain false, never logged; the caller reports it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/bytevector.h"

namespace zuza {

inline constexpr size_t kSrpPubLength = 160;
inline constexpr size_t kSrpKeyLength = 40;
inline constexpr size_t kSrpSecretLength = 32;
inline constexpr size_t kSrpProofLength = 20;

class SrpSession {
 public:
  enum class Side { kClient, kServer };

  // The user name I, the password P and the salt s are taken as raw bytes.
  // Null when the arithmetic cannot be set up (memory exhausted).
  static std::unique_ptr<SrpSession> Create(Side side, std::span<const uint8_t> user,
                                            std::span<const uint8_t> password, std::span<const uint8_t> salt);
  ~SrpSession();
  SrpSession(const SrpSession&) = delete;
  SrpSession& operator=(const SrpSession&) = delete;

  Side GetSide() const;

  // Draws the 32-byte secret (a or b) from the system's random source and
  // makes the own pub (A or B). False when the random source or the
  // arithmetic fails, or a pub was already made.
  bool GeneratePub();
  // The same from a chosen secret of any length (read big-endian): known
  // answers for tests and reproducible exchanges.
  bool GeneratePubFromSecret(std::span<const uint8_t> secret);
  // The own pub, kSrpPubLength bytes; empty before GeneratePub.
  const ByteVector& GetPub() const;

  // Derives S, K and M1 from the other side's pub. False - nothing derived -
  // without an own pub, when the pub is not kSrpPubLength bytes, is 0 mod N,
  // or gives u = 0 (each would let an attacker fix the key), or when the
  // arithmetic fails. Once only: a second call answers false.
  bool ComputeKey(std::span<const uint8_t> peer_pub);
  // K, kSrpKeyLength bytes after a successful ComputeKey; empty before.
  const ByteVector& GetKey() const;

  // M1 and M2 (kSrpProofLength bytes each); empty before ComputeKey.
  const ByteVector& GetClientProof() const;
  ByteVector GetServerProof() const;
  // Compare in constant time; false before ComputeKey.
  bool VerifyClientProof(std::span<const uint8_t> proof) const;
  bool VerifyServerProof(std::span<const uint8_t> proof) const;

 private:
  struct State;
  explicit SrpSession(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace zuza
