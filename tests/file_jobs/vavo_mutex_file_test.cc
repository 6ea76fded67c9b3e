// The folder's ID file: written for a new folder, checked afterwards, and
// each finding reported once as the folder's error of scope 5.

#include "file_jobs/vavo_mutex_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "files/fileutil.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

namespace {

const ByteVector kShareId(std::string(20, '\x5A').data(), 20);

class MutexFileTest : public ::testing::Test {
 protected:
  MutexFileTest() {
    RegisterSettings(root_.get());
    dir_.MakeDirs("f/.vavo");
  }

  // A mutex file set up for the folder; its reports reach the handler at
  // once while the test holds the core lock.
  std::unique_ptr<VavoMutexFile> MakeNew(uint64_t folder_id = 0, bool force = false) {
    auto file = std::make_unique<VavoMutexFile>(settings_);
    file->InitNew(folder_, kShareId, folder_id, force, handler_, true);
    return file;
  }

  std::string Id() const { return ContentsOf(folder_ + "/.vavo/ID"); }

  static std::string Saved(const VavoMutexFile& file) {
    VavoSerializer out;
    file.SaveState(out);
    ByteVector bytes;
    out.CopyTo(&bytes);
    return std::string(bytes.begin(), bytes.end());
  }

  CoreLock lock_;
  TempDir dir_;
  std::string folder_ = dir_.Path("f");
  std::shared_ptr<TransferSettings> root_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(root_);
  std::shared_ptr<RecordingErrorHandler> handler_ = std::make_shared<RecordingErrorHandler>();
};

TEST_F(MutexFileTest, ANewFolderGetsItsShareIdAndItsFolderIdLeastSignificantByteFirst) {
  auto file = MakeNew(0x0102030405060708ull);
  EXPECT_TRUE(file->IsInitialized());
  EXPECT_EQ(Id(), std::string(20, '\x5A') + "\x08\x07\x06\x05\x04\x03\x02\x01");
  EXPECT_TRUE(file->Check(true));
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_NO_ERROR);

  auto plain = MakeNew(0);
  EXPECT_EQ(plain->GetMutexId(), kShareId);

  // Saved only while enabled.
  EXPECT_EQ(Saved(*plain), "22:mutex_file_initializedi1e8:mutex_id20:" + std::string(20, '\x5A'));
  EXPECT_EQ(Saved(VavoMutexFile(settings_)), "");
}

TEST_F(MutexFileTest, ForcedChecksFindEachFaultAndTheFirstErrorStays) {
  struct Case {
    const char* what;
    void (*spoil)(const std::string& folder);
    VAVO_ERROR code;
  };
  const Case cases[] = {
      {"ID deleted", [](const std::string& f) { unlink((f + "/.vavo/ID").c_str()); }, VAVO_ERROR::SE_VAVO_ID_DELETED},
      {"19 bytes", [](const std::string& f) { truncate((f + "/.vavo/ID").c_str(), 19); },
       VAVO_ERROR::SE_VAVO_ID_CORRUPTED},
      {"trailing bytes", [](const std::string& f) { std::ofstream(f + "/.vavo/ID", std::ios::app) << "tail"; }, VAVO_ERROR::SE_NO_ERROR},
      {"folder gone", [](const std::string& f) { RemoveDirectoryTree(f.c_str()); }, VAVO_ERROR::SE_FS_NO_FOLDER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RemoveDirectoryTree(folder_.c_str());
    dir_.MakeDirs("f/.vavo");
    auto file = MakeNew();
    c.spoil(folder_);
    EXPECT_EQ(file->Check(true), c.code == VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(file->GetState(), c.code);
  }

  // A second fault is not reported until a check succeeds in between.
  RemoveDirectoryTree(folder_.c_str());
  dir_.MakeDirs("f/.vavo");
  auto file = MakeNew();
  unlink((folder_ + "/.vavo/ID").c_str());
  EXPECT_FALSE(file->Check(true));
  dir_.WriteFile("f/.vavo/ID", "someone else's id...");
  EXPECT_FALSE(file->Check(true));
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_VAVO_ID_DELETED);
  ASSERT_TRUE(file->WriteFile(true));
  EXPECT_TRUE(file->Check(true));
  const std::vector<std::string> calls = handler_->Calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[calls.size() - 2].rfind("set 5 32796 critical", 0), 0u) << calls[calls.size() - 2];
  EXPECT_EQ(calls.back(), "clear 5");
}

TEST_F(MutexFileTest, AnUnforcedCheckWithinTheIntervalTouchesNoDisk) {
  const int64_t saved_now = CachedNowSeconds.load();
  CachedNowSeconds = 100000;
  auto file = MakeNew();
  EXPECT_TRUE(file->Check(true));  // stamps the check time
  unlink((folder_ + "/.vavo/ID").c_str());
  CachedNowSeconds = 100015;
  EXPECT_TRUE(file->Check(false));  // 15 s: the stored state
  CachedNowSeconds = 100016;
  EXPECT_FALSE(file->Check(false));
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_VAVO_ID_DELETED);
  CachedNowSeconds = saved_now;
}

int OpenReadOnlyIdAsAnotherUser(void*) {
  auto root = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(root.get());
  auto handler = std::make_shared<RecordingErrorHandler>();
  CoreLock lock;
  VavoMutexFile file(std::make_shared<TransferSettings>(root));
  file.InitNew("f", kShareId, 0, false, handler, false);
  if (file.Check(true) || file.GetState() != VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED) return 1;
  const std::vector<std::string> calls = handler->Calls();
  return !calls.empty() && calls.back().find("(system error: ") != std::string::npos ? 0 : 2;
}

TEST_F(MutexFileTest, AnIdFileThatCannotBeWrittenIsAnAccessError) {
  MakeNew();
  ASSERT_EQ(chmod((folder_ + "/.vavo/ID").c_str(), 0444), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(chmod((folder_ + "/.vavo").c_str(), 0755), 0);
  // The child takes the core lock itself: a lock held across the fork would
  // stay held by a thread the child does not have.
  lock_.Unlock();
  EXPECT_EQ(RunUnprivileged(dir_.path().c_str(), OpenReadOnlyIdAsAnotherUser, nullptr), 0);
  lock_.Lock();
}

TEST_F(MutexFileTest, AnotherSharesIdIsKeptUnlessForcedAndASavedFolderIsOnlyChecked) {
  dir_.WriteFile("f/.vavo/ID", "another share's id!!");
  auto kept = MakeNew();
  EXPECT_FALSE(kept->IsInitialized());
  EXPECT_EQ(kept->GetState(), VAVO_ERROR::SE_VAVO_ID_CORRUPTED);
  EXPECT_EQ(Id(), "another share's id!!");
  auto forced = MakeNew(0, true);
  EXPECT_TRUE(forced->IsInitialized());
  EXPECT_EQ(Id(), std::string(20, '\x5A'));

  // A folder written once is checked at load, never rewritten.
  BencodedDict saved;
  saved.SetInt("mutex_file_initialized", 1);
  unlink((folder_ + "/.vavo/ID").c_str());
  VavoMutexFile loaded(settings_);
  loaded.InitFromSaved(folder_, kShareId, saved, handler_);
  EXPECT_EQ(loaded.GetState(), VAVO_ERROR::SE_VAVO_ID_DELETED);
  EXPECT_FALSE(EntryExists(folder_ + "/.vavo/ID"));
  // One never written is written now.
  VavoMutexFile fresh(settings_);
  fresh.InitFromSaved(folder_, kShareId, BencodedDict(), handler_);
  EXPECT_TRUE(fresh.IsInitialized());
  EXPECT_EQ(Id(), std::string(20, '\x5A'));

  fresh.Remove();
  EXPECT_FALSE(EntryExists(folder_ + "/.vavo/ID"));
}

TEST_F(MutexFileTest, TheDriveTestLeavesNoFileAndAGoneDriveMeansAGoneFolder) {
  auto file = MakeNew();
  EXPECT_TRUE(file->TestDrive());
  std::vector<std::string> left;
  ListDirectoryMatching(&left, (folder_ + "/.vavo").c_str(), "drive_test_*");
  EXPECT_TRUE(left.empty());

  CaptureLog log;
  RemoveDirectoryTree(folder_.c_str());
  EXPECT_FALSE(file->TestDrive());
  EXPECT_EQ(file->GetState(), VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_TRUE(log.Contains("looks like drive was removed, unable to create test file"));

  // A folder without the lock setting has no file and every check passes.
  VavoMutexFile disabled(settings_);
  EXPECT_TRUE(disabled.Check(true));
  EXPECT_TRUE(disabled.TestDrive());
}

}  // namespace

}  // namespace zuza
