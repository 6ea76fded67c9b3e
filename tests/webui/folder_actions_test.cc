// The shared actions that list folders and their files, on a manager that
// was never started (its core thread never runs; the test loads its state),
// with folders whose files controllers hold test trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entry_errors/files_tree.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_link.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "invites/slave_invite.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer/transfer_warning.h"
#include "transfer/transfer_warning_invalidated_files.h"
#include "transfer/transfer_warning_no_source.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/test_transfer_job.h"
#include "webui/base_js_api.h"
#include "webui/folder_description.h"
#include "webui/vavo_js_api.h"
#include "webui/js_api_test_util.h"

namespace zuza {

namespace {

struct Item {
  std::string path;
  EntryType type = EntryType::kFile;
  int64_t size = 10;
  uint32_t total_pieces = 0;
  uint32_t have_pieces = 0;
  EntryState state = EntryState::kCreated;
  uint8_t fs_error = 0;  // fs_error_type bits
};

class FolderActionsTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override {
    folders_.clear();
    DestroyVavoManager();
    SetStoragePath("");
  }

  // A registered sync folder with an initialised files controller holding
  // the items (parents first).
  TestTransfer& AddFolder(uint64_t id, const std::string& name, const std::vector<Item>& items) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    folder->SetId(id);
    const std::string path = dir_.MakeDirs(name);
    folder->SetPath(path);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(folder->GetSettings());
    auto files = VavoFilesController::Create(MakeRunContext(context), 0);
    files->SetUpNew(path, SecretKey(), false, nullptr, nullptr, {});
    for (const Item& item : items) {
      VavoFileEntry entry;
      entry.state = item.state;
      entry.type = item.type;
      entry.fs_error_type = item.fs_error;
      if (item.type == EntryType::kFile) {
        entry.size = item.size;
        entry.total_pieces = item.total_pieces;
        entry.have_pieces = item.have_pieces;
      }
      entry.GetOrCreateLocation().path = PathVector(item.path);
      EXPECT_NE(files->GetTree().AddEntry(entry), nullptr) << item.path;
    }
    files->SetInitialized();
    folder->SetFilesController(files);
    manager_->RegisterVavoFolder(folder);
    folders_.push_back(folder);
    return *folder;
  }

  FakeClock clock_;
  TempDir dir_;
  CaptureLog log_;
  VavoManager* manager_ = nullptr;
  std::vector<std::shared_ptr<TestTransfer>> folders_;
  std::shared_ptr<BaseJSApi> api_ = std::make_shared<BaseJSApi>();
};

TEST_F(FolderActionsTest, TheFilesListShowsAFoldersChildrenWithTheirProgress) {
  AddFolder(7, "photos",
            {{.path = "album", .type = EntryType::kFolder},
             {.path = "album/a.jpg", .size = 30, .total_pieces = 3, .have_pieces = 1},
             {.path = "album/b.jpg", .size = 20, .total_pieces = 2, .have_pieces = 2},
             {.path = "album/gone.jpg", .state = EntryState::kDeleted},
             {.path = "notes.txt", .size = 0}});

  struct Failure {
    ActionParams params;
    const char* error;
  };
  const Failure failures[] = {
      {{{"folderid", "abc"}}, "'folderid' parameter must be a number"},
      {{}, "No folder with such id"},
      {{{"folderid", ""}}, "No folder with such id"},
      {{{"folderid", "8"}}, "No folder with such id"},
      {{{"folderid", "7"}, {"path", "album/none"}}, "Node for specified path does not exist"},
  };
  for (const Failure& failure : failures) {
    const ActionReply reply = RunAction(*api_, "getfileslist", failure.params);
    EXPECT_EQ(reply.code, 500u) << failure.error;
    EXPECT_EQ(reply.Error(), failure.error);
  }

  const ActionReply root = RunAction(*api_, "getfileslist", {{"folderid", "7"}, {"path", "/"}, {"requestid", "r1"}});
  ASSERT_EQ(root.code, 200u) << root.result.ToJson();
  EXPECT_EQ(root.Value()->GetString("requestid"), "r1");
  EXPECT_EQ(root.Value()->GetInt64("totalsize"), 2);

  const ActionReply album = RunAction(*api_, "getfileslist", {{"folderid", "0x7"}, {"path", "album"}});
  ASSERT_EQ(album.code, 200u) << album.result.ToJson();
  EXPECT_EQ(album.Value()->GetString("requestid"), "");
  EXPECT_EQ(album.Value()->GetInt64("totalsize"), 3) << "every child counts";
  const BencodedList* files = album.Value()->GetListConst("files");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->Size(), 2u) << "a deleted entry is not listed";
  const BencodedDict* a = files->GetDictConst(0);
  EXPECT_EQ(a->GetString("name"), "a.jpg");
  EXPECT_EQ(a->GetInt64("type"), 1);
  EXPECT_EQ(a->GetInt64("size"), 30);
  EXPECT_TRUE(a->GetBool("selectedfordownload"));
  EXPECT_EQ(a->GetString("progress"), "0.33");
  EXPECT_EQ(files->GetDictConst(1)->GetString("progress"), "1.00");

  const ActionReply top = RunAction(*api_, "getfileslist", {{"folderid", "7"}});
  const BencodedList* top_files = top.Value()->GetListConst("files");
  ASSERT_NE(top_files, nullptr);
  ASSERT_EQ(top_files->Size(), 2u);
  EXPECT_EQ(top_files->GetDictConst(0)->GetInt64("type"), 2);
  EXPECT_EQ(top_files->GetDictConst(1)->Find("progress"), nullptr) << "an empty file has no progress";
}

TEST_F(FolderActionsTest, AFolderWithFilesControllerDescribesItsQueueAndLoading) {
  TestTransfer& folder = AddFolder(21, "queued", {{.path = "a"}});
  struct Case {
    int64_t selected_files, selected_size, present_files, present_size;
    int64_t queued_files, queued_size;
  };
  // What is wanted and not yet present; never below 0.
  const Case cases[] = {{5, 500, 2, 200, 3, 300}, {1, 100, 4, 400, 0, 0}, {0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    BencodedDict sizes;
    sizes.SetInt64("selectedSizeOnPeer_files", c.selected_files);
    sizes.SetInt64("selectedSizeOnPeer_size", c.selected_size);
    sizes.SetInt64("payloadSizeOnDisk_files", c.present_files);
    sizes.SetInt64("payloadSizeOnDisk_size", c.present_size);
    folder.GetSizeStats().Load(sizes);
    BencodedDict out;
    BuildFolderDescription(folder, out);
    EXPECT_EQ(out.GetInt64("queue_download_files"), c.queued_files) << c.selected_files << "/" << c.present_files;
    EXPECT_EQ(out.GetInt64("queue_download_size"), c.queued_size);
    EXPECT_EQ(out.GetInt64("local_files"), c.present_files);
    for (const char* key : {"loading", "remoteindexing", "locked_files"}) EXPECT_NE(out.Find(key), nullptr) << key;
  }
}

TEST_F(FolderActionsTest, TransfersAreFoundByTheirIdParameters) {
  BaseTransfer* folder = &AddFolder(11, "folder", {});
  auto job = std::make_shared<TestTransfer>(*manager_->GetRunContext(), nullptr, TestTransfer::TransferType::kTransferJob);
  job->SetId(31);
  ASSERT_TRUE(manager_->RegisterTransferJob(job));

  struct Case {
    ActionParams params;
    BaseTransfer* transfer;
    BaseTransfer* folder_by_param;  // FindFolderByIdParam with "folderid"
  };
  const Case cases[] = {
      {{{"id", "11"}, {"folderid", "11"}}, folder, folder},
      {{{"id", "0xb"}, {"isfolder", "TRUE"}, {"folderid", "0xb"}}, folder, folder},
      {{{"id", "31"}, {"isfolder", "false"}, {"folderid", "31"}}, job.get(), nullptr},
      {{{"id", "11"}, {"isfolder", "0"}}, nullptr, nullptr},
      {{{"id", "31"}}, nullptr, nullptr},
      {{{"id", "abc"}, {"folderid", "11abc"}}, nullptr, nullptr},
      {{{"id", "0"}, {"folderid", "0"}}, nullptr, nullptr},
      {{}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    BencodedDict params;
    for (const auto& [key, value] : c.params) params.SetTextCStr(key, value);
    EXPECT_EQ(FindTransferFromParams(params), c.transfer) << params.ToJson();
    EXPECT_EQ(FindFolderByIdParam(params, "folderid"), c.folder_by_param) << params.ToJson();
  }
}

TEST_F(FolderActionsTest, FoldersAreListedOnceTheStateIsLoaded) {
  AddFolder(11, "first", {});
  AddFolder(12, "second", {});
  AddFolder(13, "leaving", {}).SetPendingDelete(true);

  const ActionReply loading = RunAction(*api_, "getsyncfolders");
  ASSERT_EQ(loading.code, 200u);
  ASSERT_NE(loading.result.GetListConst("folders"), nullptr);
  EXPECT_EQ(loading.result.GetListConst("folders")->Size(), 0u) << "no my-devices entries exist";

  manager_->LoadState();
  ASSERT_TRUE(IsManagerStateLoaded());
  const ActionReply loaded = RunAction(*api_, "getsyncfolders");
  const BencodedList* folders = loaded.result.GetListConst("folders");
  ASSERT_NE(folders, nullptr);
  std::vector<std::string> ids;
  for (size_t i = 0; i < folders->Size(); ++i) {
    const BencodedDict* folder = folders->GetDictConst(i);
    ids.push_back(folder->GetString("folderid"));
    EXPECT_EQ(folder->GetString("id"), folder->GetString("folderid"));
    for (const char* key : {"path", "name", "is_local", "archive", "archive_files", "archive_size", "available_space",
                            "synclevel", "transferpriority", "peers", "tree_size", "loading"})
      EXPECT_NE(folder->Find(key), nullptr) << key;
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"11", "12"})) << "a folder on its way out is not listed";

  const ActionReply statuses = RunAction(*api_, "getstatuses");
  ASSERT_EQ(statuses.code, 200u);
  EXPECT_FALSE(statuses.Value()->GetBool("loading"));
  EXPECT_NE(statuses.Value()->GetDictConst("speed"), nullptr);
  EXPECT_EQ(statuses.Value()->Find("progress"), nullptr);

  const ActionReply settings = RunAction(*api_, "settings");
  ASSERT_EQ(settings.code, 200u);
  EXPECT_EQ(settings.Value()->GetInt64("defaultsynclevel"), -1);
  EXPECT_EQ(settings.Value()->GetInt64("history_max_events"), 1000);
}

// A folder joining through an invite link asks the inviting device for
// its key: the list shows that request's state while it lasts; a folder
// that has its key shows none.
TEST_F(FolderActionsTest, AJoiningFolderShowsItsKeyRequest) {
  manager_->LoadState();
  ASSERT_EQ(manager_->SetIdentity(UserIdentity::Generate("joiner")), VAVO_ERROR::SE_NO_ERROR);
  AddFolder(11, "keyed", {});
  FolderLink link;
  link.type = 1;
  link.secret = *VavoSecret::GenerateWithPrefixC();
  link.key_id = UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite())->GetKeyId();
  link.peer_id = PeerID::FromString("2000000000000000000000000000000000000001");
  link.version = MakeVersion(3, 1, 2, 0);
  auto joining = std::make_shared<VavoFolder>(*manager_->GetRunContext());
  joining->SetId(12);
  joining->GetFolderState()->SetStopped();
  const std::string path = dir_.Path("joining");
  ASSERT_TRUE(joining->InitFromInvite(FolderLocation(path), path, link.secret, link, nullptr, false, {},
                                      false, false));
  ASSERT_NE(joining->GetJoiningInvite(), nullptr);
  manager_->RegisterVavoFolder(joining);

  const ActionReply reply = RunAction(*api_, "getsyncfolders");
  ASSERT_EQ(reply.code, 200u);
  const BencodedList* folders = reply.result.GetListConst("folders");
  ASSERT_NE(folders, nullptr);
  ASSERT_EQ(folders->Size(), 2u) << reply.result.ToJson();
  for (size_t i = 0; i < folders->Size(); ++i) {
    const BencodedDict* folder = folders->GetDictConst(i);
    const BencodedDict* request = folder->GetDictConst("keyrequest");
    if (folder->GetString("folderid") == "11") {
      EXPECT_EQ(request, nullptr) << reply.result.ToJson();
      continue;
    }
    EXPECT_EQ(folder->GetString("folderid"), "12");
    ASSERT_NE(request, nullptr) << reply.result.ToJson();
    EXPECT_EQ(request->GetInt64("status", -100), joining->GetJoiningInvite()->GetState());
  }
}

// The warnings a test puts into a transfer's folder state.
std::shared_ptr<TransferWarningFileLocked> LockedWarning(const std::string& path) {
  auto warning = std::make_shared<TransferWarningFileLocked>();
  warning->AddFile(path);
  return warning;
}

std::shared_ptr<TransferWarningInvalidatedFiles> InvalidatedWarning(const std::vector<std::string>& names) {
  auto tree = std::make_shared<FilesTree>();
  for (const std::string& name : names) tree->AddFileName(name);
  tree->Finalize();
  return std::make_shared<TransferWarningInvalidatedFiles>(std::move(tree));
}

TEST_F(FolderActionsTest, AJobIsListedAndItsWarningsNeedIsfolderFalse) {
  RefreshClockCache();  // warnings are stamped with the fake wall clock
  AddFolder(11, "folder", {});
  auto job = TestTransferJob::Make(*manager_->GetRunContext(), UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()),
                                   TransferJobType::kSlave, false);
  job->SetId(31);
  job->SetPath(dir_.MakeDirs("job"));
  job->SetExpirationTime(1234);
  job->SetScriptExecutionWindow(60, 120);
  ASSERT_TRUE(manager_->RegisterTransferJob(job));
  job->GetFolderState()->Add(LockedWarning("a.txt"));

  const ActionReply jobs = RunAction(*api_, "getsyncjobs");
  ASSERT_EQ(jobs.code, 200u);
  const BencodedList* list = jobs.Value()->GetListConst("jobs");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Size(), 1u) << "folders are not jobs";
  const BencodedDict* listed = list->GetDictConst(0);
  EXPECT_EQ(listed->GetInt64("master"), 0);
  EXPECT_EQ(listed->GetInt64("type"), static_cast<int64_t>(TransferJobType::kSlave));
  EXPECT_EQ(listed->GetInt64("state"), static_cast<int64_t>(TransferJobState::kWaitingCommit));
  EXPECT_EQ(listed->GetString("path"), dir_.Path("job"));
  EXPECT_EQ(listed->GetInt64("ttl"), 1234);
  ASSERT_NE(listed->GetDictConst("script_execution_window"), nullptr);
  EXPECT_EQ(listed->GetDictConst("script_execution_window")->GetInt64("duration"), 120);
  EXPECT_EQ(listed->GetString("id"), "31") << "the folder description follows";

  const ActionReply as_folder = RunAction(*api_, "getwarnings", {{"id", "31"}});
  EXPECT_EQ(as_folder.code, 500u);
  EXPECT_EQ(as_folder.Error(), "can't find transfer by id");
  const ActionReply as_job = RunAction(*api_, "getwarnings", {{"id", "31"}, {"isfolder", "false"}});
  ASSERT_EQ(as_job.code, 200u) << as_job.result.ToJson();
  ASSERT_EQ(as_job.result.GetListConst("value")->Size(), 1u);
  EXPECT_EQ(as_job.result.GetListConst("value")->GetDictConst(0)->GetInt64("id"), 0);

  // "rechecklockedfiles" finds folders and jobs alike by their id.
  for (const char* id : {"11", "31"}) EXPECT_EQ(RunAction(*api_, "rechecklockedfiles", {{"id", id}}).code, 200u) << id;
  for (const char* id : {"0", "99", "x"}) {
    const ActionReply reply = RunAction(*api_, "rechecklockedfiles", {{"id", id}});
    EXPECT_EQ(reply.Error(), "can't find transfer by id") << id;
  }
  EXPECT_EQ(RunAction(*api_, "openjoblocation").code, 200u);
}

TEST_F(FolderActionsTest, WarningsAreAddressedByTheirPositionAmongTheErrors) {
  RefreshClockCache();  // warnings are stamped with the fake wall clock
  TestTransfer& folder = AddFolder(11, "folder", {{.path = "a.txt"}});
  FolderState& state = *folder.GetFolderState();
  state.Add(std::make_shared<TransferError>(ErrorScope::kDatabase, VAVO_ERROR::SE_FS_DATABASE_ERROR, ""));
  state.Add(LockedWarning("a.txt"));
  state.Add(std::make_shared<TransferWarningNoSource>(3, 100));
  state.Add(InvalidatedWarning({"x", "y"}));

  struct Failure {
    const char* action;
    ActionParams params;
    const char* error;
  };
  const Failure failures[] = {
      {"getwarninginfo", {{"id", "11"}}, "warning id is not specified"},
      {"getwarninginfo", {{"id", "11"}, {"warning_id", "x"}}, "'warning_id' parameter value is invalid"},
      {"getwarninginfo", {{"id", "12"}, {"warning_id", "1"}}, "can't find transfer by id"},
      {"ignorewarning", {{"id", "11"}}, "warning id is not specified"},
      {"getnosourcewarningtree", {{"id", "11"}, {"warning_id", "1"}}, "serialization failed"},
      {"getinvalidatedfileswarningtree", {{"id", "11"}, {"warning_id", "2"}}, "serialization failed"},
      {"ignoreinvalidatedfiles", {{"id", "11"}, {"warning_id", "1"}, {"path", "x"}},
       "failed to ignore path. invalid parameters"},
      {"fixinvalidatedfiles", {{"id", "11"}, {"path", "a.txt"}}, "path doesn't contain invalidated files"},
  };
  for (const Failure& failure : failures) {
    const ActionReply reply = RunAction(*api_, failure.action, failure.params);
    EXPECT_EQ(reply.code, 500u) << failure.action << " " << failure.error;
    EXPECT_EQ(reply.Error(), failure.error) << failure.action;
  }

  // An error's position holds no warning.
  const ActionReply at_error = RunAction(*api_, "getwarninginfo", {{"id", "11"}, {"warning_id", "0"}});
  EXPECT_EQ(at_error.code, 500u);
  EXPECT_EQ(at_error.Error(), "no warning with specified id");
  ASSERT_NE(at_error.Value(), nullptr);
  EXPECT_EQ(at_error.Value()->GetInt64("error"), static_cast<int64_t>(VAVO_ERROR::SE_NO_WARNING));
  const ActionReply at_warning = RunAction(*api_, "getwarninginfo", {{"id", "11"}, {"warning_id", "1"}});
  ASSERT_EQ(at_warning.code, 200u) << at_warning.result.ToJson();
  EXPECT_EQ(at_warning.Value()->Find("error"), nullptr);

  // The tree of a no-source warning is asked for only at its position.
  const ActionReply other_kind = RunAction(*api_, "buildnosourcewarningtree", {{"id", "11"}, {"warning_id", "1"}});
  EXPECT_EQ(other_kind.code, 200u);
  EXPECT_FALSE(other_kind.result.GetBool("value", true));
  const ActionReply no_source = RunAction(*api_, "buildnosourcewarningtree", {{"id", "11"}, {"warning_id", "2"}});
  EXPECT_EQ(no_source.code, 200u);
  EXPECT_TRUE(no_source.result.GetBool("value"));

  const ActionReply tree =
      RunAction(*api_, "getinvalidatedfileswarningtree", {{"id", "11"}, {"warning_id", "3"}, {"full_tree", "true"}});
  ASSERT_EQ(tree.code, 200u) << tree.result.ToJson();
  EXPECT_EQ(tree.Value()->Find("error"), nullptr);

  // Ignored: listed only with "all", which is on when absent.
  ASSERT_EQ(RunAction(*api_, "ignorewarning", {{"id", "11"}, {"warning_id", "1"}}).code, 200u);
  EXPECT_EQ(RunAction(*api_, "getwarnings", {{"id", "11"}, {"all", "false"}}).result.GetListConst("value")->Size(), 1u);
  EXPECT_EQ(RunAction(*api_, "getwarnings", {{"id", "11"}}).result.GetListConst("value")->Size(), 2u);

  // A folder that may not change its files sets invalidated files aside.
  ASSERT_EQ(RunAction(*api_, "ignoreinvalidatedfiles", {{"id", "11"}, {"warning_id", "3"}, {"path", "x"}}).code, 200u);

  api_->Shutdown();
  EXPECT_EQ(RunAction(*api_, "getwarnings", {{"id", "11"}}).Error(), "Zuza is shutting down");
}

TEST_F(FolderActionsTest, LockedFilesAreListedUpToTheLimit) {
  AddFolder(11, "folder",
            {{.path = "acl", .fs_error = kFsErrorAcl},
             {.path = "denied", .fs_error = kFsErrorAccessDenied | kFsErrorLocked},
             {.path = "fine"},
             {.path = "locked", .fs_error = kFsErrorLocked}});
  auto job = std::make_shared<TestTransfer>(*manager_->GetRunContext(), nullptr, TestTransfer::TransferType::kTransferJob);
  job->SetId(31);
  ASSERT_TRUE(manager_->RegisterTransferJob(job));

  for (const char* limit : {"0", "x", "2x"}) {
    const ActionReply reply = RunAction(*api_, "getlockedfiles", {{"id", "11"}, {"limit", limit}});
    EXPECT_EQ(reply.code, 500u) << limit;
    EXPECT_EQ(reply.Error(), "'limit' has invalid value") << limit;
  }
  EXPECT_EQ(RunAction(*api_, "getlockedfiles", {{"id", "31"}, {"isfolder", "false"}}).Error(), "can't get locked files");
  EXPECT_EQ(RunAction(*api_, "fixinvalidatedfiles", {{"id", "31"}, {"isfolder", "false"}}).Error(),
            "no files controller");

  const ActionReply all = RunAction(*api_, "getlockedfiles", {{"id", "11"}});
  ASSERT_EQ(all.code, 200u) << all.result.ToJson();
  const BencodedList* files = all.Value()->GetListConst("locked_files");
  ASSERT_NE(files, nullptr);
  ASSERT_EQ(files->Size(), 3u) << all.result.ToJson();
  struct Listed {
    std::string path;
    int64_t lock;
    int64_t fs_error;
  };
  const Listed expected[] = {{"acl", 0, kFsErrorAcl}, {"denied", 2, kFsErrorAccessDenied | kFsErrorLocked}, {"locked", 1, kFsErrorLocked}};
  for (size_t i = 0; i < files->Size(); ++i) {
    EXPECT_EQ(files->GetDictConst(i)->GetString("path"), expected[i].path);
    EXPECT_EQ(files->GetDictConst(i)->GetInt64("lock"), expected[i].lock) << expected[i].path;
    EXPECT_EQ(files->GetDictConst(i)->GetInt64("fs_error"), expected[i].fs_error) << expected[i].path;
  }
  EXPECT_EQ(all.Value()->GetInt64("count"), 2) << "only entries with a lock count";

  const ActionReply limited = RunAction(*api_, "getlockedfiles", {{"id", "11"}, {"limit", "0x2"}});
  ASSERT_EQ(limited.code, 200u);
  EXPECT_EQ(limited.Value()->GetListConst("locked_files")->Size(), 2u);
  EXPECT_EQ(limited.Value()->GetInt64("count"), 1);
}

TEST_F(FolderActionsTest, CoreErrorsAndPerformanceWarningsWaitForTheLoadedState) {
  for (const char* action : {"getcoreerrors", "getperformancewarnings"}) {
    const ActionReply loading = RunAction(*api_, action);
    EXPECT_EQ(loading.code, 500u) << action;
    EXPECT_EQ(loading.Error(), "Core is not initialized yet") << action;
  }
  manager_->LoadState();
  for (const char* action : {"getcoreerrors", "getperformancewarnings"}) {
    const ActionReply healthy = RunAction(*api_, action);
    ASSERT_EQ(healthy.code, 200u) << action << healthy.result.ToJson();
    ASSERT_NE(healthy.result.GetListConst("value"), nullptr) << action;
    EXPECT_EQ(healthy.result.GetListConst("value")->Size(), 0u) << action;
  }
}

}  // namespace

}  // namespace zuza
