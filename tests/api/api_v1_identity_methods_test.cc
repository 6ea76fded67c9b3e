// API version 1's identity, my-devices and access-request methods against a
// manager that has loaded its state (first start): the identity read and
// set from a trimmed name, the peer id, the my-devices methods' parameter
// checks and their answers without the folder, then on the folder made: its
// description with the devices, a device renamed, the shared stores; a
// listed folder assigned to the owner's devices and taken off them; the
// pending requests and their one answer; and the writers of a device record
// and of a folder list entry.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/api_device_record.h"
#include "api/json_reply.h"
#include "api/managed_folder_members.h"
#include "api/vavo_api.h"
#include "base/sockaddr.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "core/vavo_core_listener.h"
#include "identity/folder_key.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/access_request.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_folder_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "platform/vavo_error.h"
#include "support/address_text.h"
#include "support/scoped_log_mask.h"
#include "transfer/folder_create_params.h"
#include "transfer/test_transfer.h"

namespace zuza {
namespace {

using CallParams = std::vector<std::pair<std::string, std::string>>;

// Generating RSA keys is slow: two users for the whole binary.
const std::shared_ptr<UserIdentity>& User(int index) {
  static const std::shared_ptr<UserIdentity> users[] = {UserIdentity::Generate("alice"),
                                                        UserIdentity::Generate("bob")};
  return users[index];
}

class RequestStates : public VavoCoreListener {
 public:
  void OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) override {
    changed.push_back(request->GetInvite() + " " + std::to_string(request->GetGrantedPermissions()));
  }
  std::vector<std::string> changed;
};

// A call as a failure's trace names it: the method and its parameters.
std::string Described(const std::string& method, const CallParams& params) {
  std::string text = method;
  for (const auto& [key, value] : params) text += " " + key + "=" + value;
  return text;
}

struct IdentityAnswer {
  int32_t code = -1;
  std::string reply;
};

class ApiV1IdentityMethodsTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    CreateVavoManager();
    manager_ = GetVavoManager();
    RegisterCoreListener(CoreListenerEntry(&states_, "RequestStates"));
    CoreLock lock;
    manager_->LoadState();
  }
  void TearDown() override {
    if (manager_) UnregisterCoreListener(&states_);
    VavoManagerTest::TearDown();
  }

  IdentityAnswer Call(const std::string& method, const CallParams& params = {}) {
    BencodedDict dict;
    dict.SetStringObj("method", method);
    for (const auto& [key, value] : params) dict.SetStringObj(key.c_str(), value);
    IdentityAnswer answer;
    CoreLock lock;
    answer.code = api_.Dispatch(method, dict, answer.reply);
    return answer;
  }
  // The reply of a call that succeeds.
  std::string Reply(const std::string& method, const CallParams& params = {}) {
    const IdentityAnswer answer = Call(method, params);
    EXPECT_EQ(answer.code, 0) << method << " " << answer.reply;
    return answer.reply;
  }

  std::string StoragePath() {
    CoreLock lock;
    return manager_->GetMasterFolderController().GetFoldersStoragePath();
  }

  BaseTransfer* AddFolder(uint64_t id) {
    // Made and registered as the manager makes folders: under the core lock.
    CoreLock lock;
    auto folder = std::make_shared<TestTransfer>(
        *manager_->GetRunContext(), UnmanagedFolderKey::Create(*VavoSecret::GenerateReadWrite()));
    folder->SetId(id);
    folder->SetPath("/folders/" + std::to_string(id));
    manager_->RegisterVavoFolder(folder);
    return folder.get();
  }

  // approval_mode 0 answers the request at once with what it asks for.
  std::shared_ptr<AccessRequest> AddRequest(BaseTransfer* folder, int user, const std::string& invite,
                                            int32_t approval_mode = 2) {
    CoreLock lock;
    return manager_->AddAccessRequest(std::make_shared<AccessRequest>(
        folder, User(user), /*requested_permissions=*/3, approval_mode, Address("10.1.2.3:4567"), invite));
  }

  VavoManager* manager_ = nullptr;
  RequestStates states_;
  VavoApi api_{&RegisterApiV1Methods};
};

TEST_F(ApiV1IdentityMethodsTest, TheIdentityIsReadAndMadeFromTheTrimmedName) {
  EXPECT_EQ(Reply("get_identity"), R"({"id":"","username":""})");
  const IdentityAnswer missing = Call("set_identity");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.reply, "");

  EXPECT_EQ(Reply("set_identity", {{"username", " \tbob\r\n"}}), R"({"error":0})");
  std::shared_ptr<UserIdentity> made;
  {
    CoreLock lock;
    made = manager_->GetUserIdentity();
  }
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName(), "bob");
  EXPECT_NE(made->GetAccessPrivateKey(), nullptr);
  EXPECT_EQ(made->GetIdBase32().size(), 52u);
  const std::string shown = R"({"id":")" + made->GetIdBase32() + R"(","username":"bob"})";
  EXPECT_EQ(Reply("get_identity"), shown);

  // Blanks trim to an empty name, which no identity may have: the manager's
  // refusal is the answer, and the identity stays.
  EXPECT_EQ(Reply("set_identity", {{"username", "  "}}),
            R"({"error":)" + std::to_string(static_cast<int>(VAVO_ERROR::SE_SM_INVALID_IDENTITY)) + "}");
  EXPECT_EQ(Reply("get_identity"), shown);
}

TEST_F(ApiV1IdentityMethodsTest, ThePeerIdIsTheDevicesOwnInBase32) {
  const PeerID own = GetLocalPeerId();
  ASSERT_TRUE(own.IsSet());
  EXPECT_EQ(own.ToBase32().size(), 32u);
  EXPECT_EQ(Reply("get_peerid"), R"({"error":0,"peerid":")" + own.ToBase32() + R"("})");
}

TEST_F(ApiV1IdentityMethodsTest, MyDevicesMethodsCheckTheirParametersAndFindNoFolderUntilOneIsMade) {
  // The controller's lines are in the my-devices category.
  const ScopedLogMask mask(kLogMyDevices);
  const std::string missing_folder = R"({"error":602})";
  struct Case {
    const char* method;
    CallParams params;
    int32_t code;
    std::string reply;  // of code 0
  };
  const std::vector<Case> cases = {
      {"connect_my_devices", {}, 2, ""},
      {"connect_my_devices", {{"storage_path", "/x"}, {"vavo_level", "1"}}, 2, ""},
      // A new folder needs the user identity; a folder is joined only from
      // a my-devices secret.
      {"connect_my_devices", {{"secret", ""}}, 0, R"({"error":205})"},
      {"connect_my_devices", {{"secret", *VavoSecret::GenerateReadWrite()}}, 0, R"({"error":201})"},
      {"disconnect_my_devices", {}, 0, R"({"error":100})"},
      {"get_my_devices", {}, 0, missing_folder},
      {"add_to_device", {{"peerid", "x"}, {"id", "1"}}, 2, ""},
      {"add_to_device", {{"id", "1"}, {"mode", "0"}}, 2, ""},
      {"add_to_device", {{"peerid", "x"}, {"mode", "0"}}, 2, ""},
      {"add_to_device", {{"peerid", "x"}, {"id", "1"}, {"mode", "3"}}, 0, missing_folder},
      {"remove_from_device", {{"peerid", "x"}}, 2, ""},
      {"remove_from_device", {{"id", "1"}}, 2, ""},
      {"remove_from_device", {{"peerid", "x"}, {"id", "1"}}, 0, missing_folder},
      {"set_remote_device_name", {{"peerid", "x"}}, 2, ""},
      {"set_remote_device_name", {{"name", "n"}}, 2, ""},
      {"set_remote_device_name", {{"peerid", "x"}, {"name", ""}}, 0, missing_folder},
      {"set_local_storage", {}, 2, ""},
      {"set_local_storage", {{"data", "not json"}}, 0, missing_folder},
      {"set_md_commands", {}, 2, ""},
      {"set_md_commands", {{"data", R"({"a":"b"})"}}, 0, missing_folder},
      {"get_local_storage", {}, 0, R"({"data":{},"error":602})"},
      {"get_md_commands", {}, 0, R"({"data":{},"error":602})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Described(c.method, c.params));
    const IdentityAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.reply, c.reply);
  }
  EXPECT_TRUE(log_.Contains("Master Folder Controller: disconnect master folder, force:0, keep identity:0"));

  // With the identity, the empty secret makes the folder and takes the
  // settings that come with it.
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(User(0)), VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_EQ(
      Reply("connect_my_devices", {{"secret", ""}, {"storage_path", dir_.Path("md")}, {"vavo_level", "1"}}),
      R"({"error":0})");
  EXPECT_EQ(StoragePath(), dir_.Path("md"));
  EXPECT_TRUE(std::filesystem::exists(dir_.Path("md")));
  EXPECT_EQ(Reply("connect_my_devices", {{"secret", ""}}), R"({"error":601})");
}

TEST_F(ApiV1IdentityMethodsTest, OnTheFolderMadeTheMethodsShowItRenameItsDevicesAndKeepItsStores) {
  const ScopedLogMask mask(kLogMyDevices);
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(User(0)), VAVO_ERROR::SE_NO_ERROR);
  }
  // A path the web UI's check refuses (a file stands where its directory
  // would go) is result 3 with nothing stored; the folder made before it
  // stays.
  const std::string before = StoragePath();
  dir_.WriteFile("file", "not a directory");
  const IdentityAnswer refused = Call(
      "connect_my_devices", {{"secret", ""}, {"storage_path", dir_.Path("file/store")}, {"vavo_level", "2"}});
  EXPECT_EQ(refused.code, 3);
  EXPECT_EQ(refused.reply, "");
  EXPECT_EQ(StoragePath(), before);
  uint64_t folder_id = 0;
  std::string folder_path;
  std::string secret;
  std::string device_name;
  {
    CoreLock lock;
    VavoMasterFolder* folder = manager_->GetMasterFolderController().GetMasterFolder();
    ASSERT_NE(folder, nullptr);
    folder_id = folder->GetId();
    folder_path = folder->GetPath();
    secret = folder->GetKey()->GetSecret()->GetText();
    device_name = manager_->GetDeviceName();
  }
  const std::string own = GetLocalPeerId().ToBase32();

  const auto described = [&] {
    const BencEntity reply = api_test::ParseJsonReply(Reply("get_my_devices"));
    return reply.AsDict() ? *reply.AsDict() : BencodedDict();
  };
  const BencodedDict shown = described();
  std::vector<std::string> keys;
  for (const auto& [key, value] : shown) keys.emplace_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"connected", "devices", "error", "folders", "info", "secret",
                                            "storage_path", "vavo_level"}));
  EXPECT_EQ(shown.GetInt("error", -1), 0);
  EXPECT_EQ(shown.GetInt("connected", -1), 1);
  EXPECT_EQ(shown.GetString("secret"), secret);
  EXPECT_EQ(secret.front(), 'M');
  EXPECT_EQ(shown.GetString("storage_path"), before);
  // No level was chosen for the folder: the refused call never reached it.
  EXPECT_EQ(shown.GetInt("vavo_level", 9), -1);
  const BencodedDict* info = shown.GetDictConst("info");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetInt64("id", 0), static_cast<int64_t>(folder_id));
  EXPECT_EQ(info->GetString("dir"), folder_path);
  EXPECT_EQ(info->GetString("secret"), secret);
  ASSERT_NE(shown.GetListConst("folders"), nullptr);
  EXPECT_EQ(shown.GetListConst("folders")->Size(), 0u);
  // This device alone, as its own record describes it.
  const BencodedList* devices = shown.GetListConst("devices");
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->Size(), 1u);
  const BencodedDict* self = devices->GetDictConst(0);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->GetString("peerid"), own);
  EXPECT_EQ(self->GetString("name"), device_name);
  EXPECT_EQ(self->GetString("version"), "3.1.2");
  EXPECT_EQ(self->GetInt("type", 0), 2);
  EXPECT_EQ(self->GetInt("def_mode", 9), -1);

  // A level chosen settles the folder's and its own record's default mode.
  EXPECT_EQ(Reply("set_my_devices", {{"vavo_level", "2"}}), R"({"error":0})");
  const BencodedDict leveled = described();
  EXPECT_EQ(leveled.GetInt("vavo_level", 9), 2);
  ASSERT_NE(leveled.GetListConst("devices"), nullptr);
  EXPECT_EQ(leveled.GetListConst("devices")->GetDictConst(0)->GetInt("def_mode", 9), 2);

  struct Rename {
    std::string peerid;
    std::string name;
    int32_t code;
    std::string shown;  // the device's name after the call
  };
  const std::string other = PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x21)).ToBase32();
  const Rename renames[] = {
      {other, "Desk", 3, device_name},
      {"", "Desk", 3, device_name},
      {own, "", 3, device_name},
      {own, "Desk", 0, "Desk"},
      // The hexadecimal form names the device too.
      {GetLocalPeerId().Format(), "Attic", 0, "Attic"},
  };
  for (const Rename& r : renames) {
    SCOPED_TRACE(r.peerid + " " + r.name);
    const IdentityAnswer answer = Call("set_remote_device_name", {{"peerid", r.peerid}, {"name", r.name}});
    EXPECT_EQ(answer.code, r.code);
    EXPECT_EQ(answer.reply, r.code == 0 ? R"({"error":0})" : "");
    const BencodedDict after = described();
    const BencodedList* listed = after.GetListConst("devices");
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->GetDictConst(0)->GetString("name"), r.shown);
  }

  // The two stores are kept apart. A text a store refuses is still
  // answered with 0; the members before the one refused stay applied.
  struct StoreCall {
    const char* method;
    std::string data;
    std::string local;     // get_local_storage after it
    std::string commands;  // get_md_commands after it
  };
  const StoreCall stores[] = {
      {"set_local_storage", R"({"a":"1","b":"2"})", R"({"data":{"a":"1","b":"2"},"error":0})",
       R"({"data":{},"error":0})"},
      {"set_local_storage", "not json", R"({"data":{"a":"1","b":"2"},"error":0})",
       R"({"data":{},"error":0})"},
      {"set_local_storage", R"({"b":"3","c":5,"d":"4"})", R"({"data":{"a":"1","b":"3"},"error":0})",
       R"({"data":{},"error":0})"},
      {"set_md_commands", R"({"a":"x"})", R"({"data":{"a":"1","b":"3"},"error":0})",
       R"({"data":{"a":"x"},"error":0})"},
      {"set_md_commands", R"({"../up":"x"})", R"({"data":{"a":"1","b":"3"},"error":0})",
       R"({"data":{"a":"x"},"error":0})"},
  };
  for (const StoreCall& c : stores) {
    SCOPED_TRACE(std::string(c.method) + " " + c.data);
    EXPECT_EQ(Reply(c.method, {{"data", c.data}}), R"({"error":0})");
    EXPECT_EQ(Reply("get_local_storage"), c.local);
    EXPECT_EQ(Reply("get_md_commands"), c.commands);
  }

  // Left, the folder is gone for the methods again.
  EXPECT_EQ(Reply("disconnect_my_devices"), R"({"error":0})");
  EXPECT_EQ(Reply("get_my_devices"), R"({"error":602})");
  EXPECT_EQ(Reply("get_local_storage"), R"({"data":{},"error":602})");
  EXPECT_EQ(Call("set_remote_device_name", {{"peerid", own}, {"name", "n"}}).reply, R"({"error":602})");
}

TEST_F(ApiV1IdentityMethodsTest, ListedFoldersAreAssignedToTheOwnersDevicesByPeerAndId) {
  const ScopedLogMask mask(kLogMyDevices);
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(User(0)), VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_EQ(Reply("connect_my_devices", {{"secret", ""}}), R"({"error":0})");
  const PeerID desk = PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x21));
  uint64_t id = 0;
  {
    CoreLock lock;
    VavoMasterFolder* master = manager_->GetMasterFolderController().GetMasterFolder();
    ASSERT_NE(master, nullptr);
    FolderCreateParams params;
    params.path = dir_.Path("photos");
    params.secret = *VavoSecret::GenerateReadWrite();
    params.force = true;
    VAVO_ERROR error = VAVO_ERROR::SE_UNKNOWN_ERROR;
    BaseTransfer* made = manager_->AddFolder(params, &error);
    ASSERT_NE(made, nullptr) << static_cast<int>(error);
    id = made->GetId();
    // Another device of the owner, as its own record shows it.
    VavoMasterFolder::DeviceInfo device;
    device.SetPeerId(desk);
    device.SetName("desk");
    device.SetCurVersion(0x03010002);
    device.SetMinVersion(0x02000000);
    device.UpdateLastSeen();
    BencodedDict record;
    ASSERT_EQ(device.Save(&record), 0);
    const std::string dir = master->GetRootPath() + "/devices/" + desk.ToBase32();
    // Its folder modes go under "folders" there.
    ASSERT_TRUE(std::filesystem::create_directories(dir + "/folders"));
    ASSERT_TRUE(SaveBencodeFile(dir + "/info.dat", record, nullptr));
    // Past the first load's countdown, the folder reads its devices.
    master->MasterSecondsTick();
    ASSERT_TRUE(master->LoadDevices());
    ASSERT_NE(master->FindDevice(desk), nullptr);
  }
  const std::string folder = std::to_string(id);
  // The device's mode of the folder: its "mode" and "added" as listed.
  const auto mode_of = [&](const PeerID& peer) -> std::string {
    CoreLock lock;
    VavoMasterFolder* master = manager_->GetMasterFolderController().GetMasterFolder();
    const VavoMasterFolder::FolderMode* mode = master->FindDevice(peer)->FindFolderMode(id);
    return mode ? std::to_string(mode->GetMode()) + (mode->IsAdded() ? " added" : "") : "none";
  };
  struct Case {
    const char* method;
    CallParams params;
    int32_t code;
    std::string desk_mode;  // after the call
  };
  const std::string peer = desk.ToBase32();
  const std::vector<Case> cases = {
      {"add_to_device", {{"peerid", PeerID().ToBase32()}, {"id", folder}, {"mode", "2"}}, 3, "none"},
      {"add_to_device", {{"peerid", peer}, {"id", "12345"}, {"mode", "2"}}, 3, "none"},
      {"add_to_device", {{"peerid", peer}, {"id", folder}, {"mode", "3"}}, 3, "none"},
      // A mode that does not read keeps the folder off the device.
      {"add_to_device", {{"peerid", peer}, {"id", folder}, {"mode", "x"}}, 0, "0"},
      {"add_to_device", {{"peerid", peer}, {"id", folder}, {"mode", "2"}}, 0, "2 added"},
      {"remove_from_device", {{"peerid", peer}, {"id", "12345"}}, 3, "2 added"},
      {"remove_from_device", {{"peerid", peer}, {"id", folder}}, 0, "2"},
      {"add_to_device", {{"peerid", peer}, {"id", folder}, {"mode", "1"}}, 0, "1 added"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Described(c.method, c.params));
    const IdentityAnswer answer = Call(c.method, c.params);
    EXPECT_EQ(answer.code, c.code);
    EXPECT_EQ(answer.reply, c.code == 0 ? R"({"error":0})" : "");
    EXPECT_EQ(mode_of(desk), c.desk_mode);
  }
  EXPECT_TRUE(log_.Contains("Add folder \"photos\" (" + folder + ") to device \"desk\" (" + peer + ") mode 2"));

  // The listing shows the folder and each device's mode of it.
  const BencEntity shown = api_test::ParseJsonReply(Reply("get_my_devices"));
  ASSERT_NE(shown.AsDict(), nullptr);
  const BencodedList* folders = shown.AsDict()->GetListConst("folders");
  ASSERT_NE(folders, nullptr);
  ASSERT_EQ(folders->Size(), 1u);
  EXPECT_EQ(folders->GetDictConst(0)->GetInt64("id", 0), static_cast<int64_t>(id));
  EXPECT_EQ(folders->GetDictConst(0)->GetString("name"), "photos");
  const BencodedList* devices = shown.AsDict()->GetListConst("devices");
  ASSERT_NE(devices, nullptr);
  ASSERT_EQ(devices->Size(), 2u);
  for (size_t i = 0; i < devices->Size(); ++i) {
    const BencodedDict* device = devices->GetDictConst(i);
    SCOPED_TRACE(device->GetString("name"));
    const BencodedList* modes = device->GetListConst("folder_modes");
    ASSERT_NE(modes, nullptr);
    ASSERT_EQ(modes->Size(), 1u);
    EXPECT_EQ(modes->GetDictConst(0)->GetInt64("id", 0), static_cast<int64_t>(id));
    EXPECT_EQ(modes->GetDictConst(0)->GetInt("added", -1), 1);
  }

  // Off this device: the local folder goes, its files stay, the record
  // stays listed.
  std::filesystem::create_directories(dir_.Path("photos/album"));
  EXPECT_EQ(Reply("remove_from_device", {{"peerid", GetLocalPeerId().ToBase32()}, {"id", folder}}),
            R"({"error":0})");
  {
    CoreLock lock;
    EXPECT_EQ(manager_->FindFolderById(id), nullptr);
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Path("photos/album")));
  EXPECT_EQ(mode_of(GetLocalPeerId()).find("added"), std::string::npos);
  EXPECT_EQ(mode_of(desk), "1 added");
}

TEST_F(ApiV1IdentityMethodsTest, SetMyDevicesKeepsThePathWhateverBecomesOfTheLevel) {
  EXPECT_EQ(Call("set_my_devices").code, 2);

  // The path alone needs no my-devices folder.
  const std::string first = dir_.Path("first/folders");
  EXPECT_EQ(Reply("set_my_devices", {{"storage_path", first}}), R"({"error":0})");
  EXPECT_EQ(StoragePath(), first);
  EXPECT_TRUE(std::filesystem::is_directory(first));

  struct Case {
    const char* level;
    int32_t code;
    const char* reply;  // of code 0
  };
  const Case levels[] = {
      {"0", 0, R"({"error":602})"},
      {"2", 0, R"({"error":602})"},
      {"0x1", 0, R"({"error":602})"},
      {"3", 3, ""},
      {"-1", 3, ""},
      {"x", 3, ""},
      {"1 ", 3, ""},
  };
  int n = 0;
  for (const Case& c : levels) {
    SCOPED_TRACE(c.level);
    const IdentityAnswer alone = Call("set_my_devices", {{"vavo_level", c.level}});
    EXPECT_EQ(alone.code, c.code);
    EXPECT_EQ(alone.reply, c.reply);
    // Given with a path, the path is set first and stays.
    const std::string path = dir_.Path("level/" + std::to_string(++n));
    const IdentityAnswer both = Call("set_my_devices", {{"storage_path", path}, {"vavo_level", c.level}});
    EXPECT_EQ(both.code, c.code);
    EXPECT_EQ(both.reply, c.reply);
    EXPECT_EQ(StoragePath(), path);
  }
}

TEST_F(ApiV1IdentityMethodsTest, PendingRequestsAreListedAndAnsweredOnce) {
  BaseTransfer* five = AddFolder(5);
  BaseTransfer* six = AddFolder(6);
  AddRequest(five, 0, "inv-a");
  AddRequest(six, 1, "inv-b");
  // Answered at once: never listed, never answered again.
  AddRequest(six, 0, "inv-c", /*approval_mode=*/0);
  const std::string alice = User(0)->GetIdBase32();
  const std::string bob = User(1)->GetIdBase32();

  EXPECT_EQ(Reply("get_requests"), R"({"error":0,"requests":[{"folder_id":5,"invite":"inv-a","user_id":")" +
                                       alice + R"("},{"folder_id":6,"invite":"inv-b","user_id":")" + bob +
                                       R"("}]})");

  const CallParams full = {{"folder_id", "5"}, {"user_id", alice}, {"invite", "inv-a"}, {"permissions", "3"}};
  for (size_t skipped = 0; skipped < full.size(); ++skipped) {
    CallParams params = full;
    params.erase(params.begin() + static_cast<ptrdiff_t>(skipped));
    EXPECT_EQ(Call("approve_request", params).code, 2) << full[skipped].first;
  }
  const std::vector<CallParams> unmatched = {
      {{"folder_id", "6"}, {"user_id", alice}, {"invite", "inv-a"}, {"permissions", "3"}},
      {{"folder_id", "5"}, {"user_id", bob}, {"invite", "inv-a"}, {"permissions", "3"}},
      {{"folder_id", "5"}, {"user_id", alice}, {"invite", "inv-A"}, {"permissions", "3"}},
      {{"folder_id", "5"}, {"user_id", alice + "A"}, {"invite", "inv-a"}, {"permissions", "3"}},
      {{"folder_id", "five"}, {"user_id", alice}, {"invite", "inv-a"}, {"permissions", "3"}},
      {{"folder_id", "6"}, {"user_id", alice}, {"invite", "inv-c"}, {"permissions", "2"}},
  };
  for (const CallParams& params : unmatched) {
    const IdentityAnswer answer = Call("approve_request", params);
    EXPECT_EQ(answer.code, 3) << params[0].second << " " << params[2].second;
    EXPECT_EQ(answer.reply, "");
  }
  EXPECT_TRUE(states_.changed.empty());

  EXPECT_EQ(Reply("approve_request",
                  {{"folder_id", "0x5"}, {"user_id", alice}, {"invite", "inv-a"}, {"permissions", "4"}}),
            R"({"error":0})");
  EXPECT_EQ(states_.changed, std::vector<std::string>{"inv-a 4"});
  EXPECT_EQ(Call("approve_request", full).code, 3);
  EXPECT_EQ(states_.changed.size(), 1u);
  EXPECT_EQ(Reply("get_requests"),
            R"({"error":0,"requests":[{"folder_id":6,"invite":"inv-b","user_id":")" + bob + R"("}]})");
}

TEST(ApiDeviceRecordTest, TheVersionShowsMajorMinorAndBuild) {
  VavoMasterFolder::DeviceInfo device;
  device.SetName("laptop");
  device.SetPeerId(PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x20)));
  device.SetDefaultMode(1);
  device.SetType(4);
  device.SetIp("192.0.2.7");
  device.SetMac("02:00:00:00:00:01");
  device.SetTotalSpace(5000000000);
  device.SetFreeSpace(1000);
  device.SetUsedByVavo(7);
  std::vector<VavoMasterFolder::FolderMode> modes(2);
  modes[0].SetId(9);
  modes[0].SetMode(2);
  modes[0].SetAdded(true);
  modes[1].SetId(11);
  modes[1].SetMode(0);
  device.SetFolderModes(modes);
  // The bytes 3, 1, 2 and 0, most significant first: the 2 is not shown.
  device.SetCurVersion(0x03010200);
  BencodedDict record;
  WriteApiDeviceRecord(device, record);
  EXPECT_EQ(record.ToJson(),
            R"({"def_mode":1,"folder_modes":[{"added":1,"id":9,"mode":2},{"added":0,"id":11,"mode":0}],)"
            R"("free_space":1000,"ip":"192.0.2.7","mac":"02:00:00:00:00:01","name":"laptop",)"
            R"("peerid":")" +
                device.GetPeerId().ToBase32() +
                R"(","total_space":5000000000,"type":4,"used_by_vavo":7,"version":"3.1.0"})");

  const struct {
    uint32_t version;
    const char* shown;
  } versions[] = {{0, "0.0.0"}, {0x0203FF04, "2.3.4"}, {0xFFFFFFFF, "255.255.255"}, {0x80000001, "128.0.1"}};
  for (const auto& v : versions) {
    device.SetCurVersion(v.version);
    BencodedDict written;
    WriteApiDeviceRecord(device, written);
    EXPECT_EQ(written.GetString("version"), v.shown) << v.version;
  }
}

TEST(ApiDeviceRecordTest, AFolderEntryShowsItsSecretUnlessTheKeyIsManaged) {
  const std::string secret = *VavoSecret::GenerateReadWrite();
  const std::string read_only = VavoSecret::Create(secret)->GetReadOnlyText();
  const std::shared_ptr<FolderKey> plain = UnmanagedFolderKey::Create(secret);
  const std::shared_ptr<FolderKey> reading = UnmanagedFolderKey::Create(read_only);
  const std::shared_ptr<FolderKey> managed = api_test::MembersKey(/*self_owns=*/true);
  const auto share_id = [](const std::shared_ptr<FolderKey>& key) {
    return R"("share_id":")" + Base32Encode(key->GetKeyId()) + R"(",)";
  };
  struct Case {
    std::shared_ptr<FolderKey> key;
    int32_t status;
    std::string expected;
  };
  const std::string head = R"({"id":12,"name":"Photos",)";
  const Case cases[] = {
      {plain, 0,
       head + R"("secret":")" + secret + R"(",)" + share_id(plain) + R"("status":0,"type":"read_write"})"},
      {reading, 1,
       head + R"("secret":")" + read_only + R"(",)" + share_id(reading) +
           R"("status":1,"type":"read_only"})"},
      {managed, 0, head + share_id(managed) + R"("status":0})"},
      {nullptr, 1, head + R"("share_id":"","status":1})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    VavoMasterFolder::FolderInfo entry;
    entry.SetId(12);
    entry.SetName("Photos");
    entry.SetStatus(c.status);
    entry.SetKey(c.key);
    BencodedDict written;
    WriteApiMyDevicesFolderEntry(entry, written);
    EXPECT_EQ(written.ToJson(), c.expected);
  }
}

}  // namespace
}  // namespace zuza
