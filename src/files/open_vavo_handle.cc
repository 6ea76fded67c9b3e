#include "files/open_vavo_handle.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

#include "base/cloud_path.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "files/cloud_storage_providers.h"
#include "files/file_handle.h"
#include "files/folder_handle.h"
#include "files/path_vector.h"
#include "files/stream_handle.h"
#include "files/symlink_handle.h"
#include "files/vavo_file_info.h"

namespace zuza {

namespace {

// The test's factory, set while the folders' workers make handles of their
// own: they look at the flag alone until one is set, then take a reference
// to it under the mutex, so one replaced meanwhile finishes the call it began.
struct FactorySlot {
  std::mutex mutex;
  std::shared_ptr<const VavoHandleFactory> factory;  // guarded by mutex
  std::atomic<bool> set{false};
};

// Made once, never freed: handles are made until the process ends.
FactorySlot& Slot() {
  static NoDestructor<FactorySlot> slot;
  return *slot;
}

std::shared_ptr<const VavoHandleFactory> CurrentFactory() {
  FactorySlot& slot = Slot();
  if (!slot.set.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard<std::mutex> lock(slot.mutex);
  return slot.factory;
}

}  // namespace

void SetVavoHandleFactory(VavoHandleFactory factory) {
  std::shared_ptr<const VavoHandleFactory> made =
      factory ? std::make_shared<const VavoHandleFactory>(std::move(factory)) : nullptr;
  FactorySlot& slot = Slot();
  std::lock_guard<std::mutex> lock(slot.mutex);
  slot.factory = std::move(made);
  slot.set.store(slot.factory != nullptr, std::memory_order_release);
}

std::shared_ptr<VavoHandle> OpenVavoHandle(const std::string& path, VavoHandleKind kind) {
  if (const std::shared_ptr<const VavoHandleFactory> factory = CurrentFactory()) {
    if (std::shared_ptr<VavoHandle> handle = (*factory)(path, kind)) return handle;
  }
  if (IsCloudPath(path)) {
    FATAL_ASSERT(kind == VavoHandleKind::kFile || kind == VavoHandleKind::kFolder ||
                 kind == VavoHandleKind::kEmptyFile);
    if (const CloudStorageProvider provider = FindCloudStorageProvider(path); provider.openHandle) {
      return provider.openHandle(path, kind);
    }
    LogLine("OpenVavoHandle: cloud storage is not available for %s", path.c_str());
    return nullptr;
  }
  switch (kind) {
    case VavoHandleKind::kFile:
    case VavoHandleKind::kEmptyFile:
      return std::make_shared<FileHandle>(path);
    case VavoHandleKind::kFolder:
      return std::make_shared<FolderHandle>(path);
    case VavoHandleKind::kSymlink:
      return std::make_shared<SymlinkHandle>(path);
    case VavoHandleKind::kStream:
      return std::make_shared<StreamHandle>(PathVector(path));
  }
  FatalAssert(__FILE__, __LINE__);
}

std::shared_ptr<VavoHandle> OpenVavoHandle(const PathVector& path, VavoHandleKind kind) {
  return OpenVavoHandle(path.ToString(), kind);
}

std::shared_ptr<VavoHandle> OpenVavoHandle(const VavoFileInfo& info) {
  FileEntryType type = info.GetEntryType();
  FATAL_ASSERT(type != FileEntryType::kNone);
  return OpenVavoHandle(PathVector(info.GetPath()), static_cast<VavoHandleKind>(type));
}

}  // namespace zuza
