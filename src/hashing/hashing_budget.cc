#include "hashing/hashing_budget.h"

#include <algorithm>

#include "hashing/chunk_buffer_pool.h"

namespace zuza {

namespace {

constexpr int32_t kMaxLimitMib = 4095;

}  // namespace

HashingBudget::HashingBudget(std::shared_ptr<RunContext> owner, int32_t limit_mib)
    : owner_(std::move(owner)),
      limitBytes_(static_cast<uint32_t>(std::clamp(limit_mib, 1, kMaxLimitMib)) << 20),
      chunkPool_(std::make_shared<ChunkBufferPool>(limitBytes_ / 2)) {}

void HashingBudget::Charge(uint32_t bytes) {
  const uint32_t used = usedBytes_.fetch_add(bytes) + bytes;
  if (!overLimit_.load()) overLimit_.store(used >= limitBytes_);
}

void HashingBudget::Release(uint32_t bytes) {
  const uint32_t used = usedBytes_.fetch_sub(bytes) - bytes;
  if (overLimit_.load()) overLimit_.store(used >= limitBytes_ / 2);
}

}  // namespace zuza
