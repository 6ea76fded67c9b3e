// API version 1's add_folder and the record of the folder it made, against
// a started manager in a network namespace of its own; the folders live in
// the test's temporary directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/json_reply.h"
#include "api/vavo_api.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "core/core_lock.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"

namespace zuza {
namespace {

using api_test::ParseJsonReply;

class ApiV1AddFolderTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
  }

  // The method's result code and its reply.
  std::pair<int32_t, BencEntity> Run(const std::string& method,
                                     const std::vector<std::pair<std::string, std::string>>& params) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    std::string reply;
    int32_t code = -1;
    {
      CoreLock lock;
      code = api_.Dispatch(method, dict, reply);
    }
    return {code, ParseJsonReply(reply)};
  }
  BencEntity Call(const std::string& method, const std::vector<std::pair<std::string, std::string>>& params) {
    auto [code, reply] = Run(method, params);
    EXPECT_EQ(code, 0) << method;
    return std::move(reply);
  }

  // The folder add_folder answered the id of, and its secret's text.
  std::string SecretOf(const BencEntity& answer) {
    const BencodedDict* dict = answer.AsDict();
    if (!dict || dict->GetInt64("error", -1) != 0 || !dict->Find("id")) return "(no folder)";
    CoreLock lock;
    const BaseTransfer* folder = manager_->FindFolderById(static_cast<uint64_t>(dict->GetInt64("id")));
    if (!folder || !folder->GetKey() || !folder->GetKey()->GetSecret()) return "(no secret)";
    return folder->GetKey()->GetSecret()->GetText();
  }

  size_t FolderCount() {
    CoreLock lock;
    return manager_->GetSyncFolders().size();
  }

  VavoManager* manager_ = nullptr;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1AddFolderTest, TheKeyComesFromTheLinkElseTheSecretElseANewOne) {
  const BencEntity made = Call("add_folder", {{"dir", dir_.Path("made")}});
  ASSERT_TRUE(made.IsDict());
  EXPECT_EQ(made.AsDict()->Size(), 2u) << made.ToJson();
  const std::string generated = SecretOf(made);
  EXPECT_EQ(generated.substr(0, 1), "A") << generated;

  const std::string given = *VavoSecret::GenerateReadWrite();
  EXPECT_EQ(SecretOf(Call("add_folder", {{"dir", dir_.Path("given")}, {"secret", given}})), given);

  // The link is taken even when a valid secret comes with it: a link that
  // does not parse refuses the folder.
  const size_t before = FolderCount();
  const BencEntity linked =
      Call("add_folder", {{"dir", dir_.Path("linked")}, {"secret", *VavoSecret::GenerateReadWrite()},
                          {"link", "https://example.invalid/nothing"}});
  ASSERT_TRUE(linked.IsDict());
  const int64_t code = linked.AsDict()->GetInt64("error");
  EXPECT_NE(code, 0) << linked.ToJson();
  EXPECT_EQ(linked.AsDict()->GetString("message"), GetVavoErrorText(static_cast<VAVO_ERROR>(code)));
  EXPECT_FALSE(linked.AsDict()->Find("id"));
  EXPECT_EQ(FolderCount(), before);

  // A secret that is given empty is refused, not generated.
  const BencEntity refused = Call("add_folder", {{"dir", dir_.Path("refused")}, {"secret", ""}});
  ASSERT_TRUE(refused.IsDict());
  EXPECT_EQ(refused.AsDict()->GetInt64("error"), static_cast<int64_t>(VAVO_ERROR::SE_SM_INVALID_SECRET));
  EXPECT_EQ(refused.AsDict()->GetString("message"), GetVavoErrorText(VAVO_ERROR::SE_SM_INVALID_SECRET));
  EXPECT_EQ(FolderCount(), before);
}

TEST_F(ApiV1AddFolderTest, AFolderInCloudStorageAddedWithoutForceSaysToAddItWithForce) {
  const size_t before = FolderCount();
  const BencEntity refused = Call("add_folder", {{"dir", "cloud://s3/owner/bkt/f"}});
  ASSERT_TRUE(refused.IsDict()) << refused.ToJson();
  EXPECT_EQ(refused.AsDict()->GetInt64("error"), static_cast<int64_t>(VAVO_ERROR::SE_FS_NO_PERMISSIONS));
  EXPECT_EQ(refused.AsDict()->GetString("message"),
            GetVavoErrorText(VAVO_ERROR::SE_FS_NO_PERMISSIONS) +
                " A folder in cloud storage cannot be looked into before it is added: add it with force "
                "(\"force\": true, or force=1 in version 1 of the API).");
  EXPECT_EQ(FolderCount(), before);
}

TEST_F(ApiV1AddFolderTest, TheRecordOfAnAddedFolderListsItsInvitesAndKey) {
  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(*VavoSecret::GenerateReadWrite());
  ASSERT_TRUE(secret);
  const std::string path = dir_.Path("read_only");
  const size_t before = FolderCount();
  const BencEntity added = Call("add_folder", {{"dir", path}, {"secret", secret->GetReadOnlyText()}});
  ASSERT_TRUE(added.IsDict()) << added.ToJson();
  const std::string id = std::to_string(static_cast<uint64_t>(added.AsDict()->GetInt64("id")));

  const BencEntity record = Call("get_folders", {{"id", id}});
  ASSERT_TRUE(record.IsDict()) << record.ToJson();
  const BencodedDict& dict = *record.AsDict();
  EXPECT_EQ(dict.GetString("type"), "read_only");
  EXPECT_EQ(dict.GetString("secret"), secret->GetReadOnlyText());
  EXPECT_EQ(dict.GetString("dir"), path);
  const BencodedList* invites = dict.GetListConst("invites");
  ASSERT_NE(invites, nullptr) << record.ToJson();
  EXPECT_EQ(invites->Size(), 0u);

  // Removing leaves the files.
  EXPECT_EQ(Call("remove_folder", {{"secret", secret->GetReadOnlyText()}}).ToJson(), R"({"error":0})");
  EXPECT_EQ(FolderCount(), before);
}

// The POSIX ACL mode reaches the folder's files controller, which publishes
// the root's access lists once it is on.
TEST_F(ApiV1AddFolderTest, ThePosixAclModePreferenceScansTheRootsLists) {
  const BencEntity added = Call("add_folder", {{"dir", dir_.Path("acl")}});
  ASSERT_TRUE(added.IsDict() && added.AsDict()->GetInt64("error", -1) == 0) << added.ToJson();
  const uint64_t folder_id = static_cast<uint64_t>(added.AsDict()->GetInt64("id"));
  const auto files = [&] {
    const BaseTransfer* folder = manager_->FindFolderById(folder_id);
    return folder ? folder->GetFilesController() : nullptr;
  };
  // Its first scan over (with ACLs off), nothing else looks at the root's
  // lists for a while.
  ASSERT_TRUE(log_.WaitFor("started periodic scan for \"" + dir_.Path("acl") + "\""));
  ASSERT_TRUE(WaitUnderLock([&] { return files() && files()->IsQueueIdle(); }));
  const BencEntity prefs =
      Call("set_folder_prefs", {{"id", std::to_string(folder_id)}, {"posix_fs_acl_mode", "1"}});
  ASSERT_TRUE(prefs.IsDict()) << prefs.ToJson();
  EXPECT_EQ(prefs.AsDict()->GetInt64("posix_fs_acl_mode", -1), 1) << prefs.ToJson();
  EXPECT_TRUE(WaitUnderLock([&] { return files()->FindEntry("root_acl_entry") != nullptr; }))
      << "the root's lists joined the folder's tree";
}

// A virtual folder takes a file by its location under a tree path, and says
// so; a path it does not take is an unusable parameter.
TEST_F(ApiV1AddFolderTest, AVirtualFolderAnswersWhetherItTookAPath) {
  const BencEntity added = Call("add_folder", {{"dir", dir_.Path("virtual")}, {"virtual", "1"}});
  ASSERT_TRUE(added.IsDict() && added.AsDict()->GetInt64("error", -1) == 0) << added.ToJson();
  const std::string id = std::to_string(static_cast<uint64_t>(added.AsDict()->GetInt64("id")));
  dir_.MakeDirs("outside");
  const std::string file = dir_.WriteFile("outside/report.txt", "report");

  const auto [taken, answer] =
      Run("add_folder_path", {{"id", id}, {"path", file}, {"tree_path", "report.txt"}});
  EXPECT_EQ(taken, 0);
  EXPECT_EQ(answer.ToJson(), R"({"error":0})");
  std::shared_ptr<VavoFilesController> files;
  {
    CoreLock lock;
    const BaseTransfer* folder =
        manager_->FindFolderById(static_cast<uint64_t>(added.AsDict()->GetInt64("id")));
    ASSERT_NE(folder, nullptr);
    files = folder->GetFilesController();
  }
  ASSERT_TRUE(files && files->IsVirtual());
  EXPECT_TRUE(WaitUnderLock([&] { return files->GetEntryByAbsolutePath(file) != nullptr; }))
      << "the file joined the folder's tree";

  // The default ignore list's name, and a path given empty.
  for (const auto& [path, tree_path] :
       std::vector<std::pair<std::string, std::string>>{{file, ".DS_Store"}, {"", "empty.txt"}}) {
    SCOPED_TRACE(tree_path);
    EXPECT_EQ(Run("add_folder_path", {{"id", id}, {"path", path}, {"tree_path", tree_path}}).first, 3);
  }
}

}  // namespace
}  // namespace zuza
