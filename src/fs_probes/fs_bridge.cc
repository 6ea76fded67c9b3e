#include "fs_probes/fs_bridge.h"

#include <cerrno>
#include <string_view>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "files/cloud_storage_providers.h"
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

CloudProviderRows<CloudFSBridgeMaker>& GetCloudBridgeMakers() {
  static NoDestructor<CloudProviderRows<CloudFSBridgeMaker>> makers;
  return *makers;
}

}  // namespace

void SetFSBridgeFactory(FSBridgeFactory factory) {
  BridgeFactory() = std::move(factory);
}

void SetCloudFSBridgeMaker(std::string_view provider, CloudFSBridgeMaker maker) {
  GetCloudBridgeMakers().Set(provider, std::move(maker));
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
  if (const CloudFSBridgeMaker maker = GetCloudBridgeMakers().Find(parsed.provider)) return maker(path);
  LogLine("CreateFSBridge: no cloud storage bridge for %s", path.c_str());
  return nullptr;
}

}  // namespace zuza
