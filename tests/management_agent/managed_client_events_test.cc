// The console's events against a connected agent of a running manager: a
// job completed once its files controller reaches the request (its errors
// of files it could not download reported away first), a folder or a path
// of it rescanned, and the events that name nothing they can act on; and the
// core notifications that mark a transfer for the next status report, with
// the filters of the peer statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_lock.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "management_agent/agent_console_fixture.h"
#include "management_agent/managed_client.h"
#include "manager/manager_fixture.h"
#include "manager/vavo_manager.h"
#include "platform/vavo_error.h"
#include "transfer/base_transfer.h"
#include "transfer/folder_state.h"
#include "transfer_errors/error_scope.h"
#include "transfer_errors/transfer_error.h"
#include "transfer_jobs/transfer_job.h"
#include "transfer_jobs/transfer_job_state.h"

namespace zuza {
namespace {

// Holds a files controller's queue: a job on the folder root waits on its
// disk worker until Open, and nothing queued behind it starts meanwhile.
class QueueHold {
 public:
  explicit QueueHold(VavoFilesController& controller) {
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    std::shared_future<void> opened = open_.get_future().share();
    {
      CoreLock lock;
      controller.QueueJob(
          [started, opened] {
            started->set_value();
            opened.wait();
          },
          nullptr, 3);
    }
    held_ = running.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
    EXPECT_TRUE(held_) << "the holding job never started";
  }
  ~QueueHold() { Open(); }
  QueueHold(const QueueHold&) = delete;
  QueueHold& operator=(const QueueHold&) = delete;

  bool held() const { return held_; }
  void Open() {
    if (opened_) return;
    opened_ = true;
    open_.set_value();
  }

 private:
  std::promise<void> open_;
  bool held_ = false;
  bool opened_ = false;
};

// The jobs waiting in the controller's queue classes 2 and 3.
struct Waiting {
  size_t class2 = 0;
  size_t class3 = 0;
  bool operator==(const Waiting&) const = default;
};

Waiting WaitingOf(const VavoFilesController& controller) {
  return {controller.GetCounter(2), controller.GetCounter(3)};
}

std::ostream& operator<<(std::ostream& out, const Waiting& waiting) {
  return out << "{" << waiting.class2 << ", " << waiting.class3 << "}";
}

class AgentEventsTest : public AgentConsoleTest {
 protected:
  void StartConnected() {
    StartWithConsole(console_.address());
    Approve();
  }

  // Sends the event and waits until the agent has handled it: the agent logs
  // its arrival holding the core lock, which it keeps until the handling is
  // over.
  void SendEvent(const std::string& json) {
    const char* arrival = "received \"event\" message";
    const size_t before = LinesWith(arrival);
    ASSERT_TRUE(console_.Send(json));
    ASSERT_TRUE(WaitUnderLock([&] { return LinesWith(arrival) > before; })) << json;
  }

  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  // A receiving job of its own secret at a new directory, entered in the
  // agent's job-id map under the id, its files controller loaded and idle.
  std::shared_ptr<TransferJob> AddJob(const std::string& id) {
    const std::optional<std::string> secret = VavoSecret::GenerateReadWrite();
    EXPECT_TRUE(secret);
    if (!secret) return nullptr;
    std::shared_ptr<TransferJob> job;
    OnCore([&] {
      VAVO_ERROR error = VAVO_ERROR::SE_NO_ERROR;
      BaseTransfer* made =
          GetVavoManager()->CreateTransferJob(static_cast<int32_t>(TransferJobType::kSlave),
                                              UnmanagedFolderKey::Create(*secret), dir_.MakeDirs(id), &error);
      ASSERT_EQ(error, VAVO_ERROR::SE_NO_ERROR);
      ASSERT_NE(made, nullptr);
      Client()->RegisterTransferId(*made, id);
      for (const std::shared_ptr<BaseTransfer>& transfer : GetVavoManager()->GetTransfers()) {
        if (transfer.get() == made) job = std::dynamic_pointer_cast<TransferJob>(transfer);
      }
    });
    EXPECT_TRUE(job);
    if (job) {
      EXPECT_TRUE(WaitUntilIdle(*job));
    }
    return job;
  }

  // A folder of this device at a new directory holding "sub/a.txt", entered
  // under the id, its first scan done.
  BaseTransfer* AddFolder(const std::string& id) {
    dir_.WriteFile(id + "/sub/a.txt", "a");
    BaseTransfer* folder = AddDeviceFolder(*GetVavoManager(), dir_.Path(id));
    if (!folder) return nullptr;
    OnCore([&] { Client()->RegisterTransferId(*folder, id); });
    EXPECT_TRUE(WaitUntilIdle(*folder));
    return folder;
  }

  static std::shared_ptr<VavoFilesController> ControllerOf(const BaseTransfer& transfer) {
    CoreLock lock;
    return transfer.GetFilesController();
  }

  static bool WaitUntilIdle(const BaseTransfer& transfer) {
    return WaitUnderLock([&] {
      const std::shared_ptr<VavoFilesController>& controller = transfer.GetFilesController();
      return controller && controller->IsInitialized() && controller->IsQueueIdle();
    });
  }

  static TransferJobState StateOf(const TransferJob& job) {
    CoreLock lock;
    return job.GetState();
  }

};

TEST_F(AgentEventsTest, ACompletedTransferCompletesItsSeedingJobOnceItsControllerGetsThere) {
  StartConnected();
  const std::shared_ptr<TransferJob> plain = AddJob("job-plain");
  const std::shared_ptr<TransferJob> failed = AddJob("job-failed");
  ASSERT_TRUE(plain && failed);
  const std::shared_ptr<ManagedClient> client = Client();
  RunAndCollect([&](ManagedClient&) {
    plain->SetState(TransferJobState::kSeeding);
    failed->SetState(TransferJobState::kSeeding);
    EXPECT_EQ(client->changed_transfers().count("job-plain"), 1u) << "a job's change of state marks it";
    failed->GetFolderState()->SetError(
        std::make_shared<TransferError>(ErrorScope::kFileDownload, VAVO_ERROR::SE_FILE_ENTRY, "cannot write"));
    // The console knows both jobs as they are now.
    client->SendStatus(true, nullptr);
  });

  struct Case {
    std::shared_ptr<TransferJob> job;
    const char* id;
    // The status the console hears before the job completes; null: none.
    const char* status_first;
  };
  const Case cases[] = {
      {plain, "job-plain", nullptr},
      {failed, "job-failed", R"([{"errors":[],"id":"job-failed"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    QueueHold hold(*ControllerOf(*c.job));
    ASSERT_TRUE(hold.held());
    SendEvent(std::string(R"({"m":"event","event":"transfer_completed","id":")") + c.id + R"("})");
    {
      CoreLock lock;
      EXPECT_EQ(c.job->GetState(), TransferJobState::kSeeding) << "not before its files controller gets there";
      EXPECT_EQ(WaitingOf(*c.job->GetFilesController()), (Waiting{1, 0}));
    }
    hold.Open();
    ASSERT_TRUE(WaitUnderLock([&] { return c.job->GetState() == TransferJobState::kCompleted; }));
    const std::vector<BencodedDict> sent = RunAndCollect([](ManagedClient&) {});
    std::vector<std::string> statuses;
    for (const BencodedDict& message : sent) {
      if (message.GetString("m") == "status" && message.GetListConst("shares"))
        statuses.push_back(message.GetListConst("shares")->ToJson());
    }
    if (c.status_first) {
      // Sent before the completion: it carries nothing of it (no finish
      // time, no new status text).
      ASSERT_EQ(statuses.size(), 1u);
      EXPECT_EQ(statuses[0], c.status_first);
    } else {
      EXPECT_TRUE(statuses.empty()) << statuses.front();
    }
    CoreLock lock;
    EXPECT_EQ(c.job->GetFolderState()->GetErrorForScope(ErrorScope::kFileDownload), VAVO_ERROR::SE_NO_ERROR);
    EXPECT_EQ(client->changed_transfers().count(c.id), 1u) << "the completion is reported with the next status";
  }
}

TEST_F(AgentEventsTest, ACompletedTransferThatNamesNoSeedingJobChangesNothing) {
  StartConnected();
  std::shared_ptr<TransferJob> job = AddJob("job-1");
  // The test's reference outlives the job's erasure below; the destruction
  // it then brings takes the core lock.
  struct ReleaseUnderLock {
    std::shared_ptr<TransferJob>& job;
    ~ReleaseUnderLock() {
      CoreLock lock;
      job.reset();
    }
  } release{job};
  const std::shared_ptr<TransferJob> working = AddJob("job-working");
  BaseTransfer* folder = AddFolder("folder-1");
  ASSERT_TRUE(job && working && folder);
  OnCore([&] {
    job->SetState(TransferJobState::kSeeding);
    working->SetState(TransferJobState::kWorking);
  });
  // Nothing reaches the seeding job's queue, held meanwhile.
  {
    QueueHold hold(*ControllerOf(*job));
    ASSERT_TRUE(hold.held());
    for (const char* event : {
             R"({"m":"event","event":"transfer_completed","id":"folder-1"})",
             R"({"m":"event","event":"transfer_completed","id":"nobody"})",
             R"({"m":"event","event":"transfer_completed"})",
             R"({"m":"event","event":"transfer_completed","id":7})",
             R"({"m":"event","event":"transfer_done","id":"job-1"})",
             R"({"m":"event","event":["transfer_completed"],"id":"job-1"})",
             R"({"m":"event","id":"job-1"})",
         }) {
      SendEvent(event);
      CoreLock lock;
      EXPECT_EQ(WaitingOf(*job->GetFilesController()), Waiting{}) << event;
    }
  }
  ASSERT_TRUE(WaitUntilIdle(*job));
  // A job in another state says why it cannot complete.
  SendEvent(R"({"m":"event","event":"transfer_completed","id":"job-working"})");
  ASSERT_TRUE(WaitUntilIdle(*working));
  EXPECT_TRUE(log_.Contains("Can't complete transfer in state WORKING"));
  EXPECT_EQ(StateOf(*working), TransferJobState::kWorking);
  EXPECT_EQ(StateOf(*job), TransferJobState::kSeeding);

  // A job that leaves the job-id map before its controller gets to the
  // request, and one erased meanwhile: the request finds no job under the
  // id.
  const std::shared_ptr<VavoFilesController> controller = ControllerOf(*job);
  {
    QueueHold hold(*controller);
    ASSERT_TRUE(hold.held());
    SendEvent(R"({"m":"event","event":"transfer_completed","id":"job-1"})");
    OnCore([&] { Client()->OnTransferRemoved(job.get(), false); });
  }
  ASSERT_TRUE(WaitUnderLock([&] { return controller->IsQueueIdle(); }));
  EXPECT_EQ(StateOf(*job), TransferJobState::kSeeding);
  OnCore([&] { Client()->RegisterTransferId(*job, "job-1"); });
  {
    QueueHold hold(*controller);
    ASSERT_TRUE(hold.held());
    SendEvent(R"({"m":"event","event":"transfer_completed","id":"job-1"})");
    OnCore([&] {
      ASSERT_TRUE(GetVavoManager()->EraseFolder(job.get(), false, false));
      EXPECT_EQ(Client()->FindTransferById("job-1"), nullptr);
    });
  }
  ASSERT_TRUE(WaitUnderLock([&] { return controller->IsQueueIdle(); }));
  EXPECT_EQ(StateOf(*job), TransferJobState::kSeeding);
}

TEST_F(AgentEventsTest, AScanOfAFolderPathRescansItAheadOfTheFolderScans) {
  StartConnected();
  BaseTransfer* folder = AddFolder("folder-1");
  const std::shared_ptr<TransferJob> job = AddJob("job-1");
  ASSERT_TRUE(folder && job);
  const std::shared_ptr<VavoFilesController> controller = ControllerOf(*folder);

  struct Case {
    const char* event;
    const char* logged;
    // The rescan's own start waits among the folder's scans (2), a path's
    // scan ahead of them (3); the agent's callback waits with it.
    Waiting waiting;
    bool whole_folder;
  };
  const Case cases[] = {
      {R"({"m":"event","event":"scanTransferPath","id":"folder-1"})", "force scan for path \"\"", {2, 0}, true},
      {R"({"m":"event","event":"scanTransferPath","id":"folder-1","path":""})", "force scan for path \"\"",
       {2, 0}, true},
      {R"({"m":"event","event":"scanTransferPath","id":"folder-1","path":"sub"})", "force scan for path \"sub\"",
       {0, 2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    log_.Clear();
    {
      QueueHold hold(*controller);
      ASSERT_TRUE(hold.held());
      SendEvent(c.event);
      EXPECT_TRUE(log_.Contains(c.logged));
      CoreLock lock;
      EXPECT_EQ(WaitingOf(*controller), c.waiting);
    }
    ASSERT_TRUE(WaitUntilIdle(*folder));
    EXPECT_EQ(log_.Contains("started periodic scan"), c.whole_folder);
  }

  // A job is no folder to scan; a path that is no text asks for nothing.
  log_.Clear();
  for (const char* event : {
           R"({"m":"event","event":"scanTransferPath","id":"job-1"})",
           R"({"m":"event","event":"scanTransferPath","id":"job-1","path":"x"})",
           R"({"m":"event","event":"scanTransferPath","id":"folder-1","path":5})",
           R"({"m":"event","event":"scanTransferPath","id":"nobody"})",
       }) {
    SendEvent(event);
  }
  EXPECT_FALSE(log_.Contains("force scan for path"));
}

// Each notification of a transfer marks it, the peer statistics' ones only
// while it counts for the console.
TEST_F(AgentEventsTest, NotificationsMarkATransferOnceAndThePeerStatisticsSkipAnExpiredJob) {
  StartConnected();
  const std::shared_ptr<TransferJob> job = AddJob("job-1");
  BaseTransfer* folder = AddFolder("folder-1");
  ASSERT_TRUE(job && folder);
  const std::shared_ptr<ManagedClient> client = Client();
  OnCore([&] {
    job->SetState(TransferJobState::kExpired);
    const auto error = std::make_shared<TransferError>(ErrorScope::kFolderPath, VAVO_ERROR::SE_FS_NO_FOLDER, "");
    struct Row {
      const char* name;
      std::function<void(BaseTransfer*)> notify;
      bool filtered;
    };
    const Row rows[] = {
        {"job state", [&](BaseTransfer* t) { client->OnTransferCompleted(t); }, false},
        {"last error", [&](BaseTransfer* t) { client->OnTransferError(t, 1); }, false},
        {"error added", [&](BaseTransfer* t) { client->OnTransferErrorAdded(t, error); }, false},
        {"error updated", [&](BaseTransfer* t) { client->OnTransferErrorUpdated(t, error); }, false},
        {"error removed", [&](BaseTransfer* t) { client->OnTransferErrorRemoved(t, error); }, false},
        {"speed", [&](BaseTransfer* t) { client->OnTransferSpeedChanged(t, 1, 2); }, false},
        {"traffic", [&](BaseTransfer* t) { client->OnTransferTraffic(t, 3, 4); }, false},
        {"status", [&](BaseTransfer* t) { client->OnTransferStatusChanged(t); }, false},
        {"peers", [&](BaseTransfer* t) { client->OnTransferPeersChanged(t); }, true},
        {"statistics", [&](BaseTransfer* t) { client->OnTransferStatsChanged(t); }, true},
        {"paused", [&](BaseTransfer* t) { client->OnTransferPaused(t, false); }, false},
        {"resumed", [&](BaseTransfer* t) { client->OnTransferResumed(t, false); }, false},
        {"indexing", [&](BaseTransfer* t) { client->OnTransferBusyChanged(t); }, true},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      client->SendStatus(true, nullptr);
      ASSERT_TRUE(client->changed_transfers().empty());
      row.notify(job.get());
      EXPECT_EQ(client->changed_transfers().count("job-1"), row.filtered ? 0u : 1u) << "an expired job";
      row.notify(folder);
      row.notify(folder);
      EXPECT_EQ(client->changed_transfers().count("folder-1"), 1u);
    }

    // Between two reports every notification leaves the folder's id once.
    client->SendStatus(true, nullptr);
    for (const Row& row : rows) row.notify(folder);
    EXPECT_EQ(client->changed_transfers().size(), 1u);
    EXPECT_EQ(client->changed_transfers().count("folder-1"), 1u);
  });
}

}  // namespace
}  // namespace zuza
