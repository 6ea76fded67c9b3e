#include "cloud_s3/object_file_handle.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/log.h"
#include "cloud_s3/s3_bucket_connection.h"
#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_object_requests.h"

namespace zuza {

template <typename Credentials>
ObjectFileHandle<Credentials>::ObjectFileHandle(std::string path, const char* log_head)
    : Base(std::move(path), log_head) {
  Log("create");
}

template <typename Credentials>
ObjectFileHandle<Credentials>::~ObjectFileHandle() {
  Close();
  Log("destroy");
}

template <typename Credentials>
auto ObjectFileHandle<Credentials>::MakeConnection() const -> std::shared_ptr<Connection> {
  return MakeBucketConnection<Credentials>(cloudPath.container);
}

template <typename Credentials>
uint32_t ObjectFileHandle<Credentials>::FailTransfer(int32_t code, IoResult* result) {
  Fail(code, ErrorOf(result));
  return 0;
}

template <typename Credentials>
uint32_t ObjectFileHandle<Credentials>::Transferred(uint32_t count, uint64_t written, uint64_t read,
                                                    IoResult* result) {
  if (result) result->bytes = count;
  CountIo(written, read);
  return count;
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::UploadMayBegin(uint64_t desired_size, uint64_t part_size,
                                                   bool continue_upload, int32_t* err) {
  Log("init multipart upload: desired_size = %Lu, part_size = %Lu, continue_upload = %d", desired_size,
      part_size, continue_upload ? 1 : 0);
  if (!connection_) return Fail(EBADF, err);
  if (part_size == 0 || (desired_size_ != 0 && desired_size_ != desired_size) ||
      (part_size_ != 0 && part_size_ != part_size)) {
    return Fail(EINVAL, err);
  }
  return true;
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::TakePendingUpload(uint64_t desired_size, uint64_t part_size,
                                                      bool continue_upload, int32_t* err) {
  part_size_ = part_size;
  desired_size_ = desired_size;
  upload_id_ = GetPendingUploadId(path);
  if (!upload_id_.empty() || !continue_upload) return true;
  Log("expected existing multipart upload was not found in storage");
  return Fail(ENOENT, err);
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::ListedPartsFit(bool continue_upload) const {
  if (parts_.empty() == continue_upload) {
    Log("unexpected part count %z for contunue_upload = %d", static_cast<uint64_t>(parts_.size()),
        continue_upload ? 1 : 0);
    return false;
  }
  for (const auto& [number, part] : parts_) {
    if (part.size == part_size_) continue;
    Log("unexpected part size %Lu != %Lu (part %d)", part.size, part_size_, static_cast<int>(number));
    return false;
  }
  return true;
}

template <typename Credentials>
uint64_t ObjectFileHandle<Credentials>::PartsNeeded() const {
  return (desired_size_ + part_size_ - 1) / part_size_;
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::UploadReadyToComplete() const {
  if (upload_id_.empty() || PartsWithoutGap() < PartsNeeded()) return false;
  Log("completing upload %s, have all parts", upload_id_.c_str());
  return true;
}

template <typename Credentials>
void ObjectFileHandle<Credentials>::UploadCompleted() {
  parts_.clear();
  part_size_ = 0;
  desired_size_ = 0;
  RemovePendingUpload(upload_id_);
  upload_id_.clear();
}

template <typename Credentials>
int64_t ObjectFileHandle<Credentials>::RequestSize(IoResult* err) {
  auto request = std::make_shared<S3HeadObjectRequest>(cloudPath.key);
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(err))) return 0;
  return request->response.size;
}

template <typename Credentials>
std::optional<ByteVector> ObjectFileHandle<Credentials>::RequestRange(uint64_t offset, uint64_t length,
                                                                     IoResult* result) {
  auto request = std::make_shared<S3GetObjectRequest>(cloudPath.key, static_cast<int64_t>(offset),
                                                      static_cast<int64_t>(length));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return std::nullopt;
  return std::move(request->response.data);
}

template <typename Credentials>
uint32_t ObjectFileHandle<Credentials>::WriteAt(std::span<const uint8_t> data, uint64_t offset,
                                                IoResult* result) {
  if (result) *result = IoResult{};
  if (!connection_) return FailTransfer(EBADF, result);
  if (!IsWritableMode()) {
    LOG_ASSERT(false);
    return FailTransfer(EACCES, result);
  }
  const std::span<const uint8_t> bytes = data.first(std::min<size_t>(data.size(), UINT32_MAX));
  if (offset != 0 || !WritesWholeObject(bytes.size())) return WritePart(bytes, offset, result);

  if (HasPendingUpload() && !AbortUpload(ErrorOf(result))) return 0;
  if (!PutObject(bytes, ErrorOf(result))) return 0;
  return Transferred(static_cast<uint32_t>(bytes.size()), bytes.size(), 0, result);
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::PutObject(std::span<const uint8_t> data, int32_t* err) {
  auto request = std::make_shared<S3PutObjectRequest>(cloudPath.key, ByteVector(data.begin(), data.end()));
  connection_->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::CompleteAsEmptyObject(int32_t* err) {
  if (!PutObject({}, err) || !AbortUpload(err)) return false;
  UploadCompleted();
  return true;
}

template <typename Credentials>
std::optional<std::string> ObjectFileHandle<Credentials>::SourceKeyInBucket(const std::string& source_path) {
  CloudPath source = ParseCloudPath(source_path);
  if (source.provider != cloudPath.provider || source.container != cloudPath.container) {
    Fail(EXDEV, nullptr);
    return std::nullopt;
  }
  return std::move(source.key);
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::CopyObject(Connection& connection, const std::string& source_key) {
  auto request = std::make_shared<S3CopyObjectRequest>(cloudPath.key, source_key);
  connection.RequestVavo(request);
  return !CheckResponse(request->response, nullptr);
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::Delete(bool /*recursive*/, int32_t* err) {
  const std::shared_ptr<Connection> connection = ConnectionForOne();
  if (HasPendingUpload() && !AbortUpload(err)) return false;
  return !CheckResponse(DeleteObject(*connection, cloudPath.key)->response, err);
}

template <typename Credentials>
std::shared_ptr<S3DeleteObjectRequest> ObjectFileHandle<Credentials>::DeleteObject(Connection& connection,
                                                                                   const std::string& key) {
  auto request = std::make_shared<S3DeleteObjectRequest>(key);
  connection.RequestVavo(request);
  return request;
}

template <typename Credentials>
bool ObjectFileHandle<Credentials>::Create(bool /*executable*/) {
  if (IsOpen()) return Fail(EBADF, nullptr);
  auto request = std::make_shared<S3PutObjectRequest>(cloudPath.key, ByteVector());
  MakeConnection()->RequestVavo(request);
  return !CheckResponse(request->response, nullptr);
}

template class ObjectFileHandle<S3Credentials>;
template class ObjectFileHandle<GSCredentials>;

}  // namespace zuza
