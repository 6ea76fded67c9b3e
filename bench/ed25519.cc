// Ed25519 signing and verification per second (items_per_second), ours
// against OpenSSL's on the same key and a 256-byte message: the ratio of the
// BM_Ed25519* and BM_OpenSsl* lines is the figure to compare run to run.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <memory>

#include "crypto/ed25519/signature.h"
#include "crypto/openssl_ptr.h"

namespace zuza {

namespace {

constexpr std::array<uint8_t, 32> kSeed = {0x9d, 0x61, 0xb1, 0x9d, 0xef, 0xfd, 0x5a, 0x60, 0xba, 0x84, 0x4a,
                                           0xf4, 0x92, 0xec, 0x2c, 0xc4, 0x44, 0x49, 0xc5, 0x69, 0x7b, 0x32,
                                           0x69, 0x19, 0x70, 0x3b, 0xac, 0x03, 0x1c, 0xae, 0x7f, 0x60};

std::array<uint8_t, 256> Message() {
  std::array<uint8_t, 256> message{};
  for (size_t i = 0; i < message.size(); ++i) message[i] = uint8_t(i * 37 + 11);
  return message;
}

UniqueEvpPkey OpenSslKey() {
  return UniqueEvpPkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, kSeed.data(), kSeed.size()));
}

void BM_Ed25519Sign(benchmark::State& state) {
  const auto message = Message();
  const auto publicKey = Ed25519DerivePublicKey(kSeed);
  for (auto _ : state) benchmark::DoNotOptimize(Ed25519Sign(message, kSeed, publicKey));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Sign);

void BM_OpenSslSign(benchmark::State& state) {
  const auto message = Message();
  const UniqueEvpPkey key = OpenSslKey();
  const OpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  std::array<uint8_t, 64> signature{};
  for (auto _ : state) {
    size_t size = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()) != 1) {
      state.SkipWithError("OpenSSL could not sign");
      break;
    }
    benchmark::DoNotOptimize(signature);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslSign);

void BM_Ed25519Verify(benchmark::State& state) {
  const auto message = Message();
  const auto publicKey = Ed25519DerivePublicKey(kSeed);
  const auto signature = Ed25519Sign(message, kSeed, publicKey);
  for (auto _ : state) {
    if (Ed25519Verify(message, publicKey, signature) != 0) {
      state.SkipWithError("signature refused");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ed25519Verify);

void BM_OpenSslVerify(benchmark::State& state) {
  const auto message = Message();
  const auto publicKey = Ed25519DerivePublicKey(kSeed);
  const auto signature = Ed25519Sign(message, kSeed, publicKey);
  const UniqueEvpPkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  const OpenSSLPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  for (auto _ : state) {
    const bool valid = EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                        message.size()) == 1;
    if (!valid) {
      state.SkipWithError("OpenSSL refused the signature");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenSslVerify);

}  // namespace

}  // namespace zuza
