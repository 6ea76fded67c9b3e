#pragma once
// A folder with its preferences folder ".vavo" in a temporary directory, a
// directory "outside" beside it that no archive work may touch, the clock
// at a known wall time, and the archive's global settings set for one test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/directory_iterator.h"
#include "files/file_names.h"
#include "files/path_vector.h"
#include "fs_probes/fs_bridge.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

// A global setting's value for one test.
template <typename Atomic, typename Value>
class ScopedMainSetting {
 public:
  ScopedMainSetting(Atomic& setting, Value value) : setting_(setting), previous_(setting.load()) {
    setting_.store(value);
  }
  ~ScopedMainSetting() { setting_.store(previous_); }
  ScopedMainSetting(const ScopedMainSetting&) = delete;
  ScopedMainSetting& operator=(const ScopedMainSetting&) = delete;

 private:
  Atomic& setting_;
  Value previous_;
};

// Storage of other capabilities for the folders made while it lives.
class ScopedArchiveBridge {
 public:
  explicit ScopedArchiveBridge(FSBridgeFactory factory) { SetFSBridgeFactory(std::move(factory)); }
  ~ScopedArchiveBridge() { SetFSBridgeFactory(nullptr); }
  ScopedArchiveBridge(const ScopedArchiveBridge&) = delete;
  ScopedArchiveBridge& operator=(const ScopedArchiveBridge&) = delete;
};

// Every file, link and directory below top, as paths relative to it; a
// directory's path ends with "/", a link's with "@".
inline std::set<std::string> TreeBelow(const std::string& top, const std::string& prefix = "") {
  std::set<std::string> found;
  for (DirectoryIterator it(CombinePath(top, prefix), RootSymlink::kRefuse); !it.AtEnd(); it.Next()) {
    if (it->GetError() != 0) break;
    const std::string relative = prefix.empty() ? it->GetName() : prefix + "/" + it->GetName();
    struct stat st;
    if (lstat(CombinePath(top, relative).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      found.insert(relative + "/");
      found.merge(TreeBelow(top, relative));
    } else {
      found.insert(S_ISLNK(st.st_mode) ? relative + "@" : relative);
    }
  }
  return found;
}

class TrashFolderTest : public ::testing::Test {
 protected:
  static constexpr int64_t kNow = 86400;

  TrashFolderTest() {
    RegisterSettings(registered_.get());
    RefreshClockCache();
    dir_.MakeDirs("root/.vavo");
    dir_.MakeDirs("outside/sub");
    dir_.WriteFile("outside/a.txt", "outside a");
    dir_.WriteFile("outside/sub/b.txt", "outside b");
    outside_before_ = TreeBelow(dir_.Path("outside"));
  }

  std::string Root() const { return dir_.Path("root"); }
  std::string Prefs() const { return dir_.Path("root/.vavo"); }
  std::string Archive() const { return dir_.Path("root/.vavo/Archive"); }
  std::string Outside() const { return dir_.Path("outside"); }

  // A file of the folder, its directories made.
  std::string WriteRootFile(const std::string& relative, const std::string& contents) {
    const size_t slash = relative.rfind('/');
    if (slash != std::string::npos) dir_.MakeDirs("root/" + relative.substr(0, slash));
    return dir_.WriteFile("root/" + relative, contents);
  }

  // The outside directory has not changed, in names or in contents.
  void ExpectOutsideUntouched() const {
    EXPECT_EQ(TreeBelow(Outside()), outside_before_);
    EXPECT_EQ(ContentsOf(dir_.Path("outside/a.txt")), "outside a");
    EXPECT_EQ(ContentsOf(dir_.Path("outside/sub/b.txt")), "outside b");
  }

  // A file entry of the folder at relative, with a 20-byte hash of fill.
  VavoFileEntry FileEntry(const std::string& relative, uint8_t fill, int64_t size,
                          EntryType type = EntryType::kFile) const {
    return VavoFileEntry::ConstructForPathWithContent(*key_, PathVector(relative), Root(),
                                                      ByteVector(20, fill), 1, size, type);
  }

  FakeClock clock_{1000000000000ull, kNow};
  TempDir dir_;
  std::shared_ptr<TransferSettings> registered_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(registered_);
  std::shared_ptr<FolderKey> key_ = SecretKey();
  ScopedMainSetting<SettingByte, uint8_t> use_trash_{g_main_settings.use_synctrash_folder, 1};
  ScopedMainSetting<SettingInt32, int32_t> ttl_{g_main_settings.vavo_trash_ttl, 30};

 private:
  std::set<std::string> outside_before_;
};

}  // namespace zuza
