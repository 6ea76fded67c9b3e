#include "files/cloud_storage_providers.h"

#include <utility>

#include "base/cloud_path.h"
#include "base/no_destructor.h"

namespace zuza {

namespace {

CloudProviderRows<CloudStorageProvider>& GetProviderTable() {
  static NoDestructor<CloudProviderRows<CloudStorageProvider>> table;
  return *table;
}

}  // namespace

void SetCloudStorageProvider(std::string_view provider, CloudStorageProvider row) {
  GetProviderTable().Set(provider, std::move(row));
}

CloudStorageProvider FindCloudStorageProvider(std::string_view path) {
  return GetProviderTable().Find(ParseCloudPath(path).provider);
}

}  // namespace zuza
