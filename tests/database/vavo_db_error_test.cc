// The folder databases' state reaching the folder's error handler: from a
// worker thread, through the core message thread.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/message_thread_fixture.h"
#include "database/synced_files_db.h"
#include "database/vavo_db.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "transfer_errors/recording_error_handler.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

class VavoDbErrorTest : public MessageThreadTest {
 protected:
  VavoDbErrorTest() {
    RegisterSettings(settings_.get());
    RefreshClockCache();  // errors are stamped with the cached time
  }

  // As the owner's worker jobs call it: off the core thread, without the
  // core lock, so the report is posted.
  static void OnWorker(const std::function<void()>& work) { std::thread(work).join(); }

  Strings Calls() {
    SyncWithMessageThread();
    return handler_->Calls();
  }

  FakeClock clock_;
  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::shared_ptr<RecordingErrorHandler> handler_ = std::make_shared<RecordingErrorHandler>();
};

TEST_F(VavoDbErrorTest, AFailingDatabaseIsACriticalErrorUntilItOpens) {
  const std::string folder = dir_.Path("missing");
  VavoDb db(folder + "/f1.db", nullptr, nullptr);
  CaptureLog log;  // the failed open is logged

  // Reported at once, even unchanged; and again only when it changes.
  OnWorker([&] { db.SetErrorHandler(handler_); });
  OnWorker([&] { db.UpdateError(); });
  EXPECT_EQ(Calls(), Strings{"clear 4"});

  OnWorker([&] {
    db.Open(false, *settings_);
    db.UpdateError();
    db.UpdateError();
  });
  ASSERT_NE(db.GetLastResult(), 0);
  EXPECT_EQ(Calls(), (Strings{"clear 4", "set 4 110 critical "}));
  std::vector<std::shared_ptr<BaseTransferError>> errors = handler_->Errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0]->IsValid());
  EXPECT_TRUE(errors[0]->IsCritical());

  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  OnWorker([&] {
    db.Open(false, *settings_);
    db.UpdateError();
  });
  ASSERT_EQ(db.GetLastResult(), 0);
  EXPECT_EQ(Calls(), (Strings{"clear 4", "set 4 110 critical ", "clear 4"}));

  // A new handler hears the state at once.
  auto next = std::make_shared<RecordingErrorHandler>();
  OnWorker([&] { db.SetErrorHandler(next); });
  SyncWithMessageThread();
  EXPECT_EQ(next->Calls(), Strings{"clear 4"});
}

TEST_F(VavoDbErrorTest, AFailingSyncedFilesDatabaseIsACriticalErrorUntilItOpens) {
  const std::string folder = dir_.Path("missing");
  SyncedFilesDB db(folder + "/f1.sf.db", nullptr, nullptr);
  CaptureLog log;

  OnWorker([&] {
    db.SetErrorHandler(handler_);
    db.CreateTables(*settings_);
    db.UpdateError();
    db.UpdateError();
  });
  ASSERT_NE(db.GetLastResult(), 0);
  EXPECT_EQ(Calls(), (Strings{"clear 4", "set 4 110 critical "}));

  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  OnWorker([&] {
    db.Close();
    db.CreateTables(*settings_);
    db.UpdateError();
  });
  ASSERT_EQ(db.GetLastResult(), 0);
  EXPECT_EQ(Calls(), (Strings{"clear 4", "set 4 110 critical ", "clear 4"}));
}

}  // namespace

}  // namespace zuza
