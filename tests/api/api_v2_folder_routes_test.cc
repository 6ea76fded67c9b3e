// The version 2 folder routes called as the route set calls them, on a
// started manager with real folders in the test's directory: the loading
// answer, a folder from a path, a secret or a link (of every scheme), the
// answer of a path that is a folder already, the lists and what they leave
// out, the checks of a change before anything changes, the switches, the
// sync levels, a move, and the removals with and without the directory.
// Then on a device with its owner's my-devices folder: the owner's folders
// that are not here in the lists and in the lookups, made here again by a
// sync level (where asked, or where the my-devices folder puts them), a
// folder taken off this device answered by its entry, and the removal of
// a folder from the list of every device.

#include "api/api_v2_folder_routes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/api_v2.h"
#include "api/api_v2_handler_fixture.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "files/file_ops.h"
#include "files/path_lookup.h"
#include "identity/acl_test_folder.h"
#include "identity/peer_id.h"
#include "identity/vavo_secret.h"
#include "logging/debug_options.h"
#include "manager/my_devices_folder.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/vavo_master_folder.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::CallV2;
using api_test::JsonBool;
using api_test::JsonInt;
using api_test::JsonText;
using api_test::Params;
using api_test::V2Answer;
using api_test::V2Params;

// A folder whose directory can never be deleted: its removal with the
// files leaves it waiting for the deletion.
class UndeletableFolder final : public VavoFolder {
 public:
  using VavoFolder::VavoFolder;

 protected:
  bool DeleteFolderTree() override { return false; }
};

TEST(ApiV2FolderRoutesLoadingTest, EveryFolderRouteAnswersThatTheApplicationLoads) {
  api_test::ExpectLoadingAnswers({&GetFolders, &postFolders, &GetFoldersActivity, &getFolder, &deleteFolder,
                                  &updateFolder, &getFolderActivity},
                                 "PATCH", "/api/v2/folders/1");
}

class ApiV2FolderRoutesTest : public ApiV2HandlerTest {
 protected:
  V2Answer Post(BencodedDict params) {
    return Call(&postFolders, "POST", "/api/v2/folders", std::move(params));
  }

  // A new folder at dir_/name; its id.
  std::string Add(const std::string& name) {
    const V2Answer answer = Post(Params({{"path", JsonText(dir_.Path(name))}}));
    EXPECT_EQ(answer.status, 201) << answer.body;
    return answer.Data().GetString("id");
  }

  static BencodedDict Named(const std::string& id, BencodedDict params = {}) {
    params.SetStringObj("#fid", id);
    return params;
  }
  static V2Answer Get(const std::string& id) {
    return Call(&getFolder, "GET", "/api/v2/folders/x", Named(id));
  }
  static V2Answer Activity(const std::string& id) {
    return Call(&getFolderActivity, "GET", "/api/v2/folders/x/activity", Named(id));
  }
  static V2Answer Patch(const std::string& id, BencodedDict params) {
    return Call(&updateFolder, "PATCH", "/api/v2/folders/x", Named(id, std::move(params)));
  }
  static V2Answer Delete(const std::string& id, BencodedDict params = {}) {
    return Call(&deleteFolder, "DELETE", "/api/v2/folders/x", Named(id, std::move(params)));
  }
  // The ids of a list's "folders", or of its other list.
  static std::vector<std::string> Listed(const V2Answer& answer, const char* list = "folders") {
    std::vector<std::string> ids;
    const BencodedList* folders = answer.Data().GetListConst(list);
    for (size_t i = 0; folders && i < folders->Size(); ++i)
      ids.push_back(folders->At(i)->AsDict()->GetString("id"));
    return ids;
  }

  VavoFolder& Folder(const std::string& id) {
    CoreLock lock;
    return *dynamic_cast<VavoFolder*>(manager_->FindFolderById(std::stoull(id)));
  }
};

TEST_F(ApiV2FolderRoutesTest, APathGetsANewFolderWithANewSecretAndAgainItsRecordWithTheError) {
  const std::string path = dir_.Path("photos");
  const V2Answer added = Post(Params({{"path", JsonText(path)}}));
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(added.Reply().GetInt64("status", -1), 0);
  const BencodedDict& record = added.Data();
  EXPECT_TRUE(record.GetString("secretkey").starts_with("A")) << added.body;
  EXPECT_TRUE(record.GetString("readonlysecret").starts_with("B")) << added.body;
  EXPECT_EQ(record.GetInt64("secrettype"), 1);
  EXPECT_EQ(record.GetString("secrettypename"), "read-write");
  EXPECT_EQ(record.GetInt64("synclevel"), 2);
  EXPECT_EQ(record.GetString("synclevelname"), "full sync");
  EXPECT_TRUE(record.GetBool("iswritable"));
  EXPECT_FALSE(record.GetBool("ismanaged"));
  EXPECT_EQ(record.GetString("name"), "photos");
  EXPECT_EQ(record.GetString("path"), Folder(record.GetString("id")).GetPath());
  EXPECT_EQ(record.GetString("shareid").size(), 40u);
  // A writable folder is never overridden.
  EXPECT_EQ(record.Find("override"), nullptr);
  EXPECT_TRUE(DirectoryExists(path.c_str()));

  const V2Answer again = Post(Params({{"path", JsonText(path)}}));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Reply().GetInt64("status", -1), 2);
  EXPECT_EQ(again.Error(), 200);
  EXPECT_EQ(again.Data().GetString("id"), record.GetString("id"));
  EXPECT_EQ(again.Data().GetString("secretkey"), record.GetString("secretkey"));

  const V2Answer neither = Post(Params({{"force", JsonBool(true)}}));
  EXPECT_EQ(neither.status, 400);
  EXPECT_EQ(neither.Error(), 7);
  EXPECT_EQ(neither.Message(), "command requires 'secret or path' parameter");
  EXPECT_EQ(Post(Params({{"path", JsonInt(5)}})).Message(), "invalid value submitted for 'path' parameter");
  EXPECT_EQ(Post(Params({{"name", JsonText("x")}})).Error(), 1);
  EXPECT_EQ(Listed(Call(&GetFolders, "GET", "/api/v2/folders")),
            std::vector<std::string>{record.GetString("id")});
}

TEST_F(ApiV2FolderRoutesTest, ASecretIsTakenAsGivenAndAReadOnlyOneMakesAReadOnlyFolder) {
  const V2Answer refused =
      Post(Params({{"path", JsonText(dir_.Path("a"))}, {"secret", JsonText("not a secret")}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Error(), 201);
  EXPECT_EQ(refused.Data().Size(), 0u);

  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  const std::string read_only = secret->GetReadOnlyText();
  const V2Answer added = Post(Params({{"path", JsonText(dir_.Path("b"))}, {"secret", JsonText(read_only)}}));
  ASSERT_EQ(added.status, 201) << added.body;
  const BencodedDict& record = added.Data();
  EXPECT_FALSE(record.GetBool("iswritable"));
  EXPECT_EQ(record.Find("secretkey"), nullptr);
  EXPECT_EQ(record.GetString("readonlysecret"), read_only);
  EXPECT_EQ(record.GetString("secrettypename"), "read-only");
  // A read-only folder with its files controller says whether its changes
  // are overridden.
  ASSERT_NE(record.Find("override"), nullptr) << added.body;
  EXPECT_FALSE(record.GetBool("override"));
  const std::string id = record.GetString("id");
  EXPECT_TRUE(Patch(id, Params({{"overwrite", JsonBool(true)}})).Data().GetBool("override"));
}

TEST_F(ApiV2FolderRoutesTest, LinksOfEverySchemeAreLinksAndNoSecret) {
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(TestIdentity(0)), VAVO_ERROR::SE_NO_ERROR);
  }
  const std::string owner = Add("owner");
  const std::string app_link = Folder(owner).CreateLink(3, 0, 0, 0, 1, false, "");
  const std::string web_link = Folder(owner).CreateLink(3, 0, 0, 0, 0, false, "");
  ASSERT_TRUE(app_link.starts_with("vandric://")) << app_link;
  ASSERT_TRUE(web_link.starts_with("http")) << web_link;
  // Every one is read as a link, never as a secret (which none of them is:
  // 201). The web link names the folder that is here already; the reader
  // finds no parameters in the application schemes' links.
  const auto post = [&](const std::string& name, const std::string& secret) {
    return Post(Params({{"path", JsonText(dir_.Path(name))}, {"secret", JsonText(secret)}}));
  };
  EXPECT_EQ(post("joined", web_link).Error(), 200);
  for (const std::string& link : {app_link, std::string("zorvex://f=x&t=1")}) {
    const V2Answer answer = post("joined", link);
    EXPECT_EQ(answer.status, 400) << link;
    EXPECT_EQ(answer.Error(), 800) << link;
  }
  EXPECT_EQ(post("joined", "not a link").Error(), 201);

  EXPECT_EQ(Delete(owner).status, 204);
  const V2Answer joined = post("joined", web_link);
  ASSERT_EQ(joined.status, 201) << joined.body;
  EXPECT_EQ(joined.Data().GetString("path"), Folder(joined.Data().GetString("id")).GetPath());
  const V2Answer activity = Activity(joined.Data().GetString("id"));
  const BencodedDict* request = activity.Data().GetDictConst("keyrequest");
  ASSERT_NE(request, nullptr) << activity.body;
  EXPECT_EQ(request->GetInt64("status"), 5);
  EXPECT_EQ(request->GetString("statusname"), "connecting");
  EXPECT_EQ(post("again", web_link).Error(), 200);
}

TEST_F(ApiV2FolderRoutesTest, TheListsLeaveOutFoldersWaitingForTheirRemoval) {
  {
    CoreLock lock;
    manager_->SetFolderObjectMaker([](int32_t /*kind*/, const RunContext& context) {
      return std::make_shared<UndeletableFolder>(context);
    });
  }
  const std::string kept = Add("kept");
  const std::string going = Add("going");
  {
    CoreLock lock;
    EXPECT_FALSE(manager_->RemoveFolder(&Folder(going), false, /*delete_files=*/true));
    EXPECT_TRUE(Folder(going).IsPendingDelete());
  }
  for (ApiRouteHandler list : {&GetFolders, &GetFoldersActivity}) {
    const V2Answer answer = Call(list, "GET", "/api/v2/folders");
    EXPECT_EQ(Listed(answer), std::vector<std::string>{kept});
    const BencodedList* disconnected = answer.Data().GetListConst("disconnectedfolders");
    ASSERT_NE(disconnected, nullptr);
    EXPECT_EQ(disconnected->Size(), 0u);
  }
  const V2Answer activity = Call(&GetFoldersActivity, "GET", "/api/v2/folders/activity");
  const BencodedDict* speed = activity.Data().GetDictConst("speed");
  ASSERT_NE(speed, nullptr) << activity.body;
  EXPECT_NE(speed->Find("upspeed"), nullptr);
  EXPECT_NE(speed->Find("downspeed"), nullptr);
  CoreLock lock;
  manager_->SetFolderObjectMaker(nullptr);
}

TEST_F(ApiV2FolderRoutesTest, OneFolderIsFoundByItsIdOrShareIdAndOtherwiseNamed) {
  const std::string id = Add("one");
  const std::string share_id = Get(id).Data().GetString("shareid");
  EXPECT_EQ(Get(share_id).Data().GetString("id"), id);
  EXPECT_EQ(Activity(share_id).Data().GetString("id"), id);

  for (const V2Answer& missing : {Get("12345"), Activity("12345"), Delete("12345")}) {
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.Message(), "Can't find folder with id '12345'");
  }
  const V2Answer unnamed = Call(&getFolder, "GET", "/api/v2/folders/x");
  EXPECT_EQ(unnamed.Message(), "command requires 'folderid' parameter");
  EXPECT_EQ(Call(&deleteFolder, "DELETE", "/api/v2/folders/x").Message(), "command requires 'id' parameter");
  const V2Answer change = Patch("12345", Params({{"paused", JsonBool(true)}}));
  EXPECT_EQ(change.status, 400);
  EXPECT_EQ(change.Message(), "invalid value submitted for '#fid' parameter");
}

TEST_F(ApiV2FolderRoutesTest, AChangeWithABadParameterChangesNothing) {
  const std::string id = Add("checked");
  struct Case {
    const char* name;
    BencodedDict params;
    const char* refused;  // the parameter named, null when it passes
  };
  const Case cases[] = {
      {"level 3", Params({{"synclevel", JsonInt(3)}, {"paused", JsonBool(true)}}), "synclevel"},
      {"level -1", Params({{"synclevel", JsonInt(-1)}, {"paused", JsonBool(true)}}), "synclevel"},
      {"level text", Params({{"synclevel", JsonText("2abc")}, {"paused", JsonBool(true)}}), "synclevel"},
      // The range of the level is looked at after the first five.
      {"level and path", Params({{"synclevel", JsonInt(3)}, {"path", JsonInt(5)}}), "path"},
      {"level before the switches", Params({{"synclevel", JsonInt(3)}, {"relay", JsonText("x")}}),
       "synclevel"},
      {"searchdht", Params({{"searchdht", JsonText("maybe")}, {"paused", JsonBool(true)}}), "searchdht"},
      {"stopped", Params({{"paused", JsonBool(true)}, {"stopped", JsonText("x")}}), "stopped"},
  };
  for (const Case& c : cases) {
    const V2Answer answer = Patch(id, c.params);
    EXPECT_EQ(answer.status, 400) << c.name;
    EXPECT_EQ(answer.Error(), 8) << c.name;
    EXPECT_EQ(answer.Message(), std::string("invalid value submitted for '") + c.refused + "' parameter")
        << c.name;
  }
  EXPECT_FALSE(Get(id).Data().GetBool("paused"));
  EXPECT_EQ(Patch(id, Params({{"clear", JsonBool(true)}})).Error(), 1);

  // A searchdht that reads changes nothing; an overwrite that does not is
  // no change.
  const V2Answer before = Get(id);
  const V2Answer dht = Patch(id, Params({{"searchdht", JsonBool(true)}}));
  EXPECT_EQ(dht.status, 200);
  EXPECT_EQ(dht.Data().ToJson(), before.Data().ToJson());
  const V2Answer overwrite =
      Patch(id, Params({{"overwrite", JsonText("maybe")}, {"paused", JsonBool(true)}}));
  EXPECT_EQ(overwrite.status, 200) << overwrite.body;
  EXPECT_TRUE(overwrite.Data().GetBool("paused"));
}

TEST_F(ApiV2FolderRoutesTest, EachSwitchChangesItsSettingAndShowsInTheRecord) {
  const std::string id = Add("switched");
  for (const char* name :
       {"deletetotrash", "relay", "usetracker", "searchlan", "usehosts", "paused", "stopped"}) {
    for (bool on : {true, false}) {
      const V2Answer answer = Patch(id, Params({{name, JsonBool(on)}}));
      EXPECT_EQ(answer.status, 200) << name;
      EXPECT_EQ(answer.Data().GetBool(name, !on), on) << name << " " << on;
      EXPECT_EQ(Get(id).Data().GetBool(name, !on), on) << name << " " << on;
    }
  }
  // The relay reads off while the debug features mask holds 0x8.
  ASSERT_EQ(Patch(id, Params({{"relay", JsonBool(true)}})).status, 200);
  DebugOptions& options = *CreateDebugOptions();
  const uint32_t features = options.features_mask.exchange(0x8);
  EXPECT_FALSE(Get(id).Data().GetBool("relay", true));
  options.features_mask = features;
  EXPECT_TRUE(Get(id).Data().GetBool("relay"));
}

TEST_F(ApiV2FolderRoutesTest, SyncLevelsSwitchSelectiveSyncAndZeroTakesTheFolderOff) {
  const std::string id = Add("levels");
  // The level the folder has already: only the other changes are made.
  const V2Answer same = Patch(id, Params({{"synclevel", JsonInt(2)}, {"paused", JsonBool(true)}}));
  EXPECT_EQ(same.Data().GetInt64("synclevel"), 2);
  EXPECT_TRUE(same.Data().GetBool("paused"));

  EXPECT_EQ(Patch(id, Params({{"synclevel", JsonInt(1)}})).status, 200);
  EXPECT_TRUE(WaitUnderLock([&] { return Folder(id).IsSelective(); }));
  const V2Answer selective = Get(id);
  EXPECT_EQ(selective.Data().GetInt64("synclevel"), 1);
  EXPECT_EQ(selective.Data().GetString("synclevelname"), "selective sync");

  // Off this device: without a my-devices folder there is no entry to
  // answer with, and the folder has gone all the same; its files stay.
  const std::string path = Get(id).Data().GetString("path");
  const V2Answer off =
      Patch(id, Params({{"synclevel", JsonInt(0)}, {"clearfoldercontents", JsonBool(true)}}));
  EXPECT_EQ(off.status, 400);
  EXPECT_EQ(off.Error(), 2);
  EXPECT_EQ(off.Message(), "invalid request");
  EXPECT_EQ(Get(id).status, 404);
  EXPECT_TRUE(DirectoryExists(path.c_str()));
  EXPECT_TRUE(log_.Contains("Clearing folder contents for selective sync'd folder 'levels'."));
  EXPECT_TRUE(log_.Contains("Folder being removed from this device and the files at '" + path +
                            "' are being preserved."));
}

TEST_F(ApiV2FolderRoutesTest, APathMovesTheFolderToWhereItsDirectoryWent) {
  const std::string id = Add("before");
  const std::string before = Get(id).Data().GetString("path");
  // Its own path, however written, is no move.
  EXPECT_EQ(Patch(id, Params({{"path", JsonText(before + "/")}})).Data().GetString("path"), before);

  const std::string after = dir_.Path("after");
  std::filesystem::rename(before, after);
  const V2Answer moved = Patch(id, Params({{"path", JsonText(after)}}));
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(moved.Data().GetString("path"), Folder(id).GetPath());
  EXPECT_EQ(moved.Data().GetString("name"), "after");
  EXPECT_NE(moved.Data().GetString("path"), before);

  // A directory that is not the folder's is refused without force.
  const V2Answer refused = Patch(id, Params({{"path", JsonText(dir_.MakeDirs("elsewhere"))}}));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_GT(refused.Error(), 0);
  EXPECT_EQ(Get(id).Data().GetString("name"), "after");
}

TEST_F(ApiV2FolderRoutesTest, ARemovalTakesTheDirectoryOnlyWhenAskedAndAGoneOneNeedsForce) {
  const std::string kept = Add("kept");
  const std::string kept_path = Get(kept).Data().GetString("path");
  const V2Answer plain = Delete(kept);
  EXPECT_EQ(plain.status, 204);
  EXPECT_EQ(Get(kept).status, 404);
  EXPECT_TRUE(DirectoryExists(kept_path.c_str()));

  const std::string deleted = Add("deleted");
  const std::string deleted_path = Get(deleted).Data().GetString("path");
  dir_.WriteFile("deleted/a.txt", "a");
  EXPECT_EQ(Delete(deleted, Params({{"deletedirectory", JsonBool(true)}})).status, 204);
  EXPECT_FALSE(DirectoryExists(deleted_path.c_str()));

  // A directory gone already: error 100, the folder removed all the same,
  // unless force passes it.
  for (bool force : {false, true}) {
    const std::string gone = Add(force ? "gone_forced" : "gone");
    std::filesystem::remove_all(Get(gone).Data().GetString("path"));
    const V2Answer answer =
        Delete(gone, Params({{"deletedirectory", JsonBool(true)}, {"force", JsonBool(force)}}));
    if (force) {
      EXPECT_EQ(answer.status, 204) << answer.body;
    } else {
      EXPECT_EQ(answer.status, 400);
      EXPECT_EQ(answer.Error(), 100);
    }
    EXPECT_EQ(Get(gone).status, 404);
  }
  EXPECT_EQ(Delete(kept, Params({{"force", JsonText("x")}})).Message(),
            "invalid value submitted for 'force' parameter");
}

// The owner's device: a folder made here joins the my-devices folder's list,
// and one taken off this device stays listed, its files in place.
class ApiV2ListedFolderRoutesTest : public ApiV2FolderRoutesTest {
 protected:
  void SetUp() override {
    ApiV2FolderRoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CoreLock lock;
    master_ = MakeMyDevicesFolder(*manager_, TestIdentity(0));
    ASSERT_NE(master_, nullptr);
    ASSERT_TRUE(manager_->GetMasterFolderController().SetFoldersStoragePath(dir_.Path("storage")));
  }

  // A folder made at dir_/name and taken off this device again; its id.
  std::string AddElsewhere(const std::string& name) {
    const std::string id = Add(name);
    CoreLock lock;
    master_->RemoveFolderFromDevice(std::stoull(id), GetLocalPeerId());
    EXPECT_EQ(manager_->FindFolderById(std::stoull(id)), nullptr) << name;
    EXPECT_NE(std::as_const(*master_).FindFolderInfo(std::stoull(id)), nullptr) << name;
    return id;
  }

  // The entry of the folder list, whether removed or not; null when none.
  const VavoMasterFolder::FolderInfo* Entry(const std::string& id) {
    CoreLock lock;
    return std::as_const(*master_).FindFolderInfo(std::stoull(id));
  }
  bool IsHere(const std::string& id) {
    CoreLock lock;
    return manager_->FindFolderById(std::stoull(id)) != nullptr;
  }
  static V2Answer List() { return Call(&GetFolders, "GET", "/api/v2/folders"); }

  VavoMasterFolder* master_ = nullptr;
};

TEST_F(ApiV2ListedFolderRoutesTest, TheListsShowTheOwnersFoldersNotHereAndNoneRemovedFromAllDevices) {
  const std::string here = Add("here");
  const std::string away = AddElsewhere("away");
  const std::string gone = Add("gone");
  ASSERT_EQ(Delete(gone).status, 204);
  ASSERT_NE(Entry(gone), nullptr);
  EXPECT_TRUE(Entry(gone)->IsRemoved());

  const V2Answer one = Get(away);
  ASSERT_EQ(one.status, 200) << one.body;
  const BencodedDict& record = one.Data();
  EXPECT_EQ(record.GetString("id"), away);
  EXPECT_EQ(record.GetString("name"), "away");
  EXPECT_EQ(record.GetInt64("synclevel", -1), 0);
  EXPECT_EQ(record.GetString("synclevelname"), "disconnected");
  EXPECT_EQ(Activity(away).Data().ToJson(), record.ToJson());
  for (const V2Answer& missing : {Get(gone), Activity(gone)}) EXPECT_EQ(missing.status, 404) << missing.body;

  for (ApiRouteHandler list : {&GetFolders, &GetFoldersActivity}) {
    const V2Answer answer = Call(list, "GET", "/api/v2/folders");
    // The my-devices folder itself is no folder of the owner's.
    EXPECT_EQ(Listed(answer), std::vector<std::string>{here}) << answer.body;
    EXPECT_EQ(Listed(answer, "disconnectedfolders"), std::vector<std::string>{away}) << answer.body;
    const BencodedList* disconnected = answer.Data().GetListConst("disconnectedfolders");
    ASSERT_NE(disconnected, nullptr);
    ASSERT_EQ(disconnected->Size(), 1u);
    EXPECT_EQ(disconnected->At(0)->AsDict()->ToJson(), record.ToJson());
  }
}

TEST_F(ApiV2ListedFolderRoutesTest, ALevelMakesAListedFolderHereAndWithoutOneItIsAnsweredAsItIs) {
  const std::string here = Add("here");
  const std::string here_path = Get(here).Data().GetString("path");
  struct Refusal {
    const char* name;
    BencodedDict params;
    int32_t status;
    int64_t error;  // -1: none, the entry is answered
  };
  const std::string refused = AddElsewhere("refused");
  const Refusal refusals[] = {
      {"no level", Params({{"paused", JsonBool(true)}, {"path", JsonText(dir_.Path("x"))}}), 200, -1},
      {"level 0", Params({{"synclevel", JsonInt(0)}, {"stopped", JsonBool(true)}}), 200, -1},
      {"level 3", Params({{"synclevel", JsonInt(3)}}), 400, 8},
      // The path of a folder here already.
      {"a folder's path", Params({{"synclevel", JsonInt(2)}, {"path", JsonText(here_path)}}), 400, 200},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.name);
    const V2Answer answer = Patch(refused, c.params);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.Error(), c.error);
    if (c.error < 0) {
      EXPECT_EQ(answer.Data().GetString("id"), refused);
      EXPECT_EQ(answer.Data().GetInt64("synclevel", -1), 0);
    }
    EXPECT_FALSE(IsHere(refused));
  }
  EXPECT_FALSE(DirectoryExists(dir_.Path("x").c_str()));
  EXPECT_EQ(Listed(List(), "disconnectedfolders"), std::vector<std::string>{refused});

  struct Made {
    const char* name;
    int64_t level;
    std::string path;  // given; empty: none
    std::string made_at;
  };
  const Made made[] = {
      {"selective", 1, dir_.Path("chosen"), dir_.Path("chosen")},
      // Where the my-devices folder puts it: under the folders storage
      // path, by its name.
      {"full", 2, "", dir_.Path("storage/full")},
  };
  for (const Made& c : made) {
    SCOPED_TRACE(c.name);
    const std::string id = AddElsewhere(c.name);
    BencodedDict params = Params({{"synclevel", JsonInt(c.level)}, {"paused", JsonBool(true)}});
    if (!c.path.empty()) params.SetStringObj("path", c.path);
    const V2Answer answer = Patch(id, std::move(params));
    ASSERT_EQ(answer.status, 200) << answer.body;
    // The listed id and the other changes; selective sync is switched on
    // by a job of the new folder.
    EXPECT_EQ(answer.Data().GetString("id"), id);
    EXPECT_TRUE(answer.Data().GetBool("paused"));
    ASSERT_TRUE(IsHere(id));
    if (c.level == 1) {
      EXPECT_TRUE(WaitUnderLock([&] { return Folder(id).IsSelective(); }));
    }
    EXPECT_EQ(Get(id).Data().GetInt64("synclevel"), c.level);
    EXPECT_EQ(Folder(id).IsSelective(), c.level == 1);
    EXPECT_EQ(Folder(id).GetPath(), CanonicalizePath(c.made_at));
    EXPECT_EQ(answer.Data().GetString("path"), Folder(id).GetPath());
    EXPECT_TRUE(DirectoryExists(c.made_at.c_str()));
    EXPECT_EQ(Listed(List(), "disconnectedfolders"), std::vector<std::string>{refused});
  }
  {
    CoreLock lock;
    EXPECT_EQ(master_->GetFolderList().size(), 4u);
  }
}

TEST_F(ApiV2ListedFolderRoutesTest, LevelZeroOfAFolderHereAnswersItsEntryAndALevelBringsItBack) {
  const std::string id = Add("roaming");
  const std::string path = Get(id).Data().GetString("path");
  dir_.WriteFile("roaming/a.txt", "a");

  const V2Answer off = Patch(id, Params({{"synclevel", JsonInt(0)}}));
  ASSERT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.Data().GetString("id"), id);
  EXPECT_EQ(off.Data().GetString("name"), "roaming");
  EXPECT_EQ(off.Data().GetInt64("synclevel", -1), 0);
  EXPECT_FALSE(IsHere(id));
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path("roaming/a.txt")));
  EXPECT_EQ(Get(id).Data().ToJson(), off.Data().ToJson());
  EXPECT_EQ(Listed(List(), "disconnectedfolders"), std::vector<std::string>{id});

  // Its directory holds files: the folder is made there only with force.
  const V2Answer refused = Patch(id, Params({{"synclevel", JsonInt(2)}, {"path", JsonText(path)}}));
  EXPECT_EQ(refused.status, 400) << refused.body;
  EXPECT_EQ(refused.Error(), 105);
  EXPECT_FALSE(IsHere(id));
  const V2Answer back =
      Patch(id, Params({{"synclevel", JsonInt(2)}, {"path", JsonText(path)}, {"force", JsonBool(true)}}));
  ASSERT_EQ(back.status, 200) << back.body;
  EXPECT_EQ(back.Data().GetString("id"), id);
  EXPECT_EQ(back.Data().GetString("path"), path);
  EXPECT_EQ(back.Data().GetInt64("synclevel"), 2);
  EXPECT_TRUE(IsHere(id));
  EXPECT_EQ(Listed(List()), std::vector<std::string>{id});
  EXPECT_EQ(Listed(List(), "disconnectedfolders"), std::vector<std::string>{});
}

TEST_F(ApiV2ListedFolderRoutesTest, ARemovalTakesAListedFolderOffTheListOfEveryDeviceAndLeavesItsFiles) {
  const std::string away = AddElsewhere("away");
  dir_.WriteFile("away/a.txt", "a");
  const V2Answer removed = Delete(away, Params({{"deletedirectory", JsonBool(true)}}));
  EXPECT_EQ(removed.status, 204) << removed.body;
  EXPECT_TRUE(log_.Contains("Disconnected folder 'away' removed from folder list and all other devices."));
  ASSERT_NE(Entry(away), nullptr);
  EXPECT_TRUE(Entry(away)->IsRemoved());
  // Its files were never this device's folder's any more.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.Path("away/a.txt")));
  EXPECT_EQ(Listed(List(), "disconnectedfolders"), std::vector<std::string>{});
  EXPECT_EQ(Get(away).status, 404);
  EXPECT_EQ(Delete(away).status, 404);
  // Removed from all devices, it is never made here again.
  const V2Answer again = Patch(away, Params({{"synclevel", JsonInt(2)}}));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.Message(), "invalid value submitted for '#fid' parameter");
  EXPECT_FALSE(IsHere(away));

  // A folder here leaves the list with its removal.
  const std::string here = Add("here");
  EXPECT_EQ(Delete(here).status, 204);
  ASSERT_NE(Entry(here), nullptr);
  EXPECT_TRUE(Entry(here)->IsRemoved());
  EXPECT_FALSE(IsHere(here));
  EXPECT_EQ(Listed(List(), "disconnectedfolders"), std::vector<std::string>{});
}

}  // namespace
}  // namespace zuza
