#include "fs_probes/fs_bridge.h"

#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "files/file_names.h"
#include "files/path_creation.h"

namespace zuza {

bool FSBridgeImplBase::CreateDirectoryTree(const std::string& path, int* error) const {
  if (zuza::CreateDirectoryTree(path)) return true;
  if (error) *error = errno;
  return false;
}

std::string FSBridgeImpl::ShortenFileName(std::string_view name) const {
  return zuza::ShortenFileName(name);
}

namespace {

FSBridgeFactory& BridgeFactory() {
  static FSBridgeFactory factory;
  return factory;
}

struct CloudBridgeMakers {
  std::mutex mutex;
  std::map<std::string, CloudFSBridgeMaker, std::less<>> makers;
};

CloudBridgeMakers& GetCloudBridgeMakers() {
  static NoDestructor<CloudBridgeMakers> makers;
  return *makers;
}

CloudFSBridgeMaker FindCloudFSBridgeMaker(std::string_view provider) {
  CloudBridgeMakers& table = GetCloudBridgeMakers();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.makers.find(provider);
  return it == table.makers.end() ? CloudFSBridgeMaker() : it->second;
}

}  // namespace

void SetCloudFSBridgeMaker(std::string_view provider, CloudFSBridgeMaker maker) {
  CloudBridgeMakers& table = GetCloudBridgeMakers();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.makers[std::string(provider)] = std::move(maker);
}

void SetFSBridgeFactory(FSBridgeFactory factory) {
  BridgeFactory() = std::move(factory);
}

std::shared_ptr<FSBridgeImplBase> CreateFSBridge(const std::string& path) {
  if (const FSBridgeFactory& factory = BridgeFactory()) return factory(path);
  if (!IsCloudPath(path)) return std::make_shared<FSBridgeImpl>(path);
  const CloudPath parsed = ParseCloudPath(path);
  if (!parsed.IsValid()) {
    LogLine("CreateFSBridge: invalid cloud path %s", path.c_str());
    LogAssertFailed(__FILE__, __LINE__);
    return nullptr;
  }
  if (const CloudFSBridgeMaker maker = FindCloudFSBridgeMaker(parsed.provider)) return maker(path);
  LogLine("CreateFSBridge: no cloud storage bridge for %s", path.c_str());
  return nullptr;
}

}  // namespace zuza
