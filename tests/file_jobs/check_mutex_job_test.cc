// The periodic check of the folder's ID file, run through the folder's job
// queue on a real core thread and disk worker.

#include "file_jobs/check_mutex_job.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include "file_jobs/scheduled_job.h"
#include "file_jobs/vavo_mutex_file.h"
#include "files_controller/job_queue_fixture.h"
#include "support/capture_log.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

namespace {

class CheckMutexJobTest : public JobQueueTest {
 protected:
  void SetUp() override {
    JobQueueTest::SetUp();
    dir_.MakeDirs(".vavo");
    OnCore([&] {
      controller_->InitMutexFile(false, handler_);
      controller_->StartNotifications();
      scheduled_ = std::make_unique<ScheduledJob>([] { return 15; },
                                                  [this] {
                                                    auto* job = new CheckMutexJob(&controller_->GetMutexFile());
                                                    job->Bind(scheduled_.get());
                                                    controller_->QueueJobNormal(VavoFilesController::EntryJobPtr(job));
                                                  },
                                                  "CheckMutex");
    });
  }
  void TearDown() override {
    WaitUntilIdle();
    OnCore([&] { scheduled_.reset(); });
    JobQueueTest::TearDown();
  }

  // Runs one check through the queue and waits for its end.
  void RunCheck() {
    bool built = false;
    OnCore([&] { built = scheduled_->OnInvoke(); });
    ASSERT_TRUE(built);
    WaitUntilIdle();
  }

  bool NotificationsOn() {
    bool on = false;
    OnCore([&] { on = controller_->AreNotificationsStarted(); });
    return on;
  }

  std::shared_ptr<RecordingErrorHandler> handler_ = std::make_shared<RecordingErrorHandler>();
  std::unique_ptr<ScheduledJob> scheduled_;
};

TEST_F(CheckMutexJobTest, ALostIdFileStopsNotificationsUntilItIsBack) {
  ASSERT_TRUE(NotificationsOn());
  RunCheck();
  EXPECT_TRUE(NotificationsOn());

  CaptureLog log;
  ASSERT_EQ(unlink(dir_.Path(".vavo/ID").c_str()), 0);
  RunCheck();
  EXPECT_TRUE(log.Contains("CHECK_MUTEX_JOB: check failed with error : 32796"));
  EXPECT_FALSE(NotificationsOn());

  OnCore([&] { ASSERT_TRUE(controller_->GetMutexFile().WriteFile(true)); });
  RunCheck();
  EXPECT_TRUE(NotificationsOn());
  VAVO_ERROR state = VAVO_ERROR::SE_FS_NO_FOLDER;
  OnCore([&] { state = controller_->GetMutexFile().GetState(); });
  EXPECT_EQ(state, VAVO_ERROR::SE_NO_ERROR);
}

}  // namespace

}  // namespace zuza
