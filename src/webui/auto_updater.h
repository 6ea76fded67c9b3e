#pragma once
// AutoUpdater: asks the update server whether a newer version exists and
// keeps the last answer. A check is a GET of "<update server>/cfu.php" with
// the common statistics parameters (statistics/stat_common_query.h), the
// owner's device figures while a my-devices folder exists, the lifetime
// traffic, the machine's architecture and "wsu", in key order, spaces sent
// as "%20" and nothing else escaped; "forced=1" ends the query of a check a
// user asked for. The answer is a bencoded dictionary: its "update"
// dictionary when it has one, else the whole of it, read for "u.ver",
// "u.msg" and "u.url". An answer that is not empty is told to every core
// listener (OnNewVersionAvailable).
//
// Without an update server set (the "update_server" debug option; none is
// built in) a check sends nothing and fails at once. Before the manager's
// state is loaded a check sends nothing either and counts as an empty
// answer.
//
// Threads: checks start on the main thread (core/main_loop.h's hooks) and
// take the core lock for their whole start; the request's completion runs on
// the core message thread (the default pipe configuration), under the core
// lock, and is the only writer of the answer. The readers are called on the
// core message thread or under the core lock. The state is atomic, so the
// main thread may read it without the lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {

class HttpClientConnection;

class AutoUpdater {
 public:
  enum class State : int32_t {
    kNoCheck = 0,
    kInFlight = 1,
    kAnswered = 2,
    kFailed = 3,
  };

  // The flags of CheckNewVersion that change the request.
  static constexpr uint32_t kForced = 0x2;         // a user asked: "forced=1"
  static constexpr uint32_t kAfterVersionChange = 0x800;  // "wsu=1"
  // The address and its query are cut to this many bytes less one.
  static constexpr size_t kMaxUrlBytes = 2048;

  AutoUpdater() = default;
  // Closes a check still in flight.
  ~AutoUpdater();
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  // Starts a check; false, doing nothing, while one is in flight. Other flag
  // bits than the two above change nothing.
  bool CheckNewVersion(uint32_t flags);
  // Closes the check in flight (its completion is dropped) and forgets it.
  void Cancel();

  // 0, an empty message and the check's address until an answer with
  // entries is held; then "u.ver" (0 when absent), "u.msg" and "u.url"
  // (empty when absent).
  int32_t GetNewVersion() const;
  std::string GetNewVersionMessage() const;
  std::string GetDownloadUrl() const;

  State GetState() const { return state_.load(std::memory_order_acquire); }

  // The check's parameters by key; the device figures need the core lock.
  static std::map<std::string, std::string> BuildParameters(uint32_t flags);
  // The whole address of a check, cut to kMaxUrlBytes - 1 bytes.
  static std::string BuildCheckUrl(uint32_t flags);

 private:
  bool HoldsAnswer() const;
  // Takes the finished exchange; serial tells a completion that came inside
  // the send from a later one.
  void OnCheckDone(HttpClientConnection* connection, uint64_t serial);
  // The answer's body, bencoding or not: state 2 or 3.
  void TakeAnswer(int status, const std::string& body);

  std::atomic<State> state_{State::kNoCheck};
  // Guarded by the core lock.
  bool empty_ = true;
  BencodedDict answer_;
  std::shared_ptr<HttpClientConnection> connection_;
  uint64_t request_serial_ = 0;
  uint64_t completed_serial_ = 0;
};

// The process's update checker, made on first use and kept to the process's
// end.
AutoUpdater& GetAutoUpdater();

// The update server's base address followed by "/cfu.php".
std::string GetUpdateCheckUrl();

}  // namespace zuza
