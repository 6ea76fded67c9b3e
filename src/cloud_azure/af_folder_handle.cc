#include "cloud_azure/af_folder_handle.h"

#include <future>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cloud_azure/af_list_requests.h"

namespace zuza {

AfFolderHandle::AfFolderHandle(std::string path) : CloudFolderHandle(std::move(path)) {}

bool AfFolderHandle::Open(OpenMode mode, const OpenOptions& /*options*/) {
  this->mode = mode;
  open_ = true;
  return true;
}

void AfFolderHandle::Close() {
  CloudFolderHandle::Close();
  open_ = false;
}

bool AfFolderHandle::IsOpen() {
  return open_;
}

bool AfFolderHandle::Create(bool /*executable*/) {
  auto request =
      std::make_shared<AfCreateFileRequest>(cloudPath.key, AfEntryKind::kDirectory, 0, kAfNoTime, kAfNoTime);
  MakeAfConnection(cloudPath)->RequestVavo(request);
  if (request->response.httpStatus == kAfConflictStatus) return true;
  return !CheckResponse(request->response, nullptr);
}

bool AfFolderHandle::SetProperties(int64_t mtime, int64_t ctime, uint32_t attributes, int32_t* err) {
  auto request = std::make_shared<AfSetFilePropertiesRequest>(cloudPath.key, AfEntryKind::kDirectory, kAfPreserveSize,
                                                              mtime, ctime, attributes);
  MakeAfConnection(cloudPath)->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

bool AfFolderHandle::SetTimes(int64_t mtime, int64_t ctime, int32_t* err) {
  return SetProperties(mtime, ctime, kAfPreserveAttributes, err);
}

bool AfFolderHandle::SetAttributes(uint32_t attributes, int32_t* err) {
  return SetProperties(kAfNoTime, kAfNoTime, attributes, err);
}

bool AfFolderHandle::Delete(bool recursive, int32_t* err) {
  LogMasked(kLogFiles, "AF_HANDLE[%p][%s]: delete folder request, recursive = %d", static_cast<void*>(this),
            path.c_str(), recursive ? 1 : 0);
  const std::shared_ptr<AfConnection> connection = MakeAfConnection(cloudPath);
  if (recursive) return DeleteTree(*connection, cloudPath.key, err);
  auto request = std::make_shared<AfDeleteFileRequest>(cloudPath.key, AfEntryKind::kDirectory);
  connection->RequestVavo(request);
  return !CheckResponse(request->response, err);
}

AfFolderHandle::Cleared AfFolderHandle::ClearReadOnly(AfConnection& connection, const std::string& key,
                                                      AfEntryKind kind, int32_t* err) {
  auto properties = std::make_shared<AfGetFilePropertiesRequest>(key, kind);
  connection.RequestVavo(properties);
  if (CheckResponse(properties->response, err)) return Cleared::kFailed;
  const uint32_t attributes = properties->response.attributes;
  if ((attributes & kAfAttributeReadOnly) == 0) return Cleared::kNotSet;
  auto change = std::make_shared<AfSetFilePropertiesRequest>(key, kind, kAfPreserveSize, kAfNoTime, kAfNoTime,
                                                             attributes & ~kAfAttributeReadOnly);
  connection.RequestVavo(change);
  return CheckResponse(change->response, err) ? Cleared::kFailed : Cleared::kCleared;
}

std::shared_ptr<AfDeleteFileRequest> AfFolderHandle::AfterConflict(AfConnection& connection,
                                                                   std::shared_ptr<AfDeleteFileRequest> sent,
                                                                   AfEntryKind kind, int32_t* err) {
  if (sent->response.httpStatus != kAfConflictStatus) return sent;
  switch (ClearReadOnly(connection, sent->path(), kind, err)) {
    case Cleared::kFailed:
      return nullptr;
    case Cleared::kNotSet:
      return sent;
    case Cleared::kCleared:
      break;
  }
  auto again = std::make_shared<AfDeleteFileRequest>(sent->path(), kind);
  connection.RequestVavo(again);
  return again;
}

bool AfFolderHandle::DeleteTree(AfConnection& connection, const std::string& key, int32_t* err) {
  auto listing = std::make_shared<AfListFilesRequest>(key, "", kAfListAllPages);
  connection.RequestVavo(listing);
  if (CheckResponse(listing->response, err)) return false;

  // Abandoned unawaited when a subfolder fails: the connection finishes
  // them on the client's thread.
  std::vector<std::future<std::shared_ptr<AfDeleteFileRequest>>> deletes;
  for (const AfFileEntry& entry : listing->response.entries) {
    const std::string child = AfChildPath(key, entry.name);
    if (entry.kind == AfEntryKind::kDirectory) {
      if (!DeleteTree(connection, child, err)) return false;
      continue;
    }
    deletes.push_back(connection.RequestAsync(std::make_shared<AfDeleteFileRequest>(child, entry.kind)));
  }

  bool failed = false;
  for (auto& pending : deletes) {
    std::shared_ptr<AfDeleteFileRequest> request = pending.get();
    if (failed) continue;
    request = AfterConflict(connection, std::move(request), AfEntryKind::kFile, err);
    if (!request || CheckResponse(request->response, err)) failed = true;
  }
  if (failed) return false;

  auto self = std::make_shared<AfDeleteFileRequest>(key, AfEntryKind::kDirectory);
  connection.RequestVavo(self);
  self = AfterConflict(connection, std::move(self), AfEntryKind::kDirectory, err);
  if (!self) return false;
  return !CheckResponse(self->response, err);
}

}  // namespace zuza
