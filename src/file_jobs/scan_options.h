#pragma once
// The records that travel with a folder's indexing work.
//
// SharedScanState: one scan pass, shared by every job and request of the
// pass. When the last reference goes the pass is over and its completion
// runs, on the thread that let go of it (the core thread, where jobs end).
// ScanOptions: how a caller configured the pass; each job copies it into
// the jobs it spawns. PathCheckRequest: the options of one path handed to
// the controller's path check. Both are plain values: a copy holds one more
// reference on the pass.
//
// Threads: the counters and the status are atomic, as the pass's jobs run on
// pool threads. The pass's description (id to start_monotonic, priority) is
// written by whoever starts the pass, before any job holds it, and only read
// afterwards.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zuza {

class SharedScanState {
 public:
  enum Status : int32_t {
    kRunning = 1,
    kFinished = 2,
    // A newer forced pass replaced it, or it was running when the state was
    // saved.
    kAbandoned = 3,
  };

  explicit SharedScanState(std::function<void(SharedScanState&)> on_finished = nullptr)
      : on_finished_(std::move(on_finished)) {}
  ~SharedScanState() {
    if (on_finished_) on_finished_(*this);
  }
  SharedScanState(const SharedScanState&) = delete;
  SharedScanState& operator=(const SharedScanState&) = delete;

  std::atomic<int32_t> status{kRunning};
  int32_t id = 0;
  // Relative to the folder root; empty for the whole folder.
  std::string root;
  // Asked for by the user (forced).
  bool user = false;
  // A pass over the whole folder.
  bool periodic = false;
  // Wall-clock and monotonic seconds of the start.
  int64_t start_time = 0;
  int64_t start_monotonic = 0;
  // The queue class of the pass's jobs when the starter chose one; never
  // saved.
  std::optional<int32_t> priority;
  // What the pass saw; bytes: the size of its files, hashed_bytes: what it
  // hashed.
  std::atomic<uint64_t> folders{0};
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
  std::atomic<uint64_t> hashed_bytes{0};
  std::atomic<uint64_t> streams{0};

 private:
  std::function<void(SharedScanState&)> on_finished_;
};

struct ScanOptions {
  // The queue class of the pass's scan jobs: the explicit one when given,
  // else 1 for a full check, else default_class.
  int32_t GetQueueClass(int32_t default_class) const { return QueueClassOr(full_check ? 1 : default_class); }
  // The explicit queue class when given, else the job's own.
  int32_t QueueClassOr(int32_t own) const { return has_queue_class ? queue_class : own; }
  // The pass these options belong to was abandoned: its jobs stop.
  bool IsPassAbandoned() const { return state && state->status.load() == SharedScanState::kAbandoned; }

  // Every item found goes to the full file check.
  bool full_check = false;
  // The pending-scan marks of the entry tree are neither tested nor set.
  bool ignore_pending = false;
  int32_t queue_class = 0;
  bool has_queue_class = false;
  // May be empty.
  std::shared_ptr<SharedScanState> state;
};

struct PathCheckRequest {
  // Checked on a disk thread even when the caller holds its file
  // information; the parent folder is verified unchanged too.
  bool force_check = false;
  // From the file-system notifier: the folder scanner learns whether the
  // event was processed.
  bool from_notifier = false;
  // An unknown parent is reposted, and with this flag the path after it.
  bool self_repost = false;
  // A vanished path without a parent entry counts as removed only after the
  // folder's drive test passes.
  bool check_drive = false;
  ScanOptions options;
};

}  // namespace zuza
