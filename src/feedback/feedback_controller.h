#pragma once
// FeedbackController: the feedback reports of this process, in creation
// order. Its factories make a report of each kind with the controller's
// disk I/O, start it and list it; a report leaves the list when it finishes
// or is cancelled. The active report (the oldest listed one neither
// finished nor cancelled) is the one whose progress the user interfaces
// show, and a running one keeps the desktop UI from quitting.
//
// Threads: every operation on the core message thread, under the core lock.
// The host outlives the controller; the manager owns the controller.

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "feedback/agent_events_logs_feedback.h"
#include "feedback/feedback_host.h"

namespace zuza {

class AgentLogsFeedback;
class BaseFeedback;
class BencodedDict;
class DiskIO;
class VavoFeedback;

class FeedbackController {
 public:
  FeedbackController(FeedbackHost& host, std::shared_ptr<DiskIO> disk_io);
  // Cancels every listed report; reports and messages still about reach
  // nobody afterwards.
  ~FeedbackController();
  FeedbackController(const FeedbackController&) = delete;
  FeedbackController& operator=(const FeedbackController&) = delete;

  // The user's report to the update server; anonymous passes no e-mail on.
  std::shared_ptr<VavoFeedback> MakeVavoFeedback(const std::string& email, const std::string& issue,
                                                 const std::string& text, bool sendlogs, bool anonymous,
                                                 const std::vector<std::string>& extra_files);
  // The management console's log upload; from and to are seconds, 0 open.
  std::shared_ptr<AgentLogsFeedback> MakeAgentLogsFeedback(const std::string& upload_url, const std::string& ping_url,
                                                           const std::string& token, bool include_file_tree,
                                                           int64_t from, int64_t to, bool include_dumps);
  // The management console's events-log upload; rules may be null.
  std::shared_ptr<AgentEventsLogsFeedback> MakeAgentEventsLogsFeedback(const std::string& upload_url,
                                                                       const std::string& token,
                                                                       const std::vector<std::string>& folder_ids,
                                                                       const BencodedDict* rules, bool estimate,
                                                                       const AgentEventsSource& source);

  // The oldest listed report that is neither finished nor cancelled.
  std::shared_ptr<BaseFeedback> GetActiveFeedback() const;
  // Every events-log upload with that token; the empty token cancels all.
  void CancelEventsLogsUploads(const std::string& token);
  void OnFeedbackFinished(const BaseFeedback* report);

  size_t GetReportCount() const { return reports_.size(); }
  const std::list<std::shared_ptr<BaseFeedback>>& GetReports() const { return reports_; }

 private:
  uint32_t CompletionQueue();
  void Launch(const std::shared_ptr<BaseFeedback>& report);

  const std::shared_ptr<FeedbackLink> link_;
  const std::shared_ptr<DiskIO> disk_io_;
  std::optional<uint32_t> completion_queue_;
  std::list<std::shared_ptr<BaseFeedback>> reports_;
};

}  // namespace zuza
