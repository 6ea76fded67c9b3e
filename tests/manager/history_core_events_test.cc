// The history events a started manager makes of the core notifications, as
// a handler registered with its reporter before the start receives them:
// the device's (start-up, name, global errors, with their ticks), a
// folder's, its files' and its peers'. The wall clock moves only when a test
// says so.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "base/exit_status.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "core/core_error.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/core_state.h"
#include "core/run_context.h"
#include "discovery/tracker_controller.h"
#include "entries/vavo_file_entry.h"
#include "entry_errors/file_entry_error.h"
#include "files_controller/vavo_files_controller.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "identity/peer_id.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "netconfig/server_list.h"
#include "peers/vavo_peer.h"
#include "platform/vavo_error.h"
#include "support/fake_clock.h"
#include "transfer/vavo_folder.h"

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
                       event->source, event->meta, event->data.ToJson(), folder_id});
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
    peer = std::make_shared<VavoPeer>(folder->GetSettings(), PeerID::FromBytes(std::vector<uint8_t>(20, 7)), 0,
                                      nullptr);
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

}  // namespace
}  // namespace zuza
