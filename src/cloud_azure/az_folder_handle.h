#pragma once
// AzFolderHandle: a folder of an Azure Blob container. The blob namespace is
// flat: a folder is there while some blob name begins with its key and "/".
// Create makes an empty folder visible with its marker blob, the key and
// "/" with nothing in it; a recursive Delete lists every blob below the
// folder (at any depth, the markers and blobs that hold only uncommitted
// blocks too) and deletes them one by one. A folder is not opened, read or
// written; every operation that sends makes a connection of its own.
//
// Names the listing gives back that do not lie in the folder
// (az_blob_paths.h: AzListedRest) are logged and left alone.
//
// Threads: as VavoHandle; every operation blocks its caller.

#include <cstdint>
#include <string>

#include "cloud/cloud_folder_handle.h"

namespace zuza {

class AzFolderHandle final : public CloudFolderHandle {
 public:
  explicit AzFolderHandle(std::string path);

  // Not recursive: true, nothing sent (the folder stays while anything is
  // below it). Recursive: stops at the first delete that fails; what was
  // deleted stays deleted.
  bool Delete(bool recursive, int32_t* err) override;
  // The marker blob; parents need none.
  bool Create(bool executable) override;
};

}  // namespace zuza
