#pragma once
// AzFileInfoImpl: what a path of an Azure Blob container is (a blob, a
// virtual folder, the container itself, or nothing), with the blob's size,
// modification time and ETag, read from the service or copied from an entry
// of the container's enumerator.
//
// A key without a blob of its own is a folder when some blob, committed or
// holding only uncommitted blocks, lies below it (its marker blob counts):
// a blob costs one request, a folder two, the container root one. On a
// failure only the error changes; the attributes keep what an earlier read
// found.
//
// Threads: filled by one thread (each refresh blocks for its requests), then
// only read.

#include <cstdint>
#include <string>

#include "cloud_azure/az_list_blobs_request.h"
#include "cloud/cloud_file_info.h"
#include "files/vavo_file_info.h"

namespace zuza {

class AzFileInfoImpl final : public ObjectFileInfoBase {
 public:
  // Reads the path now (Refresh); the flags change nothing.
  AzFileInfoImpl(std::string path, uint32_t flags);
  // The entry of a listing of parent, without a request: its path and
  // finalPath are parent's container with the entry's whole name as key.
  AzFileInfoImpl(const std::string& parent, const AzBlobEntry& entry);

  // Asks the service again; finalPath is the path once it was found. The
  // size is -1 when the service announced none.
  bool Refresh(uint32_t flags) override;
};

}  // namespace zuza
