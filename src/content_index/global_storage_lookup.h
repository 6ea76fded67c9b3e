#pragma once
// GlobalStorageLookup: what a download asks of the device's global file
// storage: where a complete local copy of some content lies, read one block
// at a time, and the word that a reported copy turned out to be unusable.
// GlobalFileStorage implements it; torrents hold it without knowing the
// storage's database.
//
// Threads: called on the core message thread; callbacks come back there.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/bytevector.h"

namespace zuza {

class BaseTransfer;
class DiskBuffer;

class GlobalStorageLookup {
 public:
  // A block of the copy at offset with the hash of its data, or no block
  // (with 0: no usable copy; else the read's system error). true asks for
  // the next block.
  using LookupCallback = std::function<bool(uint64_t offset, std::shared_ptr<DiskBuffer> block,
                                            const ByteVector& block_hash, int32_t error)>;

  // Answers later, through callback, exactly once unless the callback asks
  // for more. block_size: the bytes of each block read from the copy.
  virtual void LookupFile(const ByteVector& hash, uint64_t block_size, LookupCallback callback) = 0;
  // Forgets the content hash; a null folder is always applied.
  virtual void OnFileRemoved(BaseTransfer* transfer, const ByteVector& hash) = 0;

 protected:
  ~GlobalStorageLookup() = default;
};

}  // namespace zuza
