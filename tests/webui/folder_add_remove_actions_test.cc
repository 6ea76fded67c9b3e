// The daemon's actions that add, locate and remove folders, and make or
// describe folder secrets, against a started manager in a network namespace
// of its own; the folders live in the test's temporary directory. With the
// owner's my-devices folder, the actions on the folders of the owner's list
// that this device does not hold.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "files/path_lookup.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "statistics/recorded_usage_events.h"
#include "statistics/stat.h"
#include "transfer/base_transfer.h"
#include "transfer/test_transfer.h"
#include "transfer/vavo_folder.h"
#include "webui/js_api_test_util.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

constexpr char kPermissionsRefused[] =
    "'permissions' parameter is invalid (must be 2 for read only, 3 for read/write or 5 for encrypted)";

// TMPDIR pointed at a directory for one test, and put back.
class ScopedTmpDir {
 public:
  explicit ScopedTmpDir(const std::string& path) {
    if (const char* old = getenv("TMPDIR")) previous_ = old;
    setenv("TMPDIR", path.c_str(), 1);
  }
  ~ScopedTmpDir() {
    if (previous_) {
      setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }
  ScopedTmpDir(const ScopedTmpDir&) = delete;
  ScopedTmpDir& operator=(const ScopedTmpDir&) = delete;

 private:
  std::optional<std::string> previous_;
};

class FolderAddRemoveActionsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    g_main_settings.is_firstrun_window_shown = 1;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
  }

  ActionReply Run(std::string_view action, ActionParams params = {}) { return RunAction(*api_, action, params); }

  // "addsyncfolder" that must succeed.
  ActionReply Add(ActionParams params) {
    ActionReply reply = Run("addsyncfolder", params);
    EXPECT_EQ(reply.code, 200u) << reply.result.ToJson();
    EXPECT_TRUE(reply.Value() && reply.Value()->Find("folderid") && !reply.Value()->Find("error"))
        << reply.result.ToJson();
    return reply;
  }

  // The reply's "value", empty when there is none.
  static const BencodedDict& ValueOf(const ActionReply& reply) {
    static const BencodedDict kEmpty;
    return reply.Value() ? *reply.Value() : kEmpty;
  }

  BaseTransfer* Folder(const std::string& id) {
    CoreLock lock;
    return manager_->FindFolderById(std::stoull(id));
  }

  size_t FolderCount() {
    CoreLock lock;
    return manager_->GetSyncFolders().size();
  }

  VavoManager* manager_ = nullptr;
  std::shared_ptr<VavoJSApi> api_ = MakeVavoJSApi();
};

TEST_F(FolderAddRemoveActionsTest, AddingAFolderGeneratesASecretAndDescribesIt) {
  const std::string plain_path = dir_.Path("plain");
  const ActionReply plain_reply = Add({{"path", plain_path.c_str()}});
  const BencodedDict& plain = ValueOf(plain_reply);
  EXPECT_EQ(plain.GetString("path"), plain_path);
  const std::string secret = plain.GetString("secret");
  ASSERT_FALSE(secret.empty());
  EXPECT_EQ(secret[0], 'A');
  EXPECT_EQ(plain.GetInt64("secrettype"), 1);
  EXPECT_FALSE(plain.GetString("readonlysecret").empty());
  EXPECT_FALSE(plain.GetBool("canencrypt", true));
  BaseTransfer* folder = Folder(plain.GetString("folderid"));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->GetPath(), plain_path);
  EXPECT_TRUE(std::filesystem::is_directory(plain_path));

  const std::string encrypted_path = dir_.Path("encrypted");
  const ActionReply encrypted_reply = Add({{"path", encrypted_path.c_str()}, {"encrypted", "true"}});
  const BencodedDict& encrypted = ValueOf(encrypted_reply);
  ASSERT_FALSE(encrypted.GetString("secret").empty());
  EXPECT_EQ(encrypted.GetString("secret")[0], 'D');
  EXPECT_TRUE(encrypted.GetBool("canencrypt"));
  EXPECT_FALSE(encrypted.GetString("encryptedsecret").empty());

  // A secret given is the folder's and is what the reply shows.
  const std::string given = *VavoSecret::GenerateReadWrite();
  const ActionReply with_secret_reply = Add({{"path", dir_.Path("given").c_str()}, {"secret", given.c_str()}});
  const BencodedDict& with_secret = ValueOf(with_secret_reply);
  EXPECT_EQ(with_secret.GetString("secret"), given);
}

TEST_F(FolderAddRemoveActionsTest, AFailedAddAnswers200WithTheErrorInsideValue) {
  const ActionReply missing = Run("addsyncfolder", {{"secret", "x"}});
  EXPECT_EQ(missing.code, 500u);
  EXPECT_EQ(missing.Error(), "'path' parameter is required");

  struct Case {
    const char* name;
    const char* secret;
    const char* encrypted;  // null: not given
  };
  // An empty secret generates nothing; a web address is a link, echoed.
  const Case cases[] = {
      {"empty", "", nullptr},
      {"link", "https://x", nullptr},
      {"bogus", "not a secret", "false"},
  };
  for (const Case& c : cases) {
    const std::string path = dir_.Path(c.name);
    const ActionReply reply =
        c.encrypted ? Run("addsyncfolder", {{"path", path.c_str()}, {"secret", c.secret}, {"encrypted", c.encrypted}})
                    : Run("addsyncfolder", {{"path", path.c_str()}, {"secret", c.secret}});
    ASSERT_EQ(reply.code, 200u) << c.name << reply.result.ToJson();
    EXPECT_EQ(reply.result.Find("error"), nullptr) << c.name;
    const BencodedDict* value = reply.Value();
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_EQ(value->GetString("path"), path);
    EXPECT_EQ(value->GetString("secret"), c.secret) << c.name;
    const VAVO_ERROR code = static_cast<VAVO_ERROR>(value->GetInt64("error"));
    EXPECT_NE(code, VAVO_ERROR::SE_NO_ERROR) << c.name;
    ASSERT_NE(value->Find("message"), nullptr) << c.name;
    EXPECT_EQ(value->GetString("message"), GetVavoErrorText(code)) << c.name;
    // A link fails as a link, not as a secret that does not parse.
    EXPECT_EQ(code == VAVO_ERROR::SE_SM_INVALID_SECRET, std::string(c.name) != "link") << c.name << " " << int(code);
    EXPECT_EQ(value->Find("folderid"), nullptr) << c.name;
    EXPECT_EQ(value->Find("canencrypt") != nullptr, c.encrypted != nullptr) << c.name;
  }
  EXPECT_EQ(Run("addsyncfolder", {{"path", dir_.Path("empty2").c_str()}, {"secret", ""}}).Value()->GetInt64("error"),
            static_cast<int64_t>(VAVO_ERROR::SE_SM_INVALID_SECRET));
  EXPECT_EQ(FolderCount(), 0u) << "a failed add leaves no folder";
}

TEST_F(FolderAddRemoveActionsTest, AFolderFromAnOriginIsReadOnlyUnlessAskedOtherwise) {
  const ActionReply origin_reply = Add({{"path", dir_.Path("origin").c_str()}});
  const BencodedDict& origin = ValueOf(origin_reply);
  const std::string origin_id = origin.GetString("folderid");

  const ActionReply unknown =
      Run("addsyncfolder", {{"path", dir_.Path("copy0").c_str()}, {"origin_id", "12345"}});
  EXPECT_EQ(unknown.code, 500u);
  EXPECT_EQ(unknown.Error(), "Can't find folder by origin_id");

  for (const char* permissions : {"4", "x", "3a", ""}) {
    const ActionReply refused = Run(
        "addsyncfolder",
        {{"path", dir_.Path("copy1").c_str()}, {"origin_id", origin_id.c_str()}, {"permissions", permissions}});
    EXPECT_EQ(refused.code, 500u) << permissions;
    EXPECT_EQ(refused.Error(), kPermissionsRefused) << permissions;
  }

  const ActionReply read_only_reply = Add({{"path", dir_.Path("copy2").c_str()}, {"origin_id", origin_id.c_str()}});
  const BencodedDict& read_only = ValueOf(read_only_reply);
  EXPECT_EQ(read_only.GetInt64("secrettype"), 2);
  EXPECT_EQ(read_only.GetString("secret"), origin.GetString("readonlysecret"));
  BaseTransfer* copy = Folder(read_only.GetString("folderid"));
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(copy->GetKey()->CanWrite());

  const ActionReply read_write_reply = Add(
      {{"path", dir_.Path("copy3").c_str()}, {"origin_id", origin_id.c_str()}, {"permissions", "0x3"}});
  const BencodedDict& read_write = ValueOf(read_write_reply);
  EXPECT_EQ(read_write.GetInt64("secrettype"), 1);
  EXPECT_EQ(read_write.GetString("secret"), origin.GetString("secret"));

  // A read-only origin gives no read/write key, and a plain secret no
  // encrypted one.
  const std::string read_only_id = read_only.GetString("folderid");
  const ActionReply no_rw = Run("addsyncfolder", {{"path", dir_.Path("copy4").c_str()},
                                                  {"origin_id", read_only_id.c_str()},
                                                  {"permissions", "3"}});
  EXPECT_EQ(no_rw.Error(), "Can't get RW key from RO folder");
  const ActionReply no_encryption = Run(
      "addsyncfolder", {{"path", dir_.Path("copy5").c_str()}, {"origin_id", origin_id.c_str()}, {"permissions", "5"}});
  EXPECT_EQ(no_encryption.Error(), "Folder doesn't support encrypted peers");
}

// A link given as the secret makes the folder from the link, with the link
// option that "archive" asks for.
TEST_F(FolderAddRemoveActionsTest, ALinkFolderTakesTheArchiveParameter) {
  std::vector<std::shared_ptr<TestTransfer>> made;
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(UserIdentity::Generate("me")), VAVO_ERROR::SE_NO_ERROR);
    manager_->SetFolderObjectMaker([&made](int32_t /*kind*/, const RunContext& context) {
      made.push_back(std::make_shared<TestTransfer>(context));
      return made.back();
    });
  }
  const struct {
    const char* archive;  // null: not given
    const char* how;
  } cases[] = {{nullptr, "link"}, {"false", "link"}, {"true", "link+option"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive ? c.archive : "absent");
    const std::string path = dir_.Path(std::string("linked_") + (c.archive ? c.archive : "absent"));
    const std::string link =
        "https://link.example/#f=shared&t=1&s=AEBAGBAF&i=" + *VavoSecret::GenerateReadWrite();
    const ActionReply reply =
        c.archive ? Add({{"path", path.c_str()}, {"secret", link.c_str()}, {"archive", c.archive}})
                  : Add({{"path", path.c_str()}, {"secret", link.c_str()}});
    EXPECT_EQ(ValueOf(reply).GetString("secret"), link);
    ASSERT_FALSE(made.empty());
    ASSERT_EQ(made.back()->init_calls.size(), 1u);
    EXPECT_EQ(made.back()->init_calls[0].how, c.how);
    EXPECT_EQ(made.back()->init_calls[0].path, path);
  }
  CoreLock lock;
  manager_->SetFolderObjectMaker(nullptr);
}

TEST_F(FolderAddRemoveActionsTest, SuggestedPathsSkipExistingDirectoriesOnly) {
  const std::string storage = dir_.Path("storage");
  ASSERT_EQ(Run("setfoldersstoragepath", {{"path", storage.c_str()}}).code, 200u);
  std::filesystem::create_directories(storage + "/photos");
  std::filesystem::create_directories(storage + "/photos (1)");
  std::ofstream(storage + "/notes") << "a file";

  const ActionReply missing = Run("getsuggestedpath");
  EXPECT_EQ(missing.code, 500u);
  EXPECT_EQ(missing.Error(), "'foldername' parameter is required");

  const ActionReply numbered = Run("getsuggestedpath", {{"foldername", "photos"}});
  ASSERT_EQ(numbered.code, 200u) << numbered.result.ToJson();
  EXPECT_EQ(numbered.result.GetString("path"), storage + "/photos (2)");
  EXPECT_GT(numbered.result.GetInt64("available_space"), 0);

  const ActionReply fresh = Run("getsuggestedpath", {{"foldername", "music"}});
  EXPECT_EQ(fresh.result.GetString("path"), storage + "/music");

  // A file of the name is not skipped: the path check judges it.
  const ActionReply file = Run("getsuggestedpath", {{"foldername", "notes"}});
  EXPECT_EQ(file.code, 200u);
  EXPECT_EQ(file.result.GetString("path"), storage + "/notes");
}

TEST_F(FolderAddRemoveActionsTest, TheStoragePathIsCheckedNormalisedAndKept) {
  const ActionReply missing = Run("setfoldersstoragepath");
  EXPECT_EQ(missing.code, 500u);
  EXPECT_EQ(missing.Error(), "path is needed");

  const std::string storage = dir_.Path("new/storage");
  const ActionReply set = Run("setfoldersstoragepath", {{"path", (storage + "/").c_str()}});
  ASSERT_EQ(set.code, 200u) << set.result.ToJson();
  EXPECT_EQ(set.result.GetString("path"), storage);
  EXPECT_TRUE(std::filesystem::is_directory(storage));

  const ActionReply get = Run("getfoldersstoragepath");
  ASSERT_EQ(get.code, 200u);
  EXPECT_EQ(get.result.GetString("value"), storage);
  EXPECT_GT(get.result.GetInt64("available_space"), 0);

  // Below a regular file no directory can be made.
  std::ofstream(dir_.Path("file")) << "x";
  const ActionReply bad = Run("setfoldersstoragepath", {{"path", dir_.Path("file/sub").c_str()}});
  EXPECT_EQ(bad.code, 200u);
  EXPECT_NE(bad.result.GetInt64("error"), 0);
  EXPECT_NE(bad.result.Find("message"), nullptr);
  EXPECT_EQ(Run("getfoldersstoragepath").result.GetString("value"), storage) << "a refused path is not kept";
}

TEST_F(FolderAddRemoveActionsTest, SecretsAreMadeOrDescribed) {
  const ActionReply made = Run("secret");
  ASSERT_EQ(made.code, 200u);
  EXPECT_EQ(made.Value()->GetInt64("secrettype"), 1);
  EXPECT_EQ(made.Value()->GetString("secret")[0], 'A');
  EXPECT_FALSE(made.Value()->GetString("readonlysecret").empty());

  const ActionReply encrypted = Run("secret", {{"type", "1"}});
  ASSERT_EQ(encrypted.code, 200u);
  EXPECT_EQ(encrypted.Value()->GetString("secret")[0], 'D');
  EXPECT_TRUE(encrypted.Value()->GetBool("canencrypt"));

  const std::string read_only = made.Value()->GetString("readonlysecret");
  const ActionReply described = Run("secret", {{"secret", read_only.c_str()}});
  ASSERT_EQ(described.code, 200u);
  EXPECT_EQ(described.Value()->GetInt64("secrettype"), 2);
  EXPECT_EQ(described.Value()->Find("readonlysecret"), nullptr);

  struct Refusal {
    ActionParams params;
    const char* error;
  };
  const Refusal refusals[] = {
      {{{"type", "2"}}, "'type' parameter must be 0 or 1"},
      {{{"type", "x"}}, "'type' parameter must be 0 or 1"},
      {{{"secret", ""}}, "Invalid 'secret' parameter"},
      {{{"secret", "not a secret"}}, "'Invalid secret key"},
  };
  for (const Refusal& refusal : refusals) {
    const ActionReply reply = Run("secret", refusal.params);
    EXPECT_EQ(reply.code, 500u) << refusal.error;
    EXPECT_EQ(reply.Error(), refusal.error);
  }
}

TEST_F(FolderAddRemoveActionsTest, OnlyTheFilesOfAFolderRemovedHereAreDeleted) {
  const std::string kept_path = dir_.Path("kept");
  const ActionReply kept_reply = Add({{"path", kept_path.c_str()}});
  const BencodedDict& kept = ValueOf(kept_reply);
  std::ofstream(kept_path + "/file.txt") << "content";
  const std::string other = dir_.MakeDirs("other");

  const ActionReply unknown = Run("removefolder", {{"folderid", "12345"}});
  EXPECT_EQ(unknown.code, 500u);
  EXPECT_EQ(unknown.Error(), "'folder' parameter is required and must be valid");

  const std::string id = kept.GetString("folderid");
  const ActionReply removed = Run("removefolder", {{"folderid", id.c_str()}});
  ASSERT_EQ(removed.code, 200u) << removed.result.ToJson();
  EXPECT_EQ(Folder(id), nullptr);
  EXPECT_TRUE(log_.Contains("Folder being removed from this device and the files at '" + kept_path +
                            "' are being preserved."));
  EXPECT_TRUE(std::filesystem::exists(kept_path + "/file.txt"));

  const ActionReply no_path = Run("deletepath");
  EXPECT_EQ(no_path.code, 500u);
  EXPECT_EQ(no_path.Error(), "'path' parameter is required");

  const ActionReply never_removed = Run("deletepath", {{"path", other.c_str()}});
  EXPECT_EQ(never_removed.code, 200u);
  EXPECT_FALSE(never_removed.result.GetBool("value", true));
  EXPECT_TRUE(std::filesystem::is_directory(other));

  const ActionReply deleted = Run("deletepath", {{"path", kept_path.c_str()}});
  EXPECT_EQ(deleted.code, 200u);
  EXPECT_TRUE(deleted.result.GetBool("value"));
  EXPECT_FALSE(std::filesystem::exists(kept_path));

  // A folder added again at a removed folder's path keeps its files.
  const std::string again_path = dir_.Path("again");
  const ActionReply first_reply = Add({{"path", again_path.c_str()}});
  const BencodedDict& first = ValueOf(first_reply);
  ASSERT_EQ(Run("removefolder", {{"folderid", first.GetString("folderid").c_str()}}).code, 200u);
  Add({{"path", again_path.c_str()}, {"force", "true"}});
  const ActionReply in_use = Run("deletepath", {{"path", again_path.c_str()}});
  EXPECT_FALSE(in_use.result.GetBool("value", true));
  EXPECT_TRUE(std::filesystem::is_directory(again_path));
}

TEST_F(FolderAddRemoveActionsTest, ATemporaryFolderIsOneOwnPrivateDirectory) {
  const std::string tmp = dir_.MakeDirs("tmp");
  ScopedTmpDir tmpdir(tmp);

  const ActionReply missing = Run("createtempfolder");
  EXPECT_EQ(missing.code, 500u);
  EXPECT_EQ(missing.Error(), "'name' parameter is required");

  const ActionReply made = Run("createtempfolder", {{"name", "job"}});
  ASSERT_EQ(made.code, 200u) << made.result.ToJson();
  EXPECT_EQ(made.result.GetString("value"), tmp + "/job");
  struct stat st;
  ASSERT_EQ(stat((tmp + "/job").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(Run("createtempfolder", {{"name", "job"}}).code, 200u) << "the user's own directory is handed out again";

  std::ofstream(tmp + "/file") << "x";
  std::filesystem::create_directory_symlink(tmp + "/job", tmp + "/link");
  std::filesystem::create_directory(tmp + "/foreign");
  const bool foreign = chown((tmp + "/foreign").c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0;
  std::vector<const char*> refused = {"", ".", "..", "a/b", "../escape", "file", "link"};
  if (foreign) refused.push_back("foreign");
  for (const char* name : refused) {
    const ActionReply reply = Run("createtempfolder", {{"name", name}});
    EXPECT_EQ(reply.code, 500u) << name;
    EXPECT_EQ(reply.Error(), "Unable to create a temporary folder") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("escape")));
}

TEST_F(FolderAddRemoveActionsTest, MyDevicesFoldersAreAbsentAndShutdownRefusesCoreActions) {
  for (const char* action : {"getdisconnectedfolders", "adddisconnectedfolder"}) {
    const ActionReply reply = Run(action, {{"folderid", "1"}});
    EXPECT_EQ(reply.code, 500u) << action;
    EXPECT_EQ(reply.Error(), "Master folder not present") << action;
  }

  api_->Shutdown();
  for (const char* action : {"getsuggestedpath", "getfoldersstoragepath", "removefolder", "getdisconnectedfolders"}) {
    const ActionReply reply = Run(action, {{"foldername", "x"}, {"folderid", "1"}});
    EXPECT_EQ(reply.Error(), "Zuza is shutting down") << action;
  }
  const ActionReply add = Run("addsyncfolder", {{"path", dir_.Path("late").c_str()}});
  EXPECT_EQ(add.Error(), "Zuza is shutting down");
  EXPECT_EQ(FolderCount(), 0u);
  EXPECT_EQ(Run("secret").code, 200u) << "a secret needs no core state";
}

TEST_F(FolderAddRemoveActionsTest, AFolderMovesToAFreshDirectoryOnlyWhenForced) {
  const std::string id = ValueOf(Add({{"path", dir_.MakeDirs("before").c_str()}})).GetString("folderid");
  const std::string target = dir_.MakeDirs("after");
  EXPECT_EQ(Run("updatepath", {{"folderid", "424242"}, {"newpath", target.c_str()}}).Error(),
            "can't find folder by folderid");
  EXPECT_EQ(Run("updatepath", {{"folderid", id.c_str()}}).Error(), "'newpath' parameter is required");

  // The directory holds no folder data: it cannot be relocated to.
  const ActionReply refused = Run("updatepath", {{"folderid", id.c_str()}, {"newpath", target.c_str()}});
  ASSERT_EQ(refused.code, 200u);
  EXPECT_EQ(refused.result.GetInt("value", -1), static_cast<int>(VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER));
  {
    CoreLock lock;
    EXPECT_EQ(Folder(id)->GetPath(), CanonicalizePath(dir_.Path("before")));
  }

  const std::string padded = " \t" + target + "\n";
  const ActionReply moved = Run("updatepath", {{"folderid", id.c_str()}, {"newpath", padded.c_str()}, {"force", "1"}});
  ASSERT_EQ(moved.code, 200u);
  EXPECT_EQ(moved.result.GetInt("value", -1), 0);
  CoreLock lock;
  EXPECT_EQ(Folder(id)->GetPath(), CanonicalizePath(target));
}

// Generating RSA keys is slow: one owner serves every test of the list.
const std::shared_ptr<UserIdentity>& ListOwner() {
  static const std::shared_ptr<UserIdentity> identity = UserIdentity::Generate("owner");
  return identity;
}

// The owner's my-devices folder on the running manager; folders made
// through "addsyncfolder" join its list, and Away takes one off this
// device the way the owner's other devices see it: listed, not here, its
// files kept.
class OwnersFolderListActionsTest : public FolderAddRemoveActionsTest {
 protected:
  void SetUp() override {
    FolderAddRemoveActionsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    OnCore([&] { master_ = MakeMyDevicesFolder(*manager_, ListOwner()); });
    ASSERT_NE(master_, nullptr);
    // From here on: the started manager's own reports are behind.
    usage_events_.emplace();
  }

  // A new folder of this device at dir_/name; its "addsyncfolder" value.
  BencodedDict Made(const std::string& name, const char* secret = nullptr) {
    const std::string path = dir_.Path(name);
    const ActionReply reply =
        secret ? Add({{"path", path.c_str()}, {"secret", secret}}) : Add({{"path", path.c_str()}});
    return ValueOf(reply);
  }

  // An action with parameters a case table puts together.
  using Params = std::vector<std::pair<std::string, std::string>>;
  ActionReply RunWith(std::string_view action, const Params& params) {
    BencodedDict dict;
    for (const auto& [key, text] : params) dict.SetText(key.c_str(), text);
    ActionReply reply;
    reply.code = api_->ProcessAction(action, dict, reply.result, VavoApiActionSource::kWebuiMessage);
    return reply;
  }

  void Away(uint64_t id) {
    OnCore([&] { master_->RemoveFolderFromDevice(id, GetLocalPeerId()); });
    ASSERT_EQ(Folder(std::to_string(id)), nullptr);
  }

  // A folder of the list that is not on this device, made at dir_/name.
  uint64_t AwayFolder(const std::string& name) {
    const uint64_t id = std::stoull(Made(name).GetString("folderid"));
    Away(id);
    return id;
  }

  // The list's entries by name, with the reply's status checked.
  std::vector<std::string> OfferedNames() {
    const ActionReply reply = Run("getdisconnectedfolders");
    EXPECT_EQ(reply.code, 200u) << reply.result.ToJson();
    std::vector<std::string> names;
    if (const BencodedList* list = reply.result.GetListConst("value")) {
      for (size_t i = 0; i < list->Size(); ++i) names.push_back(list->GetDictConst(i)->GetString("name"));
    }
    return names;
  }

  // Whether the list's record of the id is marked removed from all
  // devices; none when the id is not listed. Read under the core lock: the
  // core message thread saves and reloads the records.
  std::optional<bool> ListedAsRemoved(uint64_t id) {
    CoreLock lock;
    const VavoMasterFolder::FolderInfo* info = std::as_const(*master_).FindFolderInfo(id);
    return info ? std::optional<bool>(info->IsRemoved()) : std::nullopt;
  }

  size_t ListSize() {
    CoreLock lock;
    return master_->GetFolderList().size();
  }

  std::vector<std::string> UsageEvents() {
    CoreLock lock;
    std::vector<std::string> events;
    for (const Stat::StatEvent& event : usage_events_->Events())
      events.push_back(event.name + "/" + event.action + (event.fields.Size() == 0 ? "" : " with fields"));
    return events;
  }

  VavoMasterFolder* master_ = nullptr;
  std::optional<RecordedUsageEvents> usage_events_;
};

TEST_F(OwnersFolderListActionsTest, TheListOffersTheListedFoldersThisDeviceDoesNotHold) {
  EXPECT_TRUE(OfferedNames().empty()) << "a new list holds nothing";

  const BencodedDict writable = Made("writable");
  const std::string read_only_secret =
      VavoSecret::Create(*VavoSecret::GenerateReadWrite())->GetReadOnlyText();
  const BencodedDict read_only = Made("readonly", read_only_secret.c_str());
  Made("present");
  const uint64_t removed = std::stoull(Made("removed").GetString("folderid"));
  OnCore([&] { master_->RemoveFolderFromAllDevices(removed, false); });
  ASSERT_EQ(ListedAsRemoved(removed), true);
  const uint64_t writable_id = std::stoull(writable.GetString("folderid"));
  const uint64_t read_only_id = std::stoull(read_only.GetString("folderid"));
  Away(writable_id);
  Away(read_only_id);

  const ActionReply reply = Run("getdisconnectedfolders");
  ASSERT_EQ(reply.code, 200u) << reply.result.ToJson();
  const BencodedList* list = reply.result.GetListConst("value");
  ASSERT_NE(list, nullptr) << reply.result.ToJson();
  ASSERT_EQ(list->Size(), 2u) << "neither the folder here nor the removed one: " << reply.result.ToJson();
  struct Expected {
    uint64_t id;
    const char* name;
    std::string secret;
    int64_t type;
    bool has_read_only;
  };
  const Expected expected[] = {
      {writable_id, "writable", writable.GetString("secret"), 1, true},
      {read_only_id, "readonly", read_only_secret, 2, false},
  };
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.name);
    const BencodedDict* entry = nullptr;
    for (size_t i = 0; i < list->Size(); ++i) {
      if (list->GetDictConst(i)->GetString("name") == want.name) entry = list->GetDictConst(i);
    }
    ASSERT_NE(entry, nullptr) << reply.result.ToJson();
    // The id as decimal text: a JavaScript number would round ids of 2^53
    // and beyond.
    EXPECT_EQ(entry->GetString("folderid"), std::to_string(want.id));
    EXPECT_EQ(entry->GetString("secret"), want.secret);
    EXPECT_EQ(entry->GetInt64("secrettype"), want.type);
    EXPECT_EQ(entry->Find("readonlysecret") != nullptr, want.has_read_only);
    if (want.has_read_only) {
      EXPECT_EQ(entry->GetString("readonlysecret"), writable.GetString("readonlysecret"));
    }
    EXPECT_FALSE(entry->GetBool("canencrypt", true));
  }
}

// The folder list shows this device's folders and, after them, the listed
// folders that are not here: by id, name and date added, at sync level 0,
// with the kind of their key and the secret block a secret-based key has.
TEST_F(OwnersFolderListActionsTest, TheFolderListAddsTheListedFoldersThisDeviceDoesNotHold) {
  const BencodedDict here = Made("here");
  const BencodedDict writable = Made("writable");
  const std::string read_only_secret =
      VavoSecret::Create(*VavoSecret::GenerateReadWrite())->GetReadOnlyText();
  const BencodedDict read_only = Made("readonly", read_only_secret.c_str());
  const uint64_t removed = std::stoull(Made("removed").GetString("folderid"));
  OnCore([&] { master_->RemoveFolderFromAllDevices(removed, false); });
  ASSERT_EQ(ListedAsRemoved(removed), true);
  const uint64_t writable_id = std::stoull(writable.GetString("folderid"));
  const uint64_t read_only_id = std::stoull(read_only.GetString("folderid"));
  Away(writable_id);
  Away(read_only_id);
  const auto date_added = [&](uint64_t id) {
    CoreLock lock;
    const VavoMasterFolder::FolderInfo* info = std::as_const(*master_).FindFolderInfo(id);
    return info ? info->GetCreateTime() : -1;
  };

  const ActionReply reply = Run("getsyncfolders");
  ASSERT_EQ(reply.code, 200u) << reply.result.ToJson();
  const BencodedList* list = reply.result.GetListConst("folders");
  ASSERT_NE(list, nullptr) << reply.result.ToJson();
  std::vector<std::string> names;
  for (size_t i = 0; i < list->Size(); ++i) names.push_back(list->GetDictConst(i)->GetString("name"));
  ASSERT_EQ(names, (std::vector<std::string>{"here", "writable", "readonly"})) << reply.result.ToJson();
  EXPECT_EQ(list->GetDictConst(0)->GetString("folderid"), here.GetString("folderid"));
  EXPECT_EQ(list->GetDictConst(0)->GetInt64("synclevel"), 2);
  EXPECT_NE(list->GetDictConst(0)->Find("path"), nullptr);

  struct Expected {
    uint64_t id;
    std::string secret;
    int64_t type;
    std::string read_only;  // empty: no "readonlysecret"
  };
  const Expected expected[] = {
      {writable_id, writable.GetString("secret"), 1, writable.GetString("readonlysecret")},
      {read_only_id, read_only_secret, 2, ""},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Expected& want = expected[i];
    const BencodedDict* entry = list->GetDictConst(i + 1);
    SCOPED_TRACE(entry->GetString("name"));
    std::vector<std::string> keys;
    for (const auto& [key, value] : *entry) keys.emplace_back(key);
    std::vector<std::string> want_keys = {"canencrypt", "date_added", "folderid", "ismanaged",
                                          "name",       "secret",     "secrettype", "synclevel"};
    if (!want.read_only.empty()) want_keys.push_back("readonlysecret");
    std::sort(keys.begin(), keys.end());
    std::sort(want_keys.begin(), want_keys.end());
    EXPECT_EQ(keys, want_keys) << "nothing of a folder here: " << reply.result.ToJson();
    EXPECT_EQ(entry->GetString("folderid"), std::to_string(want.id));
    EXPECT_EQ(entry->GetInt64("date_added", -2), date_added(want.id));
    EXPECT_EQ(entry->GetInt64("synclevel", -1), 0);
    EXPECT_FALSE(entry->GetBool("ismanaged", true));
    EXPECT_EQ(entry->GetString("secret"), want.secret);
    EXPECT_EQ(entry->GetInt64("secrettype"), want.type);
    EXPECT_EQ(entry->GetString("readonlysecret"), want.read_only);
    EXPECT_FALSE(entry->GetBool("canencrypt", true));
  }
}

TEST_F(OwnersFolderListActionsTest, AListedFolderIsMadeAgainUnderItsListedId) {
  const std::string storage = dir_.Path("storage");
  ASSERT_EQ(Run("setfoldersstoragepath", {{"path", storage.c_str()}}).code, 200u);
  struct Case {
    const char* name;
    const char* path;  // under dir_; null: not given
    const char* selective;
    std::string made_at;
    bool made_selective;
  };
  const Case cases[] = {
      {"given", "elsewhere", nullptr, dir_.Path("elsewhere"), false},
      {"selective", "chosen", "true", dir_.Path("chosen"), true},
      // Without a path the folders storage path holds it, under its name.
      {"stored", nullptr, "false", storage + "/stored", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t id = AwayFolder(c.name);
    const std::string id_text = std::to_string(id);
    const std::string path = c.path ? dir_.Path(c.path) : std::string();
    Params params = {{"folderid", id_text}};
    if (c.path) params.emplace_back("path", path);
    if (c.selective) params.emplace_back("selectivesync", c.selective);
    const size_t listed = ListSize();
    const ActionReply reply = RunWith("adddisconnectedfolder", params);

    ASSERT_EQ(reply.code, 200u) << reply.result.ToJson();
    const BencodedDict& value = ValueOf(reply);
    EXPECT_EQ(value.GetString("path"), c.made_at) << reply.result.ToJson();
    EXPECT_EQ(value.Find("error"), nullptr) << reply.result.ToJson();
    EXPECT_EQ(value.Find("message"), nullptr);
    EXPECT_EQ(ListSize(), listed) << "the list does not grow";
    const auto made = [&] { return dynamic_cast<VavoFolder*>(manager_->FindFolderById(id)); };
    {
      CoreLock lock;
      ASSERT_NE(made(), nullptr) << "made under the listed id";
      EXPECT_EQ(made()->GetPath(), c.made_at);
    }
    // The files controller switches the mode on its own thread.
    EXPECT_TRUE(WaitUnderLock([&] { return made() && made()->IsSelective() == c.made_selective; }));
  }
  EXPECT_TRUE(OfferedNames().empty()) << "every listed folder is here again";
  const std::vector<std::string> events = UsageEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "vavoMD/dFolderAdded"), std::ssize(cases));

  // Listed and here already: the list's refusal comes back as a code with
  // its text, and nothing is made or reported.
  const std::string here = std::to_string(std::stoull(Made("here").GetString("folderid")));
  const ActionReply duplicate =
      RunWith("adddisconnectedfolder", {{"folderid", here}, {"path", dir_.Path("twice")}});
  ASSERT_EQ(duplicate.code, 200u) << duplicate.result.ToJson();
  const BencodedDict& refused = ValueOf(duplicate);
  EXPECT_EQ(refused.GetInt64("error"), static_cast<int64_t>(VAVO_ERROR::SE_SM_DUPLICATE_FOLDER));
  EXPECT_EQ(refused.GetString("message"), GetVavoErrorText(VAVO_ERROR::SE_SM_DUPLICATE_FOLDER));
  EXPECT_EQ(refused.Find("path"), nullptr);
  EXPECT_EQ(UsageEvents(), events);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("twice")));
}

TEST_F(OwnersFolderListActionsTest, OnlyAListedFolderThatWasNotRemovedCanBeAdded) {
  const uint64_t removed = AwayFolder("removed");
  OnCore([&] { master_->RemoveFolderFromAllDevices(removed, false); });
  const std::string removed_text = std::to_string(removed);
  const uint64_t away = AwayFolder("away");
  const std::string away_text = std::to_string(away);
  const std::string away_with_letters = away_text + "x";
  struct Case {
    const char* folderid;  // null: not given
    const char* error;
  };
  const Case cases[] = {
      {"x", "'folderid' parameter must be a number"},
      {away_with_letters.c_str(), "'folderid' parameter must be a number"},
      {"-", "'folderid' parameter must be a number"},
      {nullptr, "can't find folder by folderid"},
      {"", "can't find folder by folderid"},
      {"0", "can't find folder by folderid"},
      {"424242", "can't find folder by folderid"},
      {removed_text.c_str(), "can't find folder by folderid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folderid ? c.folderid : "(absent)");
    const std::string path = dir_.Path("refused");
    Params params = {{"path", path}};
    if (c.folderid) params.emplace_back("folderid", c.folderid);
    const ActionReply reply = RunWith("adddisconnectedfolder", params);
    EXPECT_EQ(reply.code, 500u) << reply.result.ToJson();
    EXPECT_EQ(reply.Error(), c.error);
    EXPECT_EQ(reply.Value(), nullptr);
  }
  EXPECT_EQ(Folder(removed_text), nullptr);
  EXPECT_FALSE(std::filesystem::exists(dir_.Path("refused")));
  EXPECT_TRUE(UsageEvents().empty()) << "nothing was added";
  EXPECT_EQ(OfferedNames(), std::vector<std::string>{"away"});
}

TEST_F(OwnersFolderListActionsTest, RemovingAListedFolderNotHereRemovesItFromAllDevices) {
  // Whatever "fromalldevices" says: there is no copy here to take off.
  const char* const from_all[] = {nullptr, "false", "true"};
  for (const char* flag : from_all) {
    SCOPED_TRACE(flag ? flag : "(absent)");
    const std::string name = std::string("away_") + (flag ? flag : "absent");
    const std::string path = dir_.Path(name);
    const uint64_t id = AwayFolder(name);
    std::filesystem::create_directories(path + "/album");
    const std::string id_text = std::to_string(id);

    Params params = {{"folderid", id_text}};
    if (flag) params.emplace_back("fromalldevices", flag);
    const ActionReply reply = RunWith("removefolder", params);
    ASSERT_EQ(reply.code, 200u) << reply.result.ToJson();
    EXPECT_EQ(reply.Error(), "");
    EXPECT_TRUE(
        log_.Contains("Disconnected folder '" + name + "' removed from folder list and all other devices."));
    EXPECT_EQ(ListedAsRemoved(id), true) << "the record stays, marked, so that no device adds it again";
    EXPECT_EQ(Folder(id_text), nullptr);
    {
      CoreLock lock;
      const VavoMasterFolder::DeviceInfo* own = master_->FindOwnDevice();
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->FindFolderMode(id), nullptr) << "this device's mode of it goes with it";
    }
    // Its files were never this device's to remove: they stay, and no
    // later "deletepath" may take them.
    EXPECT_TRUE(std::filesystem::is_directory(path + "/album"));
    EXPECT_FALSE(Run("deletepath", {{"path", path.c_str()}}).result.GetBool("value", true));
    EXPECT_TRUE(std::filesystem::is_directory(path + "/album"));

    const ActionReply again = Run("removefolder", {{"folderid", id_text.c_str()}});
    EXPECT_EQ(again.code, 500u) << "a removed record is no target";
    EXPECT_EQ(again.Error(), "'folder' parameter is required and must be valid");
    const ActionReply add = Run("adddisconnectedfolder", {{"folderid", id_text.c_str()}});
    EXPECT_EQ(add.Error(), "can't find folder by folderid");
  }
  EXPECT_TRUE(OfferedNames().empty());

  // A folder here still follows "fromalldevices": this device alone leaves
  // it listed, offered again.
  const std::string here = Made("here").GetString("folderid");
  ASSERT_EQ(Run("removefolder", {{"folderid", here.c_str()}}).code, 200u);
  EXPECT_EQ(OfferedNames(), std::vector<std::string>{"here"});
  EXPECT_EQ(ListedAsRemoved(std::stoull(here)), false);
}
// A device that left the owner's devices holds no list: the actions on it
// answer as before it had one, and no entry is a target of "removefolder".
TEST_F(OwnersFolderListActionsTest, TheListLeavesWithTheMyDevicesFolder) {
  const std::string away = std::to_string(AwayFolder("away"));
  VAVO_ERROR left = VAVO_ERROR::SE_UNKNOWN_ERROR;
  OnCore([&] { left = manager_->GetMasterFolderController().DisconnectMasterFolder(true, false); });
  ASSERT_EQ(left, VAVO_ERROR::SE_NO_ERROR);
  master_ = nullptr;  // deleted with force

  for (const char* action : {"getdisconnectedfolders", "adddisconnectedfolder"}) {
    const ActionReply reply = Run(action, {{"folderid", away.c_str()}});
    EXPECT_EQ(reply.code, 500u) << action;
    EXPECT_EQ(reply.Error(), "Master folder not present") << action;
  }
  const ActionReply remove = Run("removefolder", {{"folderid", away.c_str()}});
  EXPECT_EQ(remove.code, 500u);
  EXPECT_EQ(remove.Error(), "'folder' parameter is required and must be valid");
  EXPECT_EQ(Folder(away), nullptr);
}

}  // namespace

}  // namespace zuza
