#pragma once
// FeedbackHost: what the feedback reports ask of the program around them,
// which lives in a layer above (the manager): the event counter their ids
// come from, the notifications store that hears of a finished report, the
// folders and transfer jobs whose file trees a report may carry, the
// logger whose archives it uploads, and the usage counters' random number
// the parameters of "feedback.txt" carry, and the run context the requests
// are made with (the HTTP time-out).
//
// FeedbackLink ties the reports, and the messages they post, to their
// controller and its host; the controller clears it when it goes, so a
// report or message that outlives it reaches nobody.
//
// The manager implements the host; tests give a fake. Threads: the core
// message thread, under the core lock.

#include <cstdint>
#include <memory>
#include <vector>

namespace zuza {

class BaseTransfer;
class EventNotificationsController;
class FeedbackController;
class LogClass;
class RunContext;

class FeedbackHost {
 public:
  virtual uint64_t NextFeedbackId() = 0;
  // Null while none exists.
  virtual EventNotificationsController* GetFeedbackNotifications() = 0;
  // The folders and transfer jobs of the manager's list, in its order.
  virtual std::vector<std::shared_ptr<BaseTransfer>> GetFeedbackTransfers() = 0;
  // The logger whose log and archives are uploaded; null for none.
  virtual LogClass* GetFeedbackLogger() = 0;
  virtual uint32_t GetFeedbackRandomNumber() = 0;
  // Null: the HTTP client's defaults.
  virtual std::shared_ptr<RunContext> GetFeedbackRunContext() = 0;

 protected:
  ~FeedbackHost() = default;
};

struct FeedbackLink {
  FeedbackHost* host = nullptr;
  FeedbackController* controller = nullptr;
};

}  // namespace zuza
