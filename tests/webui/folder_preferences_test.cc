// The web UI's per-folder preferences and maintenance actions, run
// in-process against a manager whose folders live in temporary directories;
// the queue reads the availability a peer reported for the folder's files.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "discovery/discovery_settings.h"
#include "discovery/known_hosts.h"
#include "entries/vavo_file_entry.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "logging/debug_options.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "transfer/folder_state.h"
#include "webui/js_api_manager_fixture.h"
#include "webui/js_api_test_util.h"

namespace zuza {

namespace {

constexpr char kReadWrite[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";

std::shared_ptr<FolderKey> ReadOnlyKey() {
  return UnmanagedFolderKey::Create(VavoSecret::Create(kReadWrite)->GetReadOnlyText());
}

class FolderPreferencesTest : public JsApiManagerTest {
 protected:
  // A reachable peer of the folder in availability slot 0.
  std::shared_ptr<VavoPeer> AddPeer(TestTransfer& folder, uint8_t id_byte) {
    std::array<uint8_t, PeerID::kSize> bytes{};
    bytes[0] = 0x20;
    bytes[19] = id_byte;
    auto peer = std::make_shared<VavoPeer>(folder.GetSettings(), PeerID::FromBytes(bytes), 0, &folder,
                                           SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x7F000001, static_cast<uint16_t>(40000 + id_byte));
    peer->UpdateFound(address, TRANSPORT::TCP, 0x03000000, ByteVector(), false);
    peer->SetSlotIndex(0);
    folder.AddPeer(peer);
    return peer;
  }
};

TEST_F(FolderPreferencesTest, FolderPrefDescribesTheFolderAndItsKey) {
  AddFolder(1, "writable", UnmanagedFolderKey::Create(kReadWrite));
  AddFolder(2, "readonly", ReadOnlyKey());

  ActionReply reply = RunAction(*api_, "folderpref", {{"id", "1"}});
  ASSERT_EQ(reply.code, 200u) << reply.Error();
  const BencodedDict* value = reply.Value();
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->GetBool("iswritable", false));
  EXPECT_TRUE(value->GetBool("relay", false));
  EXPECT_TRUE(value->GetBool("usetracker", false));
  EXPECT_FALSE(value->GetBool("paused", true));
  EXPECT_FALSE(value->GetBool("stopped", true));
  EXPECT_FALSE(value->GetBool("selectivesync", true));
  EXPECT_EQ(value->GetInt64("secrettype", -1), 1);
  EXPECT_EQ(value->GetString("readonlysecret"), VavoSecret::Create(kReadWrite)->GetReadOnlyText());
  EXPECT_EQ(value->Find("secret"), nullptr);
  EXPECT_EQ(value->Find("override"), nullptr);
  EXPECT_EQ(value->GetInt64("transferpriority", -1), 0);

  reply = RunAction(*api_, "folderpref", {{"id", "2"}});
  ASSERT_EQ(reply.code, 200u);
  value = reply.Value();
  EXPECT_FALSE(value->GetBool("iswritable", true));
  EXPECT_EQ(value->GetInt64("secrettype", -1), 2);
  EXPECT_EQ(value->Find("readonlysecret"), nullptr);
  ASSERT_NE(value->Find("override"), nullptr);
  EXPECT_FALSE(value->GetBool("override", true));

  for (const char* id : {"3", "0", "abc", ""}) {
    reply = RunAction(*api_, "folderpref", {{"id", id}});
    EXPECT_EQ(reply.code, 500u) << id;
    EXPECT_EQ(reply.Error(), "can't find folder by folderid");
  }
}

// The relay reads off while the debug features mask holds the no-relay bit,
// the one discovery obeys; the bit that refuses uTP3 leaves it on.
TEST_F(FolderPreferencesTest, TheRelayReadsOffOnlyWhileTheNoRelayFeatureIsSet) {
  AddFolder(1, "relay", UnmanagedFolderKey::Create(kReadWrite));
  DebugOptions& options = *CreateDebugOptions();
  const uint32_t saved = options.features_mask.load();
  const struct {
    uint32_t mask;
    bool relay;
  } cases[] = {{0, true}, {kFeatureNoRelay, false}, {kFeatureNoUtp3, true}, {kFeatureNoRelay | kFeatureNoUtp3, false}};
  for (const auto& c : cases) {
    options.features_mask = c.mask;
    ActionReply reply = RunAction(*api_, "folderpref", {{"id", "1"}});
    ASSERT_EQ(reply.code, 200u) << reply.Error();
    EXPECT_EQ(reply.Value()->GetBool("relay", !c.relay), c.relay) << std::hex << c.mask;
  }
  options.features_mask = saved;
}

TEST_F(FolderPreferencesTest, SetFolderPrefAppliesTheRestWhenThePriorityIsRefused) {
  TestTransfer& folder = AddFolder(1, "photos");
  for (const char* priority : {static_cast<const char*>(nullptr), "5", "-1", "abc", ""}) {
    folder.GetSettings()->SetByIndex<bool>(kFolderDefaultsUseRelay, true);
    folder.GetKnownHosts().SetUseKnownHosts(false);
    BencodedDict params;
    params.SetTextCStr("id", "1");
    params.SetTextCStr("relay", "false");
    params.SetTextCStr("usetracker", "false");
    params.SetTextCStr("searchlan", "false");
    params.SetTextCStr("usehosts", "true");
    params.SetTextCStr("paused", "true");
    if (priority) params.SetTextCStr("transferpriority", priority);
    BencodedDict result;
    EXPECT_EQ(api_->ProcessAction("setfolderpref", params, result, VavoApiActionSource::kWebuiMessage), 500u);
    EXPECT_EQ(result.GetString("error"), "Priority value is not valid");
    EXPECT_FALSE(folder.GetSettings()->Get<bool>(kFolderDefaultsUseRelay)) << (priority ? priority : "absent");
    EXPECT_FALSE(folder.GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
    EXPECT_FALSE(folder.GetDiscoverySettings().GetSearchLan());
    EXPECT_TRUE(folder.GetKnownHosts().GetUseKnownHosts());
    EXPECT_TRUE(folder.GetFolderState()->IsPausedBy(FolderState::kPausedByUser));
  }

  ActionReply reply = RunAction(*api_, "setfolderpref", {{"id", "1"}, {"paused", "false"}, {"transferpriority", "3"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  EXPECT_FALSE(folder.GetFolderState()->IsPausedBy(FolderState::kAnyPauseReason));
  reply = RunAction(*api_, "folderpref", {{"id", "1"}});
  EXPECT_EQ(reply.Value()->GetInt64("transferpriority", -1), 3);
  EXPECT_FALSE(reply.Value()->GetBool("relay", true));
  EXPECT_FALSE(reply.Value()->GetBool("searchlan", true));
  EXPECT_TRUE(reply.Value()->GetBool("usehosts", false));

  // A read-only setting is left as it is.
  manager_->GetRunContext()->settings()->SetByIndex<bool>(kFolderDefaultsUseTracker, true, true);
  reply = RunAction(*api_, "setfolderpref", {{"id", "1"}, {"usetracker", "false"}, {"transferpriority", "0"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_TRUE(folder.GetSettings()->Get<bool>(kFolderDefaultsUseTracker));
  EXPECT_TRUE(log_.Contains("Settings: \"folder_defaults.use_tracker\" is RO, has not been changed"));

  EXPECT_EQ(RunAction(*api_, "setfolderpref", {{"id", "2"}, {"transferpriority", "1"}}).Error(),
            "can't find folder by folderid");
}

TEST_F(FolderPreferencesTest, OverrideArchiveAndStopAreWritten) {
  TestTransfer& folder = AddFolder(2, "readonly", ReadOnlyKey());
  ASSERT_NE(folder.GetFilesController()->GetArchive(), nullptr);
  ActionReply reply = RunAction(*api_, "setfolderpref",
                                {{"id", "2"},
                                 {"override", "true"},
                                 {"deletetotrash", "false"},
                                 {"stopped", "true"},
                                 {"transferpriority", "2"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();
  reply = RunAction(*api_, "folderpref", {{"id", "2"}});
  EXPECT_TRUE(reply.Value()->GetBool("override", false));
  EXPECT_FALSE(reply.Value()->GetBool("deletetotrash", true));
  EXPECT_TRUE(reply.Value()->GetBool("stopped", false));
  EXPECT_EQ(reply.Value()->GetInt64("transferpriority", -1), 2);

  reply = RunAction(*api_, "setfolderpref",
                    {{"id", "2"}, {"override", "false"}, {"deletetotrash", "true"}, {"stopped", "false"},
                     {"transferpriority", "0"}});
  EXPECT_EQ(reply.code, 200u);
  reply = RunAction(*api_, "folderpref", {{"id", "2"}});
  EXPECT_FALSE(reply.Value()->GetBool("override", true));
  EXPECT_TRUE(reply.Value()->GetBool("deletetotrash", false));
  EXPECT_FALSE(reply.Value()->GetBool("stopped", true));
  EXPECT_EQ(reply.Value()->GetInt64("transferpriority", -1), 0);
}

TEST_F(FolderPreferencesTest, KnownHostsAreReplacedListedAndCleared) {
  AddFolder(1, "photos");
  ActionReply reply = RunAction(*api_, "setknownhosts", {{"id", "1"}, {"hosts", "10.0.0.1:4000,peer.example:5000"}});
  EXPECT_EQ(reply.code, 200u) << reply.Error();

  reply = RunAction(*api_, "knownhosts", {{"id", "1"}});
  ASSERT_EQ(reply.code, 200u);
  const BencodedList* list = reply.result.GetListConst("value");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Size(), 2u);
  EXPECT_EQ(list->GetDictConst(0)->GetString("peer"), "10.0.0.1:4000");
  EXPECT_EQ(list->GetDictConst(0)->GetInt64("index", -1), 0);
  EXPECT_EQ(list->GetDictConst(1)->GetString("peer"), "peer.example:5000");
  EXPECT_EQ(list->GetDictConst(1)->GetInt64("index", -1), 1);
  EXPECT_TRUE(RunAction(*api_, "folderpref", {{"id", "1"}}).Value()->GetBool("usehosts", false));

  // Without "hosts" the list is emptied.
  EXPECT_EQ(RunAction(*api_, "setknownhosts", {{"id", "1"}}).code, 200u);
  EXPECT_EQ(RunAction(*api_, "knownhosts", {{"id", "1"}}).result.GetListConst("value")->Size(), 0u);

  // "isfolder" false names a transfer job: there is none with this id.
  reply = RunAction(*api_, "setknownhosts", {{"id", "1"}, {"isfolder", "false"}, {"hosts", "10.0.0.1:1"}});
  EXPECT_EQ(reply.code, 500u);
  EXPECT_EQ(reply.Error(), "'folderid', 'hosts' parameters are required");
  EXPECT_EQ(RunAction(*api_, "knownhosts", {{"id", "1"}, {"isfolder", "false"}}).Error(),
            "can't find folder by folderid");

  // A read-only known-hosts value is not changed, and the request succeeds.
  manager_->GetRunContext()->settings()->SetByIndex<std::string>(kFolderDefaultsKnownHosts, "10.9.9.9:9", true);
  reply = RunAction(*api_, "setknownhosts", {{"id", "1"}, {"hosts", "10.0.0.2:2"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_TRUE(log_.Contains("Settings: \"folder_defaults.known_hosts\" is RO, has not been changed"));
  EXPECT_EQ(folders_[0]->GetSettings()->Get<std::string>(kFolderDefaultsKnownHosts), "10.9.9.9:9");
}

TEST_F(FolderPreferencesTest, TheQueueListsUploadsFirstAndCountsEveryMatch) {
  TestTransfer& folder = AddFolder(1, "photos");
  const std::shared_ptr<VavoPeer> peer = AddPeer(folder, 7);
  // Tree order: d1 u1 d2 d3 u2 and one file that matches nothing. The peer
  // holds the d files whole (this device has none of them); this device
  // holds half of each u file, of which the peer knows nothing.
  struct File {
    const char* name;
    uint32_t have;
    bool peer_holds;
  };
  const File files[] = {{"a-d1", 0, true}, {"b-u1", 2, false}, {"c-d2", 0, true},
                        {"d-d3", 0, true}, {"e-u2", 2, false}, {"f-none", 0, false}};
  for (const File& file : files) {
    VavoFileEntry* entry = AddFile(folder, file.name, file.have);
    ASSERT_NE(entry, nullptr);
    if (file.peer_holds) folder.UpdatePeerFileInfo(*peer, *entry, 4, std::nullopt);
  }
  const std::string peer_text = peer->GetPeerID().Format();

  auto listed = [](const ActionReply& reply) {
    std::vector<std::string> items;
    const BencodedList* list = reply.Value() ? reply.Value()->GetListConst("files") : nullptr;
    for (size_t i = 0; list && i < list->Size(); ++i)
      items.push_back(list->GetDictConst(i)->GetString("action") + " " + list->GetDictConst(i)->GetString("file"));
    return items;
  };

  ActionReply reply = RunAction(*api_, "queue", {{"id", "1"}, {"peer", peer_text.c_str()}, {"max", "2"}});
  ASSERT_EQ(reply.code, 200u) << reply.Error();
  EXPECT_EQ(listed(reply), (std::vector<std::string>{"up b-u1", "down a-d1"}));
  EXPECT_EQ(reply.Value()->GetInt64("totalfiles", -1), 5);
  EXPECT_EQ(reply.Value()->GetListConst("files")->GetDictConst(0)->GetInt64("size", -1), 4096);

  reply = RunAction(*api_, "queue", {{"id", "1"}, {"peer", peer_text.c_str()}});
  EXPECT_EQ(listed(reply),
            (std::vector<std::string>{"up b-u1", "up e-u2", "down a-d1", "down c-d2", "down d-d3"}));
  EXPECT_EQ(reply.Value()->GetInt64("totalfiles", -1), 5);

  struct Refusal {
    ActionParams params;
    const char* error;
  };
  const Refusal refusals[] = {
      {{{"id", "1"}, {"peer", peer_text.c_str()}, {"max", "0"}}, "'max' must be a positive number"},
      {{{"id", "1"}, {"peer", peer_text.c_str()}, {"max", "x"}}, "'max' must be a positive number"},
      {{{"id", "2"}, {"peer", peer_text.c_str()}}, "can't find folder by folderid"},
      {{{"id", "1"}, {"peer", "2000000000000000000000000000000000000099"}}, "can't find peer by peer_id"},
      {{{"id", "1"}}, "can't find peer by peer_id"},
  };
  for (const Refusal& refusal : refusals) {
    reply = RunAction(*api_, "queue", refusal.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), refusal.error);
  }
}

TEST_F(FolderPreferencesTest, ArchivePathRescanAndSelectiveSync) {
  TestTransfer& folder = AddFolder(1, "photos");
  struct Case {
    ActionParams params;
    unsigned code;
    const char* error;
  };
  const Case archive[] = {
      {{{"folderid", "1"}}, 500u, "'hash' value is invalid"},
      {{{"folderid", "1"}, {"hash", "!!!"}}, 500u, "invalid hash is specified"},
      {{{"folderid", "9"}, {"hash", "AAAA"}}, 500u, "can't find folder by folderid"},
      {{{"folderid", "1"}, {"hash", "AAAA"}}, 200u, ""},
  };
  for (const Case& c : archive) {
    const ActionReply reply = RunAction(*api_, "getarchivefilepath", c.params);
    EXPECT_EQ(reply.code, c.code);
    EXPECT_EQ(reply.Error(), c.error);
    if (c.code == 200u) {
      EXPECT_EQ(reply.result.GetString("value"), "");
    }
  }

  EXPECT_EQ(RunAction(*api_, "rescanfolder", {{"id", "9"}}).Error(), "Can't find folder by id");
  EXPECT_EQ(RunAction(*api_, "rescanfolder", {{"id", "1"}}).code, 200u);

  // A refused switch is reported in "value", with status 200.
  folder.selective_answer = VAVO_ERROR::SE_OPERATION_DENIED;
  ActionReply reply =
      RunAction(*api_, "setselectivesync", {{"folderid", "1"}, {"selectivesync", "true"}, {"clearfoldercontents", "1"}});
  EXPECT_EQ(reply.code, 200u);
  EXPECT_EQ(reply.Value()->GetInt64("error", 0), static_cast<int64_t>(VAVO_ERROR::SE_OPERATION_DENIED));
  EXPECT_FALSE(reply.Value()->GetString("message").empty());
  EXPECT_TRUE(log_.Contains("Folder sync level being set to selective sync mode for folder '" + folder.GetPath() +
                            "' and download files will be purged."));
  EXPECT_FALSE(log_.Contains("Clearing folder contents"));
  EXPECT_EQ(folder.selective_calls, std::vector<bool>{true});

  // An accepted switch clears in the mode asked for: the files controller
  // switches from its queue, ahead of the clearing queued after it.
  folder.selective_answer = VAVO_ERROR::SE_NO_ERROR;
  reply =
      RunAction(*api_, "setselectivesync", {{"folderid", "1"}, {"selectivesync", "true"}, {"clearfoldercontents", "1"}});
  EXPECT_EQ(reply.Value()->GetInt64("error", -1), 0);
  EXPECT_TRUE(log_.Contains("Clearing folder contents for selective sync folder '" + folder.GetPath() + "'."));

  reply = RunAction(*api_, "setselectivesync", {{"folderid", "1"}, {"selectivesync", "false"}});
  EXPECT_EQ(reply.Value()->GetInt64("error", -1), 0);
  EXPECT_EQ(reply.Value()->Find("message"), nullptr);
  EXPECT_TRUE(log_.Contains("Folder sync level being set to full sync mode for folder '" + folder.GetPath() + "'."));
  EXPECT_EQ(RunAction(*api_, "setselectivesync", {{"folderid", "2"}}).Error(), "can't find folder by folderid");
}

TEST_F(FolderPreferencesTest, SetFileModeNeedsASelectiveFolder) {
  AddFolder(1, "photos");
  AddFile(*folders_[0], "a.jpg", 0);
  struct Refusal {
    ActionParams params;
    const char* error;
  };
  const Refusal refusals[] = {
      {{{"folderid", "x"}, {"path", "a.jpg"}}, "'folderid' parameter must be a number"},
      {{{"folderid", "2"}, {"path", "a.jpg"}}, "No folder with such id"},
      {{{"path", "a.jpg"}}, "No folder with such id"},
      {{{"folderid", "1"}, {"path", "a.jpg"}, {"selected", "false"}}, "The folder is not in selective sync mode"},
  };
  for (const Refusal& refusal : refusals) {
    const ActionReply reply = RunAction(*api_, "setfilemode", refusal.params);
    EXPECT_EQ(reply.code, 500u);
    EXPECT_EQ(reply.Error(), refusal.error);
  }
}

TEST_F(FolderPreferencesTest, EveryActionRefusesOnceShuttingDown) {
  AddFolder(1, "photos");
  api_->Shutdown();
  for (const char* action : {"folderpref", "setfolderpref", "setselectivesync", "knownhosts", "setknownhosts", "queue",
                             "getarchivefilepath", "rescanfolder", "setfilemode", "setsettings", "setscheduler"}) {
    const ActionReply reply = RunAction(*api_, action, {{"id", "1"}, {"folderid", "1"}});
    EXPECT_EQ(reply.code, 500u) << action;
    EXPECT_EQ(reply.Error(), "Zuza is shutting down") << action;
  }
}

}  // namespace

}  // namespace zuza
