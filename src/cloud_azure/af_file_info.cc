#include "cloud_azure/af_file_info.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/path_text.h"
#include "cloud_azure/af_file_requests.h"
#include "cloud_azure/af_list_requests.h"

namespace zuza {

namespace {

constexpr int32_t kHttpNotFound = 404;

}  // namespace

AfFileInfoImpl::AfFileInfoImpl(std::string path, uint32_t flags) {
  this->path = std::move(path);
  Refresh(flags);
}

AfFileInfoImpl::AfFileInfoImpl(const std::string& parent, const AfListingEntry& entry) {
  path = ParseCloudPath(JoinPathComponents({parent, entry.name}, '/')).ToString();
  finalPath = path;
  type_ = entry.type;
  size_ = entry.size;
  last_write_time_ = entry.lastWriteTime;
  creation_time_ = entry.creationTime;
  etag_ = entry.etag;
  file_id_ = VavoFileInfo::FileID(0, entry.fileId);
}

void AfFileInfoImpl::Reset() {
  error = 0;
  type_ = 0;
  last_write_time_ = -1;
  creation_time_ = -1;
  size_ = 0;
  file_id_ = VavoFileInfo::FileID();
  etag_.clear();
}

bool AfFileInfoImpl::Refresh(uint32_t flags) {
  Reset();
  CloudPath cloud = ParseCloudPath(path);
  if ((flags & kFileInfoFinalPath) != 0) {
    error = ENOSYS;
    return false;
  }
  const std::shared_ptr<AfConnection> connection = MakeAfConnection(cloud);

  if (cloud.key.empty()) {
    auto root = std::make_shared<AfListFilesRequest>("", "", 1);
    connection->RequestVavo(root);
    if (root->response.IsFailed()) {
      error = root->response.GetErrorCode();
      return false;
    }
    type_ = 2;
    last_write_time_ = 0;
    creation_time_ = 0;
    return true;
  }

  AfEntryKind kind = AfEntryKind::kFile;
  bool kind_known = false;
  if ((flags & kAfFileInfoExactName) != 0) {
    const auto [parent, name] = SplitPath(cloud.key);
    auto listing = std::make_shared<AfListFilesRequest>(parent, name, 1);
    connection->RequestVavo(listing);
    if (listing->response.IsFailed()) {
      error = listing->response.GetErrorCode();
      return false;
    }
    const std::vector<AfFileEntry>& entries = listing->response.entries;
    if (entries.empty()) {
      error = ENOENT;
      return false;
    }
    // One entry was asked for; a service that sends more is answered by its
    // first.
    LOG_ASSERT(entries.size() == 1);
    const AfFileEntry& found = entries.front();
    if (found.name != name) {
      cloud.SetKey(AfChildPath(parent, found.name));
      finalPath = cloud.ToString();
      error = ENOENT;
      return false;
    }
    finalPath = path;
    kind = found.kind;
    kind_known = true;
  }

  auto properties = std::make_shared<AfGetFilePropertiesRequest>(cloud.key, kind);
  connection->RequestVavo(properties);
  if (properties->response.IsFailed() && properties->response.httpStatus == kHttpNotFound && !kind_known) {
    kind = AfEntryKind::kDirectory;
    properties = std::make_shared<AfGetFilePropertiesRequest>(cloud.key, kind);
    connection->RequestVavo(properties);
  }
  const AfGetFilePropertiesResponse& response = properties->response;
  if (response.IsFailed()) {
    error = response.GetErrorCode();
    return false;
  }
  type_ = static_cast<int32_t>(kind);
  last_write_time_ = response.lastWriteTime;
  creation_time_ = response.creationTime;
  size_ = response.contentLength;
  file_id_ = VavoFileInfo::FileID(0, response.fileId);
  if (kind == AfEntryKind::kFile) etag_ = response.etag;
  return true;
}

bool AfFileInfoImpl::IsFile() const { return error == 0 && type_ == 1; }
bool AfFileInfoImpl::IsDirectory() const { return error == 0 && type_ == 2; }
int64_t AfFileInfoImpl::GetSize() const { return static_cast<int64_t>(size_); }
VavoFileInfo::FileID AfFileInfoImpl::GetFileID() const { return file_id_; }
int64_t AfFileInfoImpl::GetMTime() const { return last_write_time_; }
int64_t AfFileInfoImpl::GetCTime() const { return creation_time_; }
int64_t AfFileInfoImpl::GetATime() const { return last_write_time_; }

}  // namespace zuza
