// The shared actions that list folders and their files, on a manager that
// was never started (its core thread never runs; the test loads its state),
// with folders whose files controllers hold test trees.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/run_context.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "manager/vavo_manager.h"
#include "settings/global_settings_test.h"
#include "settings/settings_file.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "transfer/test_transfer.h"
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
};

class FolderActionsTest : public GlobalSettingsTest {
 protected:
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
    RunContext context;
    context.set_settings(folder->GetSettings());
    auto files = VavoFilesController::Create(MakeRunContext(context), 0);
    files->SetUpNew(path, SecretKey(), false, nullptr, nullptr, {});
    for (const Item& item : items) {
      VavoFileEntry entry;
      entry.state = item.state;
      entry.type = item.type;
      if (item.type == EntryType::kFile) {
        entry.size = item.size;
        entry.total_pieces = item.total_pieces;
        entry.have_pieces = item.have_pieces;
      }
      entry.GetOrCreateExtra().path = PathVector(item.path);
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

}  // namespace

}  // namespace zuza
