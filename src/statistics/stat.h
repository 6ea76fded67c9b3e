#pragma once
// Stat: the usage events the program reports (a category, an action and
// named fields), queued in the order they come until the usage statistics
// are sent. Sending is not part of this class; the queue is bounded, the
// oldest events giving way.
//
// The reports of start-up, upgrades, link decisions, selective mode and the
// start-up timings are in stat_reports.cc; the snapshot of the folders,
// peers, transfers and counters that some events carry in stat_snapshot.cc.
//
// Threads: the core message thread, under the core lock.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "platform/vavo_error.h"

namespace zuza {

class SessionStatHost;

// A link's id in the statistics: 0 unless the text ends in "1" to "5", else
// the first four bytes of its SHA-1 digest read big-endian. The link itself
// never leaves the device.
uint32_t GetLinkStatId(std::string_view link_text);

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
  // Event ids of the request: share-link events have their own.
  static constexpr int32_t kEventId = 2000;
  static constexpr int32_t kShareLinkEventId = 2002;
  // An event of typed fields, as it is queued or sent.
  struct StatEvent {
    std::string name;
    std::string action;
    BencodedDict fields;
    int32_t id = kEventId;
    int64_t ts = 0;  // wall-clock seconds when it was made
  };

  // Stamps the start-up timings' "st" with the cached wall clock.
  Stat();

  void AddEvent(std::string category, std::string action, Fields fields);
  // Reports one event of typed fields (none: empty). Queued, its fields
  // copied; a queued event carries no snapshot whatever with_snapshot says.
  void AddEvent(std::string name, std::string action, const BencodedDict* fields, bool with_snapshot, int32_t id);
  // Sees every event reported (text fields as texts), before it is queued;
  // for tests of the reports. Null removes it.
  using EventObserver = std::function<void(const StatEvent&)>;
  void SetEventObserver(EventObserver observer) { observer_ = std::move(observer); }

  // The manager, whose folders, peers and transfers the snapshot reads; null
  // while there is none (the snapshot then holds the counters alone).
  void SetHost(SessionStatHost* host) { host_ = host; }
  // The usage counters the snapshot reads.
  struct SnapshotCounters {
    int64_t total_upload = 0;
    int64_t total_download = 0;
    // Wall-clock seconds; 0 when nothing has moved yet.
    int64_t last_data_time = 0;
    uint64_t links_created = 0;  // "l"
    uint64_t links_added = 0;    // "la"
    uint64_t ssfs = 0;
    uint64_t ssfd = 0;
    uint64_t ssfc = 0;
  };
  // Fills the dictionary with the statistics snapshot; keys already present
  // keep their values. Under the core lock.
  void BuildSnapshot(BencodedDict& dict);
  // The same from a given host (or none), counters, wall-clock now and
  // well-known folder paths (by the platform's index 0 to 6; an empty path
  // is none).
  static void BuildSnapshot(const SessionStatHost* host, const SnapshotCounters& counters, int64_t now,
                            const std::vector<std::string>& well_known_folders, BencodedDict& dict);

  // "vavoBasic"/"install" with "type" (empty: "regular"): the first run of
  // this installation.
  void ReportInstall(std::string_view type = {});
  // "vavoBasic"/"upgrade" with "pv" = the version the manager's saved state
  // was written by, empty when it names none.
  void ReportUpgrade(std::string_view previous_version);
  // "vavoShareLink"/"approved": an access request that came through the link
  // was decided; only a link whose statistics id is not 0 is reported.
  void ReportLinkApproved(std::string_view link_text, bool approved);
  // "vavoSS"/"changeMode": selective sync switched on (mode) or off for a
  // folder; manual is the request's second flag ("m").
  void ReportSelectiveVavoMode(bool mode, bool manual);

  // The usage counters of refused folders: nesting refusals ("enf"), and
  // every other refusal or failure of adding or setting up a folder ("eaf").
  void CountFolderRefusal(VAVO_ERROR code);
  uint64_t GetNestedFolderRefusals() const { return nested_folder_refusals_; }
  uint64_t GetOtherFolderFailures() const { return other_folder_failures_; }
  // A file (not a folder) downloaded into a folder in selective-sync mode
  // ("ssfd").
  void CountSelectiveFileDownloaded() { ++selective_files_downloaded_; }

  // The start-up timings, wall-clock seconds: "st" is the collector's
  // construction, the others are stamped at the milestones named.
  enum class PerformanceTime {
    kStateLoadStart,  // "slct": loading the manager's saved state begins
    kWindowOpen,      // "wot"
    kUiLoad,          // "uilt"
    kStateLoaded,     // "clt": the manager's saved state has loaded
    kUiFirstData,     // "uifdt"
  };
  void SetPerformanceTime(PerformanceTime which, int64_t wall_seconds);
  // The user interface's browser ("ua").
  void SetPerformanceUserAgent(std::string_view user_agent);
  // The process was started with the option "minimized": no timing report.
  void SetStartedMinimized(bool minimized) { started_minimized_ = minimized; }
  // "vavoPerformance"/"startup" with the seven timings and the snapshot,
  // once per process, when every time is set and the browser is known;
  // called after each milestone.
  void ReportPerformanceStats();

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

  // What the counters give the snapshot.
  SnapshotCounters GetSnapshotCounters() const;

  std::vector<Event> events_;
  std::optional<int64_t> last_file_action_;
  SessionStatHost* host_ = nullptr;
  std::vector<StatEvent> typed_events_;
  EventObserver observer_;

  struct PerformanceRecord {
    bool sent = false;
    int64_t st = 0;
    int64_t slct = 0;
    int64_t wot = 0;
    int64_t uilt = 0;
    int64_t clt = 0;
    int64_t uifdt = 0;
    std::string ua;
  };
  PerformanceRecord performance_;
  bool started_minimized_ = false;
  uint64_t nested_folder_refusals_ = 0;
  uint64_t other_folder_failures_ = 0;
  uint64_t selective_files_downloaded_ = 0;
};

}  // namespace zuza
