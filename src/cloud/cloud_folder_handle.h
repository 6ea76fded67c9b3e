#pragma once
// CloudFolderHandle: the base of a handle on a folder kept in cloud storage.
// A folder of any store has no contents of its own (files/contentless_handle.h:
// it is never sought, truncated, read, written or copied into) and says it
// is a folder; a store's folder handle adds what it sends (create, delete,
// times) and how it opens.
//
// Threads: as VavoHandle.

#include "cloud/cloud_handle.h"
#include "files/contentless_handle.h"
#include "files/vavo_handle.h"

namespace zuza {

class CloudFolderHandle : public ContentlessHandle<CloudHandle> {
 public:
  VavoHandleKind GetKind() final { return VavoHandleKind::kFolder; }

 protected:
  using ContentlessHandle<CloudHandle>::ContentlessHandle;
};

}  // namespace zuza
