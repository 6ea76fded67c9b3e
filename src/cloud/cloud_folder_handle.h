#pragma once
// CloudFolderHandle: the base of a handle on a folder kept in cloud storage.
// A folder of any store has no contents of its own (files/contentless_handle.h:
// it is never sought, truncated, read, written or copied into) and says it
// is a folder; a store's folder handle adds what it sends (create, delete).
// A folder of a flat object store is a key prefix: it is never opened and
// keeps no times, so Open and IsOpen answer false and SetTimes ENOSYS here;
// a store whose folders are real (Azure Files) says otherwise.
//
// Threads: as VavoHandle.

#include <cerrno>
#include <cstdint>

#include "cloud/cloud_handle.h"
#include "files/contentless_handle.h"
#include "files/vavo_handle.h"

namespace zuza {

class CloudFolderHandle : public ContentlessHandle<CloudHandle> {
 public:
  VavoHandleKind GetKind() final { return VavoHandleKind::kFolder; }
  // Records no error.
  bool Open(OpenMode /*mode*/, const OpenOptions& /*options*/) override { return false; }
  bool IsOpen() override { return false; }
  bool SetTimes(int64_t /*mtime*/, int64_t /*ctime*/, int32_t* err) override { return Fail(ENOSYS, err); }

 protected:
  using ContentlessHandle<CloudHandle>::ContentlessHandle;
};

}  // namespace zuza
