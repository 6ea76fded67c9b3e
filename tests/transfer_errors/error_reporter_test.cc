#include "transfer_errors/error_reporter.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/core_lock.h"
#include "core/message_thread.h"
#include "core/message_thread_fixture.h"
#include "platform/clock_cache.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

class TestReporter : public ErrorReporter<ErrorScope::kFolderPath> {
 public:
  void Report(VAVO_ERROR code, bool force = false, std::string text = std::string()) {
    ErSetError(scope_, code, force, std::move(text));
  }
  void ReportIn(ErrorScope scope, VAVO_ERROR code) { ErSetError(scope, code, true, std::string()); }
};

class ErrorReporterTest : public MessageThreadTest {
 protected:
  void SetUp() override {
    RefreshClockCache();  // errors are stamped with the cached time
    MessageThreadTest::SetUp();
    reporter_.SetErrorHandler(handler_);
  }

  // Reports from the test thread are posted: the calls are there after a pass.
  Strings Calls() {
    SyncWithMessageThread();
    return handler_->Calls();
  }

  FakeClock clock_;
  std::shared_ptr<RecordingErrorHandler> handler_ = std::make_shared<RecordingErrorHandler>();
  TestReporter reporter_;
};

TEST_F(ErrorReporterTest, ChangesArriveAsCriticalErrorsAndClears) {
  reporter_.Report(VAVO_ERROR::SE_FS_NO_FOLDER, false, "/data");
  reporter_.Report(VAVO_ERROR::SE_FS_NO_FOLDER, false, "/data");  // unchanged: dropped
  reporter_.Report(VAVO_ERROR::SE_FS_NO_PERMISSIONS);
  reporter_.Report(VAVO_ERROR::SE_NO_ERROR);
  reporter_.Report(VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(Calls(), (Strings{"set 5 100 critical /data", "set 5 101 critical ", "clear 5"}));

  std::vector<std::shared_ptr<BaseTransferError>> errors = handler_->Errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0]->IsValid());
  EXPECT_NE(std::dynamic_pointer_cast<TransferCriticalError>(errors[0]), nullptr);
}

TEST_F(ErrorReporterTest, ForcedReportsRepeat) {
  // The first report of no error is a change only when forced.
  reporter_.Report(VAVO_ERROR::SE_NO_ERROR);
  reporter_.Report(VAVO_ERROR::SE_NO_ERROR, true);
  reporter_.Report(VAVO_ERROR::SE_FS_NO_FOLDER);
  reporter_.Report(VAVO_ERROR::SE_FS_NO_FOLDER, true);
  EXPECT_EQ(Calls(), (Strings{"clear 5", "set 5 100 critical ", "set 5 100 critical "}));
}

TEST_F(ErrorReporterTest, ScopeOutsideOneToEightIsAssertedAndReported) {
  CaptureLog log;
  reporter_.ReportIn(ErrorScope::kStuckJobs, VAVO_ERROR::SE_FS_NO_FOLDER);
  EXPECT_FALSE(log.Contains("assert failed"));
  reporter_.ReportIn(static_cast<ErrorScope>(9), VAVO_ERROR::SE_FS_NO_FOLDER);
  reporter_.ReportIn(static_cast<ErrorScope>(0), VAVO_ERROR::SE_NO_ERROR);
  EXPECT_EQ(Calls(), (Strings{"set 8 100 critical ", "set 9 100 critical ", "clear 0"}));
  EXPECT_EQ(log.Lines().size(), 2u);
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST_F(ErrorReporterTest, AHandlerGoneBeforeDeliveryGetsNothing) {
  // Hold the core thread so that the report waits in its queue.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ASSERT_EQ(PostCallbackToMessageThread([released] { released.wait(); }), 1);
  reporter_.Report(VAVO_ERROR::SE_FS_NO_FOLDER);
  std::weak_ptr<RecordingErrorHandler> gone = handler_;
  handler_.reset();
  EXPECT_TRUE(gone.expired());
  release.set_value();
  SyncWithMessageThread();

  // A reporter that never had a handler reports into nothing as well.
  TestReporter without_handler;
  without_handler.Report(VAVO_ERROR::SE_FS_NO_FOLDER);
  SyncWithMessageThread();
}

TEST_F(ErrorReporterTest, OnTheCoreThreadTheHandlerHearsAtOnce) {
  std::promise<Strings> seen;
  std::future<Strings> calls = seen.get_future();
  ASSERT_EQ(PostCallbackToMessageThread([&] {
              reporter_.Report(VAVO_ERROR::SE_FS_NO_FOLDER);
              seen.set_value(handler_->Calls());
            }),
            1);
  EXPECT_EQ(calls.get(), Strings{"set 5 100 critical "});

  // So does a thread that holds the core lock.
  {
    CoreLock lock;
    reporter_.Report(VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(handler_->Calls(), (Strings{"set 5 100 critical ", "clear 5"}));
  }
}

}  // namespace

}  // namespace zuza
