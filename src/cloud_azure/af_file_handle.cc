#include "cloud_azure/af_file_handle.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log.h"
#include "cloud_azure/af_file_requests.h"

namespace zuza {

namespace {

bool CreatesMissing(OpenMode mode) {
  return mode == OpenMode::kReadWrite || mode == OpenMode::kNewFile || mode == OpenMode::kAppend ||
         mode == OpenMode::kCreateExclusive;
}

}  // namespace

AfFileHandle::AfFileHandle(std::string path) : CloudFileHandle(std::move(path)) {
  LogMasked(kLogFiles, "AF_HANDLE[%p][%s]: create", static_cast<void*>(this), this->path.c_str());
}

AfFileHandle::~AfFileHandle() {
  Close();
  LogMasked(kLogFiles, "AF_HANDLE[%p][%s]: destroy", static_cast<void*>(this), path.c_str());
}

std::shared_ptr<AfConnection> AfFileHandle::ConnectionForOne() const {
  return connection_ ? connection_ : MakeAfConnection(cloudPath);
}

bool AfFileHandle::CreatePending(int32_t* err) {
  pending_create_ = false;
  auto request =
      std::make_shared<AfCreateFileRequest>(cloudPath.key, AfEntryKind::kFile, size_, kAfNoTime, kAfNoTime);
  connection_->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

bool AfFileHandle::SetProperties(uint64_t size, int64_t mtime, int64_t ctime, uint32_t attributes, int32_t* err) {
  auto request =
      std::make_shared<AfSetFilePropertiesRequest>(cloudPath.key, AfEntryKind::kFile, size, mtime, ctime, attributes);
  ConnectionForOne()->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

bool AfFileHandle::Truncate(uint64_t size, int32_t* err) {
  if (!connection_) return Fail(EBADF, err);
  if (pending_create_) {
    size_ = size;
    return CreatePending(err);
  }
  if (!SetProperties(size, kAfNoTime, kAfNoTime, kAfPreserveAttributes, err)) return false;
  size_ = size;
  return true;
}

bool AfFileHandle::AdvisoryTruncate(uint64_t size, int32_t* err) { return Truncate(size, err); }

int64_t AfFileHandle::GetMTime(IoResult* err) {
  if (err) *err = IoResult{};
  if (!connection_) {
    Fail(EBADF, err ? &err->error : nullptr);
    return -1;
  }
  auto request = std::make_shared<AfGetFilePropertiesRequest>(cloudPath.key, AfEntryKind::kFile);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err ? &err->error : nullptr)) return -1;
  return request->response.lastWriteTime;
}

int64_t AfFileHandle::GetSize(IoResult* err) {
  if (err) *err = IoResult{};
  return static_cast<int64_t>(size_);
}

bool AfFileHandle::Open(OpenMode mode, const OpenOptions& /*options*/) {
  Close();
  this->mode = mode;
  connection_ = MakeAfConnection(cloudPath);
  auto request = std::make_shared<AfGetFilePropertiesRequest>(cloudPath.key, AfEntryKind::kFile);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, nullptr)) {
    if (lastError != ENOENT || !CreatesMissing(mode)) return false;
    lastError = 0;
    pending_create_ = true;
    return true;
  }
  if (mode == OpenMode::kCreateExclusive) return Fail(EEXIST, nullptr);
  if (mode == OpenMode::kNewFile) return Truncate(0, nullptr);
  size_ = request->response.contentLength;
  if (mode == OpenMode::kAppend) position_ = size_;
  return true;
}

void AfFileHandle::Close() {
  if (pending_create_) CreatePending(nullptr);
  CloudHandle::Close();
  Release();
}

void AfFileHandle::Release() {
  auto lock = Lock();
  position_ = 0;
  size_ = 0;
  connection_.reset();
}

bool AfFileHandle::IsOpen() { return connection_ != nullptr; }

uint32_t AfFileHandle::ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  int32_t* err = result ? &result->error : nullptr;
  if (!connection_) {
    Fail(EBADF, err);
    return 0;
  }
  // Transfers move at most 4 GiB - 1 bytes per call.
  const uint64_t length = std::min<uint64_t>(buffer.size(), UINT32_MAX);
  // A request without a range would ask for the whole file.
  if (length == 0) return 0;
  auto request = std::make_shared<AfGetFileRequest>(cloudPath.key, offset, length);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return 0;
  const ByteVector& body = request->response.body;
  if (body.size() > length) {
    LogMasked(kLogFiles, "AF_HANDLE[%p][%s]: %zu bytes answered for %llu asked", static_cast<void*>(this),
              path.c_str(), body.size(), static_cast<unsigned long long>(length));
    Fail(EIO, err);
    return 0;
  }
  return DeliverRead(body, buffer, result);
}

uint32_t AfFileHandle::WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  int32_t* err = result ? &result->error : nullptr;
  if (!connection_) {
    Fail(EBADF, err);
    return 0;
  }
  if (!IsWritableMode()) {
    LOG_ASSERT(false);
    Fail(EACCES, err);
    return 0;
  }
  const uint64_t length = std::min<uint64_t>(data.size(), UINT32_MAX);
  const uint64_t end = offset + length;
  if (pending_create_) {
    size_ = end;
    if (!CreatePending(err)) return 0;
  }
  if (size_ < end && !Truncate(end, err)) return 0;
  auto request = std::make_shared<AfPutRangeRequest>(cloudPath.key, offset, ByteVector(data.begin(), data.begin() + length));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return 0;
  const auto count = static_cast<uint32_t>(length);
  if (result) result->bytes = count;
  CountIo(count, 0);
  return count;
}

bool AfFileHandle::Flush(int32_t* /*err*/) { return true; }

bool AfFileHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind /*sourceKind*/) {
  return CopyWithinContainer<AfCopyFileRequest>(sourcePath, [this] { return ConnectionForOne(); });
}

bool AfFileHandle::Delete(bool /*recursive*/, int32_t* err) {
  if (pending_create_) {
    pending_create_ = false;
    return true;
  }
  const std::shared_ptr<AfConnection> connection = ConnectionForOne();
  auto request = std::make_shared<AfDeleteFileRequest>(cloudPath.key, AfEntryKind::kFile);
  connection->RequestVavo(request);
  if (request->response.httpStatus == kAfConflictStatus) {
    auto properties = std::make_shared<AfGetFilePropertiesRequest>(cloudPath.key, AfEntryKind::kFile);
    connection->RequestVavo(properties);
    if (CheckResponse(properties->response, err)) return false;
    const uint32_t attributes = properties->response.attributes;
    if ((attributes & kAfAttributeReadOnly) != 0) {
      if (!SetAttributes(attributes & ~kAfAttributeReadOnly, err)) return false;
      request = std::make_shared<AfDeleteFileRequest>(cloudPath.key, AfEntryKind::kFile);
      connection->RequestVavo(request);
    }
  }
  return !CheckResponse(request->response, err);
}

bool AfFileHandle::Create(bool /*executable*/) {
  FATAL_ASSERT(!IsOpen());
  auto request = std::make_shared<AfCreateFileRequest>(cloudPath.key, AfEntryKind::kFile, 0, kAfNoTime, kAfNoTime);
  MakeAfConnection(cloudPath)->RequestVavo(request);
  return !CheckResponse(request->response, nullptr);
}

bool AfFileHandle::SetTimes(int64_t mtime, int64_t ctime, int32_t* err) {
  if (pending_create_ && !CreatePending(err)) return false;
  return SetProperties(kAfPreserveSize, mtime, ctime, kAfPreserveAttributes, err);
}

bool AfFileHandle::SetAttributes(uint32_t attributes, int32_t* err) {
  if (pending_create_ && !CreatePending(err)) return false;
  return SetProperties(kAfPreserveSize, kAfNoTime, kAfNoTime, attributes, err);
}

VavoHandleKind AfFileHandle::GetKind() { return VavoHandleKind::kFile; }

}  // namespace zuza
