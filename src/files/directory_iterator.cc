#include "files/directory_iterator.h"

#include <cerrno>

#include "base/cloud_path.h"
#include "base/log.h"
#include "files/cloud_storage_providers.h"
#include "files/directory_enum_impl.h"

namespace zuza {

namespace {

// Stands for the listing of a provider whose backend is not served: one
// element that says the operation is not supported, so a walk reports it and
// stops instead of reading a cloud path as a local name.
class UnservedCloudEnumImpl final : public DirectoryEnumImplBase {
 public:
  DirectoryEntryType GetEntryType() const override { return DirectoryEntryType::kUnknown; }
  const void* GetEntry() const override { return nullptr; }
  int32_t GetError() const override { return EOPNOTSUPP; }
  std::string GetName() const override { return {}; }
  bool Next() override { return false; }
  bool IsValid() const override { return true; }
};

std::shared_ptr<DirectoryEnumImplBase> MakeCloudEnumImpl(const std::string& path) {
  FATAL_ASSERT(ParseCloudPath(path).IsValid());
  if (const CloudStorageProvider row = FindCloudStorageProvider(path); row.openListing) return row.openListing(path);
  return std::make_shared<UnservedCloudEnumImpl>();
}

}  // namespace

DirectoryIterator::DirectoryIterator(const std::string& path, RootSymlink link) {
  std::shared_ptr<DirectoryEnumImplBase> impl =
      IsCloudPath(path) ? MakeCloudEnumImpl(path) : std::make_shared<DirectoryEnumImpl>(path, link);
  if (impl->IsValid()) impl_ = std::move(impl);
}

void DirectoryIterator::Next() {
  if (!impl_->Next()) impl_.reset();
}

}  // namespace zuza
