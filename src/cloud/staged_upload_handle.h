#pragma once
// StagedUploadHandle: what the file handles of the object stores that write a
// file as a staged upload (Amazon S3, Google Cloud Storage, Azure Blob) share:
// one object as a file handle that keeps no file data, the connection it
// holds while open, and the upload state a store's handle begins, writes part
// by part, completes and aborts in its own way. Parts are numbered from 1; a
// store's Part record has the part's size.
//
// The upload outlives the handle: Close drops what the handle knows of it but
// aborts nothing, so a later handle of the path resumes it from the
// pending-upload table. Open makes the handle's connection and sends nothing;
// a second Open replaces it and keeps the upload state, and the mode is
// checked by the writes.
//
// Threads: as VavoHandle; the handle takes no lock of its own. Log lines go
// under the files category, headed by the store's log head.

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "cloud/cloud_file_handle.h"
#include "files/vavo_handle.h"

namespace zuza {

template <typename Connection, typename Part, typename UploadId>
class StagedUploadHandle : public CloudFileHandle {
 public:
  // Records the size the object is being written to; nothing is sent.
  bool Truncate(uint64_t size, int32_t* /*err*/) override {
    Log("truncate to %Lu", size);
    desired_size_ = size;
    return true;
  }
  bool AdvisoryTruncate(uint64_t size, int32_t* err) override { return Truncate(size, err); }
  // Not kept for objects: ENOSYS.
  int64_t GetMTime(IoResult* err) override {
    if (err) *err = IoResult{};
    Fail(ENOSYS, ErrorOf(err));
    return -1;
  }
  // During an upload, the bytes of parts 1 to k, the first k parts present
  // without a gap (what a resumed transfer goes on from); no request.
  // Otherwise the object's size as the service tells it (RequestSize).
  int64_t GetSize(IoResult* err) override {
    if (err) *err = IoResult{};
    if (HasPendingUpload()) {
      const uint64_t count = PartsWithoutGap();
      if (count == 0) return 0;
      return static_cast<int64_t>((count - 1) * part_size_ + parts_.at(count).size);
    }
    if (!connection_) {
      Fail(EBADF, ErrorOf(err));
      return 0;
    }
    return RequestSize(err);
  }
  bool Open(OpenMode mode, const OpenOptions& /*options*/) override {
    this->mode = mode;
    connection_ = MakeConnection();
    return true;
  }
  void Close() override {
    CloudHandle::Close();
    if (HasPendingUpload()) {
      Log("closing incomplete upload, have_parts = %Lu, part_size = %Lu, desired_size = %Lu",
          static_cast<uint64_t>(parts_.size()), part_size_, desired_size_);
    }
    parts_.clear();
    part_size_ = 0;
    desired_size_ = 0;
    upload_id_.clear();
    connection_.reset();
  }
  bool IsOpen() override { return connection_ != nullptr; }
  // A reply longer than asked is refused (EIO, nothing copied); length 0
  // reads nothing and sends nothing.
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override {
    if (result) *result = IoResult{};
    if (!connection_) {
      Fail(EBADF, ErrorOf(result));
      return 0;
    }
    const uint64_t length = std::min<uint64_t>(buffer.size(), UINT32_MAX);
    // A request without a range would ask for the whole object.
    if (length == 0) return 0;
    const std::optional<ByteVector> body = RequestRange(offset, length, result);
    if (!body) return 0;
    if (body->size() > length) {
      Log("%z bytes answered for %Lu asked", static_cast<uint64_t>(body->size()), length);
      Fail(EIO, ErrorOf(result));
      return 0;
    }
    return DeliverRead(*body, buffer, result);
  }
  bool OffersMultipartUpload() override { return true; }
  bool HasPendingUpload() override { return !upload_id_.empty(); }
  // Objects have no times to set: ENOSYS.
  bool SetTimes(int64_t /*mtime*/, int64_t /*ctime*/, int32_t* err) override { return Fail(ENOSYS, err); }
  VavoHandleKind GetKind() override { return VavoHandleKind::kFile; }

 protected:
  // log_head: the store's head of every log line, with "%p" and "%s" for the
  // handle's address and path; a literal that outlives the handle.
  StagedUploadHandle(std::string path, const char* log_head)
      : CloudFileHandle(std::move(path)), log_head_(log_head) {}

  // A connection with the credentials of the handle's path.
  virtual std::shared_ptr<Connection> MakeConnection() const = 0;
  // The object's size by one request on the open connection; 0, with the
  // error recorded, when it failed.
  virtual int64_t RequestSize(IoResult* err) = 0;
  // The body of one ranged GET of length bytes from offset on the open
  // connection; none, with the error recorded, when it failed.
  virtual std::optional<ByteVector> RequestRange(uint64_t offset, uint64_t length, IoResult* result) = 0;

  static int32_t* ErrorOf(IoResult* result) { return result ? &result->error : nullptr; }
  void Log(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    LogHeadedV(LogFilter::kStrict, kLogFiles, format, args, log_head_, static_cast<const void*>(this),
               path.c_str());
    va_end(args);
  }
  // The handle's connection while open, else one for this operation.
  std::shared_ptr<Connection> ConnectionForOne() const { return connection_ ? connection_ : MakeConnection(); }
  // The number k of parts 1 to k all present.
  uint64_t PartsWithoutGap() const {
    uint64_t count = 0;
    for (const auto& entry : parts_) {
      if (entry.first != count + 1) break;
      ++count;
    }
    return count;
  }

  // The parts of the upload known to the handle, by part number.
  std::map<uint64_t, Part> parts_;
  uint64_t part_size_ = 0;                  // 0: none recorded
  uint64_t desired_size_ = 0;               // the final size of the object; 0: none recorded
  std::shared_ptr<Connection> connection_;  // present exactly while open
  UploadId upload_id_;                      // empty: no upload

 private:
  const char* const log_head_;
};

}  // namespace zuza
