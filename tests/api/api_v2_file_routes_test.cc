// The version 2 routes over a folder's file tree, called directly on a
// started manager whose folders are real directories of the test, indexed by
// their files controllers: the records of the root and its members, deep and
// shallow, the lookups by "path" and by file id (in the tree only), the
// refusals of folders that are missing, still starting or on the owner's
// other devices only, the choice of
// download that only a selective-sync folder takes, and the folder's errors
// in the folder's record and in the records of the files they are about.

#include "api/api_v2_file_routes.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "api/api_router.h"
#include "api/api_v2.h"
#include "api/api_v2_handler_fixture.h"
#include "api/error_about_entry.h"
#include "api/scanned_folder.h"
#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/acl_test_folder.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/my_devices_folder.h"
#include "manager/vavo_manager.h"
#include "mydevices/vavo_master_folder.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {
namespace api_v2_file_routes_test {
namespace {

using api_test::ApiV2HandlerTest;
using api_test::CallV2;
using api_test::JsonBool;
using api_test::JsonText;
using api_test::Params;
using api_test::V2Answer;
using api_test::V2Params;

// "a?>n~?" is the text whose Base64 holds both characters the alphabets
// differ in: "YT8+bn4/" in the standard one.
constexpr char kOddName[] = "a?>n~?";
constexpr char kOddId[] = "YT8-bn4_";

const BencodedDict* Member(const BencodedDict& record, const std::string& name) {
  const BencodedList* members = record.GetListConst("members");
  for (size_t i = 0; members && i < members->Size(); ++i) {
    const BencodedDict* member = members->At(i)->AsDict();
    if (member && member->GetString("name") == name) return member;
  }
  return nullptr;
}

std::vector<std::string> MemberNames(const BencodedDict& record) {
  std::vector<std::string> names;
  if (const BencodedList* members = record.GetListConst("members")) {
    for (size_t i = 0; i < members->Size(); ++i) names.push_back(members->At(i)->AsDict()->GetString("name"));
  }
  return names;
}

TEST(ApiV2FileRoutesLoadingTest, EveryRouteAnswersThatTheApplicationLoads) {
  for (ApiRouteHandler handler : {&getFolderFiles, &getFolderFile, &updateFolderFile}) {
    const V2Answer answer = CallV2(handler, V2Params("PUT", "/api/v2/folders/1/files", Params({})));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.Reply().GetInt64("status"), 1);
  }
}

class ApiV2FileRoutesTest : public ApiV2HandlerTest {
 protected:
  void TearDown() override {
    // The transfers the test registered go with the manager, before they do.
    if (GetVavoManager()) DestroyVavoManager();
    {
      // Core objects go under the core lock.
      CoreLock lock;
      transfers_.clear();
    }
    ApiV2HandlerTest::TearDown();
  }

  BaseTransfer& AddFolder(const std::string& name,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          bool selective = false) {
    BaseTransfer* folder = api_test::AddScannedFolder(*manager_, dir_, scans_, name, files, selective);
    EXPECT_NE(folder, nullptr);
    return *folder;
  }

  static std::string Base(const BaseTransfer& folder) {
    return "/api/v2/folders/" + std::to_string(folder.GetId()) + "/files";
  }
  static BencodedDict Folder(const BaseTransfer& folder, BencodedDict params = {}) {
    params.SetStringObj("#fid", std::to_string(folder.GetId()));
    return params;
  }
  static BencodedDict File(const BaseTransfer& folder, const std::string& file_id, BencodedDict params = {}) {
    params.SetStringObj("#fileid", file_id);
    return Folder(folder, std::move(params));
  }

  // GET .../files with the parameters.
  static V2Answer List(const BaseTransfer& folder, BencodedDict params = {}) {
    return Call(&getFolderFiles, "GET", Base(folder).c_str(), Folder(folder, std::move(params)));
  }
  static V2Answer Get(const BaseTransfer& folder, const std::string& file_id, BencodedDict params = {}) {
    return Call(&getFolderFile, "GET", (Base(folder) + "/" + file_id).c_str(),
                File(folder, file_id, std::move(params)));
  }
  static V2Answer Update(const BaseTransfer& folder, const char* method, const std::string& file_id,
                         BencodedDict params = {}) {
    return Call(&updateFolderFile, method, (Base(folder) + "/" + file_id).c_str(),
                File(folder, file_id, std::move(params)));
  }

  // The folder's entry at the path, under the core lock; null when none.
  static VavoFileEntry* Entry(BaseTransfer& folder, const std::string& path) {
    return folder.GetFilesController()->FindEntry(path);
  }

  api_test::ScanCounter scans_;
  std::vector<std::shared_ptr<TestTransfer>> transfers_;
};

TEST_F(ApiV2FileRoutesTest, TheRootListsEveryFileNestedAndSubfoldersFalseStopsAtItsChildren) {
  BaseTransfer& folder = AddFolder("content", {{"a.txt", "hello"},
                                               {"empty", ""},
                                               {"docs/", ""},
                                               {"docs/a.txt", "x"},
                                               {"docs/deep/", ""},
                                               {"docs/deep/b.txt", "bb"}});
  const V2Answer root = List(folder);
  ASSERT_EQ(root.status, 200) << root.body;
  EXPECT_EQ(root.Reply().GetInt64("status", -1), 0);
  const BencodedDict& data = root.Data();
  EXPECT_EQ(data.GetString("id"), "");
  EXPECT_EQ(data.GetString("name"), "content");
  EXPECT_EQ(data.GetString("type"), "folder");
  EXPECT_EQ(data.GetInt64("typeid", -1), 2);
  EXPECT_EQ(data.GetString("relpath"), "");
  EXPECT_EQ(data.GetString("path"), dir_.Path("content"));
  // Children in bytewise name order; the folders' own members nested.
  EXPECT_EQ(MemberNames(data), (std::vector<std::string>{"a.txt", "docs", "empty"}));
  const BencodedDict* docs = Member(data, "docs");
  ASSERT_NE(docs, nullptr) << root.body;
  EXPECT_EQ(MemberNames(*docs), (std::vector<std::string>{"a.txt", "deep"}));
  const BencodedDict* deep = Member(*docs, "deep");
  ASSERT_NE(deep, nullptr);
  const BencodedDict* b = Member(*deep, "b.txt");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->GetString("relpath"), "docs/deep/b.txt");
  EXPECT_EQ(b->GetString("path"), "docs/deep/b.txt");
  EXPECT_EQ(b->GetString("id"), MakeApiFileId("docs/deep/b.txt"));
  EXPECT_EQ(b->GetInt64("size"), 2);

  const BencodedDict* a = Member(data, "a.txt");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetString("type"), "file");
  EXPECT_EQ(a->GetInt64("typeid", -1), 1);
  EXPECT_EQ(a->GetString("state"), "created");
  EXPECT_EQ(a->GetInt64("stateid", -1), 1);
  EXPECT_EQ(a->GetInt64("size"), 5);
  EXPECT_EQ(a->GetInt64("have_pieces"), 1);
  EXPECT_EQ(a->GetInt64("total_pieces"), 1);
  EXPECT_TRUE(std::regex_match(a->GetString("hash"), std::regex("[0-9A-F]{40}|[0-9A-F]{64}")))
      << a->GetString("hash");
  struct stat info = {};
  ASSERT_EQ(stat(dir_.Path("content/a.txt").c_str(), &info), 0);
  EXPECT_EQ(a->GetInt64("modified"), info.st_mtime);
  // A file has no members; outside selective sync no "download".
  EXPECT_EQ(a->Find("members"), nullptr);
  EXPECT_EQ(a->Find("download"), nullptr);
  // An empty file is no file entry: it lists its (no) members.
  const BencodedDict* empty = Member(data, "empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->GetString("type"), "empty");
  EXPECT_EQ(empty->GetInt64("typeid", -1), 4);
  EXPECT_EQ(empty->Find("size"), nullptr);
  ASSERT_NE(empty->GetListConst("members"), nullptr);
  EXPECT_EQ(empty->GetListConst("members")->Size(), 0u);

  // The same root for "/", "" and no "path", as text or as a number.
  for (const char* path : {"/", ""}) {
    EXPECT_EQ(List(folder, Params({{"path", JsonText(path)}})).Data().ToJson(), data.ToJson()) << path;
  }
  const V2Answer shallow = List(folder, Params({{"subfolders", JsonBool(false)}}));
  ASSERT_EQ(shallow.status, 200);
  EXPECT_EQ(MemberNames(shallow.Data()), MemberNames(data));
  const BencodedDict* shallow_docs = Member(shallow.Data(), "docs");
  ASSERT_NE(shallow_docs, nullptr);
  EXPECT_EQ(shallow_docs->Find("members"), nullptr) << shallow.body;
  EXPECT_EQ(List(folder, Params({{"subfolders", JsonText("false")}})).body, shallow.body);

  const V2Answer sub = List(folder, Params({{"path", JsonText("docs/deep")}}));
  ASSERT_EQ(sub.status, 200);
  EXPECT_EQ(sub.Data().GetString("relpath"), "docs/deep");
  EXPECT_EQ(MemberNames(sub.Data()), (std::vector<std::string>{"b.txt"}));
  // A file's own record for its path.
  EXPECT_EQ(List(folder, Params({{"path", JsonText("a.txt")}})).Data().ToJson(), a->ToJson());
}

TEST_F(ApiV2FileRoutesTest, AFolderErrorAboutAFileShowsInTheFolderRecordAndInThatFilesRecordOnly) {
  BaseTransfer& folder = AddFolder("failing", {{"docs/", ""}, {"docs/a.txt", "a"}, {"b.txt", "b"}});
  FolderState& state = *folder.GetFolderState();
  {
    CoreLock lock;
    const VavoFileEntry* a = Entry(folder, "docs/a.txt");
    ASSERT_NE(a, nullptr);
    state.SetError(std::make_shared<api_test::ErrorAboutEntry>(*a, EACCES));
    state.SetError(
        std::make_shared<TransferError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, ""));
  }
  const auto folder_errors = [&] {
    BencodedDict record;
    CoreLock lock;
    VavoDevApiV2::FillFolder(folder, record);
    const BencodedList* errors = record.GetListConst("errors");
    return errors ? errors->ToJson() : "none";
  };
  const std::string message = R"j("message":"Can't download file (could not write docs/a.txt)")j";
  const std::string cause = R"("system_error":13,"system_error_str":"Permission denied")";
  EXPECT_EQ(folder_errors(), R"([{"error":32799,)" + message + R"(,"path":"docs/a.txt",)" + cause +
                                 R"(},{"error":33,"message":"Too many open files"}])");

  // Only the file's own record carries the error, with the file's own cause;
  // the folder that holds it and the other file carry none.
  const V2Answer root = List(folder);
  ASSERT_EQ(root.status, 200) << root.body;
  const BencodedDict* docs = Member(root.Data(), "docs");
  const BencodedDict* a = docs ? Member(*docs, "a.txt") : nullptr;
  const BencodedDict* b = Member(root.Data(), "b.txt");
  ASSERT_TRUE(a && b) << root.body;
  const BencodedList* errors = a->GetListConst("errors");
  ASSERT_NE(errors, nullptr) << root.body;
  EXPECT_EQ(errors->ToJson(), R"([{"error":32799,)" + message + "," + cause + "}]");
  EXPECT_EQ(b->Find("errors"), nullptr);
  EXPECT_EQ(docs->Find("errors"), nullptr);
  EXPECT_EQ(root.Data().Find("errors"), nullptr);
  EXPECT_EQ(Get(folder, MakeApiFileId("docs/a.txt")).Data().ToJson(), a->ToJson());

  {
    CoreLock lock;
    state.ClearErrors(ErrorScope::kFileDownload);
    state.ClearErrors(ErrorScope::kFolderPath);
  }
  EXPECT_EQ(folder_errors(), "[]");
  EXPECT_EQ(Get(folder, MakeApiFileId("docs/a.txt")).Data().Find("errors"), nullptr);
}

TEST_F(ApiV2FileRoutesTest, APathOrFileIdIsLookedUpInTheTreeOnly) {
  dir_.WriteFile("outside.txt", "not in the folder");
  BaseTransfer& folder = AddFolder("tree", {{"docs/", ""}, {"docs/a.txt", "a"}, {kOddName, "odd"}});
  // Names are matched exactly; nothing leaves the tree.
  for (const char* path : {"../outside.txt", "DOCS", "docs/a.txt/x", "missing", "docs/../docs"}) {
    const V2Answer refused = List(folder, Params({{"path", JsonText(path)}}));
    EXPECT_EQ(refused.status, 400) << path;
    EXPECT_EQ(refused.Error(), 8) << path;
    EXPECT_EQ(refused.Message(), "invalid value submitted for 'path' parameter");
  }
  EXPECT_EQ(MakeApiFileId("../outside.txt"), "Li4vb3V0c2lkZS50eHQ");
  const V2Answer outside = Get(folder, MakeApiFileId("../outside.txt"));
  EXPECT_EQ(outside.status, 404);
  EXPECT_EQ(outside.Error(), 9);
  EXPECT_EQ(outside.Message(), "Can't find file with id 'Li4vb3V0c2lkZS50eHQ'");

  // The id of docs/a.txt, with or without its padding.
  EXPECT_EQ(MakeApiFileId("docs/a.txt"), "ZG9jcy9hLnR4dA");
  const V2Answer by_id = Get(folder, "ZG9jcy9hLnR4dA");
  ASSERT_EQ(by_id.status, 200) << by_id.body;
  EXPECT_EQ(by_id.Data().GetString("relpath"), "docs/a.txt");
  EXPECT_EQ(Get(folder, "ZG9jcy9hLnR4dA==").Data().ToJson(), by_id.Data().ToJson());
  // Either alphabet names the same file.
  EXPECT_EQ(MakeApiFileId(kOddName), kOddId);
  const V2Answer odd = Get(folder, kOddId);
  ASSERT_EQ(odd.status, 200);
  EXPECT_EQ(odd.Data().GetString("name"), kOddName);
  EXPECT_EQ(Get(folder, "YT8+bn4/").Data().ToJson(), odd.Data().ToJson());
  // What is no Base64 names the root.
  const V2Answer garbage = Get(folder, "!!not*base64");
  ASSERT_EQ(garbage.status, 200);
  EXPECT_EQ(garbage.Data().GetString("id"), "");
  EXPECT_EQ(garbage.Data().GetString("type"), "folder");
  EXPECT_EQ(Get(folder, "").Data().ToJson(), garbage.Data().ToJson());
  // A shallow record of one node.
  const V2Answer docs = Get(folder, MakeApiFileId("docs"), Params({{"subfolders", JsonBool(false)}}));
  ASSERT_NE(docs.Data().GetListConst("members"), nullptr);
  EXPECT_EQ(MemberNames(docs.Data()), (std::vector<std::string>{"a.txt"}));

  // An id that would decode to 249,999 bytes is refused without decoding;
  // one byte less is decoded and looked up.
  const std::string longest(333331, 'A');
  const std::string too_long(333332, 'A');
  const V2Answer decoded = Get(folder, longest);
  EXPECT_EQ(decoded.status, 404);
  EXPECT_EQ(decoded.Error(), 9);
  for (const V2Answer& refused : {Get(folder, too_long), Update(folder, "PATCH", too_long)}) {
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.Error(), 8);
    EXPECT_EQ(refused.Message(), "invalid value submitted for '#fileid' parameter");
  }
}

TEST_F(ApiV2FileRoutesTest, AMissingOrStartingFolderIsRefused) {
  BaseTransfer& folder = AddFolder("present", {{"a.txt", "a"}});
  {
    CoreLock lock;
    auto starting = std::make_shared<TestTransfer>(
        *manager_->GetRunContext(), UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
    starting->SetId(50);
    starting->SetPath(dir_.Path("starting"));
    manager_->RegisterVavoFolder(starting);
    transfers_.push_back(starting);
  }
  // Each route with its own placeholders: the fileid where it has one.
  const std::pair<ApiRouteHandler, BencodedDict> routes[] = {
      {&getFolderFiles, {}},
      {&getFolderFile, Params({{"#fileid", JsonText("")}})},
      {&updateFolderFile, Params({{"#fileid", JsonText("")}})},
  };
  for (const auto& [handler, file] : routes) {
    BencodedDict params = file;
    params.SetStringObj("#fid", "50");
    const V2Answer not_ready =
        CallV2(handler, V2Params("PATCH", "/api/v2/folders/50/files", std::move(params)));
    EXPECT_EQ(not_ready.status, 400);
    EXPECT_EQ(not_ready.Error(), 2);
    EXPECT_EQ(not_ready.Message(), "Folder ID 50 is not ready..");

    params = file;
    params.SetStringObj("#fid", "999");
    const V2Answer missing =
        CallV2(handler, V2Params("PATCH", "/api/v2/folders/999/files", std::move(params)));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.Error(), 9);
    EXPECT_EQ(missing.Message(), "Can't find folder with id '999'");

    params = file;
    const V2Answer unnamed = CallV2(handler, V2Params("PATCH", "/api/v2/folders/files", std::move(params)));
    EXPECT_EQ(unnamed.status, 400);
    EXPECT_EQ(unnamed.Message(), "command requires 'folderid' parameter");
  }
  // A parameter of another route is refused.
  const V2Answer foreign = List(folder, Params({{"download", JsonBool(true)}}));
  EXPECT_EQ(foreign.Error(), 1);
  EXPECT_EQ(foreign.Message(), "invalid parameter 'download' submitted");
}

TEST_F(ApiV2FileRoutesTest, AFolderOfTheOwnersListThatIsNotHereIsDisconnected) {
  VavoMasterFolder* master = nullptr;
  {
    CoreLock lock;
    master = MakeMyDevicesFolder(*manager_, TestIdentity(0));
    ASSERT_NE(master, nullptr);
  }
  // Made here, it joins the owner's list; taken off, it stays listed.
  const uint64_t id = AddFolder("away", {{"a.txt", "a"}}).GetId();
  {
    CoreLock lock;
    master->RemoveFolderFromDevice(id, GetLocalPeerId());
    ASSERT_EQ(manager_->FindFolderById(id), nullptr);
  }
  const std::string fid = std::to_string(id);
  const std::pair<ApiRouteHandler, BencodedDict> routes[] = {
      {&getFolderFiles, {}},
      {&getFolderFile, Params({{"#fileid", JsonText("")}})},
      {&updateFolderFile, Params({{"#fileid", JsonText("")}, {"download", JsonBool(true)}})},
  };
  for (const auto& [handler, file] : routes) {
    BencodedDict params = file;
    params.SetStringObj("#fid", fid);
    const V2Answer answer = CallV2(handler, V2Params("PUT", "/api/v2/folders/x/files", std::move(params)));
    EXPECT_EQ(answer.status, 400) << answer.body;
    EXPECT_EQ(answer.Error(), 2);
    EXPECT_EQ(answer.Message(), "Folder ID " + fid + " is disconnected..");
  }
}

TEST_F(ApiV2FileRoutesTest, OnlyASelectiveFolderTakesADownloadChoice) {
  BaseTransfer& plain = AddFolder("plain", {{"a.txt", "hello"}});
  const std::string a = MakeApiFileId("a.txt");
  const V2Answer refused = Update(plain, "PATCH", a, Params({{"download", JsonBool(true)}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.Error(), 8);
  EXPECT_EQ(refused.Message(), "invalid value submitted for 'download' parameter");
  EXPECT_EQ(refused.Data().GetString("relpath"), "a.txt") << refused.body;
  EXPECT_EQ(refused.Data().Find("download"), nullptr);
  EXPECT_EQ(refused.Data().Find("members"), nullptr);
  const V2Answer cancelled = Update(plain, "PATCH", a, Params({{"download", JsonBool(false)}}));
  EXPECT_EQ(cancelled.status, 200);
  EXPECT_EQ(cancelled.Reply().GetInt64("status", -1), 0);
  EXPECT_EQ(cancelled.Data().ToJson(), refused.Data().ToJson());
  // Without "download" PATCH changes nothing, PUT is refused.
  EXPECT_EQ(Update(plain, "PATCH", a).Data().ToJson(), refused.Data().ToJson());
  const V2Answer put = Update(plain, "PUT", a);
  EXPECT_EQ(put.status, 400);
  EXPECT_EQ(put.Error(), 7);
  EXPECT_EQ(put.Message(), "command requires 'download' parameter");
  EXPECT_EQ(Update(plain, "PATCH", MakeApiFileId("missing"), Params({{"download", JsonBool(true)}})).status,
            404);

  // A selective folder takes the choice of a file not yet fetched; the
  // answer shows the entry before the queued choice runs. Giving a choice up
  // is the strategy's: this one leaves the entry as it is.
  BaseTransfer& selective = AddFolder("selective", {{"held.txt", "held"}}, /*selective=*/true);
  {
    CoreLock lock;
    VavoFilesController& files = *selective.GetFilesController();
    VavoFileEntry remote = VavoFileEntry::ConstructForPathWithContent(
        *files.GetFolderKey(), PathVector("remote.bin"), files.GetRootPath(), ByteVector(20, 0x5A), 1, 10,
        EntryType::kFile);
    remote.state = EntryState::kCreated;
    remote.SetFlag(VavoFileEntry::kSelectedForDl, false);
    ASSERT_NE(files.GetTree().AddEntry(remote), nullptr);
  }
  const V2Answer held = Get(selective, MakeApiFileId("held.txt"));
  EXPECT_TRUE(held.Data().GetBool("download", false)) << held.body;
  const std::string remote = MakeApiFileId("remote.bin");
  EXPECT_FALSE(Get(selective, remote).Data().GetBool("download", true));
  const V2Answer chosen = Update(selective, "PUT", remote, Params({{"download", JsonText("true")}}));
  EXPECT_EQ(chosen.status, 200) << chosen.body;
  EXPECT_EQ(chosen.Data().GetString("relpath"), "remote.bin");
  EXPECT_FALSE(chosen.Data().GetBool("download", true));
  EXPECT_TRUE(WaitUnderLock([&] { return Entry(selective, "remote.bin")->IsSelectedForDownload(); }));
  EXPECT_TRUE(Get(selective, remote).Data().GetBool("download", false));
  EXPECT_EQ(Update(selective, "PATCH", remote, Params({{"download", JsonBool(false)}})).status, 200);
  // The root has no entry to choose.
  EXPECT_EQ(Update(selective, "PATCH", "", Params({{"download", JsonBool(true)}})).Error(), 8);
}

}  // namespace
}  // namespace api_v2_file_routes_test
}  // namespace zuza
