#pragma once
// AgentConsoleTest: a started manager in the test's network namespace whose
// agent is configured to a ConsoleStandIn on loopback, with a fake clock (the
// manager's seconds tick runs only when the test advances it), the states the
// core listeners hear, the history events reported, the console's applied
// settings the listeners hear, and a vavo.conf, applied as the program's
// start-up does, that keeps the daemon off the LAN, trackers, relays and
// port mapping whatever a policy says.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "config/vavo_config.h"
#include "config_apply/vavo_config_applier.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "management_agent/console_stand_in.h"
#include "support/json_dict.h"
#include "management_agent/managed_client.h"
#include "management_agent/managed_folders_root.h"
#include "manager/manager_fixture.h"
#include "platform/path_macros.h"
#include "support/fake_clock.h"
#include "support/file_checks.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"

namespace zuza {

using State = ManagedClientState;

// The states the core listeners are told of, in order.
class StateRecorder : public VavoCoreListener {
 public:
  void OnManagedClientStateChanged(int32_t state, std::string_view detail) override {
    states.emplace_back(static_cast<State>(state), std::string(detail));
  }
  std::vector<std::pair<State, std::string>> states;
};

// The history events reported, from whichever thread reports them.
class HistoryRecorder final : public HistoryEventHandler {
 public:
  struct Event {
    int32_t type;
    std::string text;
    std::string data;  // JSON
  };
  void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t /*folder_id*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({event->type, event->text, event->Data().ToJson()});
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The data of the "Apply policy" events, in order.
  std::vector<std::string> policies() const {
    std::vector<std::string> data;
    for (const Event& event : events()) {
      if (event.text == "Apply policy") data.push_back(event.data);
    }
    return data;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// What the core listeners hear of the console's applied settings.
class AppliedSettingsRecorder final : public VavoCoreListener {
 public:
  void OnAgentSettingsApplied(const BencodedDict& settings) override { applied.push_back(settings.ToJson()); }
  std::vector<std::string> applied;  // under the core lock
};

class AgentConsoleTest : public VavoManagerTest {
 protected:
  void SetUp() override {
    VavoManagerTest::SetUp();
    if (IsSkipped()) return;
    home_ = std::make_unique<ScopedEnv>("HOME", dir_.MakeDirs("home").c_str());
    managed_root_ = dir_.Path("managed");
    SetFoldersStoragePathValue(managed_root_);
    ResetManagedFoldersRootForTesting();
    RegisterCoreListener(CoreListenerEntry(&states_, "StateRecorder"));
    RegisterCoreListener(CoreListenerEntry(&applied_settings_, "AppliedSettingsRecorder"));
  }
  void TearDown() override {
    if (GetVavoManager()) DestroyVavoManager();
    UnregisterCoreListener(&applied_settings_);
    UnregisterCoreListener(&states_);
    SetFoldersStoragePathValue("");
    ResetManagedFoldersRootForTesting();
    VavoManagerTest::TearDown();
  }

  // Starts the manager with the console's address configured (none: no
  // management server) and waits for the loaded state. The configuration
  // file holds the daemon's switches where no policy reaches them, and
  // extra_conf, members of the same JSON object (a leading comma included).
  void StartWithConsole(const std::string& host, const std::string& bootstrap_token = "",
                        const std::string& extra_conf = "") {
    CreateVavoManager();
    GetVavoManager()->SetManagementAgentMaker([](std::shared_ptr<RunContext> context) {
      return std::make_shared<ManagedClient>(std::move(context));
    });
    ASSERT_TRUE(GetVavoManager()->GetRunContext()->history_reporter()->AddHandler(&history_));
    auto config = std::make_shared<VavoConfig>();
    const std::string conf = R"({"folder_defaults.use_tracker": false, "folder_defaults.use_relay": false,)"
                             R"( "folder_defaults.lan_discovery_mode": 0, "use_upnp": false)" +
                             extra_conf + "}";
    ASSERT_TRUE(config->LoadFile(dir_.WriteFile("vavo.conf", conf))) << config->error;
    // What the program's start-up applies of the file before the manager
    // starts (port mapping, the file's folder configuration).
    VavoConfigApplier(*config).Apply(false);
    config->vyx->host = host;
    config->vyx->bootstrap_token = bootstrap_token;
    listener_.loaded = std::promise<void>();
    RegisterCoreListener(CoreListenerEntry(&listener_, "RecordingListener"));
    GetVavoManager()->Start(config);
    listener_.loaded.get_future().wait();
  }

  std::shared_ptr<ManagedClient> Client() const {
    CoreLock lock;
    VavoManager* manager = GetVavoManager();
    return manager ? std::dynamic_pointer_cast<ManagedClient>(manager->GetManagedClient()) : nullptr;
  }

  bool WaitForState(State state) {
    const std::shared_ptr<ManagedClient> client = Client();
    return client && WaitUnderLock([&] { return client->state() == state; });
  }

  // Moves both clocks; the network thread's next pass puts the time into
  // the clock cache, and the manager's tick follows.
  void Advance(uint64_t seconds) { clock_.AdvanceSeconds(seconds); }

  // The JSON of the console's n-th received message.
  BencodedDict Received(size_t n) const { return JsonDict(console_.received().at(n).json); }

  // An agent the console has approved.
  void Approve() { Approve(console_); }
  void Approve(ConsoleStandIn& console) {
    ASSERT_TRUE(console.WaitForConnections(1));
    ASSERT_TRUE(WaitForState(State::PENDING_APPROVAL));
    ASSERT_TRUE(console.Send(R"({"m":"status","subsystem":"auth","status":"approved"})"));
    ASSERT_TRUE(WaitForState(State::CONNECTED));
  }

  // Waits for the n-th "Apply policy" event and gives its data.
  std::string WaitForPolicyEvent(size_t n) {
    if (!WaitUnderLock([&] { return history_.policies().size() >= n; })) return "none";
    return history_.policies()[n - 1];
  }

  // Runs work on the core thread, then has the agent send a marker message;
  // returns what the console received since the last call up to the marker,
  // markers and pings left out.
  std::vector<BencodedDict> RunAndCollect(const std::function<void(ManagedClient&)>& work) {
    const std::shared_ptr<ManagedClient> client = Client();
    EXPECT_TRUE(client);
    if (!client) return {};
    const int64_t marker = ++markers_;
    OnCore([&] {
      work(*client);
      BencodedDict message;
      message.SetTextCStr("m", "marker");
      message.SetInt64("n", marker);
      client->SendMessage(message, false);
    });
    std::vector<BencodedDict> collected;
    const bool arrived = console_.WaitFor([&] {
      const std::vector<ConsoleStandIn::Message> received = console_.received();
      for (size_t i = seen_; i < received.size(); ++i) {
        if (received[i].json.find(R"("m":"marker")") != std::string::npos) return true;
      }
      return false;
    });
    EXPECT_TRUE(arrived) << "marker " << marker;
    const std::vector<ConsoleStandIn::Message> received = console_.received();
    for (; seen_ < received.size(); ++seen_) {
      BencodedDict message = JsonDict(received[seen_].json);
      const std::string type = message.GetString("m");
      if (type == "marker") {
        ++seen_;
        break;
      }
      if (type != "ping") collected.push_back(std::move(message));
    }
    return collected;
  }

  BencodedDict SavedAgentContext() {
    OnCore([] { ASSERT_TRUE(GetVavoManager()->SaveState()); });
    const std::string text = ContentsOf(StatePath());
    BencEntity state;
    EXPECT_NE(ParseBencoded(reinterpret_cast<const uint8_t*>(text.data()), &state,
                            reinterpret_cast<const uint8_t*>(text.data() + text.size())),
              nullptr);
    const BencodedDict* dict = state.AsDict();
    const BencodedDict* vyx = dict ? dict->GetDictConst("VYX") : nullptr;
    const BencodedDict* context = vyx ? vyx->GetDictConst("context") : nullptr;
    return context ? *context : BencodedDict();
  }

  FakeClock clock_;
  ScopedLogMask mask_{0xf0200000u | kLogCore};
  std::unique_ptr<ScopedEnv> home_;
  std::string managed_root_;
  StateRecorder states_;
  AppliedSettingsRecorder applied_settings_;
  // Registered before each start: registration closes once the state is
  // loaded. Outlives the manager.
  HistoryRecorder history_;
  ConsoleStandIn console_;
  // What RunAndCollect has read of console_.received(), and its markers.
  size_t seen_ = 0;
  int64_t markers_ = 0;
};

}  // namespace zuza
