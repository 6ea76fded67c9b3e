#include "cloud_s3/gs_file_handle.h"

#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "base/cloud_path.h"
#include "base/strfmt.h"
#include "base/string_parse.h"
#include "cloud_s3/gs_compose_objects_request.h"
#include "cloud_s3/gs_requests.h"
#include "crypto/hash.h"
#include "files/open_vavo_handle.h"
#include "http/http_client_response.h"

namespace zuza {

GSFileHandle::GSFileHandle(std::string path) : ObjectFileHandle(std::move(path), "GS_HANDLE[%p][%s]: ") {}

std::string GSFileHandle::PartName(uint64_t number) const {
  return FormatString("%s%s%s%z", upload_id_.c_str(), "/", "part-", number);
}

bool GSFileHandle::BeginUpload(uint64_t desiredSize, uint64_t partSize, bool continueUpload,
                               std::string_view uploadId, int32_t* err) {
  if (!UploadMayBegin(desiredSize, partSize, continueUpload, err)) return false;
  // The folder of an upload is deleted whole: never the bucket's root.
  const std::string new_id = ParseCloudPath(uploadId).key;
  if (new_id.empty()) return Fail(EINVAL, err);
  if (!TakePendingUpload(desiredSize, partSize, continueUpload, err)) return false;
  if (upload_id_.empty()) return StartUpload(new_id);

  const std::string prefix = FormatString("%s%s%s", upload_id_.c_str(), "/", "part-");
  auto listing = std::make_shared<GSListObjectsRequest>(prefix, -1, std::string());
  connection_->RequestVavo(listing);
  const GSListObjectsResponse& listed = listing->response;
  if (!listed.IsFailed() && listed.entries.empty()) {
    Log("expected existing multipart upload was not found on gs, remove it from storage");
    RemovePendingUpload(upload_id_);
    upload_id_.clear();
    return StartUpload(new_id);
  }
  if (CheckResponse(listed, err)) return false;
  if (TakeListedParts(prefix, listed.entries)) {
    if (ListedPartsFit(continueUpload)) return true;
    // A refused resume keeps the upload for a later fresh start to judge.
    if (continueUpload) return Fail(ENOENT, err);
    Log("aborting inconsistent upload %s", upload_id_.c_str());
  }
  // The folder goes whole, what is no part of the object with it: the new
  // upload may be given the same folder, whose completion deletes only the
  // parts it made.
  if (!AbortMultipartUpload({}, err)) return false;
  part_size_ = partSize;
  return StartUpload(new_id);
}

bool GSFileHandle::TakeListedParts(const std::string& prefix, const std::vector<ListObjectsEntry>& entries) {
  parts_.clear();
  const uint64_t last = PartsNeeded();
  for (const ListObjectsEntry& entry : entries) {
    uint64_t number = 0;
    if (!entry.name.starts_with(prefix) || StrToUInt64(entry.name.c_str() + prefix.size(), &number) != 0 ||
        number == 0 || number > last) {
      Log("can't parse part name for %s, remove upload from storage", entry.name.c_str());
      return false;
    }
    parts_[number] = S3PartInfo{number, entry.size, entry.etag};
  }
  return true;
}

bool GSFileHandle::StartUpload(const std::string& id) {
  // Parts found of an upload given up are no parts of this one.
  parts_.clear();
  upload_id_ = id;
  SetPendingUploadId(path, upload_id_);
  Log("initiated upload %s, desred_size = %Lu, part_size = %z", upload_id_.c_str(), desired_size_,
      part_size_);
  return true;
}

bool GSFileHandle::AbortUpload(int32_t* err) {
  return AbortMultipartUpload({}, err);
}

bool GSFileHandle::DiscardPendingUpload(std::string_view uploadPath) {
  return AbortMultipartUpload(uploadPath, nullptr);
}

bool GSFileHandle::AbortMultipartUpload(std::string_view storagePath, int32_t* err) {
  const std::string id = storagePath.empty() ? upload_id_ : ParseCloudPath(storagePath).key;
  // An empty id would name the bucket's root, whose delete takes every object.
  if (id.empty()) return Fail(ENOENT, err);
  CloudPath folder = cloudPath;
  folder.SetKey(id);
  const std::shared_ptr<VavoHandle> handle = OpenVavoHandle(folder.ToString(), VavoHandleKind::kFolder);
  if (!handle) return Fail(ENOSYS, err);
  if (!handle->Delete(true, err)) {
    lastError = handle->lastError.load();
    return false;
  }
  RemovePendingUpload(id);
  // What the handle knew of the upload is gone with it: a new upload must
  // not count the old parts.
  if (id == upload_id_) {
    upload_id_.clear();
    parts_.clear();
    part_size_ = 0;
  }
  return true;
}

bool GSFileHandle::WritesWholeObject(uint64_t length) const {
  return length >= desired_size_;
}

uint32_t GSFileHandle::WritePart(std::span<const uint8_t> data, uint64_t offset, IoResult* result) {
  const uint64_t length = data.size();
  if (!HasPendingUpload() || part_size_ == 0 || offset % part_size_ != 0 || offset >= desired_size_ ||
      length != std::min(part_size_, desired_size_ - offset)) {
    return FailTransfer(EINVAL, result);
  }
  const uint64_t number = offset / part_size_ + 1;
  auto request = std::make_shared<GSPutObjectRequest>(PartName(number), ByteVector(data.begin(), data.end()));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, ErrorOf(result))) return 0;
  parts_[number] = S3PartInfo{number, length, request->response.etag};
  return Transferred(static_cast<uint32_t>(length), length, 0, result);
}

bool GSFileHandle::Flush(int32_t* err) {
  if (!UploadReadyToComplete()) return true;
  if (desired_size_ == 0) return CompleteAsEmptyObject(err);
  const uint64_t needed = PartsNeeded();
  std::vector<std::string> names;
  names.reserve(needed);
  for (uint64_t number = 1; number <= needed; ++number) names.push_back(PartName(number));
  if (!ComposeParts(names, err)) return false;
  UploadCompleted();
  return true;
}

bool GSFileHandle::ComposeParts(const std::vector<std::string>& names, int32_t* err) {
  const std::string prefix = FormatString("%s%s%s%s", upload_id_.c_str(), "/", "compose-tmp", "/");
  std::set<std::string> made;
  std::vector<std::string> level = names;
  for (;;) {
    made.insert(level.begin(), level.end());
    if (level.size() <= kGSMaxComposeComponents) break;
    std::vector<std::string> next;
    std::vector<std::future<std::shared_ptr<GSComposeObjectsRequest>>> composing;
    std::vector<std::string> batch;
    std::unique_ptr<BaseHash> digest = CreateSha1Hash();
    for (size_t i = 0; i < level.size(); ++i) {
      const bool last = i + 1 == level.size();
      if (last && batch.empty()) {
        // Alone at the end of its level: it goes up as it is.
        next.push_back(level[i]);
        break;
      }
      batch.push_back(level[i]);
      static constexpr uint8_t kEndOfName = 0;
      digest->Update(level[i].data(), level[i].size());
      digest->Update(&kEndOfName, 1);
      if (batch.size() < kGSMaxComposeComponents && !last) continue;
      std::string intermediate = prefix + digest->Final().ToString();
      digest = CreateSha1Hash();
      composing.push_back(connection_->RequestAsync(
          std::make_shared<GSComposeObjectsRequest>(intermediate, std::move(batch))));
      next.push_back(std::move(intermediate));
      batch.clear();
    }
    // Every request of the level is waited for, so that none is still
    // composing when the next level or the deletions start.
    bool failed = false;
    for (auto& request : composing) failed |= CheckResponse(request.get()->response, err);
    if (failed) return false;
    level = std::move(next);
  }
  auto request = std::make_shared<GSComposeObjectsRequest>(cloudPath.key, std::move(level));
  connection_->RequestVavo(request);
  if (CheckResponse(request->response, err)) return false;
  DeleteObjects(made);
  return true;
}

void GSFileHandle::DeleteObjects(const std::set<std::string>& names) {
  std::vector<std::future<std::shared_ptr<GSDeleteObjectRequest>>> deleting;
  deleting.reserve(names.size());
  for (const std::string& name : names) {
    deleting.push_back(connection_->RequestAsync(std::make_shared<GSDeleteObjectRequest>(name)));
  }
  for (auto& pending : deleting) {
    const std::shared_ptr<GSDeleteObjectRequest> request = pending.get();
    const GSDeleteObjectResponse& response = request->response;
    if (IsHttpFailure(response.httpStatus, response.transportError)) {
      Log("Unable to delete temp object \"%s\", error: %d:%d", request->key.c_str(), response.transportError,
          response.httpStatus);
    }
  }
}

bool GSFileHandle::CopyFrom(const std::string& sourcePath, VavoHandleKind /*sourceKind*/) {
  const std::optional<std::string> source_key = SourceKeyInBucket(sourcePath);
  if (!source_key) return false;
  return CopyObject(*ConnectionForOne(), *source_key);
}

}  // namespace zuza
