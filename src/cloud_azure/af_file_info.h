#pragma once
// AfFileInfoImpl: what a path of an Azure Files share is (file, folder or
// nothing), with its size, times, file id and ETag, read from the service or
// copied from an entry of the share's enumerator.
//
// The service compares names without regard to case: asked with flag 1,
// the information checks the exact spelling with a one-entry listing of the
// parent and reports a name spelled otherwise as missing, with the share's
// spelling in finalPath, so that names that clash only in case are found.
//
// Threads: filled by one thread (each refresh blocks for one to three
// requests), then only read.

#include <cstdint>
#include <string>

#include "cloud_azure/af_fs_bridge.h"
#include "cloud/cloud_file_info.h"
#include "files/vavo_file_info.h"

namespace zuza {

// Refresh flag: check the exact spelling of the name.
inline constexpr uint32_t kAfFileInfoExactName = 1;

class AfFileInfoImpl final : public CloudFileInfoBase {
 public:
  // Reads the path now (Refresh).
  AfFileInfoImpl(std::string path, uint32_t flags);
  // The entry named under parent, without a request; finalPath is the
  // joined path.
  AfFileInfoImpl(const std::string& parent, const AfListingEntry& entry);

  bool IsFile() const override;
  bool IsDirectory() const override;
  int64_t GetSize() const override;
  VavoFileInfo::FileID GetFileID() const override;
  int64_t GetMTime() const override;
  int64_t GetCTime() const override;
  // The service keeps no access time: the last-write time.
  int64_t GetATime() const override;
  // kFileInfoFinalPath is not served (ENOSYS, nothing sent).
  bool Refresh(uint32_t flags) override;

 private:
  void Reset();

  int32_t type_ = 0;  // 0 unknown, 1 file, 2 folder
  int64_t last_write_time_ = -1;
  int64_t creation_time_ = -1;
  uint64_t size_ = 0;
  VavoFileInfo::FileID file_id_;
};

}  // namespace zuza
