#include "cloud_s3/s3_file_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cloud/cloud_credentials.h"
#include "cloud/cloud_http_client.h"
#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_multipart_requests.h"
#include "cloud_s3/s3_object_requests.h"
#include "cloud_s3/s3_upload_listings.h"

namespace zuza {

namespace {

// The parts of a multipart copy of an object of up to one single copy.
constexpr uint64_t kCopyPartSize = S3FileHandle::kMinPartSize;

int32_t* ErrorOf(IoResult* result) {
  return result ? &result->error : nullptr;
}

}  // namespace

S3FileHandle::S3FileHandle(std::string path) : CloudHandle(std::move(path)) {
  Log("create");
}

S3FileHandle::~S3FileHandle() {
  Close();
  Log("destroy");
}

void S3FileHandle::Log(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  LogHeadedV(LogFilter::kStrict, kLogFiles, format, args,
             "S3_HANDLE[%p][%s]: ", static_cast<const void*>(this), path.c_str());
  va_end(args);
}

std::shared_ptr<S3Connection> S3FileHandle::MakeConnection() const {
  return S3Connection::Create(FindS3Credentials(cloudPath.container), GetCloudHttpPool());
}

std::shared_ptr<S3Connection> S3FileHandle::ConnectionForOne() const {
  return connection_ ? connection_ : MakeConnection();
}

uint32_t S3FileHandle::FailTransfer(int32_t code, IoResult* result) {
  Fail(code, ErrorOf(result));
  return 0;
}

bool S3FileHandle::Seek(uint64_t offset) {
  position_ = offset;
  return true;
}

bool S3FileHandle::Truncate(uint64_t size, int32_t* /*err*/) {
  Log("truncate to %Lu", size);
  desired_size_ = size;
  return true;
}

bool S3FileHandle::AdvisoryTruncate(uint64_t size, int32_t* err) {
  return Truncate(size, err);
}

int64_t S3FileHandle::GetMTime(IoResult* err) {
  if (err) *err = IoResult{};
  Fail(ENOSYS, ErrorOf(err));
  return -1;
}

uint64_t S3FileHandle::PartsWithoutGap() const {
  uint64_t count = 0;
  for (const auto& [number, part] : parts_) {
    if (number != count + 1) break;
    ++count;
  }
  return count;
}

int64_t S3FileHandle::GetSize(IoResult* err) {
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
  auto request = std::make_shared<S3HeadObjectRequest>(cloudPath.key);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(err))) return 0;
  return request->response.size;
}

bool S3FileHandle::Open(OpenMode mode, const OpenOptions& /*options*/) {
  this->mode = mode;
  connection_ = MakeConnection();
  return true;
}

void S3FileHandle::Close() {
  CloudHandle::Close();
  if (!upload_id_.empty()) {
    Log("closing incomplete upload, have_parts = %Lu, part_size = %Lu, desired_size = %Lu",
        static_cast<uint64_t>(parts_.size()), part_size_, desired_size_);
  }
  parts_.clear();
  part_size_ = 0;
  desired_size_ = 0;
  upload_id_.clear();
  connection_.reset();
}

bool S3FileHandle::IsOpen() {
  return connection_ != nullptr;
}

bool S3FileHandle::OffersMultipartUpload() {
  return true;
}

bool S3FileHandle::HasPendingUpload() {
  return !upload_id_.empty();
}

bool S3FileHandle::BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload,
                               std::string_view /*uploadId*/, int32_t* err) {
  const int continue_flag = continueUpload ? 1 : 0;
  Log("init multipart upload: desired_size = %Lu, part_size = %Lu, continue_upload = %d", desiredSize,
      partSize, continue_flag);
  if (!connection_) return Fail(EBADF, err);
  // What the callers promise; the part arithmetic below relies on it.
  if ((desired_size_ != 0 && desired_size_ != desiredSize) || (part_size_ != 0 && part_size_ != partSize) ||
      partSize <= std::min(desiredSize, kMinPartSize - 1)) {
    return Fail(EINVAL, err);
  }
  part_size_ = partSize;
  desired_size_ = desiredSize;
  upload_id_ = GetPendingUploadId(path);
  if (upload_id_.empty()) {
    if (!continueUpload) return StartUpload(err);
    Log("expected existing multipart upload was not found in storage");
    return Fail(ENOENT, err);
  }

  auto listing = std::make_shared<S3ListPartsRequest>(cloudPath.key, upload_id_);
  connection_->RequestVavo(listing);
  const S3ListPartsResponse& listed = listing->response;
  if (listed.httpStatus == 404 && listed.transportError == 0 && !continueUpload) {
    Log("expected existing multipart upload was not found on s3, remove it from storage");
    RemovePendingUpload(upload_id_);
    upload_id_.clear();
    return StartUpload(err);
  }
  if (CheckResponse(listed, err)) return false;
  parts_.clear();
  for (const S3PartInfo& part : listed.parts) parts_[part.part_number] = part;

  bool consistent = true;
  if (parts_.empty() == continueUpload) {
    Log("unexpected part count %z for contunue_upload = %d", static_cast<uint64_t>(parts_.size()),
        continue_flag);
    consistent = false;
  } else {
    for (const auto& [number, part] : parts_) {
      if (part.size == part_size_) continue;
      Log("unexpected part size %Lu != %Lu (part %d)", part.size, part_size_, static_cast<int>(number));
      consistent = false;
      break;
    }
  }
  if (consistent) return true;
  // A refused resume keeps the upload for a later fresh start to judge.
  if (continueUpload) return Fail(ENOENT, err);
  Log("aborting inconsistent upload %s", upload_id_.c_str());
  if (!AbortUpload(err)) return false;
  return StartUpload(err);
}

bool S3FileHandle::StartUpload(int32_t* err) {
  auto request = std::make_shared<S3InitMultipartUploadRequest>(cloudPath.key);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return false;
  upload_id_ = request->response.upload_id;
  SetPendingUploadId(path, upload_id_);
  Log("initiated upload %s, desred_size = %Lu, part_size = %z", upload_id_.c_str(), desired_size_,
      part_size_);
  return true;
}

bool S3FileHandle::AbortUpload(int32_t* err) {
  const std::shared_ptr<S3Connection> connection = ConnectionForOne();
  const std::string id = upload_id_.empty() ? GetPendingUploadId(path) : upload_id_;
  if (id.empty()) return Fail(ENOENT, err);
  auto request = std::make_shared<S3AbortMultipartUploadRequest>(cloudPath.key, id);
  connection->RequestVavo(request);
  if (CheckResponse(request->response, err)) return false;
  RemovePendingUpload(id);
  upload_id_.clear();
  parts_.clear();
  return true;
}

bool S3FileHandle::DiscardPendingUpload(std::string_view /*uploadPath*/) {
  return AbortUpload(nullptr);
}

uint32_t S3FileHandle::Read(std::span<uint8_t> buffer) {
  const uint32_t count = ReadAt(buffer, position_, nullptr);
  position_ += count;
  return count;
}

uint32_t S3FileHandle::Write(std::span<const uint8_t> data) {
  const uint32_t count = WriteAt(data, position_, nullptr);
  position_ += count;
  return count;
}

uint32_t S3FileHandle::ReadAt(std::span<uint8_t> buffer, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  if (!connection_) return FailTransfer(EBADF, result);
  const uint64_t length = std::min<uint64_t>(buffer.size(), UINT32_MAX);
  // A request without a range would ask for the whole object.
  if (length == 0) return 0;
  auto request = std::make_shared<S3GetObjectRequest>(cloudPath.key, static_cast<int64_t>(offset),
                                                      static_cast<int64_t>(length));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return 0;
  const ByteVector& body = request->response.data;
  if (body.size() > length) {
    Log("%z bytes answered for %Lu asked", static_cast<uint64_t>(body.size()), length);
    return FailTransfer(EIO, result);
  }
  std::copy(body.begin(), body.end(), buffer.begin());
  const auto count = static_cast<uint32_t>(body.size());
  if (result) result->bytes = count;
  CountIo(0, count);
  return count;
}

uint32_t S3FileHandle::WriteAt(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  if (result) *result = IoResult{};
  int32_t* err = ErrorOf(result);
  if (!connection_) return FailTransfer(EBADF, result);
  if (!IsWritableMode()) {
    LOG_ASSERT(false);
    return FailTransfer(EACCES, result);
  }
  const uint64_t length = std::min<uint64_t>(data.size(), UINT32_MAX);
  ByteVector bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
  const auto count = static_cast<uint32_t>(length);

  if (offset == 0 && (length < kMinPartSize || desired_size_ == 0)) {
    if (HasPendingUpload() && !AbortUpload(err)) return 0;
    auto request = std::make_shared<S3PutObjectRequest>(cloudPath.key, std::move(bytes));
    connection_->RequestVavo(request);
    if (CheckResponse(request->response, err)) return 0;
    if (result) result->bytes = count;
    CountIo(count, 0);
    return count;
  }

  // A part: part-aligned, a whole part or the one that ends the object.
  if (!HasPendingUpload() || part_size_ == 0 || offset % part_size_ != 0 || offset + length > desired_size_ ||
      (length != part_size_ && offset + length != desired_size_) || offset / part_size_ >= kMaxParts) {
    return FailTransfer(EINVAL, result);
  }
  const uint64_t number = offset / part_size_ + 1;
  auto request = std::make_shared<S3UploadPartRequest>(cloudPath.key, number, upload_id_, std::move(bytes));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return 0;
  const S3UploadPartResponse& uploaded = request->response;
  parts_[number] = S3PartInfo{uploaded.part_number, uploaded.size, uploaded.etag};
  if (result) result->bytes = count;
  CountIo(count, 0);
  return count;
}

bool S3FileHandle::Flush(int32_t* err) {
  if (upload_id_.empty()) return true;
  // Parts 1 to the last, all of them: a gap would complete a shorter object.
  const uint64_t needed = (desired_size_ + part_size_ - 1) / part_size_;
  if (PartsWithoutGap() < needed) return true;
  Log("completing upload %s, have all parts", upload_id_.c_str());
  std::vector<S3PartInfo> list;
  list.reserve(needed);
  for (uint64_t number = 1; number <= needed; ++number) list.push_back(parts_.at(number));
  auto request =
      std::make_shared<S3CompleteMultipartUploadRequest>(cloudPath.key, upload_id_, std::move(list));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return false;
  parts_.clear();
  desired_size_ = 0;
  part_size_ = 0;
  RemovePendingUpload(upload_id_);
  upload_id_.clear();
  return true;
}

bool S3FileHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) {
  return MoveFrom(sourcePath, sourceKind, false);
}

bool S3FileHandle::MoveFrom(const std::string& sourcePath, VavoHandleKind /*sourceKind*/, bool force) {
  const CloudPath source = ParseCloudPath(sourcePath);
  // The service copies within the bucket of this handle's credentials: a
  // source elsewhere would be read from the wrong bucket.
  if (source.provider != cloudPath.provider || source.container != cloudPath.container) {
    return Fail(EXDEV, nullptr);
  }
  const S3FileInfoImpl info(sourcePath);
  if (info.error != 0) return Fail(info.error, nullptr);
  const auto size = static_cast<uint64_t>(info.GetSize());
  const std::shared_ptr<S3Connection> connection = ConnectionForOne();
  // An empty object has no range to copy by parts.
  if ((!force || size == 0) && size <= kMaxSingleCopy) {
    auto request = std::make_shared<S3CopyObjectRequest>(cloudPath.key, source.key);
    connection->RequestVavo(request);
    return !CheckResponse(request->response, nullptr);
  }
  return CopyByParts(*connection, source.key, size);
}

bool S3FileHandle::CopyByParts(S3Connection& connection, const std::string& source_key, uint64_t size) {
  // The copy's upload is its own: neither the handle's nor in the table, so
  // it is never resumed.
  auto init = std::make_shared<S3InitMultipartUploadRequest>(cloudPath.key);
  connection.RequestVavo(init);
  if (CheckResponse(init->response, nullptr)) return false;
  const std::string upload_id = init->response.upload_id;
  const auto abandon = [&] {
    connection.RequestVavo(std::make_shared<S3AbortMultipartUploadRequest>(cloudPath.key, upload_id));
    return false;
  };
  const uint64_t part = size <= kMaxSingleCopy ? kCopyPartSize : kMaxSingleCopy;
  std::vector<S3PartInfo> list;
  for (uint64_t index = 0; index <= (size - 1) / part; ++index) {
    const uint64_t offset = index * part;
    const uint64_t length = std::min(part, size - offset);
    auto request =
        std::make_shared<S3UploadPartCopyRequest>(cloudPath.key, index + 1, upload_id, source_key,
                                                  static_cast<int64_t>(offset), static_cast<int64_t>(length));
    connection.RequestVavo(request);
    if (CheckResponse(request->response, nullptr)) return abandon();
    list.push_back(S3PartInfo{request->response.part_number, request->response.size, request->response.etag});
  }
  auto complete =
      std::make_shared<S3CompleteMultipartUploadRequest>(cloudPath.key, upload_id, std::move(list));
  connection.RequestVavo(complete);
  if (CheckResponse(complete->response, nullptr)) return abandon();
  return true;
}

bool S3FileHandle::Delete(bool /*recursive*/, int32_t* err) {
  const std::shared_ptr<S3Connection> connection = ConnectionForOne();
  if (HasPendingUpload() && !AbortUpload(err)) return false;
  auto request = std::make_shared<S3DeleteObjectRequest>(cloudPath.key);
  connection->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

bool S3FileHandle::Create(bool /*executable*/) {
  if (IsOpen()) return Fail(EBADF, nullptr);
  auto request = std::make_shared<S3PutObjectRequest>(cloudPath.key, ByteVector());
  MakeConnection()->RequestVavo(request);
  return !CheckResponse(request->response, nullptr);
}

bool S3FileHandle::SetTimes(int64_t /*mtime*/, int64_t /*ctime*/, int32_t* err) {
  return Fail(ENOSYS, err);
}

VavoHandleKind S3FileHandle::GetKind() {
  return VavoHandleKind::kFile;
}

}  // namespace zuza
