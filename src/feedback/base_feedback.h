#pragma once
// BaseFeedback: one feedback report, an upload job. Start queues its
// preparation on the disk I/O service pool, where Collect (each kind's own)
// gathers the files and queues one sender per request; the preparation's
// completion, on the core message thread, starts the senders one at a time
// in queue order (SendNext), each telling the report when its request has
// ended (OnSenderFinished). A failed request sets the error flag; the rest
// still go, and the report ends Failed (4) instead of Done (3). Progress
// goes to the user interfaces through the report's progress notification,
// and the finish (when the percentage moved to it) as a
// FeedbackNotification.
//
// States (sent to the user interfaces as "state"): 0 None, 1 Preparing,
// 2 Sending, 3 Done, 4 Failed. Cancel stops the report for good: the queue is
// dropped (each sender deletes a temporary archive it owns), nothing more is
// sent or told, and the controller lets go of it at once.
//
// Every request's URL starts with GetQuery: the url, the program version,
// this device's PeerID, the report id, whether this is the last request, the
// number of requests and the report's type.
//
// A report without a url (no update server set) collects nothing and ends
// Failed without a request.
//
// Threads: construction, Start, SendNext, OnSenderFinished, Cancel and
// GetQuery on the core message thread under the core lock; PrepareFeedback
// and Collect (with the queueing operations) on a disk I/O worker. The
// queue is guarded by a mutex of its own, so a Cancel may come while
// Collect fills it; the state and the cancelled flag are atomics.
//
// Ownership: made with std::make_shared (the controller's factories); the
// controller's list holds a report until it finishes or is cancelled, the
// preparation job while it is queued or runs; senders hold it weakly.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "feedback/feedback_progress.h"
#include "feedback/feedback_sender.h"

namespace zuza {

class DiskIO;
class RunContext;
class FeedbackEventNotification;
struct FeedbackLink;

enum class FeedbackState : int32_t { kNone = 0, kPreparing = 1, kSending = 2, kDone = 3, kFailed = 4 };

// The report kinds, as the requests carry them ("type").
inline constexpr int32_t kFeedbackTypeUser = 1;
inline constexpr int32_t kFeedbackTypeAgentLogs = 2;
inline constexpr int32_t kFeedbackTypeAgentEventsLogs = 3;

// The log category of the reports' lines.
inline constexpr uint32_t kLogFeedback = 0x8000;
// The archives a report makes are readable by the daemon's user alone: they
// hold names of files and folders, and the user's own words.
inline constexpr uint32_t kFeedbackArchiveMode = 0600;

class BaseFeedback : public FeedbackSenderReport, public std::enable_shared_from_this<BaseFeedback> {
 public:
  // Takes the report id from the host's event counter.
  BaseFeedback(std::shared_ptr<FeedbackLink> link, std::shared_ptr<DiskIO> disk_io, uint32_t completion_queue,
               std::string url);
  virtual ~BaseFeedback();
  BaseFeedback(const BaseFeedback&) = delete;
  BaseFeedback& operator=(const BaseFeedback&) = delete;

  // State 1 and the preparation queued; false (and Failed) without disk I/O.
  bool Start();
  // Cancelled: nothing more is sent, the queue is dropped, the controller
  // forgets the report.
  void Cancel();

  // The preparation's completion: starts the front sender, or finishes.
  void SendNext();
  void OnSenderFinished(int error) override;
  std::string GetQuery() const override;
  uint32_t GetPercent() const override { return progress_.GetPercent(); }

  uint64_t GetId() const { return id_; }
  int32_t GetType() const { return type_; }
  FeedbackState GetState() const { return state_.load(std::memory_order_seq_cst); }
  bool IsCancelled() const { return cancelled_.load(std::memory_order_seq_cst); }
  bool HasError() const { return error_.load(std::memory_order_seq_cst) != 0; }
  const std::string& GetUrl() const { return url_; }
  const std::shared_ptr<FeedbackEventNotification>& GetNotification() const { return notification_; }
  // Requests queued and not finished, the one in progress among them.
  size_t GetQueueLength() const;
  // 0 until the first SendNext that found requests.
  uint64_t GetTotalSenders() const { return total_senders_; }

  // Disk worker: the preparation, Collect with progress reporting.
  virtual void PrepareFeedback();

 protected:
  // Progress steps of Collect.
  virtual uint64_t GetStepCount() const { return 0; }
  // Disk worker: fills the queue.
  virtual void Collect() = 0;

  // Queues a file sender for the path as it is, unchecked.
  void AddFile(const std::string& path, bool delete_after_send);
  // Zips the file into zip_name (one entry, its last path component) and
  // queues the archive, deleted after sending; false (nothing queued) when
  // it cannot be zipped.
  bool AddZippedFile(const std::string& path, const std::string& zip_name);
  // The archive beside the file: "<path>.<seconds>.zip".
  bool AddZippedFile(const std::string& path);
  void QueueSender(std::shared_ptr<BaseFeedbackSender> sender);
  void AdvanceProgress() { progress_.Advance(1); }
  void SetErrorFlag() { error_.fetch_or(1, std::memory_order_seq_cst); }
  void SetType(int32_t type) { type_ = type; }
  // Disk worker: a directory of the report's own (mode 0700, in the
  // system's temporary directory) for the archives it makes of files that
  // have no place of their own; made on first use, removed with the report
  // once its archives are gone. Empty when it cannot be made.
  const std::string& GetScratchDirectory();
  const std::shared_ptr<FeedbackLink>& GetLink() const { return link_; }
  const std::shared_ptr<RunContext>& GetRunContext() const { return run_context_; }

 private:
  class PrepareFeedbackJob;

  void SetState(FeedbackState state) { state_.store(state, std::memory_order_seq_cst); }
  // Posts the progress to the core message thread; silent once cancelled.
  void OnPercent(uint32_t percent);
  // Cancels and drops every queued sender.
  void DropQueue();
  void Finish();

  const std::shared_ptr<FeedbackEventNotification> notification_;
  const std::shared_ptr<FeedbackLink> link_;
  const uint32_t completion_queue_;
  const std::string url_;
  // The senders' settings (the HTTP time-out).
  std::shared_ptr<RunContext> run_context_;
  uint64_t id_ = 0;
  int32_t type_ = 0;
  FeedbackProgress progress_;
  std::atomic<uint8_t> error_{0};
  std::atomic<FeedbackState> state_{FeedbackState::kNone};
  std::atomic<bool> cancelled_{false};
  // Guards the queue and the disk I/O reference, which Cancel releases
  // while Collect may be using it.
  mutable std::mutex queue_mutex_;
  std::shared_ptr<DiskIO> disk_io_;
  std::deque<std::shared_ptr<BaseFeedbackSender>> senders_;
  // Core thread only.
  uint64_t total_senders_ = 0;
  // Written by the preparation only.
  std::string scratch_directory_;
  bool scratch_tried_ = false;
};

}  // namespace zuza
