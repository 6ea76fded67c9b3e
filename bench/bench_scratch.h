#pragma once
// A scratch folder below /tmp and default settings, shared by one benchmark
// process's runs and removed when it exits.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_ops.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

struct BenchScratch {
  explicit BenchScratch(std::string_view name) {
    std::string pattern = "/tmp/bench_" + std::string(name) + ".XXXXXX";
    path = mkdtemp(pattern.data());
    RegisterSettings(settings.get());
  }
  ~BenchScratch() { RemoveDirectoryTree(path.c_str()); }
  BenchScratch(const BenchScratch&) = delete;
  BenchScratch& operator=(const BenchScratch&) = delete;

  std::string path;
  std::shared_ptr<TransferSettings> settings = std::make_shared<TransferSettings>(nullptr);
};

}  // namespace zuza
