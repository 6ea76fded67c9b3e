#include "files/cloud_storage_providers.h"

#include <map>
#include <mutex>
#include <utility>

#include "base/cloud_path.h"
#include "base/no_destructor.h"

namespace zuza {

namespace {

struct ProviderTable {
  std::mutex mutex;
  std::map<std::string, CloudStorageProvider, std::less<>> rows;
};

ProviderTable& GetProviderTable() {
  static NoDestructor<ProviderTable> table;
  return *table;
}

}  // namespace

void SetCloudStorageProvider(std::string_view provider, CloudStorageProvider row) {
  ProviderTable& table = GetProviderTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  table.rows[std::string(provider)] = std::move(row);
}

CloudStorageProvider FindCloudStorageProvider(std::string_view path) {
  const std::string provider = ParseCloudPath(path).provider;
  ProviderTable& table = GetProviderTable();
  std::lock_guard<std::mutex> lock(table.mutex);
  const auto it = table.rows.find(provider);
  return it == table.rows.end() ? CloudStorageProvider{} : it->second;
}

}  // namespace zuza
