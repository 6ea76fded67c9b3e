#pragma once
// S3FileHandle: one object of an S3 bucket as a file handle
// (object_file_handle.h). A file is written either whole (one PUT, for a
// small file written at offset 0) or as a multipart upload: BeginUpload
// starts one or takes over the one the pending-upload table holds for the
// path, every part is one WriteAt, and Flush completes it once parts 1 to
// the last are all there.
//
// Threads: as ObjectFileHandle. Log lines are headed
// "S3_HANDLE[<address>][<path>]: ".

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cloud_s3/object_file_handle.h"
#include "cloud_s3/s3_credentials.h"

namespace zuza {

class S3FileHandle final : public ObjectFileHandle<S3Credentials> {
 public:
  // Objects of at most this size are copied by one request.
  static constexpr uint64_t kMaxSingleCopy = uint64_t{5} << 30;
  // The smallest part of an upload of more than one part; a write at offset
  // 0 of fewer bytes always goes out as a whole object.
  static constexpr uint64_t kMinPartSize = uint64_t{5} << 20;
  static constexpr uint64_t kMaxParts = 10000;

  explicit S3FileHandle(std::string path);

  // uploadId (a local path where other stores keep parts) is not used: the
  // service holds the parts. A fresh start adopts a pending upload without
  // parts and replaces one with parts or one the service no longer knows;
  // a resume accepts only a pending upload whose parts all have partSize
  // bytes.
  bool BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload, std::string_view uploadId,
                   int32_t* err) override;
  // Abandons the handle's upload or, without one, the path's pending one.
  bool AbortUpload(int32_t* err) override;
  bool DiscardPendingUpload(std::string_view uploadPath) override;
  // Completes the upload once parts 1 to the last are all there; true and
  // nothing sent while some are missing or when there is no upload, so a
  // caller learns from HasPendingUpload whether it completed. A failed
  // completion keeps the state for the next Flush.
  bool Flush(int32_t* err) override;
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;
  // Replaces this object by a server-side copy of the source, which stays:
  // one copy up to kMaxSingleCopy bytes, else (or with force) a multipart
  // copy of ranges that is never resumed and is aborted when a step fails.
  // Only objects of this bucket can be sources (else EXDEV, nothing sent).
  // Failures are only kept in lastError.
  bool MoveFrom(const std::string& sourcePath, VavoHandleKind sourceKind, bool force);

 private:
  // Offset 0 and small, or no size recorded.
  bool WritesWholeObject(uint64_t length) const override;
  // Part-aligned, a whole part or the one that ends the object.
  uint32_t WritePart(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  bool StartUpload(int32_t* err);
  bool CopyByParts(S3Connection& connection, const std::string& source_key, uint64_t size);
};

}  // namespace zuza
