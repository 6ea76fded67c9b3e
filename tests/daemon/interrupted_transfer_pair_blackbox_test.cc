// Two daemons run whole in a network namespace of the test's own, and the
// transfer of a file between them is interrupted: the receiver is stopped
// half way and started again, the bytes between them are damaged, the
// sender is killed in the middle of a piece. Each time the receiver keeps
// nothing but the whole file under its final name, fetches no piece twice
// across its runs, and ends with the sender's bytes, time and permission
// bits.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/byte_flipping_forwarder.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/background_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace interrupted_transfer_pair_test {

using namespace daemon_pair;

// Start-up, the first sync and a large file over loopback in a sanitizer
// build on a busy machine.
constexpr std::chrono::seconds kArrive(300);
// How often the watch reads the logs and the folder: a full debug log of a
// large transfer is many megabytes.
constexpr std::chrono::milliseconds kLook(200);

constexpr std::string_view kDownloaded = " complete (downloaded)";

// The piece numbers of the log's "piece N complete (downloaded)" lines, in
// the order logged.
std::vector<uint64_t> DownloadedPieces(const std::string& log) {
  std::vector<uint64_t> pieces;
  for (size_t at = log.find(kDownloaded); at != std::string::npos; at = log.find(kDownloaded, at + 1)) {
    size_t start = at;
    while (start > 0 && log[start - 1] >= '0' && log[start - 1] <= '9') --start;
    if (start == at || start < 6 || log.compare(start - 6, 6, "piece ") != 0) continue;
    pieces.push_back(std::stoull(log.substr(start, at - start)));
  }
  return pieces;
}

// The file's piece count as its torrent logs it ("have=H/N"), once it has.
std::optional<uint64_t> PieceCount(const std::string& log) {
  const std::string have = AfterLabel(log, ", have=");
  const size_t slash = have.find('/');
  if (slash == std::string::npos || slash + 1 >= have.size()) return std::nullopt;
  return std::stoull(have.substr(slash + 1));
}

// The pieces named in more than one "complete (downloaded)" line over all
// the logs, with how often.
std::map<uint64_t, int> PiecesDownloadedTwice(const std::vector<std::string>& logs) {
  std::map<uint64_t, int> count;
  for (const std::string& log : logs) {
    for (const uint64_t piece : DownloadedPieces(log)) ++count[piece];
  }
  std::erase_if(count, [](const auto& entry) { return entry.second < 2; });
  return count;
}

// The condition, asked at most once a period; false in between.
std::function<bool()> Seldom(const std::function<bool()>& condition) {
  auto last = std::make_shared<std::chrono::steady_clock::time_point>();
  return [condition, last] {
    const auto now = std::chrono::steady_clock::now();
    if (now - *last < kLook) return false;
    *last = now;
    return condition();
  };
}

// What the receiving folder holds under a file's final name, against the
// sender's file: nothing yet, the whole file, or something else (partial or
// wrong bytes, another time or mode), which is never allowed.
enum class Arrival { kAbsent, kWhole, kWrong };

struct Watched {
  std::string path;
  FileState expected;
  int64_t size = 0;

  Arrival Look() const {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return Arrival::kAbsent;
    if (!S_ISREG(st.st_mode) || st.st_size != size) return Arrival::kWrong;
    const FileState found = StateOf(path);
    if (found.sha256 != expected.sha256) return Arrival::kWrong;
    // Bytes first, then the time and bits: a whole file may still be
    // waiting for them a moment.
    return found == expected ? Arrival::kWhole : Arrival::kAbsent;
  }
};

Watched WatchFor(const std::string& sender_path, const std::string& receiver_path, const std::string& bytes) {
  return Watched{receiver_path, StateOf(sender_path), static_cast<int64_t>(bytes.size())};
}

// Waits for the file to arrive whole; what went wrong, or none. Anything
// else under the final name meanwhile is a failure at once.
std::optional<std::string> AwaitWhole(const Watched& file, std::chrono::seconds bound) {
  Arrival seen = Arrival::kAbsent;
  WaitUntil(Seldom([&] {
              seen = file.Look();
              return seen != Arrival::kAbsent;
            }),
            bound);
  if (seen == Arrival::kWrong) return "b holds partial or wrong bytes under " + file.path;
  if (seen == Arrival::kAbsent) {
    const FileState found = StateOf(file.path);
    if (!found.exists) return "the file did not arrive at " + file.path;
    return "the file arrived at " + file.path + " with mtime " + std::to_string(found.mtime) + " mode " +
           std::to_string(found.mode) + " against " + std::to_string(file.expected.mtime) + " " +
           std::to_string(file.expected.mode);
  }
  return std::nullopt;
}

// Waits for the condition while the file is watched; what went wrong, or
// none.
std::optional<std::string> AwaitWatching(const Watched& file, const std::string& what,
                                         const std::function<bool()>& condition, std::chrono::seconds bound) {
  bool wrong = false;
  const bool held = WaitUntil(Seldom([&] {
                                wrong = file.Look() == Arrival::kWrong;
                                return wrong || condition();
                              }),
                              bound);
  if (wrong) return "b holds partial or wrong bytes under " + file.path + " while waiting for " + what;
  if (!held) return "no " + what;
  return std::nullopt;
}

// Whether the logs are free of failed assertions: what a peer sends, or a
// peer that goes, must never reach one.
std::optional<std::string> AssertionIn(const std::vector<std::string>& logs) {
  for (const std::string& log : logs) {
    const std::string found = AfterLabel(log, "assert failed ");
    if (!found.empty()) return "a daemon logged a failed assertion at " + found;
  }
  return std::nullopt;
}

bool ScanFinished(const DaemonNode& node) {
  return WaitUntil(Seldom([&] { return LinesWithAll(node.Log(), 0, {"]: finished periodic scan for "}) > 0; }),
                   kArrive);
}

// ---------------------------------------------------------------------------
// The receiver stopped half way and started again.

std::string RunRestartMidTransfer(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  // b's download is held to 16 MiB/s (loopback included), so the half way
  // mark is seen and b stopped while seconds of the transfer remain, however
  // fast the machine.
  DaemonPair pair(dir, secret, *ports, "  \"download_limit\": 16384,\n  \"rate_limit_local_peers\": true,\n");
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  const std::string bytes = RandomBytes(size_t{256} << 20, 7);
  dir.WriteFile("a/folder/big.bin", bytes);
  if (chmod(dir.Path("a/folder/big.bin").c_str(), 0755) != 0) return "cannot set big.bin's bits";
  const Watched big = WatchFor(a.folder() + "/big.bin", b.folder() + "/big.bin", bytes);

  if (!a.Start()) return fail("a did not start");
  if (!ScanFinished(a)) return fail("a did not finish its scan");
  if (!b.Start()) return fail("b did not start");

  uint64_t pieces = 0;
  if (auto wrong = AwaitWatching(
          big, "half of the pieces on b",
          [&] {
            const std::string log = b.Log();
            pieces = PieceCount(log).value_or(0);
            return pieces > 0 && DownloadedPieces(log).size() * 2 >= pieces;
          },
          kArrive)) {
    return fail(*wrong);
  }
  if (!b.Stop()) return fail("b did not stop on SIGTERM mid-transfer");
  const std::string first_run = b.Log();
  if (DownloadedPieces(first_run).size() >= pieces) return fail("b had every piece before it was stopped");
  if (big.Look() != Arrival::kAbsent) return fail("b holds big.bin under its final name before it is whole");

  if (!b.Start()) return fail("b did not start again");
  if (auto wrong = AwaitWhole(big, kArrive)) return fail(*wrong);
  const std::string second_run = b.Log();
  if (DownloadedPieces(second_run).empty()) return fail("b's second run downloaded nothing");
  const std::map<uint64_t, int> twice = PiecesDownloadedTwice({first_run, second_run});
  if (!twice.empty()) {
    std::string list;
    for (const auto& [piece, times] : twice) list += " " + std::to_string(piece) + "x" + std::to_string(times);
    return fail("pieces downloaded more than once over b's two runs:" + list);
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM");
  if (auto assertion = AssertionIn({a.Log(), first_run, second_run})) return fail(*assertion);
  if (!DownloadLeftovers(b.folder()).empty()) return fail("a download file is left in b");
  return "arrived";
}

TEST(InterruptedTransferPairTest, ReceiverStoppedHalfWayFetchesOnlyTheRestAfterItsRestart) {
  ExpectPairStory(RunRestartMidTransfer, "arrived");
}

// ---------------------------------------------------------------------------
// Damaged bytes between the two, then a clean path.

// Lines of the log from offset on saying a tunnel to a peer went.
size_t LostTunnels(const std::string& log, size_t offset) { return LinesWithAll(log, offset, {"Lost", "tunnel["}); }

std::string RunDamagedPath(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  const int relay_port = FreeLoopbackPort();
  const int nowhere = FreeLoopbackPort();
  if (!ports || relay_port <= 0 || nowhere <= 0 || relay_port == nowhere) return "no free loopback ports";
  for (const int port : {relay_port, nowhere}) {
    if (port == ports->first || port == ports->second) return "no free loopback ports";
  }
  // a knows no way to b: b reaches a only through the relay.
  DaemonNode a(dir, "a", secret, ports->first, nowhere);
  DaemonNode b(dir, "b", secret, ports->second, relay_port);
  ByteFlippingForwarder relay(ports->first);
  auto fail = [&](const std::string& what) {
    relay.Stop();
    a.Stop();
    b.Stop();
    return what + " (relay: " + std::to_string(relay.accepted()) + " connections, " +
           std::to_string(relay.flipped()) + " bytes flipped)\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  };

  const std::string bytes = RandomBytes(size_t{16} << 20, 11);
  dir.WriteFile("a/folder/data.bin", bytes);
  const Watched data = WatchFor(a.folder() + "/data.bin", b.folder() + "/data.bin", bytes);
  if (!relay.Start(relay_port)) return "the relay cannot listen";

  if (!a.Start()) return fail("a did not start");
  if (!ScanFinished(a)) return fail("a did not finish its scan");
  if (!b.Start()) return fail("b did not start");
  if (auto wrong = AwaitWatching(data, "damaged bytes", [&] { return relay.flipped() > 0; }, kArrive)) {
    return fail(*wrong);
  }
  // The relay damages every byte from the first on, and it is b's only way
  // to a: any tunnel b lost went with damaged bytes, also one lost before
  // the flip above was seen.
  if (auto wrong = AwaitWatching(
          data, "tunnel lost on b after damaged bytes", [&] { return LostTunnels(b.Log(), 0) > 0; }, kFind)) {
    return fail(*wrong);
  }
  // Every byte from a is damaged now, so b cannot have the whole file yet;
  // and it must come back through the relay for more.
  if (data.Look() != Arrival::kAbsent) return fail("b holds data.bin under its final name after damaged bytes");
  const int before = relay.accepted();
  if (auto wrong = AwaitWatching(
          data, "new connection from b after the lost one", [&] { return relay.accepted() > before; }, kArrive)) {
    return fail(*wrong);
  }

  relay.SetFlipping(false);
  if (auto wrong = AwaitWhole(data, kArrive)) return fail(*wrong);
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM after damaged bytes");
  relay.Stop();
  if (auto assertion = AssertionIn({a.Log(), b.Log()})) return fail(*assertion);
  if (!DownloadLeftovers(b.folder()).empty()) return fail("a download file is left in b");
  return "arrived";
}

TEST(InterruptedTransferPairTest, DamagedBytesDropTheConnectionAndTheFileArrivesOverACleanPath) {
  ExpectPairStory(RunDamagedPath, "arrived");
}

// ---------------------------------------------------------------------------
// The sender killed in the middle of a piece, then started again.

std::string RunSenderKilled(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  const std::string bytes = RandomBytes(size_t{64} << 20, 13);
  dir.WriteFile("a/folder/data.bin", bytes);
  const Watched data = WatchFor(a.folder() + "/data.bin", b.folder() + "/data.bin", bytes);

  if (!a.Start()) return fail("a did not start");
  if (!ScanFinished(a)) return fail("a did not finish its scan");
  if (!b.Start()) return fail("b did not start");
  if (auto wrong = AwaitWatching(
          data, "the first pieces on b", [&] { return DownloadedPieces(b.Log()).size() >= 4; }, kArrive)) {
    return fail(*wrong);
  }
  const size_t killed_at = b.Log().size();
  if (!a.Kill()) return fail("a did not die of SIGKILL");
  const std::string killed_run = a.Log();
  if (auto wrong = AwaitWatching(
          data, "tunnel lost on b after a was killed", [&] { return LostTunnels(b.Log(), killed_at) > 0; }, kFind)) {
    return fail(*wrong);
  }
  if (data.Look() != Arrival::kAbsent) return fail("b holds data.bin under its final name after a was killed");
  if (PieceCount(b.Log()).value_or(0) <= DownloadedPieces(b.Log()).size()) {
    return fail("b had every piece before a was killed");
  }

  if (!a.Start()) return fail("a did not start again after SIGKILL");
  if (auto wrong = AwaitWhole(data, kArrive)) return fail(*wrong);
  const std::map<uint64_t, int> twice = PiecesDownloadedTwice({b.Log()});
  if (!twice.empty()) return fail("b downloaded piece " + std::to_string(twice.begin()->first) + " twice");
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM after a was killed");
  if (auto assertion = AssertionIn({killed_run, a.Log(), b.Log()})) return fail(*assertion);
  if (!DownloadLeftovers(b.folder()).empty()) return fail("a download file is left in b");
  return "arrived";
}

TEST(InterruptedTransferPairTest, SenderKilledMidPieceLeavesNothingPartialAndFinishesAfterItsRestart) {
  ExpectPairStory(RunSenderKilled, "arrived");
}

}  // namespace interrupted_transfer_pair_test
}  // namespace zuza
