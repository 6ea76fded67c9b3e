#pragma once
// GSFileHandle: one object of a Google Cloud Storage bucket as a file handle
// (object_file_handle.h). A write at offset 0 of at least the recorded size
// is the whole object, one PUT. Any other write is one part of a part-object
// upload: part n is an object of its own, "<id>/part-<n>", in the upload
// folder "<id>/" whose id is the key of the part-storage path BeginUpload is
// given (the service issues none). Flush joins parts 1 to the last into the
// object with compose requests of at most 32 sources; more parts are joined
// level by level into intermediate objects "<id>/compose-tmp/<hex>", the hex
// the upper-case SHA-1 of their sources' names (each followed by a zero
// byte), so the same batch always makes the same name. Only once the object
// is complete are the parts and intermediates deleted: a failed Flush leaves
// every one of them, and the next Flush composes again.
//
// The pending-upload table maps the handle's path to the upload id; a resume
// lists the upload folder's parts and takes them over. Aborting an upload
// deletes its folder through the provider's folder handle, and with it the
// table's entry.
//
// Threads: as ObjectFileHandle. The compose requests of one level and the
// deletions go out together through RequestAsync, and the calling thread
// waits for them. Log lines are headed "GS_HANDLE[<address>][<path>]: ".

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_s3/object_file_handle.h"
#include "cloud_s3/s3_credentials.h"
#include "cloud_s3/s3_list_objects_request.h"

namespace zuza {

class GSFileHandle final : public ObjectFileHandle<GSCredentials> {
 public:
  explicit GSFileHandle(std::string path);

  // uploadId: the part-storage path, whose key becomes the upload id of a
  // new upload (a path without a key: EINVAL, nothing done). Without
  // continueUpload a pending upload that has parts is deleted and replaced,
  // one without parts in the folder is forgotten and replaced; with it, only
  // a pending upload whose listed parts all have partSize bytes is taken
  // over. A listed name that is no part of the object (not a number, 0, or
  // past the last part) drops the pending upload with its folder, and a new
  // one begins.
  bool BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload, std::string_view uploadId,
                   int32_t* err) override;
  // Deletes the folder of the handle's upload.
  bool AbortUpload(int32_t* err) override;
  // Deletes the upload folder the part-storage path's key names.
  bool DiscardPendingUpload(std::string_view uploadPath) override;
  // Composes the object once parts 1 to the last are all there; true and
  // nothing sent while some are missing or when there is no upload.
  bool Flush(int32_t* err) override;
  // One server-side copy of an object of this bucket; another bucket's is
  // refused with EXDEV, nothing sent. Failures are only kept in lastError.
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;

  // The name of part object n of the handle's upload.
  std::string PartName(uint64_t number) const;

 private:
  // At offset 0, as many bytes as the object is to have, or more.
  bool WritesWholeObject(uint64_t length) const override;
  // Part-aligned, a whole part or the one that ends the object.
  uint32_t WritePart(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // The listed part objects of the pending upload into parts_; false, the
  // name logged, at a name that is no part of the object.
  bool TakeListedParts(const std::string& prefix, const std::vector<ListObjectsEntry>& entries);
  // A new upload in the folder id names; true.
  bool StartUpload(const std::string& id);
  // Deletes the folder of the upload id storagePath's key names, or of the
  // handle's upload when it is empty.
  bool AbortMultipartUpload(std::string_view storagePath, int32_t* err);
  // Joins the named objects, in order, into the handle's object; then
  // deletes them and the intermediates.
  bool ComposeParts(const std::vector<std::string>& names, int32_t* err);
  // Deletes every named object at once; failures are only logged.
  void DeleteObjects(const std::set<std::string>& names);
};

}  // namespace zuza
