#pragma once
// Folders of a started manager (manager/manager_fixture.h) made over files
// written into the test's temporary directory, handed back once their first
// scan has taken the files in.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "support/temp_dir.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_create_params.h"

namespace zuza::api_test {

// Counts the periodic scans each folder completed; registered with the core
// listeners for its lifetime.
class ScanCounter : public VavoCoreListener {
 public:
  ScanCounter() { RegisterCoreListener(CoreListenerEntry(this, "ScanCounter")); }
  ~ScanCounter() { UnregisterCoreListener(this); }
  ScanCounter(const ScanCounter&) = delete;
  ScanCounter& operator=(const ScanCounter&) = delete;

  void OnTransferPeriodicScanCompleted(BaseTransfer* transfer, bool /*initial*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++scans_[transfer];
    scanned_.notify_all();
  }
  bool WaitForScan(const BaseTransfer* transfer) {
    std::unique_lock<std::mutex> lock(mutex_);
    return scanned_.wait_for(lock, std::chrono::seconds(60), [&] { return scans_[transfer] > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable scanned_;
  std::map<const BaseTransfer*, int> scans_;
};

// A new folder of this device in the directory name of dir, holding the
// files (relative path, contents; a path ending in "/" is a directory), once
// its first scan is done; null when the manager refused it.
inline BaseTransfer* AddScannedFolder(VavoManager& manager, const TempDir& dir, ScanCounter& scans,
                                      const std::string& name,
                                      const std::vector<std::pair<std::string, std::string>>& files,
                                      bool selective = false) {
  dir.MakeDirs(name);
  for (const auto& [path, contents] : files) {
    if (path.back() == '/') {
      dir.MakeDirs(name + "/" + path);
    } else {
      dir.WriteFile(name + "/" + path, contents);
    }
  }
  BaseTransfer* folder = nullptr;
  {
    CoreLock lock;
    FolderCreateParams params;
    params.path = dir.Path(name);
    params.force = true;
    params.selective_sync = selective;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    folder = manager.AddFolder(params, &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
  }
  if (folder) {
    EXPECT_TRUE(scans.WaitForScan(folder)) << name;
  }
  return folder;
}

}  // namespace zuza::api_test
