// "testNetworkSpeed": a NetSpeedTest with the request's secret, direction,
// sizes and preferences, kept alive by a SpeedTestHolderJob until the test
// completes or the console cancels it. Every status line of the test goes
// to the console as {"complete":0|1,"info":<line>,"m":"action","token":T}.
//
// The holder waits in the queue of the agent's own pool, passing itself on
// at each run (the worker runs it again at its next wake, at most 5 seconds
// away), and the pool is woken when the test completes or the console
// cancels. A holder thus only ever sits on the agent's pool, which goes with
// the client, so the test is never destroyed after the core message thread
// has stopped.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/signal.h"
#include "codec/benc_dict.h"
#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "identity/unmanaged_folder_key.h"
#include "management_agent/base_mc_action_job.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_actions_handler.h"
#include "settings/transfer_settings.h"
#include "speed_test/net_speed_test.h"

namespace zuza {

namespace {

// A size or time of the request: 32 bits, and 0 (the test's default) when
// negative, so that no figure wraps around to an enormous unsigned one.
uint64_t ReadTestFigure(const BencodedDict& message, const char* key) {
  const int32_t figure = message.GetInt(key);
  return figure > 0 ? static_cast<uint64_t>(figure) : 0;
}

class SpeedTestHolderJob final : public MCActionsHandler::BaseMCActionJob {
 public:
  SpeedTestHolderJob(const std::shared_ptr<MCActionsHandler>& handler, std::string token, uint32_t core_queue,
                     std::shared_ptr<RunContext> run_context, std::unique_ptr<NetSpeedTest> test,
                     std::weak_ptr<ManagedClient> client, int64_t drive_id)
      : BaseMCActionJob(handler, std::move(token), core_queue),
        run_context_(std::move(run_context)),
        test_(std::move(test)),
        client_(std::move(client)),
        drive_id_(drive_id) {}

  // Core message thread, before the job is queued.
  void StartTest() {
    status_connection_ = test_->status_signal().Connect(
        [this](const std::string& text, bool complete) { OnStatus(text, complete); });
    test_->Start();
  }

  bool Run() override {
    if (completion_flags_.load(std::memory_order_acquire) != 0 || cancelled()) return true;
    const std::shared_ptr<DiskIO> disk_io = run_context_->disk_io();
    if (!disk_io) return true;
    // Passed on: nothing of the job may be touched after this.
    Worker::JobPtr self(this);
    disk_io->AddJob(self, drive_id_, false);
    return false;
  }

  // No reply: the console has had the test's final status.
  void OnComplete() override {
    if (const std::shared_ptr<MCActionsHandler> handler = handler_.lock())
      handler->UnregisterJob(token_, this);
  }

  void Cancel() override {
    BaseMCActionJob::Cancel();
    WakePool();
  }

 private:
  // On the core message thread, where the test reports.
  void OnStatus(const std::string& text, bool complete) {
    if (complete) {
      completion_flags_.fetch_or(1, std::memory_order_acq_rel);
      WakePool();
    }
    const std::shared_ptr<ManagedClient> client = client_.lock();
    if (!client) return;
    BencodedDict reply;
    reply.SetTextCStr("m", "action");
    reply.SetText("token", token_);
    reply.SetText("info", text);
    reply.SetInt("complete", complete ? 1 : 0);
    client->SendMessage(reply, false);
  }

  void WakePool() {
    if (const std::shared_ptr<DiskIO> disk_io = run_context_->disk_io()) disk_io->WakeDrivePool(drive_id_);
  }

  const std::shared_ptr<RunContext> run_context_;
  const std::unique_ptr<NetSpeedTest> test_;
  // Declared after the test: it is disconnected before the test goes.
  ScopedConnection status_connection_;
  const std::weak_ptr<ManagedClient> client_;
  const int64_t drive_id_;
  std::atomic<int32_t> completion_flags_{0};
};

}  // namespace

bool MCActionsHandler::ActionTestNetSpeed(const std::string& token, const BencodedDict& message) {
  for (const char* key : {"secret", "direction"}) {
    if (!message.Find(key)) {
      SendActionReply(token, "", std::string("'") + key + "' key is missing");
      return false;
    }
  }
  // The token's running test keeps its registry entry.
  if (IsJobRunning(token)) return false;
  const std::shared_ptr<ManagedClient> client = client_.lock();
  if (!client || !client->run_context()) return false;

  // The preferences go to the test's own settings, over the agent's, which
  // stay as they are.
  RunContext context = *client->run_context();
  std::shared_ptr<TransferSettings> settings = MakeChildSettings(context.settings());
  if (const BencodedDict* preferences = message.GetDictConst("preferences"))
    settings->LoadFromDict(*preferences);
  context.set_settings(std::move(settings));
  std::shared_ptr<RunContext> test_context = MakeRunContext(context);

  int32_t direction = NetSpeedTest::kUploadDownload;
  if (const int64_t way = message.GetInt64("direction"); way == NetSpeedTest::kDownload) {
    direction = NetSpeedTest::kDownload;
  } else if (way == NetSpeedTest::kUpload) {
    direction = NetSpeedTest::kUpload;
  }
  auto test = std::make_unique<NetSpeedTest>();
  test->SetRunContext(test_context);
  test->SetFolderKey(UnmanagedFolderKey::Create(message.GetString("secret")));
  test->SetDuration(ReadTestFigure(message, "duration"));
  test->SetDirection(direction);
  test->SetPacketSize(ReadTestFigure(message, "packetSize"));
  test->SetBufferSize(ReadTestFigure(message, "bufferSize"));
  test->SetConnectTimeout(ReadTestFigure(message, "connectTimeout"));

  const std::shared_ptr<DiskIO> disk_io = test_context->disk_io();
  if (!disk_io || disk_io->GetCoreQueueId() == Worker::Job::kUnsetCompletionQueue) {
    SendActionReply(token, "", "can't acquire thread pool, seems like I'm about to shutdown");
    return false;
  }
  auto holder = std::make_unique<SpeedTestHolderJob>(shared_from_this(), token, disk_io->GetCoreQueueId(),
                                                     test_context, std::move(test), client_, drive_id_);
  holder->StartTest();
  Worker::JobPtr job(holder.release());
  // Woken: a test that completed at its start ends its holder at once.
  disk_io->AddJob(job, drive_id_, true);
  return true;
}

}  // namespace zuza
