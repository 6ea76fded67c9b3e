// The agent's intake of history events on a running manager: events wait
// until the first policy and the index are in and are numbered in order
// after them, the default level lets levels 1 to 3 in, errors and warnings
// go to their own queue, a transfer's own settings refine the device's
// filter and its meta text goes with its events, and the holding queue
// keeps the newest 5000.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "history_reporter/history_event.h"
#include "management_agent/agent_console_fixture.h"
#include "management_agent/agent_log.h"
#include "management_agent/events_cache.h"
#include "management_agent/mc_event_handler.h"
#include "manager/vavo_manager.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "transfer/vavo_folder.h"

namespace zuza {
namespace {

std::shared_ptr<const HistoryEvent> Event(int32_t level, std::string text, std::string meta = "") {
  BencodedDict data;
  data.SetText("k", "v");
  auto event = std::make_shared<HistoryEvent>(12, 1700000000, level, 0, std::move(text), "App", data, std::move(meta));
  event->tick = 2;
  return event;
}

class EventIntakeTest : public AgentConsoleTest {
 protected:
  void SetUp() override {
    AgentConsoleTest::SetUp();
    if (IsSkipped()) return;
    StartWithConsole("");
    OnCore([&] {
      handler_ = std::make_shared<MCEventHandler>(GetVavoManager()->GetRunContext());
      handler_->Init();
    });
    ASSERT_TRUE(WaitUnderLock([&] { return handler_->WithCache([&](EventsCacheQueues&) { return handler_->loaded(); }); }));
  }
  void TearDown() override {
    handler_.reset();
    AgentConsoleTest::TearDown();
  }

  // The JSON of the records in the queue's front item.
  std::vector<std::string> Records(size_t queue) {
    std::vector<CachedEventRecord> batch;
    handler_->WithCache([&](EventsCacheQueues& cache) { cache.ReadEvents(batch, queue, 0); });
    std::vector<std::string> json;
    for (const CachedEventRecord& record : batch) json.push_back(record->ToJson());
    return json;
  }

  std::shared_ptr<MCEventHandler> handler_;
};

TEST_F(EventIntakeTest, EventsWaitForTheFirstPolicyAndAreNumberedInOrderAfterIt) {
  handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "first"), 0);
  handler_->OnHistoryEvent(Event(HistoryEvent::kTrace, "trace"), 0);
  handler_->OnHistoryEvent(Event(HistoryEvent::kWarning, "warning"), 0);
  handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "second", "own meta"), 0);
  EXPECT_EQ(handler_->CountHeldEvents(), 4u);
  EXPECT_TRUE(Records(0).empty());

  OnCore([&] { handler_->ResumeFilterUpdates(); });
  EXPECT_EQ(handler_->CountHeldEvents(), 0u);
  // The default level (6) reads as 3: the trace event takes no number.
  EXPECT_EQ(Records(0),
            (std::vector<std::string>{
                R"({"data":{"k":"v"},"e":"first","eid":12,"id":0,"src":"App","t":3,"tick":2,"ts":1700000000})",
                R"({"data":{"k":"v"},"e":"second","eid":12,"id":2,"meta":"own meta","src":"App","t":3,"tick":2,"ts":1700000000})"}));
  EXPECT_EQ(Records(1), (std::vector<std::string>{
                            R"({"data":{"k":"v"},"e":"warning","eid":12,"id":1,"src":"App","t":2,"tick":2,"ts":1700000000})"}));
  // Once in, events go straight to the cache.
  handler_->OnHistoryEvent(Event(HistoryEvent::kError, "error"), 0);
  EXPECT_EQ(Records(1).size(), 2u);
  handler_->WithCache([&](EventsCacheQueues&) { EXPECT_EQ(handler_->next_event_id(), 4u); });
}

// As at a daemon's start: the handler is made and the stored policy applied
// in one pass of the core thread, so the filters are in place before the
// index read completes on a later pass. Reading the index lets the held
// events in, in the order they came, ahead of any later one.
TEST_F(EventIntakeTest, EventsHeldForTheIndexGoInOnceItIsReadAfterThePolicysFilters) {
  OnCore([&] {
    handler_ = std::make_shared<MCEventHandler>(GetVavoManager()->GetRunContext());
    handler_->Init();
    handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "startup"), 0);
    handler_->ResumeFilterUpdates();
    handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "policy"), 0);
    EXPECT_FALSE(handler_->WithCache([&](EventsCacheQueues&) { return handler_->loaded(); }));
    EXPECT_EQ(handler_->CountHeldEvents(), 2u);
  });
  ASSERT_TRUE(WaitUnderLock([&] { return handler_->WithCache([&](EventsCacheQueues&) { return handler_->loaded(); }); }));
  EXPECT_EQ(handler_->CountHeldEvents(), 0u);
  handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "later"), 0);
  const std::vector<std::string> records = Records(0);
  ASSERT_EQ(records.size(), 3u);
  const std::vector<std::string> expected = {R"("e":"startup","eid":12,"id":0,)", R"("e":"policy","eid":12,"id":1,)",
                                             R"("e":"later","eid":12,"id":2,)"};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NE(records[i].find(expected[i]), std::string::npos) << records[i];
}

TEST_F(EventIntakeTest, ATransfersOwnSettingsRefineTheDevicesFilterAndItsMetaTextGoesWithItsEvents) {
  VavoFolder* folder = AddDeviceFolder(*GetVavoManager(), dir_.MakeDirs("share"));
  ASSERT_NE(folder, nullptr);
  uint64_t folder_id = 0;
  OnCore([&] {
    folder_id = folder->GetId();
    folder->SetMetadata("from the console");
    ASSERT_TRUE(folder->GetSettings()->SetByIndex<int32_t>(kEventsLoggingLevel, 4));
    handler_->ResumeFilterUpdates();
  });
  ASSERT_NE(folder_id, 0u);
  handler_->OnHistoryEvent(Event(HistoryEvent::kTrace, "folder trace"), folder_id);
  handler_->OnHistoryEvent(Event(HistoryEvent::kTrace, "device trace"), 0);
  handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "device info"), 0);
  const std::vector<std::string> records = Records(0);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_NE(records[0].find(R"("e":"folder trace","eid":12,"id":0,"meta":"from the console","src":"App","t":4)"),
            std::string::npos)
      << records[0];
  EXPECT_EQ(records[1].find("meta"), std::string::npos) << "no folder meta for the device's events";

  // A folder without a filter: its event waits for the rebuild the core
  // thread runs, which still finds no such folder and drops it.
  handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "stranger"), folder_id + 1000);
  EXPECT_TRUE(WaitUnderLock([&] { return handler_->CountHeldEvents() == 0; }));
  handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "after"), 0);
  const std::vector<std::string> after = Records(0);
  ASSERT_EQ(after.size(), 3u);
  EXPECT_NE(after[2].find(R"("e":"after","eid":12,"id":2,)"), std::string::npos) << after[2];
}

TEST_F(EventIntakeTest, TheHoldingQueueKeepsTheNewestEvents) {
  log_.Clear();
  ScopedLogMask mask(kLogAgentEvents);
  for (size_t i = 0; i < MCEventHandler::kMaxPendingEvents + 2; ++i)
    handler_->OnHistoryEvent(Event(HistoryEvent::kInformation, "event " + std::to_string(i)), 0);
  EXPECT_EQ(handler_->CountHeldEvents(), MCEventHandler::kMaxPendingEvents);
  size_t lines = 0;
  for (const std::string& line : log_.Lines()) lines += line.find("the oldest are dropped") != std::string::npos;
  EXPECT_EQ(lines, 1u);
  OnCore([&] { handler_->ResumeFilterUpdates(); });
  const std::vector<std::string> records = Records(0);
  ASSERT_EQ(records.size(), MCEventHandler::kMaxPendingEvents);
  EXPECT_NE(records.front().find(R"("e":"event 2")"), std::string::npos) << records.front();
}

}  // namespace
}  // namespace zuza
