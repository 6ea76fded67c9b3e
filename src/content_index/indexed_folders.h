#pragma once
// IndexedFolders: what the global file storage reads of the folders whose
// files it indexes, and how it reads a copy it found in one of them. The
// storage holds folders only as the core notifications name them and, in
// its rows, by id; the manager, which owns the folders, implements this.
//
// Threads: the core message thread (or under the core lock), as the
// storage's notifications and lookup completions.

#include <cstdint>
#include <string>

#include "base/bytevector.h"
#include "content_index/global_storage_lookup.h"

namespace zuza {

class BaseTransfer;

class IndexedFolders {
 public:
  struct Folder {
    uint64_t id = 0;
    bool transfer_job = false;
    // The folder's file_deduplication setting.
    bool deduplication = false;
  };

  virtual Folder DescribeForIndex(const BaseTransfer& folder) const = 0;
  // Reads the copy at path (relative to the root of the folder with the id)
  // block_size bytes at a time, in order, answering callback from then on as
  // GlobalStorageLookup::LookupFile says. Archived copies are taken as they
  // are; any other path must be an entry present locally whose content has
  // the hash. false, with callback not called, when the folder (or its files
  // controller) is gone or the entry no longer matches.
  virtual bool ReadCopy(uint64_t folder_id, const std::string& path, const ByteVector& hash,
                        uint64_t block_size, GlobalStorageLookup::LookupCallback callback) = 0;

 protected:
  ~IndexedFolders() = default;
};

}  // namespace zuza
