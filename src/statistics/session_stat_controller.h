#pragma once
// SessionStatController: the statistics of the running session, never saved.
// One hour of history of the process's CPU use and of the process-wide
// download and upload speeds; per drive of the disk I/O service, one hour of
// its load, queue, read and write speeds and active workers; the highest
// speeds, the traffic totals at the start of the session, and the transfers
// whose active traffic goes only through relays. The web UI and the
// management agent read it; the manager's tick samples it once a second.
//
// Collection follows the statistics window, unset at start: while it is
// unset every history stays empty, no drive is listed and the highest speeds
// stay 0; only the session's byte counts and their reset work.
//
// Series are run-length compressed: a run of equal values is kept as its
// first and its last point, and the last point's time moves while the run
// lasts. Times are the cached wall clock in whole seconds.
//
// Ownership and threads: the manager owns the controller and is its host
// (SessionStatHost), which must outlive it. Every operation takes the
// controller's recursive mutex (StartListDisks completes at once, under it,
// when there is no path to probe); the tick, the notifications, the listing's
// completion and the web UI run on the core message thread, the management
// agent's readers on its own. The listing job's Run touches only the job.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "core/vavo_core_listener.h"
#include "files/drive_info.h"
#include "jobs/worker_job.h"

namespace zuza {

class BencodedDict;
class BencodedList;
class DiskIO;
class RunContext;
class SystemResources;

// A folder or job of the manager's list as the statistics read it.
struct StatFolder {
  enum class Kind : int32_t { kFolder = 0, kTransferJob = 1, kAgentJob = 2 };
  // What one peer of it is doing.
  struct Peer {
    // It has a current address (a port other than 0).
    bool has_address = false;
    bool relayed = false;
    // Bytes moved that way since the last tick, at a speed above 0.
    bool downloading = false;
    bool uploading = false;
  };
  // Who a peer is and when data last moved with it, which the usage
  // statistics count and never send.
  struct PeerRecord {
    std::array<uint8_t, 20> peer_id{};
    // Empty when unknown.
    ByteVector user_id;
    // Wall-clock seconds of the last data sent to it or received from it;
    // 0 when never.
    int64_t last_data_time = 0;
  };

  uint64_t id = 0;
  Kind kind = Kind::kFolder;
  std::string path;
  std::optional<int32_t> job_state;
  bool pending_delete = false;
  std::vector<Peer> peers;

  // What the usage statistics' snapshot counts of it, given only by
  // SessionStatHost::GetSnapshotFolders; one record per peer, in the order
  // of peers.
  std::vector<PeerRecord> peer_records;
  bool service_folder = false;
  bool selective = false;
  // Files of its stored size statistics.
  uint32_t file_count = 0;
  // The type of its secret (1 read-write, 2 read-only, 4 encryption); empty
  // for a certificate-managed key or none.
  std::optional<int32_t> secret_type;
  // The access of this device's own user in its users controller (1 access
  // entry not valid, 2 read-only, 3 read-write, 4 owner); empty without a
  // users controller or an own user.
  std::optional<int32_t> own_access;
  // A transfer job's "job_type" (4: a share-files sender) and its status
  // (10: it cannot go on); empty for folders.
  std::optional<int32_t> job_type;
  std::optional<int32_t> job_status;
};

// What the controller reads of its owner, the core manager, above it.
class SessionStatHost {
 public:
  virtual bool IsStateLoaded() const = 0;
  virtual bool IsShuttingDown() const = 0;
  // Bytes per second over all transfers, summed by the owner's tick before
  // the controller's.
  virtual uint32_t GetDownloadSpeed() const = 0;
  virtual uint32_t GetUploadSpeed() const = 0;
  // The folders and jobs, in list order.
  virtual std::vector<StatFolder> GetFolders() const = 0;
  // The same with the figures of the usage statistics' snapshot, which only
  // the snapshot pays for.
  virtual std::vector<StatFolder> GetSnapshotFolders() const = 0;
  // The services; null before the owner has made them.
  virtual const std::shared_ptr<DiskIO>& GetDiskIO() const = 0;
  virtual const SystemResources* GetSystemResources() const = 0;
  // Its settings give "disk_list_interval".
  virtual const std::shared_ptr<RunContext>& GetRunContext() const = 0;
  // Devices in the my-devices folder's list; empty while there is no
  // my-devices folder.
  virtual std::optional<uint32_t> GetMyDevicesCount() const = 0;
  // The user identity's number in the requests to the product's servers
  // ("uid"): the first eight bytes of its id read big-endian; empty without
  // an identity or with a shorter id.
  virtual std::optional<uint64_t> GetStatUserId() const = 0;

 protected:
  ~SessionStatHost() = default;
};

class SessionStatController final : public VavoCoreListener {
 public:
  template <typename T>
  struct Point {
    int64_t time;
    T value;
  };
  // Oldest first; times never decrease.
  template <typename T>
  using Series = std::deque<Point<T>>;

  struct DiskStats {
    // Whether one of the load, queue, read and write series has a newest
    // point at most an hour old (or in the future).
    bool HasRecentSamples(int64_t now) const;

    DriveType kind = DriveType::kUnknown;
    Series<uint16_t> load;  // 100 x the summed busy fraction of the workers
    Series<uint64_t> queue;
    Series<uint64_t> read;
    Series<uint64_t> write;
    Series<uint64_t> active;
  };

  // One drive's averages for the management agent.
  struct DiskAverage {
    int64_t id;
    uint16_t load;
    uint64_t queue;
    uint64_t read;
    uint64_t write;
  };

  // The process-wide series by chart kind.
  enum ChartKind : int32_t { kCpuChart = 0, kDownloadChart = 1, kUploadChart = 2, kMemoryChart = 3 };
  // A drive's series by chart kind.
  enum DiskChartKind : int32_t {
    kLoadChart = 0,
    kQueueChart = 1,
    kReadChart = 2,
    kWriteChart = 3,
    kActiveChart = 4,
  };

  // Probes, on a disk worker, the paths whose drive the system-resources
  // monitor did not know, and completes with the listing on the core
  // message thread.
  class ListDisksJob : public Worker::Job {
   public:
    ListDisksJob(SessionStatController* controller, const SystemResources* resources,
                 const std::vector<std::string>& paths);
    ~ListDisksJob() override;
    bool Run() override;
    void Complete() override;

    const std::vector<std::string>& GetPaths() const { return paths_; }
    const std::map<int64_t, DriveType>& GetListing() const { return listing_; }

   private:
    SessionStatController* const controller_;
    std::vector<std::string> paths_;
    // The first path of a drive decides its kind.
    std::map<int64_t, DriveType> listing_;
  };

  explicit SessionStatController(SessionStatHost* host);
  ~SessionStatController();
  SessionStatController(const SessionStatController&) = delete;
  SessionStatController& operator=(const SessionStatController&) = delete;

  // Registers as "SessionStatController" and resets the session's counts.
  void Init();
  void OnConfigLoaded() override;
  void OnTransferAdded(BaseTransfer* transfer) override;
  // The sampler: the last step of the owner's once-a-second tick. The core
  // listeners' tick of the same name stays as the listener has it.
  using VavoCoreListener::OnSecondsTick;
  void OnSecondsTick();

  // Unset at start; the management agent sets it.
  void SetStatisticsWindow(std::optional<int32_t> seconds);
  std::optional<int32_t> GetStatisticsWindow() const;
  bool IsCollecting() const;

  // The web UI's readers. A to of 0 means now; a from of 0 takes every
  // point. Kinds out of range are logged as assertions and add nothing.
  void GetChartData(int32_t kind, BencodedList* list, int64_t from, int64_t to);
  void GetDiskChartData(int32_t kind, int64_t drive_id, BencodedList* list, int64_t from, int64_t to);
  void GetDisksInfo(BencodedList* list);
  uint16_t GetMaxDiskLoad();
  void GetSessionStats(BencodedDict* dict);
  void ResetSessionStats();
  void GetPerformanceWarnings(BencodedList* list);

  // The management agent's readers; seconds of 0 or less are logged as
  // assertions and give 0 or nothing.
  uint64_t GetAverage(int32_t kind, int32_t seconds);
  std::vector<DiskAverage> GetDiskAverages(int32_t seconds);

  // Lock held or from a notification.
  void StartListDisks();
  void OnDisksListed(const std::map<int64_t, DriveType>& listing);

  // Appends the sample at time t: drops points older than an hour (keeping
  // two), ignores a sample older than the newest point, grows a run of equal
  // values, and replaces a value within the same second.
  template <typename T>
  static void AddSample(Series<T>& series, int64_t t, T value);
  // Newest first, one {"time", "value"} dictionary per point from to to,
  // ending with a point interpolated at from when from falls between two.
  template <typename T>
  static void SerializeDataToBencoding(const Series<T>& series, BencodedList* list, int64_t from, int64_t to);
  // The mean over the last seconds (ending at the newest point when that is
  // older than now), a second without its own point counting with the value
  // before it, seconds before the first point as 0.
  template <typename T>
  static T GetAverageStats(const Series<T>& series, int32_t seconds);

  // Copies of the state the readers above are made of: the drive records
  // in id order, the listing flag and the relay-only set.
  std::map<int64_t, DiskStats> GetDrives() const;
  bool IsListingInProgress() const;
  // Transfer id -> (down, up); empty when no transfer is flagged.
  std::map<uint64_t, std::pair<bool, bool>> GetRelayOnlyTransfers() const;

 private:
  void ClearHistories();
  void UpdateRelayOnlySet();
  void SampleDrives(int64_t now);
  // The paths of the transfers whose drives are listed.
  std::vector<std::string> CollectListingPaths() const;
  // Hands use the process-wide series of a ChartKind; false for any other
  // kind. Lock held.
  template <typename Use>
  bool VisitChart(int32_t kind, Use&& use) const;

  SessionStatHost* const host_;
  mutable std::recursive_mutex lock_;
  std::optional<int32_t> statistics_window_;
  Series<uint8_t> cpu_;
  Series<uint64_t> download_;
  Series<uint64_t> upload_;
  // No sampler feeds it: it stays empty and averages 0.
  Series<uint64_t> memory_;
  std::map<int64_t, DiskStats> drives_;
  int64_t last_listing_time_ = 0;
  bool listing_in_progress_ = false;
  uint64_t max_download_speed_ = 0;
  uint64_t max_upload_speed_ = 0;
  uint64_t download_baseline_ = 0;
  uint64_t upload_baseline_ = 0;
  // Null while no transfer is flagged.
  std::unique_ptr<std::map<uint64_t, std::pair<bool, bool>>> relay_only_;
};

}  // namespace zuza
