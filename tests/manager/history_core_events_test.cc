// The history events a started manager makes of the core notifications, as
// a handler registered with its reporter before the start receives them:
// the device's (start-up, name, global errors with their ticks, network
// settings), a folder's and a job's, its files', its peers' and its
// trackers'. The wall clock moves only when a test says so.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/exit_status.h"
#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "core/core_error.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/run_context.h"
#include "discovery/fake_tracker.h"
#include "discovery/tracker_controller.h"
#include "discovery/tracker_server.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "identity/peer_id.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_interfaces.h"
#include "netconfig/server_list.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/vavo_error.h"
#include "settings/settings_view.h"
#include "support/fake_clock.h"
#include "transfer/folder_state.h"
#include "transfer/vavo_folder.h"
#include "transfer_errors/error_scope.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {
namespace {

struct Recorded {
  int32_t type;
  int64_t second;
  int32_t tick;
  int32_t level;
  int32_t code;
  std::string text;
  std::string source;
  std::string meta;
  std::string data;  // JSON
  uint64_t folder_id;
};

class Recorder final : public HistoryEventHandler {
 public:
  void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({event->type, event->time.seconds, event->tick, event->level, event->code, event->text,
                       event->source, event->meta, event->Data().ToJson(), folder_id});
  }
  std::vector<Recorded> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  // The events of the type from index from on.
  std::vector<Recorded> OfType(int32_t type, size_t from = 0) const {
    std::vector<Recorded> found;
    const std::vector<Recorded> all = events();
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].type == type) found.push_back(all[i]);
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Recorded> events_;
};

// How many startup events had been made when the loaded state was
// announced to the listeners registered after the reporter's.
class LoadedProbe final : public VavoCoreListener {
 public:
  explicit LoadedProbe(const Recorder& recorder) : recorder_(recorder) {}
  void OnConfigLoaded() override { startups_at_load = recorder_.OfType(1).size(); }
  std::optional<size_t> startups_at_load;

 private:
  const Recorder& recorder_;
};

// Adds an entry to the global error registry, active at once (the
// registry's tick would activate it only once the stopped clock moves).
void AddActiveError(VAVO_ERROR code, const std::string& text) {
  auto entry = std::make_shared<CoreError>(code, text, 0);
  entry->SetActive(true);
  GetCoreState()->AddError(entry);
}

class HistoryCoreEventsTest : public VavoManagerTest {
 protected:
  void TearDown() override {
    UnregisterCoreListener(&probe_);
    VavoManagerTest::TearDown();
  }

  // The manager started with the recorder registered before the start.
  VavoManager* Start() {
    CreateVavoManager();
    EXPECT_TRUE(GetVavoManager()->GetRunContext()->history_reporter()->AddHandler(&recorder_));
    RegisterCoreListener(CoreListenerEntry(&probe_, "LoadedProbe"));
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    listener_.loaded.get_future().wait();
    return GetVavoManager();
  }

  // Waits for count events of the type from index from on.
  std::vector<Recorded> WaitFor(int32_t type, size_t count = 1, size_t from = 0) {
    WaitUnderLock([&] { return recorder_.OfType(type, from).size() >= count; });
    return recorder_.OfType(type, from);
  }

  // A folder of this device holding a.txt, once its first scan is done.
  VavoFolder* ScannedFolder() {
    const std::string path = dir_.MakeDirs("folder");
    dir_.WriteFile("folder/a.txt", "hello");
    VavoFolder* folder = AddDeviceFolder(*GetVavoManager(), path);
    if (!folder) return nullptr;
    // The clock stands: the test runs the schedule the seconds tick would.
    EXPECT_TRUE(WaitUnderLock(
        [&] { return folder->GetFilesController() && folder->GetFilesController()->IsInitialized(); }));
    {
      CoreLock lock;
      GetVavoManager()->RunIndexingSchedule();
    }
    const bool scanned = WaitUnderLock([&] {
      return folder->GetFilesController()->GetEntryByPath("a.txt") && !recorder_.OfType(21).empty();
    });
    EXPECT_TRUE(scanned);
    return folder;
  }

  FakeClock clock_;
  Recorder recorder_;
  LoadedProbe probe_{recorder_};
};

TEST_F(HistoryCoreEventsTest, TheStartupEventFollowsTheLoadedStateOnALaterPass) {
  ASSERT_TRUE(Start());
  const std::vector<Recorded> startups = WaitFor(1);
  ASSERT_EQ(startups.size(), 1u);
  // Posted: the listeners told of the loaded state after the reporter had
  // none yet.
  ASSERT_TRUE(probe_.startups_at_load.has_value());
  EXPECT_EQ(*probe_.startups_at_load, 0u);
  const Recorded& startup = startups[0];
  EXPECT_EQ(startup.text, "Startup");
  EXPECT_EQ(startup.level, 3);
  EXPECT_EQ(startup.code, 1);
  EXPECT_EQ(startup.source, "App");
  EXPECT_EQ(startup.meta, "");
  EXPECT_EQ(startup.folder_id, 0u);
  // {"time":<seconds>} and nothing else.
  EXPECT_EQ(startup.data.rfind(R"({"time":)", 0), 0u) << startup.data;
  EXPECT_EQ(startup.data.find(','), std::string::npos) << startup.data;

  // The manager's shutdown, with the exit status recorded for the process.
  DestroyVavoManager();
  const std::vector<Recorded> shutdowns = recorder_.OfType(2);
  ASSERT_EQ(shutdowns.size(), 1u);
  EXPECT_EQ(shutdowns[0].text, "Shutdown");
  EXPECT_EQ(shutdowns[0].source, "App");
  EXPECT_EQ(shutdowns[0].data.rfind(R"({"reason":")" + GetExitMessage() + R"(","status":)", 0), 0u)
      << shutdowns[0].data;
  EXPECT_NE(shutdowns[0].data.find(R"(,"uptime":)"), std::string::npos) << shutdowns[0].data;
}

TEST_F(HistoryCoreEventsTest, DeviceEventsAndGlobalErrorsTickWithinTheirSecond) {
  ASSERT_TRUE(Start());
  WaitFor(1);
  // A second of its own for the events below.
  clock_.AdvanceSeconds(1);
  const size_t from = recorder_.size();
  OnCore([&] {
    GetVavoManager()->SetDeviceName("office");
    CoreState* core = GetCoreState();
    // Whatever the namespace's network gave at the start.
    core->RemoveError(VAVO_ERROR::SE_NO_NETWORK, 0);
    core->RemoveError(VAVO_ERROR::SE_BIND_PORT_BUSY, 0);
    AddActiveError(VAVO_ERROR::SE_NO_NETWORK, "");
    AddActiveError(VAVO_ERROR::SE_BIND_PORT_BUSY, "port 5555");
  });
  std::vector<Recorded> events = recorder_.events();
  events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(from));
  ASSERT_EQ(events.size(), 3u);

  EXPECT_EQ(events[0].type, 5);
  EXPECT_EQ(events[0].text, "Device name changed");
  EXPECT_EQ(events[0].data, R"({"name":"office"})");
  EXPECT_EQ(events[0].level, 3);
  EXPECT_EQ(events[1].type, 56);
  EXPECT_EQ(events[1].text, GetVavoErrorText(VAVO_ERROR::SE_NO_NETWORK));
  EXPECT_EQ(events[1].level, 1);
  EXPECT_EQ(events[1].code, 12);
  EXPECT_EQ(events[1].data, "{}");
  // The busy port keeps its own text alone.
  EXPECT_EQ(events[2].type, 11);
  EXPECT_EQ(events[2].text, "port 5555");
  EXPECT_EQ(events[2].code, 20);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].tick, static_cast<int32_t>(i));
    EXPECT_EQ(events[i].second, events[0].second);
    EXPECT_EQ(events[i].source, "App");
    EXPECT_EQ(events[i].folder_id, 0u);
  }

  // Another code with a text of its own: the code's text, then the own
  // text; a new second starts the ticks again.
  clock_.AdvanceSeconds(1);
  const size_t next = recorder_.size();
  OnCore([&] { AddActiveError(VAVO_ERROR::SE_TOO_MANY_OPEN_FILES, "open files"); });
  const std::vector<Recorded> other = recorder_.OfType(6, next);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].text, GetVavoErrorText(VAVO_ERROR::SE_TOO_MANY_OPEN_FILES) + " (open files)");
  EXPECT_EQ(other[0].code, static_cast<int32_t>(VAVO_ERROR::SE_TOO_MANY_OPEN_FILES));
  EXPECT_EQ(other[0].tick, 0);
  EXPECT_EQ(other[0].second, events[0].second + 1);
}

TEST_F(HistoryCoreEventsTest, AnAddedFolderAndItsFilesAreReportedWithTheFolder) {
  ASSERT_TRUE(Start());
  VavoFolder* folder = ScannedFolder();
  ASSERT_TRUE(folder);
  std::string root;
  uint64_t id = 0;
  {
    CoreLock lock;
    root = folder->GetFilesController()->GetRootPath();
    id = folder->GetId();
  }
  const std::vector<Recorded> added = recorder_.OfType(12);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].text, "Added");
  EXPECT_EQ(added[0].level, 3);
  EXPECT_EQ(added[0].code, 1);
  EXPECT_EQ(added[0].source, folder->GetPath());
  EXPECT_EQ(added[0].folder_id, id);
  BencodedDict expected;
  expected.SetTextCStr("access", "RW");
  expected.SetText("path", root);
  EXPECT_EQ(added[0].data, expected.ToJson());
  const std::vector<Recorded> indexed = recorder_.OfType(21);
  ASSERT_FALSE(indexed.empty());
  EXPECT_EQ(indexed[0].text, "Finish indexing");
  EXPECT_NE(indexed[0].data.find(R"("total":{"files":)"), std::string::npos) << indexed[0].data;

  // A download of a file with a hash, its problem flags going from locked
  // to a bad name, and a bad hash after its download.
  const size_t from = recorder_.size();
  const ByteVector hash(20, 0xab);
  OnCore([&] {
    VavoFileEntry* entry = folder->GetFilesController()->GetEntryByPath("a.txt");
    ASSERT_TRUE(entry);
    const EntryHash kept = entry->file_hash;
    entry->file_hash.Assign(hash);
    folder->OnFileDownloaded(entry, true);
    entry->file_hash = kept;
    const uint8_t flags = entry->fs_error_type;
    entry->SetFsErrorType(kFsErrorNameInvalid);
    folder->OnEntryLockStateChanged(entry, kFsErrorLocked);
    entry->SetFsErrorType(flags);
    folder->OnTorrentUnloaded(entry, std::make_shared<FileEntryError>(FileEntryErrorKind::kBadFileHash, 0));
    // Errors of other kinds are no bad hash.
    folder->OnTorrentUnloaded(entry, std::make_shared<FileEntryError>(FileEntryErrorKind::kFileChanged, 0));
  });
  std::vector<Recorded> events = recorder_.events();
  events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(from));
  std::vector<int32_t> types;
  for (const Recorded& event : events)
    if (event.type >= 32 && event.type <= 55) types.push_back(event.type);
  EXPECT_EQ(types, (std::vector<int32_t>{38, 45, 54, 43}));
  const std::vector<Recorded> downloaded = recorder_.OfType(38, from);
  ASSERT_EQ(downloaded.size(), 1u);
  EXPECT_EQ(downloaded[0].text, "Downloaded file \"a.txt\"");
  EXPECT_EQ(downloaded[0].level, 5);
  EXPECT_EQ(downloaded[0].code, 1);
  EXPECT_EQ(downloaded[0].folder_id, id);
  EXPECT_NE(downloaded[0].data.find(R"("hash":"ABABABABABABABABABABABABABABABABABABABAB")"), std::string::npos)
      << downloaded[0].data;
  EXPECT_NE(downloaded[0].data.find(R"("name":"a.txt","path":"a.txt","size":5,"state":"Downloaded")"),
            std::string::npos)
      << downloaded[0].data;
  const std::vector<Recorded> unlocked = recorder_.OfType(45, from);
  ASSERT_EQ(unlocked.size(), 1u);
  EXPECT_EQ(unlocked[0].text, "File \"a.txt\" is unlocked");
  EXPECT_EQ(unlocked[0].level, 4);
  EXPECT_EQ(unlocked[0].code, 1);
  const std::vector<Recorded> bad_name = recorder_.OfType(54, from);
  ASSERT_EQ(bad_name.size(), 1u);
  EXPECT_EQ(bad_name[0].text, "Can't download file \"a.txt\": filename contains unsupported characters");
  EXPECT_EQ(bad_name[0].level, 1);
  EXPECT_EQ(bad_name[0].code, 0);
  EXPECT_NE(bad_name[0].data.find(R"("state":"Bad name")"), std::string::npos) << bad_name[0].data;
  const std::vector<Recorded> bad_hash = recorder_.OfType(43, from);
  ASSERT_EQ(bad_hash.size(), 1u);
  EXPECT_EQ(bad_hash[0].text.rfind("Failed to verify ", 0), 0u) << bad_hash[0].text;
  EXPECT_NE(bad_hash[0].text.find(" file \"a.txt\" pieces after downloading"), std::string::npos) << bad_hash[0].text;
}

TEST_F(HistoryCoreEventsTest, PeersAreNamedWithTheirAddressTransportAndVersion) {
  ASSERT_TRUE(Start());
  VavoFolder* folder = ScannedFolder();
  ASSERT_TRUE(folder);
  std::shared_ptr<VavoPeer> peer;
  OnCore([&] {
    peer = std::make_shared<VavoPeer>(folder->GetSettings(), PeerID::FromBytes(std::vector<uint8_t>(20, 7)),
                                      0, nullptr, SettingsView(g_main_settings));
    SockAddr address;
    address.SetIPv4(0x7F000001, 4000);
    peer->UpdateFound(address, TRANSPORT::TCP, 0x01020003, ByteVector(), false);
  });
  const size_t from = recorder_.size();
  OnCore([&] { folder->GetListeners().Notify(&VavoCoreListener::OnPeerConnected, folder, peer.get()); });
  const std::vector<Recorded> connected = recorder_.OfType(27, from);
  ASSERT_EQ(connected.size(), 1u);
  EXPECT_EQ(connected[0].text, "Connected to peer 127.0.0.1:4000");
  EXPECT_EQ(connected[0].data, R"({"addr":"127.0.0.1:4000","transport":"TCP","v":"1.2.3"})");
  EXPECT_EQ(connected[0].level, 4);
  EXPECT_EQ(connected[0].code, 2);

  struct Case {
    const char* what;
    VAVO_ERROR code;
    const char* text;
    bool registry_has_300;
    int32_t type;  // 0: no event
    std::string event_text;
  };
  const std::string name = "127.0.0.1:4000";
  const Case cases[] = {
      {"no error", VAVO_ERROR::SE_NO_ERROR, "", false, 0, ""},
      {"a hash changed during the merge", VAVO_ERROR::SE_MC_HASH_CHANGED_DURING_MERGE, "", false, 0, ""},
      {"clocks apart, already told device-wide", VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "", true, 0, ""},
      {"clocks apart", VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "", false, 30,
       "Time difference exceeded. Cannot sync with " + name + "."},
      {"an error with a text", VAVO_ERROR::SE_MC_INVALID_ACL, "Bad list", false, 29,
       "Bad list. Cannot sync with " + name + "."},
      {"an error without one", VAVO_ERROR::SE_MC_INVALID_ACL, "", false, 29,
       "Error while syncing with peer " + name + " (code:308)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = recorder_.size();
    OnCore([&] {
      CoreState* core = GetCoreState();
      core->RemoveError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, 0);
      if (c.registry_has_300)
        core->AddError(std::make_shared<CoreError>(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, "", 0));
      peer->SetLastError(c.code, c.text);
      folder->GetListeners().Notify(&VavoCoreListener::OnPeerVavoError, folder, peer.get());
      core->RemoveError(VAVO_ERROR::SE_MC_EXCESSIVE_TIME_DIFF, 0);
    });
    std::vector<Recorded> after;
    for (const Recorded& event : recorder_.OfType(29, before)) after.push_back(event);
    for (const Recorded& event : recorder_.OfType(30, before)) after.push_back(event);
    if (c.type == 0) {
      EXPECT_TRUE(after.empty());
      continue;
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].type, c.type);
    EXPECT_EQ(after[0].text, c.event_text);
    EXPECT_EQ(after[0].level, 1);
    EXPECT_EQ(after[0].code, static_cast<int32_t>(c.code));
    EXPECT_NE(after[0].data.find("\"error\":\"" + GetVavoErrorName(c.code) + "\""), std::string::npos)
        << after[0].data;
  }
  // The record goes on the thread its folder's records live on.
  OnCore([&] { peer.reset(); });
}

TEST_F(HistoryCoreEventsTest, TrackerRepliesNameTheTrackerTheControllerKnows) {
  ASSERT_TRUE(Start());
  VavoFolder* folder = ScannedFolder();
  ASSERT_TRUE(folder);
  AddressPair tracker;
  tracker.ipv4 = SockAddr::Parse("127.0.0.1:9");
  tracker.ipv6 = SockAddr::Parse("[::1]:9");

  // A tracker the controller never had: an assertion, no event.
  size_t from = recorder_.size();
  OnCore([&] { folder->GetListeners().Notify(&VavoCoreListener::OnTrackerPeersReceived, folder, tracker, 3); });
  EXPECT_TRUE(recorder_.OfType(25, from).empty());
  EXPECT_TRUE(log_.Contains("assert failed vyx/HistoryReporter:"));

  // A known one that has no connection up: its IPv6 address, and the
  // transport read as TCP.
  std::shared_ptr<Tracker::Server> server;
  OnCore([&] { server = Tracker::Controller::Instance().GetOrCreateServer(tracker); });
  from = recorder_.size();
  OnCore([&] {
    folder->GetListeners().Notify(&VavoCoreListener::OnTrackerPeersReceived, folder, tracker, 3);
    folder->GetListeners().Notify(&VavoCoreListener::OnTrackerPeersReceived, folder, tracker, 0);
  });
  const std::vector<Recorded> got = recorder_.OfType(25, from);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, "Got 3 peers");
  EXPECT_EQ(got[0].data, R"({"addr":"[::1]:9","transport":"TCP"})");
  EXPECT_EQ(got[0].level, 4);
  EXPECT_EQ(got[0].code, 2);
  const std::vector<Recorded> none = recorder_.OfType(26, from);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].text, "No peers found");
  OnCore([&] { server.reset(); });
}

TEST_F(HistoryCoreEventsTest, ATrackerConnectedOverIPv4IsNamedByItsIPv4Address) {
  ASSERT_TRUE(Start());
  VavoFolder* folder = ScannedFolder();
  ASSERT_TRUE(folder);
  // Only TCP over IPv4 can connect: the other slots have no address or no
  // listener.
  tracker_test::FakeTracker stand_in;
  AddressPair tracker;
  tracker.ipv4 = SockAddr::Parse(stand_in.address().c_str());
  tracker.ipv6 = SockAddr::Parse("[::1]:9");
  std::shared_ptr<Tracker::Server> server;
  OnCore([&] {
    server = Tracker::Controller::Instance().GetOrCreateServer(tracker);
    server->Connect();
  });
  ASSERT_TRUE(stand_in.Accept());
  ASSERT_TRUE(WaitUnderLock([&] {
    return server->GetState() == Tracker::Server::State::kConnected &&
           server->GetAddressFamily() == SockAddr::kFamilyIPv4;
  }));
  const size_t from = recorder_.size();
  OnCore([&] {
    folder->GetListeners().Notify(&VavoCoreListener::OnTrackerPeersReceived, folder, tracker, 2);
    folder->GetListeners().Notify(&VavoCoreListener::OnTrackerPeersReceived, folder, tracker, 0);
  });
  const std::string expected = R"({"addr":")" + stand_in.address() + R"(","transport":"TCP"})";
  const std::pair<int32_t, const char*> made[] = {{25, "Got 2 peers"}, {26, "No peers found"}};
  for (const auto& [type, text] : made) {
    SCOPED_TRACE(text);
    const std::vector<Recorded> events = recorder_.OfType(type, from);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, text);
    EXPECT_EQ(events[0].data, expected);
    EXPECT_EQ(events[0].level, 4);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[0].source, folder->GetPath());
  }
  EXPECT_FALSE(log_.Contains("assert failed vyx/HistoryReporter:"));
  OnCore([&] { server.reset(); });
}

TEST_F(HistoryCoreEventsTest, NetworkSettingsListTheMachinesInterfaces) {
  ASSERT_TRUE(Start());
  const size_t from = recorder_.size();
  OnCore([&] { GetCoreListenerList().Notify(&VavoCoreListener::OnNetworkChanged); });
  const std::vector<Recorded> applied = recorder_.OfType(4, from);
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].text, "Apply network settings");
  EXPECT_EQ(applied[0].source, "App");
  EXPECT_EQ(applied[0].level, 4);
  EXPECT_EQ(applied[0].code, 2);
  EXPECT_EQ(applied[0].folder_id, 0u);
  const std::string& data = applied[0].data;
  EXPECT_EQ(data.rfind(R"({"interfaces":[)", 0), 0u) << data;
  // Every interface of the namespace, in the listing's order, with its
  // addresses and no port.
  const NetworkInterfaceList interfaces = GetNetworkInterfaces();
  ASSERT_FALSE(interfaces.empty());
  size_t at = 0;
  for (const auto& [name, interface] : interfaces) {
    SCOPED_TRACE(name);
    const std::string values = "\"id\":" + std::to_string(interface.index) + ",\"mac\":\"" + interface.mac +
                               "\",\"name\":\"" + name + "\",\"type\":\"wired\"}";
    const size_t found = data.find(values, at);
    ASSERT_NE(found, std::string::npos) << data;
    at = found;
    for (const SockAddr& address : interface.addresses) {
      const std::string shown = address.family == SockAddr::kFamilyIPv4
                                    ? "\"" + FormatString("%a", &address) + "\""
                                    : FormatString("%a", &address);
      EXPECT_NE(data.find(shown), std::string::npos) << data;
    }
  }
  EXPECT_FALSE(log_.Contains("assert failed vyx/HistoryReporter:"));
}

TEST_F(HistoryCoreEventsTest, AFoldersOwnEventsCarryItsSourceAndData) {
  ASSERT_TRUE(Start());
  VavoFolder* folder = ScannedFolder();
  ASSERT_TRUE(folder);
  uint64_t id = 0;
  {
    CoreLock lock;
    id = folder->GetId();
  }
  struct Case {
    const char* what;
    std::function<void()> act;
    int32_t type;  // 0: no event of type 17 or 24
    std::string text;
    int32_t level;
    int32_t code;
    std::string data;
  };
  // Seven files of 700 bytes in the folder, five of 450 selected, and the
  // figures on disk given; then the notification.
  const auto move_data = [&](int64_t local_files, int64_t local_size,
                             void (VavoCoreListener::*notice)(BaseTransfer*)) {
    BencodedDict saved;
    saved.SetInt64("totalFolderSize_files", 7);
    saved.SetInt64("totalFolderSize_size", 700);
    saved.SetInt64("currentSizeOnDisk_files", local_files);
    saved.SetInt64("currentSizeOnDisk_size", local_size);
    saved.SetInt64("selectedSizeOnPeer_files", 5);
    saved.SetInt64("selectedSizeOnPeer_size", 450);
    folder->GetSizeStats().Load(saved);
    folder->GetListeners().Notify(notice, static_cast<BaseTransfer*>(folder));
  };
  const std::string own_error = GetVavoErrorText(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE) + " (disk D)";
  const Case cases[] = {
      {"a pause by the user", [&] { folder->Pause(FolderState::kPausedByUser, "user"); }, 13, "Paused", 3, 1,
       R"({"global":false})"},
      {"a resume by the user", [&] { folder->Unpause(FolderState::kPausedByUser); }, 14, "Resumed", 3, 1,
       R"({"global":false})"},
      {"the device-wide pause", [&] { folder->Pause(FolderState::kPausedGlobal, "all"); }, 13, "Paused", 3, 1,
       R"({"global":true})"},
      {"the device-wide resume", [&] { folder->Unpause(FolderState::kPausedGlobal); }, 14, "Resumed", 3, 1,
       R"({"global":true})"},
      {"an error of the folder",
       [&] {
         folder->GetFolderState()->SetError(std::make_shared<TransferError>(
             ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, "disk D"));
       },
       17, own_error, 1, static_cast<int32_t>(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE), "{}"},
      // Only the invalidated files' warning going tells of overwritten
      // changes.
      {"its error cleared",
       [&] {
         folder->GetFolderState()->ClearError(ErrorScope::kDiskSpace,
                                              VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE);
       },
       0, "", 0, 0, ""},
      {"data moving with the file counts apart",
       [&] { move_data(2, 200, &VavoCoreListener::OnDataTransferStarted); }, 22, "Start data transfer", 4, 4,
       R"({"local":{"files":2,"size":200},"queue":{"files":3,"size":250},"total":{"files":7,"size":700}})"},
      {"data done with equal file counts",
       [&] { move_data(5, 400, &VavoCoreListener::OnDataTransferFinished); }, 23, "Finish data transfer", 4,
       4, R"({"local":{"files":5,"size":400},"total":{"files":7,"size":700}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = recorder_.size();
    OnCore(c.act);
    if (c.type == 0) {
      EXPECT_TRUE(recorder_.OfType(17, before).empty());
      EXPECT_TRUE(recorder_.OfType(24, before).empty());
      continue;
    }
    const std::vector<Recorded> made = recorder_.OfType(c.type, before);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].text, c.text);
    EXPECT_EQ(made[0].level, c.level);
    EXPECT_EQ(made[0].code, c.code);
    EXPECT_EQ(made[0].data, c.data);
    EXPECT_EQ(made[0].source, folder->GetPath());
    EXPECT_EQ(made[0].folder_id, id);
  }

  // The folder's removal, last.
  const size_t before = recorder_.size();
  {
    CoreLock lock;
    ASSERT_TRUE(GetVavoManager()->RemoveFolder(folder, false, false));
  }
  const std::vector<Recorded> removed = recorder_.OfType(15, before);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].text, "Removed");
  EXPECT_EQ(removed[0].level, 3);
  EXPECT_EQ(removed[0].code, 1);
  EXPECT_EQ(removed[0].data, "{}");
  EXPECT_EQ(removed[0].folder_id, id);
}

TEST_F(HistoryCoreEventsTest, FileEventsNameTheEntryWithTheirStateAndText) {
  ASSERT_TRUE(Start());
  dir_.MakeDirs("folder");
  dir_.WriteFile("folder/b.txt", "second");
  VavoFolder* folder = ScannedFolder();
  ASSERT_TRUE(folder);
  ASSERT_TRUE(
      WaitUnderLock([&] { return folder->GetFilesController()->GetEntryByPath("b.txt") != nullptr; }));
  VavoFileEntry* a = nullptr;
  VavoFileEntry* b = nullptr;
  std::string owner;
  {
    CoreLock lock;
    a = folder->GetFilesController()->GetEntryByPath("a.txt");
    b = folder->GetFilesController()->GetEntryByPath("b.txt");
    ASSERT_TRUE(a && b);
    owner = a->owner.ToBase32();
  }
  struct Case {
    const char* what;
    std::function<void()> act;
    int32_t type;
    std::string text;
    int32_t level;
    int32_t code;
    std::string state;
    std::string extra;  // a part of the data beside the entry's own values
  };
  const std::string by_peer = R"("by_peer":")" + owner + "\"";
  const Case cases[] = {
      {"added here", [&] { folder->OnLocalFileAdded(a); }, 32, "Added file \"a.txt\"", 5, 1, "Added", ""},
      {"updated here", [&] { folder->OnLocalFileChanged(a); }, 36, "Updated file \"a.txt\"", 5, 1, "Updated",
       ""},
      {"deleted here", [&] { folder->OnLocalFileRemoved(a); }, 34, "Deleted file \"a.txt\"", 5, 1, "Deleted",
       ""},
      {"renamed", [&] { folder->OnLocalFileRenamed(b, a); }, 37, "Renamed file \"a.txt\" to \"b.txt\"", 5, 1,
       "Renamed", R"("from_path":"a.txt")"},
      {"added by a peer", [&] { folder->OnRemoteFileAdded(a); }, 33, "Added file \"a.txt\"", 5, 1, "Added",
       by_peer},
      {"deleted by a peer", [&] { folder->OnRemoteFileRemoved(a); }, 35, "Deleted file \"a.txt\"", 5, 1,
       "Deleted", by_peer},
      {"a conflict", [&] { folder->OnConflictNameAssigned(a); }, 39,
       "Conflict file created for \"a.txt\" (\"a.txt\")", 1, 0, "Conflict", ""},
      {"too big", [&] { folder->OnFileTooBig(a); }, 41,
       "Cannot download \"a.txt\": it exceeds size limitations of filesystem", 1, 119, "Too big", ""},
      {"modified",
       [&] {
         folder->GetListeners().Notify(&VavoCoreListener::OnFileModified, *a,
                                       static_cast<BaseTransfer*>(folder));
       },
       40, "File \"a.txt\" is modified", 1, 0, "Modified", ""},
      {"invalidated",
       [&] {
         a->SetFlag(VavoFileEntry::kInvalidated, true);
         folder->OnEntryInvalidated(a);
       },
       42, "File \"a.txt\" was changed on Read-Only agent, it won't be synced", 1, 0, "Invalidated", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = recorder_.size();
    OnCore(c.act);
    const std::vector<Recorded> made = recorder_.OfType(c.type, before);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].text, c.text);
    EXPECT_EQ(made[0].level, c.level);
    EXPECT_EQ(made[0].code, c.code);
    EXPECT_EQ(made[0].source, folder->GetPath());
    EXPECT_NE(made[0].data.find(R"("state":")" + c.state + "\""), std::string::npos) << made[0].data;
    if (!c.extra.empty()) {
      EXPECT_NE(made[0].data.find(c.extra), std::string::npos) << made[0].data;
    }
  }

  // The invalidated copy cleared again: the folder's changes were
  // overwritten.
  const size_t before = recorder_.size();
  OnCore([&] {
    a->SetFlag(VavoFileEntry::kInvalidated, false);
    folder->OnInvalidatedEntryCleared(a);
  });
  const std::vector<Recorded> overwritten = recorder_.OfType(24, before);
  ASSERT_EQ(overwritten.size(), 1u);
  EXPECT_EQ(overwritten[0].text, "Changed files are overwritten.");
  EXPECT_EQ(overwritten[0].level, 4);
  EXPECT_EQ(overwritten[0].code, 1);
  EXPECT_EQ(overwritten[0].data, "{}");
}

TEST_F(HistoryCoreEventsTest, AJobsScriptsAndItsCompletionAreReported) {
  ASSERT_TRUE(Start());
  const auto make_job = [&](int32_t kind, const std::string& name) -> TransferJob* {
    const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
    if (!secret) return nullptr;
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    auto* made = dynamic_cast<TransferJob*>(GetVavoManager()->CreateTransferJob(
        kind, UnmanagedFolderKey::Create(*secret), dir_.MakeDirs(name), &error));
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    return made;
  };
  TransferJob* job = make_job(static_cast<int32_t>(TransferJobType::kMaster), "job");
  ASSERT_TRUE(job);
  TransferJob* script_only = make_job(static_cast<int32_t>(TransferJobType::kScriptOnly), "script_only");
  ASSERT_TRUE(script_only);
  struct Case {
    TransferJob* job;
    TransferJobState state;
    std::string script;  // empty: no "script" key
  };
  const Case cases[] = {
      {job, TransferJobState::kExecutingPreScript, "Pre-indexing script"},
      {job, TransferJobState::kExecutingPostScript, "Post-download script"},
      {job, TransferJobState::kExecutingCompleteScript, "Complete script"},
      // A script-only job has no script of its own to name.
      {script_only, TransferJobState::kExecutingCompleteScript, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(TransferJobStateName(c.state)) + " " + c.script);
    const size_t before = recorder_.size();
    OnCore([&] {
      c.job->SetState(c.state);
      c.job->GetListeners().Notify(&VavoCoreListener::OnScriptStarted, static_cast<BaseTransfer*>(c.job));
      c.job->GetListeners().Notify(&VavoCoreListener::OnScriptFinished, static_cast<BaseTransfer*>(c.job),
                                   -3);
    });
    // A state other than the completed one is no completion.
    EXPECT_TRUE(recorder_.OfType(16, before).empty());
    const std::string script = c.script.empty() ? "" : R"("script":")" + c.script + "\"";
    const std::vector<Recorded> started = recorder_.OfType(18, before);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].text, "Start script");
    EXPECT_EQ(started[0].level, 4);
    EXPECT_EQ(started[0].code, 4);
    EXPECT_EQ(started[0].data, "{" + script + "}");
    EXPECT_EQ(started[0].folder_id, c.job->GetId());
    const std::vector<Recorded> finished = recorder_.OfType(19, before);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].text, "Finish script");
    EXPECT_EQ(finished[0].level, 4);
    EXPECT_EQ(finished[0].code, 4);
    EXPECT_EQ(finished[0].data, R"({"code":-3)" + (script.empty() ? "" : "," + script) + "}");
  }

  // Completed with an error on record, 90 seconds after it was added.
  const size_t before = recorder_.size();
  OnCore([&] {
    job->GetFolderState()->SetError(
        std::make_shared<TransferError>(ErrorScope::kDiskSpace, VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE, ""));
    job->SetDateAdded(CachedWallNow() - 90);
    job->SetState(TransferJobState::kCompleted);
  });
  const std::vector<Recorded> completed = recorder_.OfType(16, before);
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].text, "Completed");
  EXPECT_EQ(completed[0].level, 3);
  EXPECT_EQ(completed[0].code, 1);
  EXPECT_EQ(completed[0].data, R"({"err":)" +
                                   std::to_string(static_cast<int>(VAVO_ERROR::SE_FS_NOT_ENOUGH_FREE_SPACE)) +
                                   R"(,"etime":90})");
  EXPECT_EQ(completed[0].source, job->GetPath());
  EXPECT_EQ(completed[0].folder_id, job->GetId());
}

}  // namespace
}  // namespace zuza
