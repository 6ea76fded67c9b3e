#pragma once
// AfFileHandle: a file of an Azure Files share. The service keeps real files
// with random-access writes, but a file has a fixed length that must be set
// before a write reaches beyond it: the handle keeps its own idea of the
// length, extends the file before such a write, and creates a file opened in
// a creating mode only when it first has to (a write, a length, times or
// attributes, or Close). Every operation is one request of
// af_file_requests.h sent with the connection's retry rule; there is no
// rename, only a copy from a file of the same share.
//
// Threads: as VavoHandle; every operation blocks until its requests are
// answered. Handles, even of one file, are independent: each has its own
// connection.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "cloud/cloud_file_handle.h"
#include "cloud_azure/af_request.h"

namespace zuza {

class AfFileHandle final : public CloudFileHandle {
 public:
  explicit AfFileHandle(std::string path);
  ~AfFileHandle() override;

  bool Truncate(uint64_t size, int32_t* err) override;
  // The last-write time the service holds; -1 on failure.
  int64_t GetMTime(IoResult* err) override;
  // The length the handle knows; no request.
  int64_t GetSize(IoResult* err) override;
  // A missing file in a creating mode opens with its creation pending. The
  // connection stays also when Open fails, until Close.
  bool Open(OpenMode mode, const OpenOptions& options) override;
  // Creates a pending file (a failure is not reported).
  void Close() override;
  bool IsOpen() override;
  // A reply longer than asked is refused (EIO, nothing copied); length 0
  // reads nothing and sends nothing.
  uint32_t ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) override;
  // One request carries the whole span; the caller keeps it within the
  // bridge's largest part.
  uint32_t WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) override;
  // Nothing to complete.
  bool Flush(int32_t* err) override;
  // A service-side copy of a file of the same account and share; a source
  // elsewhere is refused with EXDEV, nothing sent.
  bool CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) override;
  // A read-only file is deleted after ReadOnly is cleared.
  bool Delete(bool recursive, int32_t* err) override;
  // An empty file, without opening the handle.
  bool Create(bool executable) override;
  // The file is given that length, as Truncate.
  bool AdvisoryTruncate(uint64_t size, int32_t* err) override;
  // -1 keeps a time.
  bool SetTimes(int64_t mtime, int64_t ctime, int32_t* err) override;
  bool SetAttributes(uint32_t attributes, int32_t* err) override;
  VavoHandleKind GetKind() override;

 private:
  // The handle's connection while open, else one for this operation.
  std::shared_ptr<AfConnection> ConnectionForOne() const;
  bool CreatePending(int32_t* err);
  bool SetProperties(uint64_t size, int64_t mtime, int64_t ctime, uint32_t attributes, int32_t* err);
  void Release();

  std::shared_ptr<AfConnection> connection_;
  uint64_t size_ = 0;
  bool pending_create_ = false;
};

}  // namespace zuza
