#pragma once
// Stat: the usage events the program reports (a category, an action and
// named fields), queued in the order they come until the usage statistics
// are sent. Sending is not part of this class; the queue is bounded, the
// oldest events giving way.
//
// Threads: the core message thread, under the core lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zuza {

class Stat {
 public:
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Event {
    std::string category;
    std::string action;
    Fields fields;
  };
  // Events kept at most; a new one beyond it drops the oldest.
  static constexpr size_t kMaxQueued = 1000;

  void AddEvent(std::string category, std::string action, Fields fields);
  // "vavoMF"/"create" with "t" = how: a folder shared ("link": through an
  // invite link).
  void ReportMasterFolderCreate(std::string_view how);
  // "vavoSS"/"fileAction" with "fa" = the user's action on an entry of a
  // selective folder ("select", "cancel", "remove", "remove all"); at most
  // one every kFileActionInterval seconds of the monotonic seconds clock
  // (now_seconds), the others dropped.
  static constexpr int64_t kFileActionInterval = 300;
  void ReportFileAction(std::string_view action, int64_t now_seconds);
  // "VavoShareFile"/"send" with "way" (where the user shared from) and
  // "blk" ("true" when more than one item went, else "false").
  void ReportShareFileSend(std::string_view way, bool multiple);
  // "VavoShareFile"/"receive" with "way".
  void ReportShareFileReceive(std::string_view way);

  const std::vector<Event>& GetQueuedEvents() const { return events_; }

 private:
  std::vector<Event> events_;
  std::optional<int64_t> last_file_action_;
};

}  // namespace zuza
