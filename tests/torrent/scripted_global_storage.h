#pragma once
// A stand-in for the global file storage: it keeps each lookup's callback
// and the test answers it block by block, as the storage's read of a local
// copy would; removals are written down.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "content_index/global_storage_lookup.h"
#include "files/disk_buffer.h"

namespace zuza {

class ScriptedGlobalStorage final : public GlobalStorageLookup {
 public:
  struct Lookup {
    ByteVector hash;
    uint64_t block_size = 0;
  };

  void LookupFile(const ByteVector& hash, uint64_t block_size, LookupCallback callback) override {
    lookups.push_back({hash, block_size});
    pending = std::move(callback);
  }
  void OnFileRemoved(BaseTransfer* transfer, const ByteVector& hash) override {
    EXPECT_EQ(transfer, nullptr);
    removed.push_back(hash);
  }

  // One answer of the lookup; what the callback returned.
  bool Answer(uint64_t offset, std::shared_ptr<DiskBuffer> block, const ByteVector& hash, int32_t error = 0) {
    return pending(offset, std::move(block), hash, error);
  }
  bool AnswerNotFound() { return Answer(0, nullptr, ByteVector(), 0); }

  std::vector<Lookup> lookups;
  std::vector<ByteVector> removed;
  LookupCallback pending;
};

}  // namespace zuza
