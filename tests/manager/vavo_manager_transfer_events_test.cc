// A running manager hands the history events to each transfer's own events
// log: the manager's seconds tick writes them under the storage folder's
// "events" directory, and a removed transfer's log is off the reporter's list
// before the transfer goes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "history_reporter/history_event.h"
#include "history_reporter/history_reporter.h"
#include "history_reporter/transfer_event_handler.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/monotonic_clock.h"
#include "support/file_checks.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {

namespace {

constexpr int64_t kHour = 3600;

class ManagerTransferEventsTest : public VavoManagerTest {
 protected:
  VavoManager* Start() {
    loaded_ = std::make_unique<RecordingListener>();
    CreateVavoManager();
    RegisterCoreListener(CoreListenerEntry(loaded_.get(), "RecordingListener"));
    GetVavoManager()->Start(nullptr);
    loaded_->loaded.get_future().wait();
    return GetVavoManager();
  }
  void TearDown() override {
    if (loaded_) UnregisterCoreListener(loaded_.get());
    VavoManagerTest::TearDown();
  }

  // A job of the running manager with the names its events log is filed under.
  TransferJob* AddJob(const std::string& name, const std::string& job_id) {
    const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
    if (!secret) return nullptr;
    CoreLock lock;
    VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
    BaseTransfer* made =
        GetVavoManager()->CreateTransferJob(3, UnmanagedFolderKey::Create(*secret), dir_.Path(name), &error);
    EXPECT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
    auto* job = dynamic_cast<TransferJob*>(made);
    if (!job) return nullptr;
    job->SetUiName(name);
    job->SetJobId(job_id);
    return job;
  }

  void Report(const std::string& text, uint64_t folder_id, int64_t time) {
    const std::shared_ptr<HistoryReporter> reporter = GetVavoManager()->GetRunContext()->history_reporter();
    ASSERT_TRUE(reporter);
    reporter->Report(std::make_shared<HistoryEvent>(40, time, HistoryEvent::kInformation, 0, text, "test",
                                                    BencodedDict(), "m"),
                     folder_id);
  }

  std::string LogOf(const std::string& name, const std::string& job_id, int64_t hour) const {
    return dir_.path() + "/events/" + name + "/events_log_" + job_id + "_" + std::to_string(hour) + ".txt";
  }

  // Waits until the file holds the line, or the hour of the events is over
  // (the file is then zipped away): false only on the time-out.
  static bool WaitForLine(const std::string& path, const std::string& line, int64_t hour) {
    return WaitUnderLock([&] {
      return ContentsOf(path).find(line) != std::string::npos || GetWallClockSeconds() / kHour * kHour != hour;
    });
  }

  std::unique_ptr<RecordingListener> loaded_;
};

TEST_F(ManagerTransferEventsTest, TheTickWritesEachTransfersEventsAndARemovedTransferHearsNoMore) {
  Start();
  TransferJob* first = AddJob("nightly", "J1");
  TransferJob* second = AddJob("weekly", "J2");
  ASSERT_TRUE(first && second);
  uint64_t first_id = 0;
  {
    CoreLock lock;
    first_id = first->GetId();
  }
  const int64_t now = GetWallClockSeconds();
  const int64_t hour = now / kHour * kHour;
  const std::string first_log = LogOf("nightly", "J1", hour);
  const std::string second_log = LogOf("weekly", "J2", hour);

  Report("first's own", first_id, now);
  Report("every job's", 0, now);
  // The manager's seconds tick flushes; nothing here calls the handlers.
  ASSERT_TRUE(WaitForLine(first_log, " | INF | test | m | every job's | \n", hour));
  ASSERT_TRUE(WaitForLine(second_log, " | INF | test | m | every job's | \n", hour));
  if (GetWallClockSeconds() / kHour * kHour != hour) GTEST_SKIP() << "the hour ended while the logs were written";
  EXPECT_NE(ContentsOf(first_log).find(" | INF | test | m | first's own | \n"), std::string::npos);
  EXPECT_EQ(ContentsOf(second_log).find("first's own"), std::string::npos) << "another transfer's event";

  {
    CoreLock lock;
    ASSERT_TRUE(GetVavoManager()->EraseFolder(first, false, false));
  }
  // A handler left on the reporter's list would be used after its transfer
  // was freed.
  Report("after the removal", 0, now);
  Report("the gone job's", first_id, now);
  ASSERT_TRUE(WaitForLine(second_log, " | after the removal | \n", hour));
  if (GetWallClockSeconds() / kHour * kHour != hour) GTEST_SKIP() << "the hour ended while the logs were written";
  EXPECT_EQ(ContentsOf(first_log).find("after the removal"), std::string::npos);
  EXPECT_EQ(ContentsOf(first_log).find("the gone job's"), std::string::npos);
}

}  // namespace

}  // namespace zuza
