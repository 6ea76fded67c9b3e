#include "base/random_generator.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/byte_copy.h"
#include "base/log.h"

namespace zuza {

namespace {

constexpr int kMiddleDistance = 397;
constexpr uint32_t kUpperMask = 0x80000000u;
constexpr uint32_t kLowerMask = 0x7FFFFFFFu;
constexpr uint32_t kTwist[2] = {0, 0x9908B0DFu};

std::mutex g_generator_mutex;
MersenneTwister g_generator;  // guarded by g_generator_mutex

}  // namespace

void MersenneTwister::SeedWord(uint32_t seed) {
  state_[0] = seed;
  for (int i = 1; i < kStateWords; ++i)
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  index_ = kStateWords;
}

void MersenneTwister::SeedByArray(std::span<const uint32_t> key) {
  SeedWord(19650218u);
  if (!LOG_ASSERT(!key.empty())) return;
  size_t key_length = key.size();
  int i = 1;
  size_t j = 0;
  for (size_t k = std::max<size_t>(kStateWords, key_length); k > 0; --k) {
    state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1664525u)) + key[j] +
                static_cast<uint32_t>(j);
    ++i;
    ++j;
    if (i >= kStateWords) {
      state_[0] = state_[kStateWords - 1];
      i = 1;
    }
    if (j >= key_length) j = 0;
  }
  for (int k = kStateWords - 1; k > 0; --k) {
    state_[i] =
        (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
    ++i;
    if (i >= kStateWords) {
      state_[0] = state_[kStateWords - 1];
      i = 1;
    }
  }
  state_[0] = 0x80000000u;
  index_ = kStateWords;
}

uint32_t MersenneTwister::Next() {
  if (index_ >= kStateWords) {
    int k = 0;
    for (; k < kStateWords - kMiddleDistance; ++k) {
      uint32_t y = (state_[k] & kUpperMask) | (state_[k + 1] & kLowerMask);
      state_[k] = state_[k + kMiddleDistance] ^ (y >> 1) ^ kTwist[y & 1];
    }
    for (; k < kStateWords - 1; ++k) {
      uint32_t y = (state_[k] & kUpperMask) | (state_[k + 1] & kLowerMask);
      state_[k] = state_[k + kMiddleDistance - kStateWords] ^ (y >> 1) ^ kTwist[y & 1];
    }
    uint32_t y = (state_[kStateWords - 1] & kUpperMask) | (state_[0] & kLowerMask);
    state_[kStateWords - 1] = state_[kMiddleDistance - 1] ^ (y >> 1) ^ kTwist[y & 1];
    index_ = 0;
  }
  uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

void SeedRandomGeneratorWord(uint32_t seed) {
  std::lock_guard<std::mutex> lock(g_generator_mutex);
  g_generator.SeedWord(seed);
}

void SeedRandomGeneratorArray(std::span<const uint32_t> key) {
  std::lock_guard<std::mutex> lock(g_generator_mutex);
  g_generator.SeedByArray(key);
}

uint32_t RandomUInt32() {
  std::lock_guard<std::mutex> lock(g_generator_mutex);
  return g_generator.Next();
}

void RandomFill(std::span<uint8_t> buffer) {
  std::lock_guard<std::mutex> lock(g_generator_mutex);
  for (size_t offset = 0; offset < buffer.size(); offset += 4) {
    uint8_t word[4];
    WriteLittleEndian32(word, g_generator.Next());
    memcpy(buffer.data() + offset, word, std::min<size_t>(4, buffer.size() - offset));
  }
}

}  // namespace zuza
