// The web UI's actions on the my-devices folder of a started manager, run
// from the test's thread as a host would: what each says without the
// folder and with it, joining and leaving through a secret or a connect
// link, the owner's devices, the shared stores, the default sync level
// beside the general settings, forgetting a folder's offline peer, and the
// log of the action message, which never shows a secret or a link.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "base/url.h"
#include "base/version.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/my_devices_folder.h"
#include "manager/vavo_manager.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_device_info.h"
#include "mydevices/md_record_files.h"
#include "mydevices/vavo_master_folder.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "transfer/base_transfer.h"
#include "transfer/vavo_folder.h"
#include "webui/js_api_manager_fixture.h"
#include "webui/js_api_test_util.h"
#include "webui/my_devices_fixture.h"
#include "webui/rori_dodcess_webui_action_message.h"
#include "webui/started_js_api_fixture.h"
#include "webui/vavo_js_api.h"

namespace zuza {

namespace {

// A controller's code as the actions answer it: 200, the code, its text
// unless 0.
void ExpectCode(const ActionReply& reply, VAVO_ERROR code) {
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(reply.Status(), 200);
  EXPECT_EQ(reply.result.GetInt("error", -1), static_cast<int32_t>(code));
  if (code == VAVO_ERROR::SE_NO_ERROR) {
    EXPECT_EQ(reply.result.Find("message"), nullptr);
  } else {
    EXPECT_EQ(reply.result.GetString("message"), GetVavoErrorText(code));
  }
}

void ExpectRefused(const ActionReply& reply, const std::string& error) {
  EXPECT_EQ(reply.code, 500u);
  EXPECT_EQ(reply.Error(), error);
}

TEST_F(MyDevicesActionsTest, WithoutAMasterFolderEachActionSaysThereIsNone) {
  const std::string self = GetLocalPeerId().ToBase32();
  struct Case {
    const char* action;
    ActionParams params;
    const char* error;
  };
  const Case cases[] = {
      {"getmfdevices", {}, "Master folder not present"},
      {"renamedevice", {{"peerid", self.c_str()}, {"name", "desk"}}, "Master folder not present"},
      {"mdlocalstorage", {}, "No master folder"},
      {"mdcommands", {}, "No master folder"},
      {"setmdlocalstorage", {{"value", R"({"a":"1"})"}}, "No master folder"},
      {"setmdcommands", {{"value", R"({"a":"1"})"}}, "No master folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    ExpectRefused(Run(c.action, c.params), c.error);
  }

  const ActionReply folder = Run("getmasterfolder");
  EXPECT_EQ(folder.code, 200u);
  ASSERT_NE(folder.Value(), nullptr);
  EXPECT_EQ(folder.Value()->ToJson(), R"({"secret":""})");
  // Leaving a folder that is not there is the controller's refusal.
  ExpectCode(Run("disconnectmf"), VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_EQ(Run("defaultsynclevel").result.GetInt64("value", 99), -1);
}

TEST_F(MyDevicesActionsTest, EveryActionRefusesOnceShuttingDown) {
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(MyDevicesOwner()), VAVO_ERROR::SE_NO_ERROR);
  }
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.MakeDirs("sync"));
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const std::string self = GetLocalPeerId().ToBase32();
  const std::string link = "zorvex://" + *VavoSecret::GenerateWithPrefixM() + "/?t=mf&st=mf&dn=desk";
  api_->Shutdown();
  // Every parameter an action needs is there: the refusal is the shutdown's.
  for (const char* action : {"getmasterfolder", "setmfsecret", "disconnectmf", "connectdevicelink",
                             "applyconnectdevicelink", "getmfdevices", "renamedevice", "defaultsynclevel",
                             "setdefaultsynclevel", "mdlocalstorage", "setmdlocalstorage", "mdcommands",
                             "setmdcommands", "removepeer"}) {
    SCOPED_TRACE(action);
    ExpectRefused(Run(action, {{"secret", ""},
                               {"link", link.c_str()},
                               {"peerid", self.c_str()},
                               {"name", "desk"},
                               {"synclevel", "1"},
                               {"value", "{}"},
                               {"id", id.c_str()}}),
                  "Zuza is shutting down");
  }
  EXPECT_EQ(Master(), nullptr);
  CoreLock lock;
  EXPECT_EQ(Controller().GetTransferSecret(), nullptr);
}

TEST_F(MyDevicesActionsTest, MissingParametersAndUnknownTargetsAreRefused) {
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.MakeDirs("sync"));
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const std::string desk = DeskPeer().ToBase32();
  struct Case {
    const char* what;
    const char* action;
    ActionParams params;
    const char* error;
  };
  const Case cases[] = {
      {"no peer id", "renamedevice", {{"name", "desk"}}, "peerid is needed"},
      {"no name", "renamedevice", {{"peerid", desk.c_str()}}, "name is needed"},
      {"an empty name", "renamedevice", {{"peerid", desk.c_str()}, {"name", ""}}, "name is needed"},
      {"no link", "applyconnectdevicelink", {}, "link is needed"},
      {"no level", "setdefaultsynclevel", {}, "'synclevel' parameter is required"},
      {"an empty level", "setdefaultsynclevel", {{"synclevel", ""}}, "'synclevel' parameter is required"},
      {"no transfer", "removepeer", {{"peerid", desk.c_str()}}, "can't find transfer by id"},
      {"an unknown folder", "removepeer", {{"id", "777"}, {"peerid", desk.c_str()}}, "can't find transfer by id"},
      {"a folder id taken for a job's", "removepeer", {{"id", id.c_str()}, {"isfolder", "false"}, {"peerid", desk.c_str()}},
       "can't find transfer by id"},
      {"no peer id for the folder", "removepeer", {{"id", id.c_str()}}, "peerid is needed"},
      {"a peer the folder does not know", "removepeer", {{"id", id.c_str()}, {"peerid", desk.c_str()}},
       "peer not found"},
      {"a peer id that does not read", "removepeer", {{"id", id.c_str()}, {"peerid", "not an id"}}, "peer not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectRefused(Run(c.action, c.params), c.error);
  }
}

TEST_F(MyDevicesActionsTest, ATextThatNamesNoMasterFolderIsRefusedAndTheCurrentOneKept) {
  VavoMasterFolder* master = MakeMaster();
  ASSERT_NE(master, nullptr);
  const std::string secret = MasterSecret();
  ASSERT_EQ(secret.size(), 33u);
  const std::string link = "zorvex://" + secret + "/?t=mf&st=mf&dn=desk";
  const std::string read_write = *VavoSecret::GenerateReadWrite();
  ASSERT_NE(read_write[0], 'M');
  const std::string cases[] = {
      read_write,
      VavoSecret::Create(secret)->GetReadOnlyText(),
      // A link is a link only from the first character on.
      " " + link,
      "x" + link,
      "not a secret",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    ExpectCode(Run("setmfsecret", {{"secret", text.c_str()}}), VAVO_ERROR::SE_SM_INVALID_SECRET);
    EXPECT_EQ(Master(), master);
    EXPECT_EQ(MasterSecret(), secret);
    CoreLock lock;
    EXPECT_FALSE(master->IsDisconnected());
  }
}

TEST_F(MyDevicesActionsTest, AFolderThatCannotLeaveIsKeptAndItsCodeIsTheAnswer) {
  VavoMasterFolder* master = MakeMaster();
  ASSERT_NE(master, nullptr);
  const std::string secret = MasterSecret();
  const std::string fresh = *VavoSecret::GenerateWithPrefixM();
  {
    // Without its own record the folder cannot say it left. The core
    // thread's ticks would make the record anew: they wait meanwhile.
    CoreLock lock;
    const PeerID own = GetLocalPeerId();
    const size_t transfers = manager_->GetTransfers().size();
    SetLocalPeerId(DeskPeer());
    ExpectCode(Run("setmfsecret", {{"secret", fresh.c_str()}}), VAVO_ERROR::SE_UNKNOWN_ERROR);
    ExpectCode(Run("setmfsecret"), VAVO_ERROR::SE_UNKNOWN_ERROR);
    ExpectCode(Run("disconnectmf"), VAVO_ERROR::SE_UNKNOWN_ERROR);
    EXPECT_EQ(Controller().GetMasterFolder(), master);
    EXPECT_EQ(Controller().GetMasterSecretText(), secret);
    EXPECT_EQ(manager_->GetTransfers().size(), transfers);
    SetLocalPeerId(own);
  }
  ExpectCode(Run("disconnectmf"), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(Master(), nullptr);
}

TEST_F(MyDevicesActionsTest, ASecretReplacesTheFolderAndNoSecretMakesANewOne) {
  ASSERT_NE(MakeMaster(), nullptr);
  const std::string first = MasterSecret();
  const std::string joined = *VavoSecret::GenerateWithPrefixM();

  // The folder of the new secret takes the place of the current one, which
  // leaves: it waits for the owner's identity and its first peer.
  ExpectCode(Run("setmfsecret", {{"secret", joined.c_str()}}), VAVO_ERROR::SE_NO_ERROR);
  ASSERT_NE(Master(), nullptr);
  EXPECT_EQ(MasterSecret(), joined);
  const ActionReply shown = Run("getmasterfolder");
  EXPECT_EQ(shown.code, 200u);
  ASSERT_NE(shown.Value(), nullptr);
  const BencodedDict& value = *shown.Value();
  EXPECT_EQ(value.GetString("secret"), joined);
  EXPECT_FALSE(value.GetBool("isconnectedmodeinitialized", true));
  EXPECT_EQ(value.GetInt("status", -1), VavoMasterFolder::kWaitingForPeer);
  EXPECT_EQ(value.GetInt64("totalsize", -1), 0);
  EXPECT_EQ(value.GetInt64("size", -1), 0);
  EXPECT_EQ(value.Size(), 5u);

  // A second join while one is there leaves it first.
  const std::string again = *VavoSecret::GenerateWithPrefixM();
  ExpectCode(Run("setmfsecret", {{"secret", again.c_str()}}), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(MasterSecret(), again);

  ExpectCode(Run("disconnectmf"), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(Master(), nullptr);
  EXPECT_EQ(Run("getmasterfolder").Value()->ToJson(), R"({"secret":""})");

  // No secret asks for a new folder, which needs the owner: leaving cleared
  // the identity.
  ExpectCode(Run("setmfsecret"), VAVO_ERROR::SE_SM_NO_IDENTITY);
  EXPECT_EQ(Master(), nullptr);
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(MyDevicesOwner()), VAVO_ERROR::SE_NO_ERROR);
  }
  ExpectCode(Run("setmfsecret", {{"secret", ""}}), VAVO_ERROR::SE_NO_ERROR);
  ASSERT_NE(Master(), nullptr);
  const std::string made = MasterSecret();
  EXPECT_NE(made, first);
  EXPECT_NE(made, joined);
  ASSERT_TRUE(VavoSecret::Create(made));
  EXPECT_TRUE(VavoSecret::Create(made)->IsMasterSecret());
}

TEST_F(MyDevicesActionsTest, TheConnectLinkOfAFolderJoinsItOnceThisDeviceLeftIt) {
  {
    CoreLock lock;
    manager_->SetDeviceName("Desk & <b>Co</b>");
  }
  // Without a folder the link offers a hand-over secret.
  const ActionReply offered = Run("connectdevicelink");
  EXPECT_EQ(offered.code, 200u);
  const std::string handover = offered.result.GetString("value");
  const std::string tail = "/?t=mf&st=if&dn=" + UrlEncode("Desk & <b>Co</b>");
  ASSERT_TRUE(handover.starts_with("zorvex://")) << handover;
  ASSERT_TRUE(handover.ends_with(tail)) << handover;
  {
    CoreLock lock;
    ASSERT_NE(Controller().GetTransferSecret(), nullptr);
    EXPECT_EQ(handover, "zorvex://" + Controller().GetTransferSecret()->GetSecretText() + tail);
  }

  ASSERT_NE(MakeMaster(), nullptr);
  const std::string secret = MasterSecret();
  const ActionReply made = Run("connectdevicelink");
  EXPECT_EQ(made.code, 200u);
  const std::string link = made.result.GetString("value");
  EXPECT_EQ(link, "zorvex://" + secret + "/?t=mf&st=mf&dn=" + UrlEncode("Desk & <b>Co</b>"));

  // While the folder is here its own link is refused; links that are none
  // are the controller's 1.
  ExpectCode(Run("applyconnectdevicelink", {{"link", link.c_str()}}), VAVO_ERROR::SE_MF_ALREADY_EXISTS);
  const std::string no_kind = "zorvex://" + secret + "/?t=mf";
  const std::string not_mf = "zorvex://" + secret + "/?t=x&st=mf";
  const std::string bad_secret = "zorvex://NOTASECRET/?t=mf&st=mf";
  for (const std::string& text : {no_kind, not_mf, bad_secret, std::string("not a link")}) {
    SCOPED_TRACE(text);
    const ActionReply reply = Run("applyconnectdevicelink", {{"link", text.c_str()}});
    EXPECT_EQ(reply.code, 200u);
    EXPECT_EQ(reply.result.GetInt("error", -1), 1);
    EXPECT_EQ(reply.result.GetString("message"), GetVavoErrorText(static_cast<VAVO_ERROR>(1)));
    EXPECT_EQ(MasterSecret(), secret);
  }

  // Once this device left, the link joins the folder again, as another
  // device of the owner would: it waits for the owner's identity.
  ExpectCode(Run("disconnectmf"), VAVO_ERROR::SE_NO_ERROR);
  ASSERT_EQ(Master(), nullptr);
  ExpectCode(Run("applyconnectdevicelink", {{"link", link.c_str()}}), VAVO_ERROR::SE_NO_ERROR);
  VavoMasterFolder* joined = Master();
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(MasterSecret(), secret);

  // The same goes for a link given as the secret.
  ExpectCode(Run("disconnectmf"), VAVO_ERROR::SE_NO_ERROR);
  ExpectCode(Run("setmfsecret", {{"secret", link.c_str()}}), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(MasterSecret(), secret);
  // While one is there, a link given as the secret does not leave it.
  ExpectCode(Run("setmfsecret", {{"secret", link.c_str()}}), VAVO_ERROR::SE_MF_ALREADY_EXISTS);
  EXPECT_EQ(MasterSecret(), secret);
}

TEST_F(MyDevicesActionsTest, DevicesListThisDeviceAsItselfAndTheOthersAsTheirPeersSay) {
  VavoMasterFolder* master = MakeMaster();
  ASSERT_NE(master, nullptr);
  const std::string self = GetLocalPeerId().ToBase32();
  const char kDeskName[] = "<img src=x onerror=alert(1)> & \"desk\"";
  AddDeskRecord(*master, kDeskName);

  CoreLock lock;
  const auto device_of = [](const ActionReply& reply, const std::string& id) -> const BencodedDict* {
    const BencodedList* list = reply.result.GetListConst("value");
    if (!list) return nullptr;
    for (size_t i = 0; i < list->Size(); ++i) {
      if (list->GetDictConst(i)->GetString("id") == id) return list->GetDictConst(i);
    }
    return nullptr;
  };
  ActionReply reply = Run("getmfdevices");
  EXPECT_EQ(reply.code, 200u);
  ASSERT_EQ(reply.result.GetListConst("value")->Size(), 2u);
  const BencodedDict* own = device_of(reply, self);
  ASSERT_NE(own, nullptr);
  const VavoMasterFolder::DeviceInfo* own_record = master->FindOwnDevice();
  ASSERT_NE(own_record, nullptr);
  EXPECT_TRUE(own->GetBool("self", false));
  EXPECT_TRUE(own->GetBool("online", false));
  EXPECT_EQ(own->GetString("name"), own_record->GetName());
  EXPECT_EQ(own->GetInt("devicetype", -1), 2);
  EXPECT_EQ(own->GetInt("defaultsynclevel", -9), own_record->GetDefaultMode());
  const uint32_t version = GetPackedProgramVersion();
  EXPECT_EQ(own->GetString("syncversion"), std::to_string(version >> 24) + "." +
                                               std::to_string((version >> 16) & 0xFF) + "." +
                                               std::to_string(version & 0xFF));
  EXPECT_EQ(own->GetInt64("lastseen", -1), 0);
  EXPECT_EQ(own->GetInt("syncerr", -1), 0);
  EXPECT_EQ(own->GetString("devicename"), "");
  ASSERT_NE(own->GetListConst("folders"), nullptr);

  // The other device: its record's figures, offline while its peer is not
  // known; the name as it was given.
  const BencodedDict* desk = device_of(reply, DeskPeer().ToBase32());
  ASSERT_NE(desk, nullptr);
  EXPECT_FALSE(desk->GetBool("self", true));
  EXPECT_FALSE(desk->GetBool("online", true));
  EXPECT_EQ(desk->GetString("name"), kDeskName);
  EXPECT_EQ(desk->GetString("syncversion"), "3.1.7");
  EXPECT_EQ(desk->GetInt("devicetype", -1), 5);
  EXPECT_EQ(desk->GetInt64("totalspace", -1), 5000);
  EXPECT_EQ(desk->GetInt64("lastseen", -1), 0);
  EXPECT_EQ(desk->GetString("devicename"), "");
  EXPECT_EQ(desk->GetString("userid"), "");

  // Its peer found: online at the peer's address, seen now; the sync error
  // is the peer's.
  const SockAddr address = SockAddr::Parse("127.0.0.2:4100");
  master->OnPeerFound(DeskPeer(), address, TRANSPORT::TCP, 0x03010207, ByteVector(), false);
  master->FindPeer(DeskPeer())->SetLastError(VAVO_ERROR::SE_FS_NO_FOLDER, "gone");
  reply = Run("getmfdevices");
  desk = device_of(reply, DeskPeer().ToBase32());
  ASSERT_NE(desk, nullptr);
  EXPECT_TRUE(desk->GetBool("online", false));
  EXPECT_GT(desk->GetInt64("lastseen", 0), 0);
  EXPECT_EQ(desk->GetString("devicename"), master->FindPeer(DeskPeer())->GetAddressString());
  EXPECT_FALSE(desk->GetString("devicename").empty());
  EXPECT_EQ(desk->GetInt("syncerr", -1), static_cast<int32_t>(VAVO_ERROR::SE_FS_NO_FOLDER));
  EXPECT_EQ(desk->GetString("syncerrmsg"), "gone");
  EXPECT_TRUE(device_of(reply, self)->GetBool("self", false));

  // Renamed, by Base32 or hexadecimal id; an id of no device changes
  // nothing.
  const std::string renamed = "<script>alert('x')</script>";
  EXPECT_EQ(Run("renamedevice", {{"peerid", DeskPeer().ToBase32().c_str()}, {"name", renamed.c_str()}}).code, 200u);
  EXPECT_EQ(master->FindDevice(DeskPeer())->GetName(), renamed);
  const std::string hex(40, '2');
  ASSERT_EQ(PeerID::FromString(hex), PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x22)));
  EXPECT_EQ(Run("renamedevice", {{"peerid", hex.c_str()}, {"name", "other"}}).code, 200u);
  EXPECT_EQ(Run("renamedevice", {{"peerid", "not an id"}, {"name", "other"}}).code, 200u);
  reply = Run("getmfdevices");
  ASSERT_EQ(reply.result.GetListConst("value")->Size(), 2u);
  EXPECT_EQ(device_of(reply, DeskPeer().ToBase32())->GetString("name"), renamed);
  EXPECT_EQ(device_of(reply, self)->GetString("name"), own_record->GetName());
}

TEST_F(MyDevicesActionsTest, TheSharedStoresAreReadAndReplacedApart) {
  ASSERT_NE(MakeMaster(), nullptr);
  const std::string too_long = R"({")" + std::string(256, 'k') + R"(":"y"})";
  struct Case {
    const char* action;
    const char* value;  // null: absent
    unsigned code;
    const char* local;     // mdlocalstorage after it
    const char* commands;  // mdcommands after it
  };
  const Case cases[] = {
      {"setmdlocalstorage", R"({"a":"1","b":"<b>2</b>"})", 200, R"({"a":"1","b":"<b>2</b>"})", "{}"},
      {"setmdcommands", nullptr, 500, R"({"a":"1","b":"<b>2</b>"})", "{}"},
      {"setmdlocalstorage", nullptr, 500, R"({"a":"1","b":"<b>2</b>"})", "{}"},
      {"setmdcommands", "not json", 500, R"({"a":"1","b":"<b>2</b>"})", "{}"},
      {"setmdcommands", R"({"run":"x"})", 200, R"({"a":"1","b":"<b>2</b>"})", R"({"run":"x"})"},
      // Refused part way: the members before the refused one stay.
      {"setmdlocalstorage", R"({"b":"3","c":5,"d":"4"})", 500, R"({"a":"1","b":"3"})", R"({"run":"x"})"},
      {"setmdcommands", R"({"../up":"y"})", 500, R"({"a":"1","b":"3"})", R"({"run":"x"})"},
      // A key is a file name: one longer than a file name may be is
      // refused, not kept dirty for ever.
      {"setmdcommands", too_long.c_str(), 500, R"({"a":"1","b":"3"})", R"({"run":"x"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.value ? c.value : "(absent)"));
    const ActionReply reply = c.value ? Run(c.action, {{"value", c.value}}) : Run(c.action);
    EXPECT_EQ(reply.code, c.code);
    if (c.code != 200) {
      EXPECT_EQ(reply.Error(), "Failed to set data");
    }
    const ActionReply local = Run("mdlocalstorage");
    EXPECT_EQ(local.code, 200u);
    EXPECT_EQ(local.result.GetString("value"), c.local);
    EXPECT_EQ(Run("mdcommands").result.GetString("value"), c.commands);
  }
}

TEST_F(MyDevicesActionsTest, TheDefaultSyncLevelIsSetAsTheGeneralSettingsSetIt) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t stored;  // md_auto_add_folders after it
  };
  const Case cases[] = {
      {"3", false, 0},  {"-2", false, 0},         {"99999999999", false, 0},
      {"1", true, 1},   {"2", true, 1},           {"0", true, 0},
      // Only a whole number: trailing text, or none at all, is refused.
      {"1 level", false, 0}, {"none", false, 0},
  };
  for (const char* action : {"setdefaultsynclevel", "setsettings"}) {
    g_main_settings.md_auto_add_folders = 0;
    g_main_settings.is_aod = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(action) + " " + c.text);
      const ActionReply reply = std::string_view(action) == "setsettings"
                                    ? Run(action, {{"defaultsynclevel", c.text}})
                                    : Run(action, {{"synclevel", c.text}});
      if (c.accepted) {
        EXPECT_EQ(reply.code, 200u) << reply.Error();
      } else {
        ExpectRefused(reply, "'defaultsynclevel' value is invalid");
      }
      EXPECT_EQ(g_main_settings.md_auto_add_folders.load(), c.stored);
      // Kept in the settings until a my-devices folder takes it up.
      EXPECT_EQ(Run("defaultsynclevel").result.GetInt64("value", 99), -1);
    }
  }

  // With the folder the level chosen is its own.
  ASSERT_NE(MakeMaster(), nullptr);
  EXPECT_EQ(Run("defaultsynclevel").result.GetInt64("value", 99), -1);
  for (const char* text : {"2", "1", "0"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Run("setdefaultsynclevel", {{"synclevel", text}}).code, 200u);
    EXPECT_EQ(Run("defaultsynclevel").result.GetInt64("value", 99), std::stoi(text));
  }
  CoreLock lock;
  EXPECT_TRUE(Master()->IsVostrelModeInitialized());
  EXPECT_TRUE(Run("getmasterfolder").Value()->GetBool("isconnectedmodeinitialized", false));
}

TEST_F(MyDevicesActionsTest, OnlyAPeerThatIsOfflineIsForgotten) {
  VavoFolder* folder = AddDeviceFolder(*manager_, dir_.MakeDirs("sync"));
  ASSERT_NE(folder, nullptr);
  const std::string id = std::to_string(folder->GetId());
  const std::string peer = DeskPeer().ToBase32();
  // The folder's log of the removal is a core line.
  const ScopedLogMask mask(kLogCore);
  // The core thread would try the peer's address meanwhile: it waits.
  CoreLock lock;
  folder->OnPeerFound(DeskPeer(), SockAddr::Parse("127.0.0.2:4100"), TRANSPORT::TCP, 0x03010207, ByteVector(), false);
  ExpectRefused(Run("removepeer", {{"id", id.c_str()}, {"peerid", peer.c_str()}}), "peer is online");
  EXPECT_NE(folder->FindPeer(DeskPeer()), nullptr);

  folder->OnPeerLost(DeskPeer());
  log_.Clear();
  {
    const ActionReply reply = Run("removepeer", {{"id", id.c_str()}, {"isfolder", "true"}, {"peerid", peer.c_str()}});
    EXPECT_EQ(reply.code, 200u) << reply.Error();
  }
  EXPECT_EQ(folder->FindPeer(DeskPeer()), nullptr);
  EXPECT_TRUE(log_.Contains("Peer removed"));
  ExpectRefused(Run("removepeer", {{"id", id.c_str()}, {"peerid", peer.c_str()}}), "peer not found");

  // The id in hexadecimal names the peer as well.
  folder->OnPeerFound(DeskPeer(), SockAddr::Parse("127.0.0.2:4100"), TRANSPORT::TCP, 0x03010207, ByteVector(), false);
  folder->OnPeerLost(DeskPeer());
  const std::string hex = DeskPeer().Format();
  EXPECT_EQ(Run("removepeer", {{"id", id.c_str()}, {"peerid", hex.c_str()}}).code, 200u) << hex;
  EXPECT_EQ(folder->FindPeer(DeskPeer()), nullptr);
}

TEST_F(MyDevicesActionsTest, TheLogShowsNeitherTheMasterSecretNorALink) {
  // Every component's lines are written.
  const ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  // As the action message runs a request and logs it with its reply.
  const auto run = [&](const char* action, ActionParams params = {}) {
    BencodedDict request;
    request.SetTextCStr("action", action);
    for (const auto& [key, value] : params) request.SetTextCStr(key, value);
    BencodedDict result;
    unsigned status = 0;
    EXPECT_TRUE(ProcessWebuiAction(request, result, api_.get(), &status));
    LogWebuiAction(action, request.ToJson(), result.ToJson());
    return result;
  };
  {
    CoreLock lock;
    ASSERT_EQ(manager_->SetIdentity(MyDevicesOwner()), VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_EQ(run("setmfsecret").GetInt("error", -1), 0);
  const std::string made = MasterSecret();
  const std::string link = run("connectdevicelink").GetString("value");
  EXPECT_EQ(run("getmasterfolder").GetDictConst("value")->GetString("secret"), made);
  EXPECT_EQ(run("disconnectmf").GetInt("error", -1), 0);
  EXPECT_EQ(run("applyconnectdevicelink", {{"link", link.c_str()}}).GetInt("error", -1), 0);
  EXPECT_EQ(run("disconnectmf").GetInt("error", -1), 0);
  EXPECT_EQ(run("setmfsecret", {{"secret", link.c_str()}}).GetInt("error", -1), 0);
  EXPECT_EQ(run("disconnectmf").GetInt("error", -1), 0);
  const std::string joined = *VavoSecret::GenerateWithPrefixM();
  EXPECT_EQ(run("setmfsecret", {{"secret", joined.c_str()}}).GetInt("error", -1), 0);

  // The stores carry what the user interfaces leave there, keys and
  // commands too: set and read back, their values show in no line.
  const std::string kept_key = *VavoSecret::GenerateWithPrefixD();
  const std::string entries = R"({"folder":")" + kept_key + R"(","run":"rm -rf ~/kept"})";
  EXPECT_EQ(run("setmdlocalstorage", {{"value", entries.c_str()}}).Find("error"), nullptr);
  EXPECT_EQ(run("setmdcommands", {{"value", entries.c_str()}}).Find("error"), nullptr);
  EXPECT_EQ(run("mdlocalstorage").GetString("value"), entries);
  EXPECT_EQ(run("mdcommands").GetString("value"), entries);

  const std::string handover_link = [&] {
    EXPECT_EQ(run("disconnectmf").GetInt("error", -1), 0);
    return run("connectdevicelink").GetString("value");
  }();
  ASSERT_TRUE(handover_link.starts_with("zorvex://"));
  std::string handover;
  {
    CoreLock lock;
    ASSERT_NE(Controller().GetTransferSecret(), nullptr);
    handover = Controller().GetTransferSecret()->GetSecretText();
  }

  EXPECT_TRUE(log.Contains("API: <-- connectdevicelink("));
  EXPECT_TRUE(log.Contains("[url]"));
  EXPECT_TRUE(log.Contains("[secret]"));
  EXPECT_TRUE(log.Contains(R"(API: --> setmdcommands({"action":"setmdcommands","value":"[value]"}))"));
  EXPECT_TRUE(log.Contains(R"(API: <-- mdlocalstorage({"status":200,"value":"[value]"}))"));
  for (const std::string& hidden : {made, joined, handover, std::string("zorvex:"), kept_key, std::string("rm -rf")}) {
    for (const std::string& line : log.Lines()) {
      EXPECT_EQ(line.find(hidden), std::string::npos) << hidden << " in: " << line;
    }
  }
}

// A manager that was never started has not loaded its state: there is no
// my-devices folder to show, and none is made or joined.
using MyDevicesBeforeStartTest = JsApiManagerTest;

TEST_F(MyDevicesBeforeStartTest, NoFolderIsShownOrMadeBeforeTheStateIsLoaded) {
  ExpectRefused(RunAction(*api_, "getmasterfolder"), "service folders are not loaded");
  const std::string secret = *VavoSecret::GenerateWithPrefixM();
  const std::string link = "zorvex://" + secret + "/?t=mf&st=mf&dn=desk";
  ExpectCode(RunAction(*api_, "setmfsecret", {{"secret", secret.c_str()}}), VAVO_ERROR::SE_SM_NOT_INITIALIZED);
  ExpectCode(RunAction(*api_, "setmfsecret"), VAVO_ERROR::SE_SM_NOT_INITIALIZED);
  ExpectCode(RunAction(*api_, "applyconnectdevicelink", {{"link", link.c_str()}}), VAVO_ERROR::SE_SM_NOT_INITIALIZED);
  EXPECT_EQ(manager_->GetMasterFolderController().GetMasterFolder(), nullptr);
}

}  // namespace

}  // namespace zuza
