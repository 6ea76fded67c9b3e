// The manager's folder scanner: made when it starts, ticked with it, gone
// with it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "core/core_lock.h"
#include "core/run_context.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_scanner/fs_event_subscriber.h"
#include "folder_scanner/vavo_folder_scanner.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "transfer/vavo_folder.h"

namespace zuza {

namespace {

// A folder that hands on the first path it is told of.
class FirstEventFolder final : public FsEventSubscriber {
 public:
  explicit FirstEventFolder(std::string path) : path_(std::move(path)) {}

  std::string GetVavoPath() const override { return path_; }
  bool IsPathIgnored(const std::string& /*absolute_path*/) override { return false; }
  bool ProcessFsEvent(const std::string& absolute_path, uint8_t /*flags*/) override {
    // Ticks may come from the core message thread too.
    if (!told_.exchange(true)) first_.set_value(absolute_path);
    return true;
  }
  void OnRootFolderEvent() override {}

  std::future<std::string> First() { return first_.get_future(); }

 private:
  const std::string path_;
  std::atomic<bool> told_{false};
  std::promise<std::string> first_;
};

TEST_F(VavoManagerTest, FolderScannerIsMadeAtStartTickedAndDroppedAtTheEnd) {
  RealTimeInClockCache real_time;
  VavoManager* manager = StartManager();
  std::shared_ptr<VavoFolderScanner> scanner = manager->GetRunContext()->folder_scanner();
  ASSERT_NE(scanner, nullptr);
  // Bound to the delays file of the storage folder, which it writes.
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("FileDelayConfig")));

  auto folder = std::make_shared<FirstEventFolder>(dir_.MakeDirs("folder"));
  std::future<std::string> first = folder->First();
  scanner->AddFilesController(folder->GetVavoPath(), folder, true);
  scanner->AddEventLocked(dir_.Path("folder/file"), 1);
  {
    CoreLock lock;
    manager->SecondsTick();
  }
  ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(first.get(), dir_.Path("folder/file"));

  scanner->RemoveFilesController(*folder);
  const std::weak_ptr<VavoFolderScanner> left = scanner;
  scanner.reset();
  DestroyVavoManager();
  EXPECT_TRUE(left.expired());
}

// However a request spells the folder's directory, the folder, its files
// controller and the scanner's registry hold the one canonical path made for
// it: the scanner places the folder under the directory as it resolves, and
// knows no node under a link's name.
TEST_F(VavoManagerTest, AFolderReachesTheScannerAtTheOneLocationOfItsPath) {
  RealTimeInClockCache real_time;
  VavoManager* manager = StartManager();
  ASSERT_NE(manager, nullptr);
  std::shared_ptr<VavoFolderScanner> scanner = manager->GetRunContext()->folder_scanner();
  ASSERT_NE(scanner, nullptr);
  const std::string real = std::filesystem::canonical(dir_.MakeDirs("data")).string();
  dir_.Symlink("via", real);

  struct Case {
    std::string name;
    std::string spelling;
  };
  const Case cases[] = {
      {"plain", dir_.Path("data/plain")},
      {"slashes", dir_.Path("data//slashes/")},
      {"link", dir_.Path("via/link")},
      {"dot", dir_.Path("via/./dot//")},
  };
  for (const Case& c : cases) {
    const std::string canonical = real + "/" + c.name;
    dir_.MakeDirs("data/" + c.name);
    VavoFolder* folder = AddDeviceFolder(*manager, c.spelling);
    ASSERT_NE(folder, nullptr) << c.spelling;
    ASSERT_TRUE(WaitUnderLock([&] {
      const std::shared_ptr<VavoFilesController>& controller = folder->GetFilesController();
      return controller && controller->IsWatching();
    })) << c.spelling;
    CoreLock lock;
    EXPECT_EQ(folder->GetPath(), canonical) << c.spelling;
    EXPECT_EQ(folder->GetFilesController()->GetVavoPath(), canonical) << c.spelling;
  }
  EXPECT_TRUE(scanner->HasNestedFolders(real));
  EXPECT_FALSE(scanner->HasNestedFolders(dir_.Path("via")));
  scanner.reset();
  DestroyVavoManager();
}

}  // namespace

}  // namespace zuza
