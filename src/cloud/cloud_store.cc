#include "cloud/cloud_store.h"

#include <utility>

#include "base/no_destructor.h"

namespace zuza {

namespace {

CloudProviderRows<CloudStore>& Registry() {
  // Never freed: handles look their store up while statics go.
  static NoDestructor<CloudProviderRows<CloudStore>> registry;
  return *registry;
}

}  // namespace

void RegisterCloudStore(CloudStore store) {
  SetCloudStorageProvider(store.name, store.files);
  SetCloudFSBridgeMaker(store.name, store.bridge);
  const std::string name = store.name;
  Registry().Set(name, std::move(store));
}

std::optional<CloudStore> FindCloudStore(std::string_view name) {
  CloudStore store = Registry().Find(name);
  if (store.name.empty()) return std::nullopt;
  return store;
}

std::vector<CloudStore> GetCloudStores() {
  return Registry().All();
}

}  // namespace zuza
