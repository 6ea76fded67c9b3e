#pragma once
// Realtime data sessions: streams of live data the console asks the agent
// for, under the console's tag ("source"). Each kind sends one message
// {"m": kind, payload: JSON text, "source": tag} every `interval` seconds
// from the managed client's tick while CONNECTED, until `duration` seconds
// after its start or last re-timing have passed. The console never gets an
// action reply for these requests; the data messages are the answer.
//
// Kinds: statistics ("rtstats"), the peer connections moving data
// ("connections", serialised to JSON on the manager's worker pool), how
// this device reaches the peers of chosen folders and its trackers
// ("connectivity"), a folder's scans ("scans") and the transfer activity of
// chosen folders ("activity").
//
// Threads: the core message thread with the core lock held (actions, ticks,
// the scan push, the completion of the connections job); the sessions and
// the client's map of them need no lock. Only the connections job's run
// goes to a worker thread, and it touches only its own list and result.
//
// Ownership: sessions are owned by shared pointers in the client's map;
// pending messages and scan pushes hold the client weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "codec/benc_dict.h"
#include "management_agent/time_trigger.h"

namespace zuza {

class ManagedClient;
class VavoFilesController;

class BaseMCRealtimeDataSession : public std::enable_shared_from_this<BaseMCRealtimeDataSession> {
 public:
  using Completion = std::function<void(BencodedDict& message)>;

  BaseMCRealtimeDataSession(const BencodedDict& request, bool async);
  virtual ~BaseMCRealtimeDataSession() = default;
  BaseMCRealtimeDataSession(const BaseMCRealtimeDataSession&) = delete;
  BaseMCRealtimeDataSession& operator=(const BaseMCRealtimeDataSession&) = delete;

  // A new interval and a new end counted from now; the kind's own
  // parameters stay as created, and `last` stays, so the cadence goes on.
  void Update(const BencodedDict& request);
  virtual bool IsValid() const;
  // Sends when due; the first send at or after the end is the last one.
  void Tick(const std::shared_ptr<ManagedClient>& client);
  // Builds and sends one message now, without touching the schedule.
  void SendData(const std::shared_ptr<ManagedClient>& client);

  const std::string& source() const { return source_; }
  const TimeTrigger& trigger() const { return trigger_; }
  int64_t end_time() const { return end_time_; }

 protected:
  // A message left empty is not sent.
  virtual void FillMessage(BencodedDict& message);
  virtual void FillMessageAsync(Completion done);
  int64_t interval() const { return trigger_.interval; }

 private:
  const bool async_;
  TimeTrigger trigger_{0, TimeTrigger::kDisarmed};
  int64_t end_time_ = 0;
  const std::string source_;
};

class MCRealtimeStatsSession final : public BaseMCRealtimeDataSession {
 public:
  explicit MCRealtimeStatsSession(const BencodedDict& request) : BaseMCRealtimeDataSession(request, false) {}

 protected:
  void FillMessage(BencodedDict& message) override;
};

class MCRealtimeActiveConnectionsSession final : public BaseMCRealtimeDataSession {
 public:
  explicit MCRealtimeActiveConnectionsSession(const BencodedDict& request)
      : BaseMCRealtimeDataSession(request, true) {}

 protected:
  void FillMessageAsync(Completion done) override;
};

// The console's "folderIds": non-empty strings, duplicates collapsed.
std::set<std::string> ReadRealtimeFolderIds(const BencodedDict& request);

class MCRealtimeConnectivitySession final : public BaseMCRealtimeDataSession {
 public:
  // Without "folderIds" every reported folder is taken.
  explicit MCRealtimeConnectivitySession(const BencodedDict& request)
      : BaseMCRealtimeDataSession(request, false), folder_ids_(ReadRealtimeFolderIds(request)) {}

 protected:
  void FillMessage(BencodedDict& message) override;

 private:
  const std::set<std::string> folder_ids_;
};

class MCRealtimeFolderScanStatsSession final : public BaseMCRealtimeDataSession {
 public:
  // Only a synchronised folder known to the client by "folderId" is taken;
  // for anything else the session is invalid from the start.
  MCRealtimeFolderScanStatsSession(const BencodedDict& request, const ManagedClient& client);
  bool IsValid() const override;

 protected:
  void FillMessage(BencodedDict& message) override;

 private:
  std::weak_ptr<VavoFilesController> files_controller_;
};

class MCRealtimeTransfersActivitySession final : public BaseMCRealtimeDataSession {
 public:
  explicit MCRealtimeTransfersActivitySession(const BencodedDict& request)
      : BaseMCRealtimeDataSession(request, false), folder_ids_(ReadRealtimeFolderIds(request)) {}
  bool IsValid() const override;

 protected:
  void FillMessage(BencodedDict& message) override;

 private:
  const std::set<std::string> folder_ids_;
};

// The console's action that starts, re-times or stops a session of kind
// Session under the request's "source"; always true, never a reply.
// Instantiated for the five kinds above.
template <typename Session>
bool StartRealtimeSession(ManagedClient& client, const BencodedDict& request);

}  // namespace zuza
