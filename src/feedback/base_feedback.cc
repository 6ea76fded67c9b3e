#include "feedback/base_feedback.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <utility>

#include "base/log.h"
#include "base/version.h"
#include "core/core_lock.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "core/message_thread.h"
#include "diskio/disk_io.h"
#include "feedback/feedback_controller.h"
#include "feedback/feedback_host.h"
#include "files/compress_file.h"
#include "identity/peer_id.h"
#include "jobs/worker_job.h"
#include "notifications/event_notifications_controller.h"
#include "notifications/feedback_event_notification.h"
#include "notifications/local_event_notifications.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"

namespace zuza {

namespace {

// A change of a report's progress, carried to the core message thread: a
// finished report becomes a FeedbackNotification, any other change moves
// the progress notification and tells the listeners.
class FeedbackNotifyCoreMessage : public VavoThreadMessage {
 public:
  FeedbackNotifyCoreMessage(std::shared_ptr<FeedbackEventNotification> notification,
                            std::shared_ptr<FeedbackLink> link, uint64_t report_id, int32_t percent, int32_t state,
                            bool finished)
      : notification_(std::move(notification)),
        link_(std::move(link)),
        report_id_(report_id),
        percent_(percent),
        state_(state),
        finished_(finished) {}

  void Run() override {
    ZUZA_DCHECK_CORE_LOCKED();
    if (finished_) {
      EventNotificationsController* notifications = link_->host ? link_->host->GetFeedbackNotifications() : nullptr;
      if (notifications) notifications->AddNotification(std::make_shared<FeedbackNotification>(report_id_, state_));
      return;
    }
    notification_->SetProgress(percent_);
    notification_->SetState(state_);
    notification_->Notify(true);
  }

 private:
  std::shared_ptr<FeedbackEventNotification> notification_;
  std::shared_ptr<FeedbackLink> link_;
  uint64_t report_id_;
  int32_t percent_;
  int32_t state_;
  bool finished_;
};

bool IsFinishedState(FeedbackState state) { return state == FeedbackState::kDone || state == FeedbackState::kFailed; }

}  // namespace

// Runs the report's preparation on a disk worker and its SendNext on the
// core message thread; holds the report while queued or running.
class BaseFeedback::PrepareFeedbackJob : public Worker::Job {
 public:
  explicit PrepareFeedbackJob(std::shared_ptr<BaseFeedback> report) : report_(std::move(report)) {}

  bool Run() override {
    report_->PrepareFeedback();
    return true;
  }
  void Complete() override { report_->SendNext(); }

 private:
  std::shared_ptr<BaseFeedback> report_;
};

BaseFeedback::BaseFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io,
                           uint32_t completion_queue, std::string url)
    : notification_(std::make_shared<FeedbackEventNotification>()),
      link_(std::move(link)),
      completion_queue_(completion_queue),
      url_(std::move(url)),
      disk_io_(std::move(disk_io)) {
  CoreLock lock;
  if (link_->host) {
    id_ = link_->host->NextFeedbackId();
    run_context_ = link_->host->GetFeedbackRunContext();
  }
}

BaseFeedback::~BaseFeedback() {
  // Only an empty directory goes: a sender still loading an archive of it
  // deletes that archive itself.
  if (!scratch_directory_.empty()) rmdir(scratch_directory_.c_str());
}

const std::string& BaseFeedback::GetScratchDirectory() {
  if (scratch_tried_) return scratch_directory_;
  scratch_tried_ = true;
  std::string pattern = VavoPlatformAPI::GetTempPath() + "/zuza-feedback-XXXXXX";
  if (mkdtemp(pattern.data())) {
    scratch_directory_ = std::move(pattern);
  } else {
    LogMasked(kLogFeedback, "FEEDBACK: no directory for the report's archives, error = %d", errno);
  }
  return scratch_directory_;
}

bool BaseFeedback::Start() {
  ZUZA_DCHECK_CORE_LOCKED();
  SetState(FeedbackState::kPreparing);
  std::shared_ptr<DiskIO> disk_io;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    disk_io = disk_io_;
  }
  if (!disk_io || completion_queue_ == Worker::Job::kUnsetCompletionQueue) {
    // Nothing could run the preparation or complete it.
    SetErrorFlag();
    Finish();
    return false;
  }
  auto job = std::make_unique<PrepareFeedbackJob>(shared_from_this());
  job->SetCompletionQueue(completion_queue_);
  Worker::JobPtr queued(job.release());
  disk_io->AddJob(queued, DiskIO::kServiceDriveId, true);
  return true;
}

void BaseFeedback::PrepareFeedback() {
  if (IsCancelled()) return;
  SetState(FeedbackState::kPreparing);
  progress_.Reset(GetStepCount(), [this](uint32_t percent) { OnPercent(percent); });
  if (url_.empty()) {
    // Nothing may leave without a server the user's settings name.
    LogMasked(kLogFeedback, "FEEDBACK: no server to send to, report %" PRIu64 " is not sent", id_);
    SetErrorFlag();
  } else {
    Collect();
  }
  progress_.Complete();
}

void BaseFeedback::OnPercent(uint32_t percent) {
  if (IsCancelled()) return;
  const FeedbackState state = GetState();
  PostThreadMessage(std::make_unique<FeedbackNotifyCoreMessage>(notification_, link_, id_,
                                                                static_cast<int32_t>(percent),
                                                                static_cast<int32_t>(state),
                                                                IsFinishedState(state) || IsCancelled()));
}

void BaseFeedback::SendNext() {
  ZUZA_DCHECK_CORE_LOCKED();
  std::shared_ptr<BaseFeedbackSender> front;
  uint64_t queued = 0;
  if (!IsCancelled()) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!senders_.empty()) {
      front = senders_.front();
      queued = senders_.size();
    }
  }
  if (!front) {
    Finish();
    return;
  }
  if (total_senders_ == 0) total_senders_ = queued;
  SetState(FeedbackState::kSending);
  progress_.Set(total_senders_, total_senders_ - queued);
  front->Start();
}

void BaseFeedback::OnSenderFinished(int error) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (error != 0) SetErrorFlag();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (!senders_.empty()) senders_.pop_front();
  }
  SendNext();
}

void BaseFeedback::Finish() {
  // What a cancel during preparation left behind is dropped here, after the
  // preparation has ended.
  DropQueue();
  SetState(HasError() ? FeedbackState::kFailed : FeedbackState::kDone);
  progress_.Complete();
  CoreLock lock;
  if (link_->controller) link_->controller->OnFeedbackFinished(this);
}

void BaseFeedback::Cancel() {
  ZUZA_DCHECK_CORE_LOCKED();
  cancelled_.store(true, std::memory_order_seq_cst);
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    disk_io_.reset();
  }
  DropQueue();
  if (link_->controller) link_->controller->OnFeedbackFinished(this);
}

void BaseFeedback::DropQueue() {
  std::deque<std::shared_ptr<BaseFeedbackSender>> dropped;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    dropped.swap(senders_);
  }
  // Outside the lock: a sender's Cancel may end in this report again.
  for (const std::shared_ptr<BaseFeedbackSender>& sender : dropped) sender->Cancel();
}

size_t BaseFeedback::GetQueueLength() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return senders_.size();
}

std::string BaseFeedback::GetQuery() const {
  const size_t queued = GetQueueLength();
  char buffer[256];
  snprintf(buffer, sizeof buffer, "?v=%u&peerid=%s&reportid=%" PRIu64 "&last_query=%d&total_files=%" PRIu64 "&type=%d",
           GetPackedProgramVersion(), GetLocalPeerId().Format().c_str(), id_, queued == 1 ? 1 : 0, total_senders_,
           type_);
  return url_ + buffer;
}

void BaseFeedback::QueueSender(std::shared_ptr<BaseFeedbackSender> sender) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  senders_.push_back(std::move(sender));
}

void BaseFeedback::AddFile(const std::string& path, bool delete_after_send) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  senders_.push_back(std::make_shared<FeedbackFileSender>(weak_from_this(), disk_io_, completion_queue_, path,
                                                          delete_after_send, run_context_));
}

bool BaseFeedback::AddZippedFile(const std::string& path, const std::string& zip_name) {
  if (!CompressFileToZip(path.c_str(), zip_name.c_str())) return false;
  AddFile(zip_name, true);
  return true;
}

bool BaseFeedback::AddZippedFile(const std::string& path) {
  return AddZippedFile(path, path + "." + std::to_string(GetWallClockSeconds()) + ".zip");
}

}  // namespace zuza
