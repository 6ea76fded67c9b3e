// The files controller's object: the kinds it is made for, its root and
// trees, the look-ups of entries by path, the settings its storage decides,
// and stopping.

#include "files_controller/vavo_files_controller.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_ref.h"
#include "file_jobs/files_controller_listener_stub.h"
#include "file_jobs/recording_files_controller_listener.h"
#include "files/path_vector.h"
#include "files_controller/test_files_controller.h"
#include "fs_probes/fs_bridge.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/fixed_bytes.h"
#include "support/registered_settings.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A folder store below a registered root, as folders have.
std::shared_ptr<TransferSettings> FolderSettings() {
  return std::make_shared<TransferSettings>(RegisteredSettings());
}

class FilesControllerLookupTest : public ::testing::Test {
 protected:
  FilesControllerLookupTest() {
    Add({"a"}, EntryType::kFolder);
    Add({"a", "b"}, EntryType::kFile);
    Add({"caf\xC3\xA9"}, EntryType::kFile);  // "café", composed
  }

  VavoFileEntry* Add(std::vector<std::string> components, EntryType type) {
    VavoFileEntry entry;
    entry.type = type;
    entry.GetOrCreateLocation().path = PathVector::FromTokens(components, '/');
    VavoFileEntry* added = controller_->GetTree().AddEntry(entry);
    EXPECT_NE(added, nullptr);
    return added;
  }

  // The last component of the found entry's path, or "-" for none.
  static std::string Name(const VavoFileEntry* entry) {
    if (!entry) return "-";
    return entry->GetPathVector().tokens.back();
  }

  std::shared_ptr<VavoFilesController> controller_ = MakeTestFilesController(FolderSettings(), "/data/f");
};

TEST_F(FilesControllerLookupTest, PathsAreRelativeToTheRootAndSplitBySlashes) {
  EXPECT_EQ(controller_->GetRelativePath("/data/f"), "");
  EXPECT_EQ(controller_->GetRelativePath("/data/f/a/b"), "a/b");
  EXPECT_EQ(controller_->GetAbsolutePath("a"), "/data/f/a");
  EXPECT_EQ(controller_->GetPathSeparator(), '/');
  EXPECT_EQ(Name(controller_->GetEntryByAbsolutePath("/data/f/a/b")), "b");
  EXPECT_EQ(controller_->GetEntryByAbsolutePath("/data/f"), nullptr);  // the root carries no entry
  EXPECT_EQ(VavoFilesController::JoinPath("", "x"), "x");
  EXPECT_EQ(VavoFilesController::JoinPath("db", "x"), "db/x");
}

TEST_F(FilesControllerLookupTest, FindEntryTakesNamesAsGiven) {
  struct Case {
    const char* path;
    const char* found;
  };
  const Case cases[] = {
      {"a", "a"},
      {"a/b", "b"},
      {"/a//b/", "b"},  // empty components are no names
      {"a/c", "-"},
      {"c/b", "-"},
      {"a/b/c", "-"},
      {"", "-"},
      {"/", "-"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"cafe\xCC\x81", "-"},  // decomposed
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(controller_->FindEntry(c.path)), c.found) << c.path;
    EXPECT_EQ(Name(controller_->GetEntryByPath(c.path)), c.found) << c.path;
  }
  EXPECT_EQ(Name(controller_->LookupEntry("cafe\xCC\x81")), "caf\xC3\xA9");
}

TEST_F(FilesControllerLookupTest, NamesOnDiskAreFollowedOnlyOnceTheTreeHasThem) {
  const VavoNode* root = controller_->GetTree().GetRoot();
  EXPECT_EQ(VavoFilesController::FindChildIndex(*root, "a"), 0u);
  EXPECT_EQ(VavoFilesController::FindChildIndex(*root, "b"), 2u);  // absent: the child count
  EXPECT_EQ(controller_->GetEntryByPath("a (1)"), nullptr);

  controller_->FindEntry("a")->SetNameOnDisk("a (1)");
  // The tree now has names on disk: a component names what lies on disk.
  EXPECT_EQ(Name(controller_->GetEntryByPath("a (1)/b")), "b");
  EXPECT_EQ(controller_->GetEntryByPath("a/b"), nullptr);
  EXPECT_EQ(controller_->FindEntry("a (1)/b"), nullptr);  // synchronised names only
  EXPECT_EQ(Name(controller_->FindEntry("a/b")), "b");
  for (const char* path : {"a (1)/b", "a/b"}) EXPECT_EQ(Name(controller_->LookupEntry(path)), "b") << path;
}

TEST_F(FilesControllerLookupTest, ALocationIsStaleWhenItsEntryOrItsNamesChanged) {
  VavoFileEntry* b = controller_->FindEntry("a/b");
  const VavoFileEntryRef ref(b);
  const PathVector path("a/b");
  EXPECT_FALSE(controller_->IsLocationStale(ref, PathVector(), true));  // the root never is
  EXPECT_FALSE(controller_->IsLocationStale(ref, path, true));
  EXPECT_FALSE(controller_->IsLocationStale(VavoFileEntryRef(), PathVector("a/new"), false));
  EXPECT_TRUE(controller_->IsLocationStale(VavoFileEntryRef(), path, false));  // an entry appeared there

  // A parent renamed on disk to a name of another length.
  controller_->FindEntry("a")->SetNameOnDisk("a (1)");
  EXPECT_TRUE(controller_->IsLocationStale(ref, path, true));
  EXPECT_FALSE(controller_->IsLocationStale(ref, path, false));
  EXPECT_FALSE(controller_->IsLocationStale(ref, PathVector("a (1)/b"), true));

  ++b->time;  // a new version
  EXPECT_TRUE(controller_->IsLocationStale(ref, path, false));
}

TEST_F(FilesControllerLookupTest, TheAccessListWalksEveryEntryWithItsSignature) {
  controller_->FindEntry("a/b")->SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0xAB));
  std::vector<std::string> seen;
  controller_->ForEachFileEntry([&](const SignedEntry& entry) {
    seen.push_back(entry.GetPathFmt()->ToString() + (entry.GetSignature()[0] == 0xAB ? " signed" : ""));
  });
  // Paths print quoted.
  const std::vector<std::string> expected = {"\"a\"", "\"a/b\" signed", "\"caf\xC3\xA9\""};
  EXPECT_EQ(seen, expected);

  std::vector<VavoFileEntry*> failing;
  controller_->FindEntry("a/b")->fs_error_type = 1;
  controller_->ListEntries(failing, 5);
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_EQ(failing[0], controller_->FindEntry("a/b"));
  failing.clear();
  controller_->ListEntries(failing, 0);
  EXPECT_TRUE(failing.empty());
}

TEST_F(FilesControllerLookupTest, AForgottenFileIdLeavesTheIndexAndTheEntry) {
  CaptureLog capture;
  VavoFileEntry* b = controller_->FindEntry("a/b");
  VavoFileInfo::FileID id;
  id.high = 7;
  id.low = 9;
  b->SetFileId(id);
  controller_->GetFileIdIndex()[id] = b;
  controller_->ForgetFileId(b);
  EXPECT_TRUE(controller_->GetFileIdIndex().empty());
  EXPECT_FALSE(b->file_id.IsSet());
  EXPECT_TRUE(capture.Contains("erase file_id 7:9 assigned to entry with path \"a/b\""));

  // A stream keeps its file's id, and the file keeps its record.
  VavoFileEntry* stream = Add({"a", "b", "s"}, EntryType::kStream);
  stream->SetFileId(id);
  b->SetFileId(id);
  controller_->GetFileIdIndex()[id] = b;
  capture.Clear();
  controller_->ForgetFileId(stream);
  EXPECT_TRUE(stream->file_id.IsSet());
  EXPECT_EQ(controller_->GetFileIdIndex()[id], b);
  EXPECT_FALSE(capture.Contains("erase file_id"));
}

TEST(FilesControllerKinds, EachKindGetsItsController) {
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(FolderSettings());
  struct Case {
    int32_t fc_type;
    bool made;
    bool is_virtual;
  };
  const Case cases[] = {{0, true, false}, {1, true, false}, {5, true, false}, {2, true, true},
                        {3, true, true},  {4, false, false}, {6, false, false}, {-1, false, false}};
  for (const Case& c : cases) {
    std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), c.fc_type);
    ASSERT_EQ(controller != nullptr, c.made) << c.fc_type;
    if (!controller) continue;
    EXPECT_EQ(controller->IsVirtual(), c.is_virtual) << c.fc_type;
    EXPECT_EQ(controller->GetFcType(), c.fc_type);
    EXPECT_EQ(controller->shared_from_this(), controller);
  }
}

TEST(FilesControllerLifecycle, TheSavedStateIsTakenNestedOrDirectWithItsDefaults) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  BencodedDict flags;
  flags.SetInt("continuous_file_transfer", 0);
  flags.SetInt("iterative_file_transfer", 1);
  flags.SetInt("fs_notifications", 0);
  flags.SetInt("initial_periodic", 1);
  flags.SetInt("scan_ever_started", 1);
  flags.SetInt("periodic_enabled", 0);
  BencodedDict nested;
  nested.SetCopy("fc", BencView(flags));
  struct Case {
    const char* what;
    const BencodedDict* saved;
    bool all_set;  // the flags as written; else the defaults
  };
  const BencodedDict empty;
  for (const Case& c : {Case{"direct", &flags, true}, Case{"under fc", &nested, true}, Case{"empty", &empty, false}}) {
    SCOPED_TRACE(c.what);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(FolderSettings());
    auto controller = VavoFilesController::Create(MakeRunContext(context), 0);
    controller->SetUpFromDict("/data/f", SecretKey(), *c.saved, false, nullptr, nullptr, {});
    EXPECT_EQ(controller->IsContinuousFileTransfer(), !c.all_set);
    EXPECT_EQ(controller->IsIterativeFileTransfer(), c.all_set);
    EXPECT_EQ(controller->HasFsNotifications(), !c.all_set);
    // With periodic scanning off (periodic_enabled 0) no initial scan is
    // waited for, whatever was saved.
    EXPECT_FALSE(controller->IsInitialPeriodic());
    EXPECT_EQ(controller->IsScanEverStarted(), c.all_set);
    EXPECT_EQ(controller->IsPeriodicEnabled(), !c.all_set);
    EXPECT_TRUE(controller->GetSavedConfig().Equals(BencView(c.all_set ? flags : empty)));
    EXPECT_EQ(controller->GetRootPath(), "/data/f");
  }
}

TEST(FilesControllerLifecycle, StopLeavesTheStubAsListenerAndShutdownStopsOnce) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  auto controller = MakeTestFilesController(FolderSettings(), "/data/f");
  const int32_t live = VavoFilesController::GetLiveCount();
  EXPECT_GE(live, 1);
  RecordingFilesControllerListener owner;
  controller->SetListener(&owner);
  EXPECT_EQ(controller->GetListener(), &owner);
  controller->SetListener(nullptr);
  EXPECT_EQ(controller->GetListener(), &FilesControllerListenerStub::Instance());

  controller->SetListener(&owner);
  controller->Shutdown();
  EXPECT_TRUE(controller->IsStopped());
  EXPECT_EQ(controller->GetListener(), &FilesControllerListenerStub::Instance());
  controller->SetListener(&owner);
  controller->Shutdown();  // already stopped: nothing is undone again
  EXPECT_EQ(controller->GetListener(), &owner);
  controller.reset();
  EXPECT_EQ(VavoFilesController::GetLiveCount(), live - 1);
}

// Storage whose capabilities a test chooses.
class TestBridge final : public FSBridgeImplBase {
 public:
  TestBridge(std::string root, bool preallocation, bool staged, bool cloud)
      : FSBridgeImplBase(std::move(root)), preallocation_(preallocation), staged_(staged), cloud_(cloud) {}
  bool IsCloud() const override { return cloud_; }
  bool IsCaseSensitive() const override { return true; }
  bool RequiresPreallocation() const override { return preallocation_; }
  bool HasStagedUploads() const override { return staged_; }
  bool SupportsExtendedAttributes() const override { return !cloud_; }
  bool SupportsSymlinks() const override { return !cloud_; }
  bool SupportsFileAttributes() const override { return !cloud_; }
  bool SupportsSetTimes() const override { return !staged_; }
  char GetPathSeparator() const override { return '/'; }
  int64_t GetMaxPathLength() const override { return 4096; }
  int64_t GetMaxNameLength() const override { return 255; }
  int64_t ReservedLimit() const override { return -1; }
  std::string ShortenFileName(std::string_view name) const override { return std::string(name); }

 private:
  bool preallocation_;
  bool staged_;
  bool cloud_;
};

class ScopedBridgeFactory {
 public:
  explicit ScopedBridgeFactory(FSBridgeFactory factory) { SetFSBridgeFactory(std::move(factory)); }
  ~ScopedBridgeFactory() { SetFSBridgeFactory(nullptr); }
};

TEST(FilesControllerCapabilities, TheStorageDecidesWhatTheFolderMayAskOfIt) {
  struct Case {
    const char* what;
    std::string root;
    bool preallocation, staged, cloud;
    bool preallocate, sequential, seed_partial, attributes, extended, symlinks, net_over_disk, notifications;
    const char* location;
  };
  const Case cases[] = {
      {"local", "/data/f", false, false, false, false, false, true, true, true, true, false, true, ""},
      // Its times can be set: file attributes stay wanted.
      {"file share asking for preallocation", "cloud://af/acct/share", true, false, true, true, false, true, true,
       false, false, true, false, "af"},
      {"object store", "cloud://s3/acct/bucket", false, true, true, false, true, false, false, false, false, true,
       false, "s3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ScopedBridgeFactory> factory;
    if (c.cloud) {
      factory.emplace([&](const std::string& path) -> std::shared_ptr<FSBridgeImplBase> {
        return std::make_shared<TestBridge>(path, c.preallocation, c.staged, c.cloud);
      });
    }
    auto settings = FolderSettings();
    auto controller = MakeTestFilesController(settings, c.root);
    controller->ApplyFileSystemCapabilities();
    EXPECT_EQ(settings->Get<bool>(kPreallocate), c.preallocate);
    EXPECT_EQ(settings->Get<bool>(kFsPreferSequentialIndexing), c.sequential);
    EXPECT_EQ(settings->Get<bool>(kSeedPartiallyCompletedFiles), c.seed_partial);
    EXPECT_EQ(settings->Get<bool>(kFsWriteFileAttributes), c.attributes);
    EXPECT_EQ(settings->Get<bool>(kVavoExtendedAttributes), c.extended);
    EXPECT_EQ(settings->Get<bool>(kFsSymlinksSupported), c.symlinks);
    EXPECT_EQ(settings->Get<bool>(kPreferNetOverDiskOperations), c.net_over_disk);
    EXPECT_EQ(settings->Get<bool>(kEnableFileSystemNotifications), c.notifications);
    EXPECT_EQ(controller->GetCloudLocation(), c.location);
  }
}

TEST(FilesControllerCapabilities, AnEncryptionKeyKeepsNoExtendedAttributesAndTheMarkerIsEmptied) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  TempDir dir;
  const std::optional<std::string> read_write = VavoSecret::GenerateWithPrefixD();
  ASSERT_TRUE(read_write);
  const std::string encryption = VavoSecret::Create(*read_write)->GetEncryptionText();
  ASSERT_FALSE(encryption.empty());
  struct Case {
    std::string secret;
    bool extended;
  };
  for (const Case& c : {Case{*read_write, true}, Case{encryption, false}}) {
    auto settings = FolderSettings();
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    auto controller = VavoFilesController::Create(MakeRunContext(context), 0);
    controller->SetUpNew(dir.path(), UnmanagedFolderKey::Create(c.secret), false, nullptr, nullptr, {});
    controller->ApplyAccessRestrictions();
    EXPECT_EQ(settings->Get<bool>(kVavoExtendedAttributes), c.extended) << c.secret;
  }

  auto controller = MakeTestFilesController(FolderSettings(), dir.path());
  EXPECT_FALSE(controller->ResetRootAclEntry());  // no preferences folder yet
  dir.MakeDirs(".vavo");
  const std::string marker = dir.WriteFile(".vavo/root_acl_entry", "old");
  EXPECT_TRUE(controller->ResetRootAclEntry());
  EXPECT_EQ(ContentsOf(marker), "");
}

TEST(FilesControllerCapabilities, DiskWorkersAreTheDrivesUnlessEachFolderAsksForItsOwn) {
  // The test body stands in for the core message thread.
  CoreLock core_lock;
  TempDir dir;
  auto root = RegisteredSettings();
  auto disk_io = std::make_shared<DiskIO>(root, SettingsView(g_main_settings));
  auto make = [&](bool own_pool, FilesControllerListener* listener) {
    auto settings = std::make_shared<TransferSettings>(root);
    settings->SetByIndex(kDiskWorkerPerJob, own_pool);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings);
    auto controller = VavoFilesController::Create(MakeRunContext(context), 0);
    controller->SetUpNew(dir.path(), SecretKey(), false, listener, disk_io, {});
    return controller;
  };
  const int64_t drive = make(false, nullptr)->GetDiskIoKey();
  EXPECT_GE(drive, 0);
  EXPECT_EQ(make(false, nullptr)->GetDiskIoKey(), drive);
  const int64_t own = make(true, nullptr)->GetDiskIoKey();
  EXPECT_NE(own, drive);
  EXPECT_NE(make(true, nullptr)->GetDiskIoKey(), own);
  RecordingFilesControllerListener deleting;
  deleting.delete_pending = true;
  EXPECT_EQ(make(false, &deleting)->GetDiskIoKey(), -2);
}

TEST(FilesControllerCapabilities, ALocalFolderKeepsAPreallocationTheUserAskedFor) {
  auto settings = FolderSettings();
  ASSERT_TRUE(settings->SetByIndex(kPreallocate, true));
  auto controller = MakeTestFilesController(settings, "/data/f");
  controller->UpdateRootInfo("/");
  EXPECT_TRUE(settings->Get<bool>(kPreallocate));
  EXPECT_FALSE(settings->Get<bool>(kFsPreferSequentialIndexing));
  EXPECT_GE(controller->GetDriveId(), 0);  // the root's device, read from disk
}

}  // namespace

}  // namespace zuza
