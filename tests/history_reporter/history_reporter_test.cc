// The history reporter: the time and per-second tick it stamps, the handlers
// it delivers to (in order, nested reports included), registration, and
// reports from several threads at once.

#include "history_reporter/history_reporter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "history_reporter/history_event.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"

namespace zuza {

namespace {

std::shared_ptr<HistoryEvent> MakeEvent(std::string text, int32_t type = 1) {
  return std::make_shared<HistoryEvent>(type, 0, HistoryEvent::kTrace, HistoryEvent::kTransferActivity,
                                        std::move(text), "App", BencodedDict(), "");
}

class Recorder : public HistoryEventHandler {
 public:
  explicit Recorder(std::string name, std::vector<std::string>* order = nullptr)
      : name_(std::move(name)), order_(order) {}
  void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) override {
    events.push_back(event);
    folders.push_back(folder_id);
    if (order_) order_->push_back(name_ + ":" + event->text);
    if (nested) {
      std::function<void()> once = std::move(nested);
      nested = nullptr;
      once();
    }
  }
  std::vector<std::shared_ptr<const HistoryEvent>> events;
  std::vector<uint64_t> folders;
  std::function<void()> nested;

 private:
  std::string name_;
  std::vector<std::string>* order_;
};

class HistoryReporterTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  HistoryReporter reporter_;
};

TEST_F(HistoryReporterTest, TicksCountWithinASecondAndRestartInTheNext) {
  Recorder recorder("r");
  ASSERT_TRUE(reporter_.AddHandler(&recorder));
  for (int i = 0; i < 3; ++i) reporter_.Report(MakeEvent("a"), 7);
  clock_.AdvanceSeconds(1);
  reporter_.Report(MakeEvent("b"), 0);
  ASSERT_EQ(recorder.events.size(), 4u);
  const int64_t first = recorder.events[0]->time.seconds;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder.events[i]->tick, i);
    EXPECT_EQ(recorder.events[i]->time.seconds, first);
    EXPECT_EQ(recorder.events[i]->time.fraction, 0);
  }
  EXPECT_EQ(recorder.events[3]->tick, 0);
  EXPECT_EQ(recorder.events[3]->time.seconds, first + 1);
  EXPECT_EQ(recorder.folders, (std::vector<uint64_t>{7, 7, 7, 0}));
}

TEST_F(HistoryReporterTest, ReportReplacesAStaleTimeWithNow) {
  Recorder recorder("r");
  ASSERT_TRUE(reporter_.AddHandler(&recorder));
  auto event = std::make_shared<HistoryEvent>(31, 12345, 4, 4, "line", "src", BencodedDict(), "meta");
  EXPECT_EQ(event->time.seconds, 12345);
  reporter_.Report(event, 1);
  EXPECT_EQ(event->time.seconds, 1700000000);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0].get(), event.get());
}

TEST_F(HistoryReporterTest, HandlersHearEveryEventInRegistrationOrderAndANestedReportFirst) {
  std::vector<std::string> order;
  Recorder first("first", &order);
  Recorder second("second", &order);
  ASSERT_TRUE(reporter_.AddHandler(&first));
  ASSERT_TRUE(reporter_.AddHandler(&second));
  first.nested = [&] { reporter_.Report(MakeEvent("inner"), 0); };
  reporter_.Report(MakeEvent("outer"), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"first:outer", "first:inner", "second:inner", "second:outer"}));
  ASSERT_EQ(second.events.size(), 2u);
  EXPECT_EQ(second.events[0]->tick, 1);  // the nested event
  EXPECT_EQ(second.events[1]->tick, 0);
}

TEST_F(HistoryReporterTest, RegistrationRefusesDuplicatesAndClosesForNewHandlers) {
  Recorder a("a");
  Recorder b("b");
  EXPECT_TRUE(reporter_.AddHandler(&a));
  EXPECT_FALSE(reporter_.AddHandler(&a));
  reporter_.CloseRegistration();
  EXPECT_FALSE(reporter_.AddHandler(&b));
  EXPECT_TRUE(reporter_.RemoveHandler(&a));
  EXPECT_FALSE(reporter_.RemoveHandler(&a));
  reporter_.Report(MakeEvent("nobody"), 0);
  EXPECT_TRUE(a.events.empty());
}

TEST_F(HistoryReporterTest, ATypeOfZeroIsLoggedAndStillDelivered) {
  CaptureLog log;
  Recorder recorder("r");
  ASSERT_TRUE(reporter_.AddHandler(&recorder));
  reporter_.Report(MakeEvent("zero", 0), 0);
  EXPECT_TRUE(log.Contains("history_event"));
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0]->type, 0);
}

TEST_F(HistoryReporterTest, ConcurrentReportsGetDistinctTicksWithinTheSecond) {
  Recorder recorder("r");
  ASSERT_TRUE(reporter_.AddHandler(&recorder));
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kEach; ++i) reporter_.Report(MakeEvent("x"), 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(recorder.events.size(), static_cast<size_t>(kThreads * kEach));
  for (size_t i = 0; i < recorder.events.size(); ++i) EXPECT_EQ(recorder.events[i]->tick, static_cast<int32_t>(i));
}

}  // namespace

}  // namespace zuza
