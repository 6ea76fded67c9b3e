#include "crypto/srp_session.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <array>

#include "crypto/hash.h"
#include "crypto/srp_group.h"
#include "platform/random_bytes.h"

namespace zuza {

// Every number here may hold or lead to a secret: cleared when freed. Not in
// the anonymous namespace, as SrpSession::State, whose linkage is external,
// holds them.
struct BignumFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct BignumContextFree {
  void operator()(BN_CTX* context) const { BN_CTX_free(context); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
using BignumContext = std::unique_ptr<BN_CTX, BignumContextFree>;

namespace {

Bignum NewBignum() {
  return Bignum(BN_new());
}

Bignum FromBytes(std::span<const uint8_t> bytes) {
  return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// The value left-padded with zeros to the modulus length (PAD of RFC 5054).
ByteVector Padded(const BIGNUM* n) {
  ByteVector bytes(kSrpModulusLength, 0);
  if (BN_bn2binpad(n, bytes.data(), static_cast<int>(bytes.size())) < 0) return {};
  return bytes;
}

// The value's big-endian bytes without leading zeros.
ByteVector Minimal(const BIGNUM* n) {
  ByteVector bytes(size_t(BN_num_bytes(n)), 0);
  BN_bn2bin(n, bytes.data());
  return bytes;
}

ByteVector Sha1Of(std::initializer_list<std::span<const uint8_t>> parts) {
  Sha1 hash;
  for (std::span<const uint8_t> part : parts) hash.Update(part.data(), part.size());
  return hash.Final();
}

// K of RFC 2945: S without its leading zero bytes, less its first byte when
// the count is odd; its even and odd bytes hashed apart, the digests
// interleaved.
ByteVector InterleavedKey(const BIGNUM* s) {
  ByteVector t = Minimal(s);
  size_t start = t.size() % 2;
  Sha1 even_hash;
  Sha1 odd_hash;
  for (size_t i = start; i < t.size(); i += 2) {
    even_hash.Update(&t[i], 1);
    odd_hash.Update(&t[i + 1], 1);
  }
  OPENSSL_cleanse(t.data(), t.size());
  ByteVector even = even_hash.Final();
  ByteVector odd = odd_hash.Final();
  ByteVector key;
  key.reserve(kSrpKeyLength);
  for (size_t i = 0; i < even.size(); ++i) {
    key.push_back(even[i]);
    key.push_back(odd[i]);
  }
  return key;
}

bool IsZero(std::span<const uint8_t> bytes) {
  for (uint8_t b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace

struct SrpSession::State {
  Side side = Side::kClient;
  ByteVector user;
  ByteVector salt;
  BignumContext context{BN_CTX_new()};
  Bignum modulus;
  Bignum generator;
  Bignum multiplier;  // k
  Bignum x;
  Bignum verifier;    // v = g^x
  Bignum secret;      // a or b
  Bignum pub_value;   // A or B
  ByteVector pub;
  ByteVector client_pub;  // A, as sent
  ByteVector server_pub;  // B, as sent
  ByteVector key;
  ByteVector client_proof;

  ~State() {
    OPENSSL_cleanse(key.data(), key.size());
  }
};

std::unique_ptr<SrpSession> SrpSession::Create(Side side, std::span<const uint8_t> user,
                                               std::span<const uint8_t> password, std::span<const uint8_t> salt) {
  auto state = std::make_unique<State>();
  state->side = side;
  state->user = ByteVector(user.data(), user.size());
  state->salt = ByteVector(salt.data(), salt.size());
  std::span<const uint8_t> modulus_bytes = SrpModulus();
  state->modulus = FromBytes(modulus_bytes);
  state->generator = NewBignum();
  state->verifier = NewBignum();
  if (!state->context || !state->modulus || !state->generator || !state->verifier ||
      !BN_set_word(state->generator.get(), kSrpGenerator))
    return nullptr;
  ByteVector padded_generator = Padded(state->generator.get());
  if (padded_generator.empty()) return nullptr;
  state->multiplier = FromBytes(Sha1Of({modulus_bytes, padded_generator}));

  static constexpr uint8_t kColon = ':';
  ByteVector inner = Sha1Of({user, std::span<const uint8_t>(&kColon, 1), password});
  ByteVector x_bytes = Sha1Of({salt, inner});
  state->x = FromBytes(x_bytes);
  OPENSSL_cleanse(inner.data(), inner.size());
  OPENSSL_cleanse(x_bytes.data(), x_bytes.size());
  if (!state->multiplier || !state->x) return nullptr;
  BN_set_flags(state->x.get(), BN_FLG_CONSTTIME);
  if (!BN_mod_exp(state->verifier.get(), state->generator.get(), state->x.get(), state->modulus.get(),
                  state->context.get()))
    return nullptr;
  return std::unique_ptr<SrpSession>(new SrpSession(std::move(state)));
}

SrpSession::SrpSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

SrpSession::~SrpSession() = default;

SrpSession::Side SrpSession::GetSide() const {
  return state_->side;
}

bool SrpSession::GeneratePub() {
  std::array<uint8_t, kSrpSecretLength> secret{};
  if (!FillCryptoRandomBytes(secret.data(), secret.size())) return false;
  bool made = GeneratePubFromSecret(secret);
  OPENSSL_cleanse(secret.data(), secret.size());
  return made;
}

bool SrpSession::GeneratePubFromSecret(std::span<const uint8_t> secret) {
  State& s = *state_;
  if (!s.pub.empty()) return false;
  Bignum exponent = FromBytes(secret);
  Bignum value = NewBignum();
  if (!exponent || !value) return false;
  BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
  BN_CTX* ctx = s.context.get();
  if (!BN_mod_exp(value.get(), s.generator.get(), exponent.get(), s.modulus.get(), ctx)) return false;
  if (s.side == Side::kServer) {
    // B = k*v + g^b
    Bignum kv = NewBignum();
    if (!kv || !BN_mod_mul(kv.get(), s.multiplier.get(), s.verifier.get(), s.modulus.get(), ctx) ||
        !BN_mod_add(value.get(), value.get(), kv.get(), s.modulus.get(), ctx))
      return false;
  }
  ByteVector pub = Padded(value.get());
  if (pub.empty()) return false;
  s.secret = std::move(exponent);
  s.pub_value = std::move(value);
  s.pub = std::move(pub);
  return true;
}

const ByteVector& SrpSession::GetPub() const {
  return state_->pub;
}

bool SrpSession::ComputeKey(std::span<const uint8_t> peer_pub) {
  State& s = *state_;
  if (s.pub.empty() || !s.key.empty() || peer_pub.size() != kSrpPubLength) return false;
  BN_CTX* ctx = s.context.get();
  Bignum peer = FromBytes(peer_pub);
  Bignum reduced = NewBignum();
  if (!peer || !reduced || !BN_nnmod(reduced.get(), peer.get(), s.modulus.get(), ctx) || BN_is_zero(reduced.get()))
    return false;

  const bool client = s.side == Side::kClient;
  std::span<const uint8_t> client_pub = client ? std::span<const uint8_t>(s.pub) : peer_pub;
  std::span<const uint8_t> server_pub = client ? peer_pub : std::span<const uint8_t>(s.pub);
  ByteVector u_bytes = Sha1Of({client_pub, server_pub});
  if (IsZero(u_bytes)) return false;
  Bignum u = FromBytes(u_bytes);
  Bignum premaster = NewBignum();
  if (!u || !premaster) return false;

  if (client) {
    // S = (B - k*g^x)^(a + u*x)
    Bignum base = NewBignum();
    Bignum exponent = NewBignum();
    if (!base || !exponent) return false;
    BN_set_flags(exponent.get(), BN_FLG_CONSTTIME);
    if (!BN_mod_mul(base.get(), s.multiplier.get(), s.verifier.get(), s.modulus.get(), ctx) ||
        !BN_mod_sub(base.get(), reduced.get(), base.get(), s.modulus.get(), ctx) ||
        !BN_mul(exponent.get(), u.get(), s.x.get(), ctx) ||
        !BN_add(exponent.get(), exponent.get(), s.secret.get()) ||
        !BN_mod_exp(premaster.get(), base.get(), exponent.get(), s.modulus.get(), ctx))
      return false;
  } else {
    // S = (A * v^u)^b
    Bignum base = NewBignum();
    if (!base || !BN_mod_exp(base.get(), s.verifier.get(), u.get(), s.modulus.get(), ctx) ||
        !BN_mod_mul(base.get(), base.get(), reduced.get(), s.modulus.get(), ctx) ||
        !BN_mod_exp(premaster.get(), base.get(), s.secret.get(), s.modulus.get(), ctx))
      return false;
  }

  ByteVector key = InterleavedKey(premaster.get());
  std::span<const uint8_t> modulus_bytes = SrpModulus();
  static constexpr uint8_t kGeneratorByte = kSrpGenerator;
  ByteVector hash_n = Sha1Of({modulus_bytes});
  ByteVector hash_g = Sha1Of({std::span<const uint8_t>(&kGeneratorByte, 1)});
  for (size_t i = 0; i < hash_n.size(); ++i) hash_n[i] ^= hash_g[i];
  ByteVector hash_user = Sha1Of({s.user});
  s.client_proof = Sha1Of({hash_n, hash_user, s.salt, client_pub, server_pub, key});
  s.client_pub = ByteVector(client_pub.data(), client_pub.size());
  s.server_pub = ByteVector(server_pub.data(), server_pub.size());
  s.key = std::move(key);
  return true;
}

const ByteVector& SrpSession::GetKey() const {
  return state_->key;
}

const ByteVector& SrpSession::GetClientProof() const {
  return state_->client_proof;
}

ByteVector SrpSession::GetServerProof() const {
  const State& s = *state_;
  if (s.key.empty()) return {};
  return Sha1Of({s.client_pub, s.client_proof, s.key});
}

bool SrpSession::VerifyClientProof(std::span<const uint8_t> proof) const {
  const ByteVector& expected = state_->client_proof;
  return !expected.empty() && proof.size() == expected.size() &&
         CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

bool SrpSession::VerifyServerProof(std::span<const uint8_t> proof) const {
  ByteVector expected = GetServerProof();
  return !expected.empty() && proof.size() == expected.size() &&
         CRYPTO_memcmp(proof.data(), expected.data(), expected.size()) == 0;
}

}  // namespace zuza
