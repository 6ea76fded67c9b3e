#pragma once
// S3FileHandle: one object of an S3 bucket as a file handle. The handle keeps
// no file data: a read is one ranged GET, a size one HEAD, a copy a
// server-side copy. A file is written either whole (one PUT, for a small
// file written at offset 0) or as a multipart upload: BeginUpload starts one
// or takes over the one the pending-upload table holds for the path, every
// part is one WriteAt, and Flush completes it once parts 1 to the last are
// all there. The upload outlives the handle: Close drops what the handle
// knows of it but aborts nothing, so a later handle of the path (also after
// a restart) resumes it from the table.
//
// Create, Delete, CopyFrom/MoveFrom and the aborts work on a closed handle
// too, through a connection made for the one operation; everything else
// needs Open, which makes the handle's connection and sends nothing.
//
// Threads: as VavoHandle; every operation blocks its caller until its
// exchanges (retries included) are over. The handle takes no lock of its
// own: callers serialise its use. Log lines go under the files category,
// headed "S3_HANDLE[<address>][<path>]: ".

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cloud/cloud_handle.h"
#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_request.h"

namespace zuza {

class S3FileHandle final : public CloudHandle {
 public:
  // Objects of at most this size are copied by one request.
  static constexpr uint64_t kMaxSingleCopy = uint64_t{5} << 30;
  // The smallest part of an upload of more than one part; a write at offset
  // 0 of fewer bytes always goes out as a whole object.
  static constexpr uint64_t kMinPartSize = uint64_t{5} << 20;
  static constexpr uint64_t kMaxParts = 10000;

  explicit S3FileHandle(std::string path);
  ~S3FileHandle() override;

  bool Seek(uint64_t offset) override;
  // Records the size the object is being written to; nothing is sent.
  bool Truncate(uint64_t size, int32_t* err) override;
  bool AdvisoryTruncate(uint64_t size, int32_t* err) override;
  // Not kept for objects: ENOSYS.
  int64_t GetMTime(IoResult* err) override;
  // During an upload, the bytes of parts 1 to k, the first k parts present
  // without a gap (what a resumed transfer goes on from); no request.
  // Otherwise the object's size by HEAD.
  int64_t GetSize(IoResult* err) override;
  // Makes the connection. A second Open replaces it and keeps the upload
  // state; the mode is checked by the writes.
  bool Open(OpenMode mode, const OpenOptions& options) override;
  void Close() override;
  bool IsOpen() override;

  bool OffersMultipartUpload() override;
  bool HasPendingUpload() override;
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

  uint32_t Read(std::span<uint8_t> buffer) override;
  uint32_t Write(std::span<const uint8_t> data) override;
  // A reply longer than asked is refused (EIO, nothing copied); length 0
  // reads nothing and sends nothing.
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override;
  // A whole object at offset 0 (an upload in progress is aborted first), or
  // one part of the upload: part-aligned, a whole part or the last one.
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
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
  // Aborts the upload in progress first; when that fails nothing is deleted.
  bool Delete(bool recursive, int32_t* err) override;
  // An empty object, on a closed handle.
  bool Create(bool executable) override;
  // Objects have no times to set: ENOSYS.
  bool SetTimes(int64_t mtime, int64_t ctime, int32_t* err) override;
  VavoHandleKind GetKind() override;

 private:
  std::shared_ptr<S3Connection> MakeConnection() const;
  // The handle's connection while open, else one for this operation.
  std::shared_ptr<S3Connection> ConnectionForOne() const;
  void Log(const char* format, ...) const;
  // The number k of parts 1 to k all present.
  uint64_t PartsWithoutGap() const;
  bool StartUpload(int32_t* err);
  bool CopyByParts(S3Connection& connection, const std::string& source_key, uint64_t size);
  // lastError and result's error become code; 0, for the caller's return.
  uint32_t FailTransfer(int32_t code, IoResult* result);

  // The parts of the upload known to the handle, by part number.
  std::map<uint64_t, S3PartInfo> parts_;
  uint64_t part_size_ = 0;                    // 0: none recorded
  uint64_t desired_size_ = 0;                 // the final size of the object; 0: none recorded
  std::shared_ptr<S3Connection> connection_;  // present exactly while open
  std::string upload_id_;                     // empty: no upload
  uint64_t position_ = 0;
};

}  // namespace zuza
