#include "cloud_s3/s3_file_handle.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cloud_s3/s3_complete_multipart_upload_request.h"
#include "cloud_s3/s3_copy_requests.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "cloud_s3/s3_multipart_requests.h"
#include "cloud_s3/s3_upload_listings.h"

namespace zuza {

namespace {

// The parts of a multipart copy of an object of up to one single copy.
constexpr uint64_t kCopyPartSize = S3FileHandle::kMinPartSize;

bool Answered(const CloudResponse& response, int32_t status) {
  return response.transportError == 0 && response.httpStatus == status;
}

// The store has no such call for uploads (405, 501): some S3 servers serve
// uploads without listing or aborting them.
bool NotServed(const CloudResponse& response) {
  return Answered(response, 405) || Answered(response, 501);
}

}  // namespace

S3FileHandle::S3FileHandle(std::string path) : ObjectFileHandle(std::move(path), "S3_HANDLE[%p][%s]: ") {}

bool S3FileHandle::BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload,
                               std::string_view /*uploadId*/, int32_t* err) {
  if (!UploadMayBegin(desiredSize, partSize, continueUpload, err)) return false;
  // What the callers promise: the service's smallest part, unless one part
  // holds the whole object.
  if (partSize <= std::min(desiredSize, kMinPartSize - 1)) return Fail(EINVAL, err);
  if (!TakePendingUpload(desiredSize, partSize, continueUpload, err)) return false;
  if (upload_id_.empty()) return StartUpload(err);

  auto listing = std::make_shared<S3ListPartsRequest>(cloudPath.key, upload_id_);
  connection_->RequestVavo(listing);
  const S3ListPartsResponse& listed = listing->response;
  if (Answered(listed, 404) && !continueUpload) {
    Log("expected existing multipart upload was not found on s3, remove it from storage");
    RemovePendingUpload(upload_id_);
    upload_id_.clear();
    return StartUpload(err);
  }
  if (NotServed(listed)) {
    // Its parts cannot be known, so it is never resumed: given up (as far
    // as the store aborts uploads), and a fresh start begins a new one.
    Log("parts of upload %s are not listed by the store (%d), giving it up", upload_id_.c_str(),
        listed.httpStatus);
    if (!AbortUpload(err)) return false;
    if (continueUpload) return Fail(ENOENT, err);
    return StartUpload(err);
  }
  if (CheckResponse(listed, err)) return false;
  parts_.clear();
  for (const S3PartInfo& part : listed.parts) parts_[part.part_number] = part;

  if (ListedPartsFit(continueUpload)) return true;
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
  const S3AbortMultipartUploadResponse& aborted = request->response;
  // Gone already (404), or a store that aborts no upload: either way the id
  // is done with, and must never be sent again.
  if (NotServed(aborted)) {
    Log("upload %s is not aborted by the store (%d), forgetting it", id.c_str(), aborted.httpStatus);
  } else if (!Answered(aborted, 404) && CheckResponse(aborted, err)) {
    return false;
  }
  RemovePendingUpload(id);
  upload_id_.clear();
  parts_.clear();
  return true;
}

bool S3FileHandle::DiscardPendingUpload(std::string_view /*uploadPath*/) {
  return AbortUpload(nullptr);
}

bool S3FileHandle::WritesWholeObject(uint64_t length) const {
  return length < kMinPartSize || desired_size_ == 0;
}

uint32_t S3FileHandle::WritePart(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  const uint64_t length = data.size();
  if (!HasPendingUpload() || part_size_ == 0 || offset % part_size_ != 0 || offset + length > desired_size_ ||
      (length != part_size_ && offset + length != desired_size_) || offset / part_size_ >= kMaxParts) {
    return FailTransfer(EINVAL, result);
  }
  const uint64_t number = offset / part_size_ + 1;
  auto request = std::make_shared<S3UploadPartRequest>(cloudPath.key, number, upload_id_,
                                                       ByteVector(data.begin(), data.end()));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return 0;
  const S3UploadPartResponse& uploaded = request->response;
  parts_[number] = S3PartInfo{uploaded.part_number, uploaded.size, uploaded.etag};
  return Transferred(static_cast<uint32_t>(length), length, 0, result);
}

bool S3FileHandle::Flush(int32_t* err) {
  if (!UploadReadyToComplete()) return true;
  if (desired_size_ == 0) return CompleteAsEmptyObject(err);
  const uint64_t needed = PartsNeeded();
  std::vector<S3PartInfo> list;
  list.reserve(needed);
  for (uint64_t number = 1; number <= needed; ++number) list.push_back(parts_.at(number));
  auto request =
      std::make_shared<S3CompleteMultipartUploadRequest>(cloudPath.key, upload_id_, std::move(list));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return false;
  UploadCompleted();
  return true;
}

bool S3FileHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind sourceKind) {
  return MoveFrom(sourcePath, sourceKind, false);
}

bool S3FileHandle::MoveFrom(const std::string& sourcePath, VavoHandleKind /*sourceKind*/, bool force) {
  const std::optional<std::string> source_key = SourceKeyInBucket(sourcePath);
  if (!source_key) return false;
  const S3FileInfoImpl info(sourcePath);
  if (info.error != 0) return Fail(info.error, nullptr);
  const auto size = static_cast<uint64_t>(info.GetSize());
  const std::shared_ptr<S3Connection> connection = ConnectionForOne();
  // An empty object has no range to copy by parts.
  if ((!force || size == 0) && size <= kMaxSingleCopy) return CopyObject(*connection, *source_key);
  return CopyByParts(*connection, *source_key, size);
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

}  // namespace zuza
