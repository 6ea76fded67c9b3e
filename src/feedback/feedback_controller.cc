#include "feedback/feedback_controller.h"

#include <utility>

#include "core/core_sequence.h"
#include "diskio/disk_io.h"
#include "feedback/agent_logs_feedback.h"
#include "feedback/base_feedback.h"
#include "feedback/vavo_feedback.h"
#include "jobs/worker_job.h"

namespace zuza {

FeedbackController::FeedbackController(FeedbackHost& host, std::shared_ptr<DiskIO> disk_io)
    : link_(std::make_shared<FeedbackLink>(FeedbackLink{&host, this})), disk_io_(std::move(disk_io)) {}

FeedbackController::~FeedbackController() {
  ZUZA_DCHECK_CORE_LOCKED();
  // Cancel takes a report off the list: work on a copy.
  const std::list<std::shared_ptr<BaseFeedback>> reports = reports_;
  for (const std::shared_ptr<BaseFeedback>& report : reports) report->Cancel();
  reports_.clear();
  link_->host = nullptr;
  link_->controller = nullptr;
}

uint32_t FeedbackController::CompletionQueue() {
  if (!completion_queue_) {
    completion_queue_ = disk_io_ ? disk_io_->GetCoreQueueId() : Worker::Job::kUnsetCompletionQueue;
    // Not known yet: asked again next time.
    if (*completion_queue_ == Worker::Job::kUnsetCompletionQueue) {
      completion_queue_.reset();
      return Worker::Job::kUnsetCompletionQueue;
    }
  }
  return *completion_queue_;
}

void FeedbackController::Launch(const std::shared_ptr<BaseFeedback>& report) {
  // Listed before it starts: a start that fails at once finishes it, and the
  // finish takes it off the list again.
  reports_.push_back(report);
  report->Start();
}

std::shared_ptr<VavoFeedback> FeedbackController::MakeVavoFeedback(const std::string& email,
                                                                   const std::string& issue,
                                                                   const std::string& text, bool sendlogs,
                                                                   bool anonymous,
                                                                   const std::vector<std::string>& extra_files) {
  ZUZA_DCHECK_CORE_LOCKED();
  auto report = std::make_shared<VavoFeedback>(link_, disk_io_, CompletionQueue(), anonymous ? std::string() : email,
                                               issue, text, sendlogs, extra_files);
  Launch(report);
  return report;
}

std::shared_ptr<AgentLogsFeedback> FeedbackController::MakeAgentLogsFeedback(
    const std::string& upload_url, const std::string& ping_url, const std::string& token, bool include_file_tree,
    int64_t from, int64_t to, bool include_dumps) {
  ZUZA_DCHECK_CORE_LOCKED();
  auto report = std::make_shared<AgentLogsFeedback>(link_, disk_io_, CompletionQueue(), upload_url, ping_url, token,
                                                    include_file_tree, from, to, include_dumps);
  report->StartPingTimer();
  Launch(report);
  return report;
}

std::shared_ptr<AgentEventsLogsFeedback> FeedbackController::MakeAgentEventsLogsFeedback(
    const std::string& upload_url, const std::string& token, const std::vector<std::string>& folder_ids,
    const BencodedDict* rules, bool estimate, const AgentEventsSource& source) {
  ZUZA_DCHECK_CORE_LOCKED();
  auto report = std::make_shared<AgentEventsLogsFeedback>(link_, disk_io_, CompletionQueue(), upload_url, token,
                                                          folder_ids, rules, estimate, source);
  Launch(report);
  return report;
}

std::shared_ptr<BaseFeedback> FeedbackController::GetActiveFeedback() const {
  ZUZA_DCHECK_CORE_LOCKED();
  for (const std::shared_ptr<BaseFeedback>& report : reports_) {
    const FeedbackState state = report->GetState();
    if (state == FeedbackState::kDone || state == FeedbackState::kFailed || report->IsCancelled()) continue;
    return report;
  }
  return nullptr;
}

void FeedbackController::CancelEventsLogsUploads(const std::string& token) {
  ZUZA_DCHECK_CORE_LOCKED();
  std::vector<std::shared_ptr<AgentEventsLogsFeedback>> chosen;
  for (const std::shared_ptr<BaseFeedback>& report : reports_) {
    auto events = std::dynamic_pointer_cast<AgentEventsLogsFeedback>(report);
    if (events && (token.empty() || events->GetToken() == token)) chosen.push_back(std::move(events));
  }
  for (const std::shared_ptr<AgentEventsLogsFeedback>& report : chosen) report->Cancel();
}

void FeedbackController::OnFeedbackFinished(const BaseFeedback* report) {
  ZUZA_DCHECK_CORE_LOCKED();
  reports_.remove_if([report](const std::shared_ptr<BaseFeedback>& listed) { return listed.get() == report; });
}

}  // namespace zuza
