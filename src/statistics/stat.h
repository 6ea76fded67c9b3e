#pragma once
// Stat: the one process-wide usage statistics collector (GetStat). Every
// report is an event (a name, an action and a dictionary of fields) sent as
// one plain-HTTP GET to the statistics server, whose query carries the
// Base64 form of the event as JSON; the answer is never read. Events
// reported before the first eligible tick (counters loaded, the manager's
// state loaded, the manager not shutting down) wait in a queue of at most
// kMaxQueued; that tick sends them, without snapshot, and from then on
// every event goes out at once. The tick also sends "startup", and
// "checkin" once a day.
//
// The reports of start-up, upgrades, link decisions, selective mode and the
// start-up timings are in stat_reports.cc; the snapshot of the folders,
// peers, transfers and counters that some events carry in stat_snapshot.cc.
//
// Nothing leaves the machine unless `send_statistics` is on and a
// statistics domain is configured (GetStatisticsDomain); without a domain
// events are dropped where they would be sent, which is logged once.
// Events carry counts, times, the anonymous computer id, version, platform
// and language: never a secret, link, path, file, folder or device name,
// address or peer id.
//
// Threads: the core message thread, under the core lock, for everything
// but construction; the requests complete on it too.
// Ownership: the collector lives until the process ends; its host (the core
// manager) is installed while it lives and must be removed before it goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "platform/vavo_error.h"

namespace zuza {

class HttpClientConnection;
class SessionStatHost;

class Stat {
 public:
  // Event ids of the request: share-link events have their own.
  static constexpr int32_t kEventId = 2000;
  static constexpr int32_t kShareLinkEventId = 2002;
  // Events kept at most while queued; a new one beyond it drops the oldest.
  static constexpr size_t kMaxQueued = 1000;
  // Seconds between "checkin" reports.
  static constexpr int64_t kCheckinInterval = 86400;
  // After the shutdown report, seconds the engine's shutdown waits at most
  // for the pending requests.
  static constexpr int64_t kShutdownWait = 5;
  // "fileAction" reports are at most one every kFileActionInterval seconds
  // of the monotonic seconds clock.
  static constexpr int64_t kFileActionInterval = 300;

  struct StatEvent {
    std::string name;
    std::string action;
    BencodedDict fields;
    int32_t id = kEventId;
    int64_t ts = 0;  // wall-clock seconds when it was made
  };
  // Text fields, for reports whose values are all texts.
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // Stamps the start-up timings' "st" with the cached wall clock.
  Stat();
  ~Stat();
  Stat(const Stat&) = delete;
  Stat& operator=(const Stat&) = delete;

  // The manager (its loaded and shutting-down flags, its run context, the
  // snapshot's figures); null while there is none. The run context's main
  // settings say whether events are sent (`send_statistics`) and give the
  // computer id and campaign code: without a host or its run context nothing
  // is sent.
  void SetHost(SessionStatHost* host) { host_ = host; }
  SessionStatHost* host() const { return host_; }

  // Reports one event. Queued (fields copied, no snapshot) until the first
  // eligible tick; after it dropped while `send_statistics` is off, else
  // sent at once, the snapshot added when asked (a caller's field wins over
  // a snapshot key of the same name).
  void AddEvent(std::string name, std::string action, const BencodedDict* fields, bool with_snapshot, int32_t id);
  // A report of text fields, without snapshot, under kEventId.
  void AddEvent(std::string name, std::string action, const Fields& fields);
  // Sends one event: its fields, then (where the fields lack them) the
  // common keys "eventName", "action", "ts", "pl", "sysver", "cid", "cv",
  // "cc", "ssb", "b" and, while the host has a user identity, its number
  // "uid" (SessionStatHost::GetStatUserId). Nothing while `send_statistics`
  // is off.
  void DoSendStatisticEvent(const StatEvent& event);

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

  // Counts a refused folder in the usage counters: nesting refusals
  // ("enf"), and every other refusal or failure of adding or setting up a
  // folder ("eaf"); no error counts nothing.
  void CountFolderRefusal(VAVO_ERROR code);
  // Counts a file (not a folder) downloaded into a folder in selective-sync
  // mode ("ssfd").
  void CountSelectiveFileDownloaded();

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
  // The start-up timings went out.
  bool IsPerformanceReported() const { return performance_.sent; }

  // Once a second, from the manager's seconds tick.
  void Tick();
  // "startup" or "checkin" with the snapshot (queued without it).
  void ReportPeriodic(std::string_view action);
  // "shutdown" with the snapshot; the manager's destructor, first.
  void ReportShutdown();
  // Closes every pending request; the manager's destructor, later.
  void CloseConnections();
  // No request is pending, or the shutdown report is over kShutdownWait
  // seconds old. The engine's shutdown waits for it.
  bool IsDone() const;
  // Back to the state of a new process: queueing with an empty queue,
  // counters cleared and not loaded, no report made, the start-up timings
  // unset but "st" (stamped now) and not reported. The main loop's
  // tear-down, after the manager.
  void Reset();

  // "vavoMF"/"create" with "t" = how: "create", "link" or "md".
  void ReportMasterFolderCreate(std::string_view how);
  // "vavoShareLink"/"created": a share link made for a folder. Counts "l";
  // reported only when the link's statistics id (GetLinkStatId of link_id)
  // is not 0 or the folder's key is certificate-managed. The access label
  // is "RO", "RW" or "OW"; the size (the folder's bytes) is sent rounded
  // down to two significant digits (RoundStatSize).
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
  // "vavoShareLink"/"added": a link added on this device (counted in "la"),
  // or refused for the reason given; only links whose statistics id is not 0.
  void ReportLinkAdded(std::string_view link_id, bool added, std::string_view reason);
  // "vavoSS"/"fileAction" with "fa" = the user's action on an entry of a
  // selective folder ("select", "cancel", "remove", "remove all"); at most
  // one every kFileActionInterval seconds (now_seconds: the monotonic
  // seconds clock), the others dropped.
  void ReportFileAction(std::string_view action, int64_t now_seconds);
  // "VavoShareFile"/"send" and "receive" with the snapshot: where in a user
  // interface files were shared, and whether several at once.
  void ReportShareFileSend(std::string_view way, bool bulk);
  void ReportShareFileReceive(std::string_view way);

  const std::vector<std::unique_ptr<StatEvent>>& GetQueuedEvents() const { return queue_; }
  bool IsQueueing() const { return queue_mode_ >= 0; }
  size_t GetPendingCount() const { return pending_.size(); }

  // Sees every event reported, queued or not, before it is queued, sent or
  // dropped; for tests of the reports. Null removes it.
  using EventObserver = std::function<void(const StatEvent&)>;
  void SetEventObserver(EventObserver observer) { observer_ = std::move(observer); }

 private:
  // What the counters give the snapshot.
  SnapshotCounters GetSnapshotCounters() const;
  void OnRequestDone(HttpClientConnection* connection);
  void Queue(std::unique_ptr<StatEvent> event);
  std::unique_ptr<StatEvent> MakeEvent(std::string name, std::string action, const BencodedDict* fields,
                                       int32_t id) const;

  SessionStatHost* host_ = nullptr;
  std::vector<std::shared_ptr<HttpClientConnection>> pending_;
  int64_t last_report_time_ = 0;
  int32_t queue_mode_ = 0;
  int64_t last_file_action_time_ = 0;
  bool file_action_reported_ = false;
  int64_t shutdown_report_time_ = 0;
  std::vector<std::unique_ptr<StatEvent>> queue_;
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
};

// The process-wide collector: made on first use, never freed.
Stat& GetStat();

// A link's id in the statistics: 0 unless the text ends in "1" to "5", else
// the first four bytes of its SHA-1 digest read big-endian.
uint32_t GetLinkStatId(std::string_view link_text);
// A folder size as the statistics send it: 0 stays 0, 1 to 100 give 100,
// larger sizes keep their two leading digits and the rest become 0.
int64_t RoundStatSize(int64_t size);

}  // namespace zuza
