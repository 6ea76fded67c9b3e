// Throughput of the digests and ciphers on the data paths: SHA-1 over file
// pieces and the AES counter stream over file data (bytes_per_second).

#include <benchmark/benchmark.h>

#include "crypto/aes.h"
#include "crypto/hash.h"

namespace zuza {

namespace {

void BM_Sha1(benchmark::State& state) {
  const ByteVector data(size_t(state.range(0)), 0x5A);
  for (auto _ : state) {
    Sha1 hash;
    hash.Update(data.data(), data.size());
    benchmark::DoNotOptimize(hash.Final());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha1)->Arg(16 << 10)->Arg(1 << 20);

void BM_AesCtrCrypt(benchmark::State& state) {
  ByteVector data(size_t(state.range(0)), 0x5A);
  const ByteVector key(16, 0x11);
  const ByteVector nonce(16, 0x22);
  uint64_t offset = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(AesCtrCrypt(data.data(), data.size(), key.data(), offset, nonce.data()));
    offset += data.size();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_AesCtrCrypt)->Arg(16 << 10)->Arg(1 << 20);

}  // namespace

}  // namespace zuza
