// API version 1's methods inside a folder, against a started manager in a
// network namespace of its own: real folders in the test's temporary
// directory, indexed by their files controllers, for the entries, their
// selection, the folder's errors about them, placeholder extensions,
// removal and clean-up and for share links; test transfers for the peers and for the users of a
// certificate-managed folder.

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_json_body.h"
#include "api/error_about_entry.h"
#include "api/json_reply.h"
#include "api/managed_folder_members.h"
#include "api/scanned_folder.h"
#include "api/vavo_api.h"
#include "base/bytevector.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_users/folder_users_controller.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer/test_transfer.h"

namespace zuza {
namespace api_content_test {
namespace {

using api_test::Member;
using api_test::ParseJsonReply;
using api_test::Revoked;
using api_test::Self;
using Params = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int32_t code = -1;
  std::string reply;
  BencEntity json;
  const BencodedDict& Dict() const {
    static const BencodedDict kEmpty;
    return json.AsDict() ? *json.AsDict() : kEmpty;
  }
  const BencodedList& List() const {
    static const BencodedList kEmpty;
    return json.AsList() ? *json.AsList() : kEmpty;
  }
};

class ApiV1ContentTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    manager_ = StartManager();
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // The transfers the test registered go with the manager, before the
    // objects they point to.
    if (GetVavoManager()) DestroyVavoManager();
    {
      // Core objects go under the core lock.
      CoreLock lock;
      transfers_.clear();
    }
    VavoManagerTest::TearDown();
  }

  Answer Call(const std::string& method, const Params& params = {}) {
    BencodedDict dict;
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    return Call(method, dict);
  }
  Answer Call(const std::string& method, BencodedDict params) {
    params.SetStringObj("method", method);
    Answer answer;
    {
      CoreLock lock;
      answer.code = api_.Dispatch(method, params, answer.reply);
    }
    answer.json = ParseJsonReply(answer.reply);
    return answer;
  }

  // A new folder of this device in its own directory, holding the files
  // (relative path, contents; a path ending in "/" is a directory), once
  // its first scan has taken them in. Its id as text.
  std::string AddFolder(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& files,
                        bool selective = false) {
    const BaseTransfer* folder = api_test::AddScannedFolder(*manager_, dir_, scans_, name, files, selective);
    return folder ? std::to_string(folder->GetId()) : "(none)";
  }

  BaseTransfer& Folder(const std::string& id) {
    CoreLock lock;
    return *manager_->FindFolderById(std::stoull(id));
  }

  // Runs function on the folder's entry at the path under the core lock;
  // false when there is none.
  bool OnEntry(const std::string& id, const std::string& path,
               const std::function<void(VavoFileEntry&)>& function) {
    CoreLock lock;
    VavoFileEntry* entry = Folder(id).GetFilesController()->FindEntry(path);
    if (!entry) return false;
    function(*entry);
    return true;
  }
  // Until the folder's job queue is empty and no job runs.
  bool WaitUntilIdle(const std::string& id) {
    return WaitUntil([&] {
      CoreLock lock;
      const VavoFilesController& files = *Folder(id).GetFilesController();
      return files.IsQueueIdle() && files.GetRunningJobCount() == 0;
    });
  }
  bool Selected(const std::string& id, const std::string& path) {
    bool selected = false;
    EXPECT_TRUE(OnEntry(id, path, [&](VavoFileEntry& entry) { selected = entry.IsSelectedForDownload(); }));
    return selected;
  }

  // A test transfer registered with the manager as a folder.
  TestTransfer& AddTransfer(uint64_t id, std::shared_ptr<FolderKey> key) {
    CoreLock lock;
    auto transfer = std::make_shared<TestTransfer>(*manager_->GetRunContext(), std::move(key));
    transfer->SetId(id);
    transfer->SetPath(dir_.Path("transfer" + std::to_string(id)));
    manager_->RegisterVavoFolder(transfer);
    transfers_.push_back(transfer);
    return *transfer;
  }

  VavoManager* manager_ = nullptr;
  api_test::ScanCounter scans_;
  std::vector<std::shared_ptr<TestTransfer>> transfers_;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1ContentTest, FilesListTheRootAFolderOrOneEntry) {
  const std::string id =
      AddFolder("content", {{"a.txt", "hello"}, {"empty", ""}, {"sub/", ""}, {"sub/b.txt", "x"}});

  const Answer root = Call("get_files", {{"id", id}});
  ASSERT_EQ(root.code, 0);
  EXPECT_EQ(root.reply,
            R"([{"download":1,"have_pieces":1,"name":"a.txt","size":5,"state":"created","total_pieces":1,)"
            R"("type":"file"},{"download":1,"name":"empty","state":"created","type":"empty"},)"
            R"({"download":1,"name":"sub","state":"created","type":"folder"}])");
  for (const std::string path : {"/", "", "//"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Call("get_files", {{"id", id}, {"path", path}}).reply, root.reply);
  }
  // The folder by its secret.
  std::string secret;
  {
    CoreLock lock;
    secret = Folder(id).GetKey()->GetSecret()->GetText();
  }
  EXPECT_EQ(Call("get_files", {{"secret", secret}}).reply, root.reply);

  // A folder lists its children, a file is its own one-element list.
  const Answer sub = Call("get_files", {{"id", id}, {"path", "sub"}});
  ASSERT_EQ(sub.List().Size(), 1u) << sub.reply;
  EXPECT_EQ(sub.List().At(0)->AsDict()->GetString("name"), "b.txt");
  EXPECT_EQ(Call("get_files", {{"id", id}, {"path", "/sub/b.txt"}}).reply, sub.reply);
  const Answer file = Call("get_files", {{"id", id}, {"path", "a.txt"}});
  ASSERT_EQ(file.List().Size(), 1u) << file.reply;
  EXPECT_EQ(file.List().At(0)->ToJson(), root.List().At(0)->ToJson());

  // Names are matched exactly, component by component.
  for (const std::string path : {"missing", "A.txt", "sub/../a.txt", "a.txt/x"}) {
    SCOPED_TRACE(path);
    const Answer none = Call("get_files", {{"id", id}, {"path", path}});
    EXPECT_EQ(none.code, 0);
    EXPECT_EQ(none.reply, "[]");
  }

  EXPECT_EQ(Call("get_files", {{"path", "a.txt"}}).code, 2);
  EXPECT_EQ(Call("get_files", {{"id", "999"}}).code, 3);
  // A folder without a files controller.
  AddTransfer(50, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  EXPECT_EQ(Call("get_files", {{"id", "50"}}).code, 3);
}

TEST_F(ApiV1ContentTest, AFolderErrorAboutAFileShowsInTheFolderAndInThatFilesRecord) {
  const std::string id = AddFolder("failing", {{"sub/", ""}, {"sub/a.txt", "a"}, {"sub/b.txt", "b"}});
  ASSERT_TRUE(OnEntry(id, "sub/a.txt", [&](VavoFileEntry& entry) {
    Folder(id).GetFolderState()->SetError(std::make_shared<api_test::ErrorAboutEntry>(entry, EROFS));
  }));
  const std::string message = R"j("error":32799,"message":"Can't download file (could not write sub/a.txt)")j";
  const std::string cause = R"("system_error":30,"system_error_str":"Read-only file system")";

  const Answer record = Call("get_folders", {{"id", id}});
  const BencodedList* errors = record.Dict().GetListConst("errors");
  ASSERT_NE(errors, nullptr) << record.reply;
  EXPECT_EQ(errors->ToJson(), "[{" + message + R"(,"path":"sub/a.txt",)" + cause + "}]");

  const Answer files = Call("get_files", {{"id", id}, {"path", "sub"}});
  ASSERT_EQ(files.List().Size(), 2u) << files.reply;
  EXPECT_EQ(files.List().At(0)->ToJson(),
            R"({"download":1,"errors":[{)" + message + "," + cause +
                R"(}],"have_pieces":1,"name":"a.txt","size":1,"state":"created","total_pieces":1,"type":"file"})");
  EXPECT_EQ(files.List().At(1)->AsDict()->Find("errors"), nullptr) << files.reply;
  EXPECT_EQ(Call("get_files", {{"id", id}}).List().At(0)->AsDict()->Find("errors"), nullptr);
}

TEST_F(ApiV1ContentTest, RemovePathAnswersItsOutcomeAndRemovesTheFile) {
  const std::string id = AddFolder("removal", {{"a.txt", "hello"}, {"b.txt", "kept"}});
  std::string secret;
  {
    CoreLock lock;
    secret = Folder(id).GetKey()->GetSecret()->GetText();
  }
  // The secret alone does not do: id and path are required.
  EXPECT_EQ(Call("remove_path", {{"secret", secret}, {"path", "a.txt"}}).code, 2);
  EXPECT_EQ(Call("remove_path", {{"id", id}}).code, 2);
  struct Case {
    Params params;
    const char* reply;
  };
  const Case cases[] = {
      {{{"id", "999"}, {"path", "a.txt"}}, R"({"error":8})"},
      {{{"id", "abc"}, {"path", "a.txt"}}, R"({"error":8})"},
      {{{"id", id}, {"path", "missing"}}, R"({"error":9})"},
      {{{"id", id}, {"path", "/"}}, R"({"error":9})"},
      {{{"id", id}, {"path", "../removal/a.txt"}}, R"({"error":9})"},
  };
  for (const Case& c : cases) {
    const Answer answer = Call("remove_path", c.params);
    EXPECT_EQ(answer.code, 0) << c.reply;
    EXPECT_EQ(answer.reply, c.reply);
  }
  AddTransfer(50, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  EXPECT_EQ(Call("remove_path", {{"id", "50"}, {"path", "a.txt"}}).reply, R"({"error":8})");
  EXPECT_TRUE(EntryExists(dir_.Path("removal/a.txt")));

  EXPECT_EQ(Call("remove_path", {{"id", id}, {"path", "a.txt"}}).reply, R"({"error":0})");
  EXPECT_TRUE(WaitUntil([&] { return !EntryExists(dir_.Path("removal/a.txt")); }));
  EXPECT_EQ(ContentsOf(dir_.Path("removal/b.txt")), "kept");
}

// A named stream is reached by its tree path like any entry; removing it
// alone leaves it, and its file, in place.
TEST_F(ApiV1ContentTest, RemovePathLeavesAStreamToItsFile) {
  const std::string id = AddFolder("streams", {{"a.txt", "hello"}});
  {
    CoreLock lock;
    VavoFilesController& files = *Folder(id).GetFilesController();
    VavoFileEntry stream = VavoFileEntry::ConstructForPath(*files.GetFolderKey(), PathVector("a.txt/comment"),
                                                           files.GetRootPath(), EntryType::kStream);
    stream.state = EntryState::kCreated;
    ASSERT_NE(files.GetTree().AddEntry(stream), nullptr);
  }
  EXPECT_EQ(Call("remove_path", {{"id", id}, {"path", "a.txt/comment"}, {"from_all", "1"}}).reply,
            R"({"error":0})");
  EXPECT_TRUE(log_.WaitFor("- it is a stream of its file"));
  EXPECT_EQ(ContentsOf(dir_.Path("streams/a.txt")), "hello");
  EXPECT_EQ(Call("get_files", {{"id", id}, {"path", "a.txt"}}).List().Size(), 1u);
}

TEST_F(ApiV1ContentTest, CleanFolderTakesTheContentsOfASelectiveFolderOnly) {
  const std::string plain = AddFolder("plain", {{"a.txt", "hello"}});
  const Answer refused = Call("clean_folder", {{"id", plain}});
  EXPECT_EQ(refused.code, 3);
  EXPECT_TRUE(refused.reply.empty());
  EXPECT_EQ(Call("clean_folder", Params{}).code, 2);
  EXPECT_EQ(Call("clean_folder", {{"id", "999"}}).code, 3);

  const std::string selective = AddFolder("selective", {{"a.txt", "hello"}}, /*selective=*/true);
  const Answer cleaned = Call("clean_folder", {{"id", selective}});
  EXPECT_EQ(cleaned.code, 0);
  EXPECT_EQ(cleaned.reply, "{}");
  EXPECT_TRUE(WaitUntil([&] { return !EntryExists(dir_.Path("selective/a.txt")); }));
  EXPECT_EQ(ContentsOf(dir_.Path("plain/a.txt")), "hello");
}

TEST_F(ApiV1ContentTest, StubExtensionsMustFitBesideTheFile) {
  const std::string id = AddFolder("stubs", {{"a.txt", "hello"}});
  const auto extension = [&] {
    std::string ext;
    EXPECT_TRUE(OnEntry(id, "a.txt", [&](VavoFileEntry& entry) { ext = entry.GetPhExt(); }));
    return ext;
  };
  const std::string before = extension();
  for (const std::string ext : {"12345678", "a/b", "/", ""}) {
    SCOPED_TRACE(ext);
    const Answer refused = Call("set_stub_ext_for_file", {{"id", id}, {"path", "a.txt"}, {"ext", ext}});
    EXPECT_EQ(refused.code, 3);
    EXPECT_EQ(extension(), before);
  }
  EXPECT_EQ(Call("set_stub_ext_for_file", {{"id", id}, {"path", "a.txt"}}).code, 2);
  EXPECT_EQ(Call("set_stub_ext_for_file", {{"id", "999"}, {"path", "a.txt"}, {"ext", ".p"}}).code, 3);

  for (const std::string ext : {".part", "1234567"}) {
    SCOPED_TRACE(ext);
    EXPECT_EQ(Call("set_stub_ext_for_file", {{"id", id}, {"path", "a.txt"}, {"ext", ext}}).reply,
              R"({"error":0})");
    EXPECT_EQ(extension(), ext);
  }
  bool changed = false;
  ASSERT_TRUE(OnEntry(id, "a.txt", [&](VavoFileEntry& entry) {
    changed = entry.HasFlag(VavoFileEntry::kChanged);
    entry.SetFlag(VavoFileEntry::kChanged, false);
  }));
  EXPECT_TRUE(changed);
  // The same extension again is no change.
  Call("set_stub_ext_for_file", {{"id", id}, {"path", "a.txt"}, {"ext", "1234567"}});
  ASSERT_TRUE(
      OnEntry(id, "a.txt", [&](VavoFileEntry& entry) { changed = entry.HasFlag(VavoFileEntry::kChanged); }));
  EXPECT_FALSE(changed);
  EXPECT_EQ(Call("set_stub_ext_for_file", {{"id", id}, {"path", "missing"}, {"ext", ".p"}}).reply,
            R"({"error":0})");
}

TEST_F(ApiV1ContentTest, FilePrefsSelectOnlyInASelectiveFolder) {
  const std::string plain = AddFolder("plain", {{"a.txt", "hello"}});
  uint32_t flags = 0;
  ASSERT_TRUE(OnEntry(plain, "a.txt", [&](VavoFileEntry& entry) { flags = entry.flags; }));
  for (const char* download : {"1", "0"}) {
    const Answer answer = Call("set_file_prefs", {{"id", plain}, {"path", "a.txt"}, {"download", download}});
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.reply, "[]");
  }
  ASSERT_TRUE(OnEntry(plain, "a.txt", [&](VavoFileEntry& entry) { EXPECT_EQ(entry.flags, flags); }));
  EXPECT_EQ(Call("set_file_prefs", {{"id", plain}}).code, 2);
  EXPECT_EQ(Call("set_file_prefs", {{"id", "999"}, {"path", "a.txt"}}).code, 3);
  EXPECT_EQ(Call("set_file_prefs", {{"id", plain}, {"path", "missing"}, {"download", "1"}}).reply, "[]");

  // In a selective folder the removal from this device leaves the entry
  // unselected; selecting it asks for its download. A download flag given
  // twice arrives as a list, which does not count.
  const std::string selective = AddFolder("selective", {{"a.txt", "hello"}}, /*selective=*/true);
  ASSERT_EQ(Call("remove_path", {{"id", selective}, {"path", "a.txt"}}).reply, R"({"error":0})");
  ASSERT_TRUE(WaitUntil([&] { return !Selected(selective, "a.txt"); }));
  ASSERT_FALSE(EntryExists(dir_.Path("selective/a.txt")));
  BencodedDict repeated;
  repeated.SetStringObj("id", selective);
  repeated.SetStringObj("path", "a.txt");
  BencodedList* download = repeated.AddList("download");
  download->AppendText("1");
  download->AppendText("1");
  EXPECT_EQ(Call("set_file_prefs", std::move(repeated)).reply, "[]");
  ASSERT_TRUE(WaitUntilIdle(selective));
  EXPECT_FALSE(Selected(selective, "a.txt"));

  EXPECT_EQ(Call("set_file_prefs", {{"id", selective}, {"path", "a.txt"}, {"download", "1"}}).reply, "[]");
  EXPECT_TRUE(WaitUntil([&] { return Selected(selective, "a.txt"); }));
}

TEST_F(ApiV1ContentTest, LinksGrantOwnerAccessUnlessAskedOtherwise) {
  const std::string id = AddFolder("shared", {{"a.txt", "hello"}});
  const ScopedLogMask mask(kLogHttpApi);
  const Answer owner = Call("generate_link", {{"id", id}});
  ASSERT_EQ(owner.code, 0);
  EXPECT_EQ(owner.Dict().GetInt64("error", -1), 0);
  const std::string link = owner.Dict().GetString("link");
  EXPECT_NE(link.find("&a=4"), std::string::npos) << link;
  EXPECT_NE(link.find("#f=shared"), std::string::npos) << link;
  // The reply is logged without the link's invitation.
  EXPECT_TRUE(log_.Contains("APIv1: [generate_link] -> "));
  EXPECT_FALSE(log_.Contains(link.substr(link.find('#'))));

  const std::string read_only = Call("generate_link", {{"id", id}, {"access", "2"}}).Dict().GetString("link");
  EXPECT_NE(read_only.find("&a=2"), std::string::npos) << read_only;
  EXPECT_NE(read_only, link);

  // An approval by the owner's devices needs the my-devices folder.
  const Answer none = Call("generate_link", {{"id", id}, {"approval", "1"}});
  EXPECT_EQ(none.reply, R"({"error":0,"link":""})");

  EXPECT_EQ(Call("generate_link", Params{}).code, 2);
  EXPECT_EQ(Call("generate_link", {{"id", "999"}}).code, 3);
}

TEST_F(ApiV1ContentTest, IsSyncingAnswersTheCoresFlag) {
  for (int round = 0; round < 2; ++round) {
    CoreLock lock;
    const bool syncing = manager_->IsSyncing();
    const Answer answer = Call("is_syncing", {{"anything", "1"}});
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.reply, syncing ? R"({"error":0,"value":true})" : R"({"error":0,"value":false})");
  }
}

// Peer ids whose Base64 holds both characters that differ between the
// alphabets: bytes FB FF BF give "+/+/" in the standard one.
PeerID UrlSafeTestId() {
  ByteVector bytes;
  while (bytes.size() < PeerID::kSize) {
    for (const uint8_t byte : {0xFB, 0xFF, 0xBF}) {
      if (bytes.size() < PeerID::kSize) bytes.push_back(byte);
    }
  }
  return PeerID::FromBytes(bytes);
}

TEST_F(ApiV1ContentTest, FolderPeersListTheOnlineOnesInListOrder) {
  TestTransfer& folder = AddTransfer(60, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  const auto add_peer = [&](const PeerID& id) {
    CoreLock lock;
    auto peer =
        std::make_shared<VavoPeer>(folder.GetSettings(), id, 0, &folder, SettingsView(g_main_settings));
    folder.AddPeer(peer);
    return peer;
  };
  const std::shared_ptr<VavoPeer> offline = add_peer(PeerID::FromBytes(ByteVector(PeerID::kSize, 0x21)));
  EXPECT_EQ(Call("get_folder_peers", {{"id", "60"}}).reply, "[]");

  const std::shared_ptr<VavoPeer> direct = add_peer(UrlSafeTestId());
  const std::shared_ptr<VavoPeer> relayed = add_peer(PeerID::FromBytes(ByteVector(PeerID::kSize, 0x04)));
  {
    CoreLock lock;
    offline->SetLastVavoCompleted(1700000001);
    direct->UpdateFound(SockAddr::Parse("10.0.0.1:4000"), TRANSPORT::TCP, 0, {}, false);
    direct->SetDifferences(/*download=*/300, /*upload=*/200);
    direct->SetLastVavoCompleted(1700000100);
    relayed->UpdateFound(SockAddr::Parse("10.0.0.2:4001"), TRANSPORT::RELAY, 0, {}, false);
    relayed->SetName("laptop");
    folder.connection_speeds.emplace();
    (*folder.connection_speeds)[UrlSafeTestId().ShortId()] =
        BaseTransfer::ConnectionSpeeds{.down = 5000, .up = 700};
  }
  const Answer peers = Call("get_folder_peers", {{"id", "60"}});
  ASSERT_EQ(peers.code, 0);
  EXPECT_EQ(
      peers.reply,
      R"([{"connection":"direct","down_speed":5000,"download":300,"id":"-_-_-_-_-_-_-_-_-_-_-_-_-_8=",)"
      R"("name":"10.0.0.1:4000","synced":1700000100,"up_speed":700,"upload":200},)"
      R"({"connection":"relay","down_speed":0,"download":0,"id":"BAQEBAQEBAQEBAQEBAQEBAQEBAQ=",)"
      R"("name":"laptop","synced":0,"up_speed":0,"upload":0}])")
      << "the relayed peer has no connection known: no speeds";
  for (size_t i = 0; i < peers.List().Size(); ++i) {
    const std::string id = peers.List().At(i)->AsDict()->GetString("id");
    EXPECT_EQ(id.size(), 28u) << id;
    EXPECT_EQ(id.back(), '=') << id;
  }
  EXPECT_EQ(Base64Decode("-_-_-_-_-_-_-_-_-_-_-_-_-_8="), UrlSafeTestId().ToByteVector());

  EXPECT_EQ(Call("get_folder_peers", Params{}).code, 2);
  EXPECT_EQ(Call("get_folder_peers", {{"id", "61"}}).code, 3);
}

// This device's user owns the first folder, is a plain member of the
// second; another member and a revoked one complete both lists.
class ApiV1UsersTest : public ApiV1ContentTest {
 protected:
  void SetUp() override {
    ApiV1ContentTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The identity changes on the core thread; the set-up stands in for it.
    CoreLock core_lock;
    ASSERT_EQ(manager_->SetIdentity(Self()), VAVO_ERROR::SE_NO_ERROR);
    owned_ = &AddTransfer(70, api_test::MembersKey(/*self_owns=*/true));
    joined_ = &AddTransfer(71, api_test::MembersKey(/*self_owns=*/false));
  }

  // The user's access type as the folder's list stands now.
  FolderAccessType AccessOf(BaseTransfer& folder, const UserIdentity& user) {
    CoreLock lock;
    const std::shared_ptr<FolderUser> found = folder.CreateUsersController()->FindUser(user.GetId());
    return found ? found->GetAccessType() : FolderAccessType::kNoUser;
  }

  TestTransfer* owned_ = nullptr;
  TestTransfer* joined_ = nullptr;
};

TEST_F(ApiV1UsersTest, UsersOfAManagedFolderAreListedWithThisDevicesId) {
  const Answer users = Call("get_folder_users", {{"id", "70"}});
  ASSERT_EQ(users.code, 0);
  EXPECT_EQ(users.Dict().GetInt64("error", -1), 0);
  EXPECT_EQ(users.Dict().GetString("selfid"), Self()->GetIdBase32());
  const BencodedList* list = users.Dict().GetListConst("users");
  ASSERT_NE(list, nullptr) << users.reply;
  std::map<std::string, std::pair<std::string, int64_t>> listed;
  for (size_t i = 0; i < list->Size(); ++i) {
    const BencodedDict& user = *list->At(i)->AsDict();
    listed[user.GetString("userid")] = {user.GetString("name"), user.GetInt64("access", -1)};
  }
  const std::map<std::string, std::pair<std::string, int64_t>> expected = {
      {Self()->GetIdBase32(), {Self()->GetName(), 4}},
      {Member()->GetIdBase32(), {Member()->GetName(), 2}},
      {Revoked()->GetIdBase32(), {Revoked()->GetName(), 1}},
  };
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(list->Size(), expected.size());
  for (const auto& [id, user] : expected) {
    EXPECT_EQ(Base32Encode(*Base32Decode(id)), id) << "Base32 without padding";
  }

  AddTransfer(72, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  EXPECT_EQ(Call("get_folder_users", {{"id", "72"}}).reply, R"({"error":4})");
  EXPECT_EQ(Call("get_folder_users", Params{}).code, 2);
  EXPECT_EQ(Call("get_folder_users", {{"id", "73"}}).code, 3);
}

TEST_F(ApiV1UsersTest, OnlyTheOwnerChangesAUsersAccess) {
  const std::string member = Member()->GetIdBase32();
  // A plain member and a folder without users are refused.
  EXPECT_EQ(Call("set_user_prefs", {{"id", "71"}, {"userid", member}, {"access", "3"}}).reply,
            R"({"error":1})");
  EXPECT_EQ(AccessOf(*joined_, *Member()), FolderAccessType::kReadOnly);
  AddTransfer(72, UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
  EXPECT_EQ(Call("set_user_prefs", {{"id", "72"}, {"userid", member}, {"access", "3"}}).reply,
            R"({"error":1})");

  EXPECT_EQ(Call("set_user_prefs", {{"id", "70"}, {"userid", "AAAA"}, {"access", "3"}}).reply,
            R"({"error":2})");
  // Without access nothing changes; an access no member can have is refused.
  EXPECT_EQ(Call("set_user_prefs", {{"id", "70"}, {"userid", member}}).reply, R"({"error":0})");
  for (const char* access : {"9", "0", "-1", "4294967299"}) {
    SCOPED_TRACE(access);
    EXPECT_EQ(Call("set_user_prefs", {{"id", "70"}, {"userid", member}, {"access", access}}).reply,
              R"({"error":3})");
  }
  EXPECT_EQ(AccessOf(*owned_, *Member()), FolderAccessType::kReadOnly);

  // The id is read leniently: lower case, as a user may type it.
  std::string typed = member;
  for (char& c : typed) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(Call("set_user_prefs", {{"id", "70"}, {"userid", typed}, {"access", "3"}}).reply,
            R"({"error":0})");
  EXPECT_EQ(AccessOf(*owned_, *Member()), FolderAccessType::kReadWrite);
  // The type it has already is no change.
  EXPECT_EQ(Call("set_user_prefs", {{"id", "70"}, {"userid", member}, {"access", "3"}}).reply,
            R"({"error":3})");

  EXPECT_EQ(Call("set_user_prefs", {{"id", "70"}}).code, 2);
  EXPECT_EQ(Call("set_user_prefs", {{"id", "73"}, {"userid", member}}).code, 3);
}

}  // namespace
}  // namespace api_content_test
}  // namespace zuza
