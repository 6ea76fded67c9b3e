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
  // "vavoShareLink"/"created": a share link made for a folder; the access
  // label is "RO", "RW" or "OW", the size the folder's bytes, "ft" whether
  // its key is certificate-managed.
  struct ShareLinkReport {
    std::string link_id;
    std::string type;
    std::string access;
    int64_t expiry = 0;
    bool approvals = false;
    int64_t uses_limit = 0;
    int64_t size = 0;
    bool managed = false;
  };
  void ReportShareLink(const ShareLinkReport& report);
  // "vavoShareLink"/"added": a link added on this device, or refused for
  // the reason given.
  void ReportLinkAdded(std::string_view link_id, bool added, std::string_view reason);
  // "vavoSS"/"fileAction" with "fa" = the user's action on an entry of a
  // selective folder ("select", "cancel", "remove", "remove all"); at most
  // one every kFileActionInterval seconds of the monotonic seconds clock
  // (now_seconds), the others dropped.
  static constexpr int64_t kFileActionInterval = 300;
  void ReportFileAction(std::string_view action, int64_t now_seconds);
  // "VavoShareFile"/"send" and "receive": where in a user interface files
  // were shared, and whether several at once.
  void ReportShareFileSend(std::string_view way, bool bulk);
  void ReportShareFileReceive(std::string_view way);

  const std::vector<Event>& GetQueuedEvents() const { return events_; }
  // This installation's draw of 0 to 99 for this run, by which the servers
  // pick a share of installations.
  uint32_t GetRandomNumber() const { return random_number_; }

 private:
  uint32_t random_number_ = DrawRandomNumber();
  static uint32_t DrawRandomNumber();
  std::vector<Event> events_;
  std::optional<int64_t> last_file_action_;
};

}  // namespace zuza
