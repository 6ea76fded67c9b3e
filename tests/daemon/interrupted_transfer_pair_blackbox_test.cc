// Two daemons run whole in a network namespace of the test's own, and the
// transfer of a file between them is interrupted: the receiver is stopped
// half way and started again, the bytes between them are damaged, the
// sender is killed in the middle of a piece. Each time the receiver keeps
// nothing but the whole file under its final name, fetches no piece twice
// across its runs, and ends with the sender's bytes, time and permission
// bits. And bytes damaged for a while inside an established tunnel leave
// nothing stuck: once they are whole again, what was written meanwhile
// reaches the other side within a minute.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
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
#include "identity/vavo_secret.h"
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
  WaitUntil(Seldom(
                [&] {
                  seen = file.Look();
                  return seen != Arrival::kAbsent;
                },
                kLook),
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
  const bool held = WaitUntil(Seldom(
                                  [&] {
                                    wrong = file.Look() == Arrival::kWrong;
                                    return wrong || condition();
                                  },
                                  kLook),
                              bound);
  if (wrong) return "b holds partial or wrong bytes under " + file.path + " while waiting for " + what;
  if (!held) return "no " + what;
  return std::nullopt;
}

// Whether the bytes between the daemons were damaged inside a tunnel that
// carries a flipped bit through as data (an SRP tunnel's keystream does).
enum class Damaged { kNo, kYes };

// Whether the logs are free of failed assertions: what a peer sends, or a
// peer that goes, must never reach one. The one exception is the merge
// controller's report of a message name it does not know, which it logs
// right after the name by design: with damaged bytes a flipped bit can
// land in a name, so there it is no fault; without, it is one.
std::optional<std::string> AssertionIn(const std::vector<std::string>& logs, Damaged damaged = Damaged::kNo) {
  constexpr std::string_view kAssertion = "assert failed ";
  for (const std::string& log : logs) {
    std::string_view previous;
    for (size_t start = 0; start < log.size();) {
      const size_t end = std::min(log.find('\n', start), log.size());
      const std::string_view line = std::string_view(log).substr(start, end - start);
      start = end + 1;
      const size_t at = line.find(kAssertion);
      if (at != std::string_view::npos) {
        const std::string_view found = line.substr(at + kAssertion.size());
        const bool damaged_name = damaged == Damaged::kYes && found.starts_with("core/VavoFolderMergeController:") &&
                                  previous.find("got unknown message '") != std::string_view::npos;
        if (!damaged_name) return "a daemon logged a failed assertion at " + std::string(found);
      }
      previous = line;
    }
  }
  return std::nullopt;
}

// A damaged message name is the one assertion damaged bytes may reach, and
// only right after the line that names it; any other is still found.
TEST(InterruptedTransferPairTest, OnlyADamagedMessageNameExcusesAnAssertion) {
  const std::string unknown =
      "[t] MC[1:2] [0003]: got unknown message 'state_n\x7Ftify'\n[t] assert failed core/VavoFolderMergeController:182\n";
  const std::string apart =
      "[t] MC[1:2] [0003]: got unknown message 'x'\n[t] other\n[t] assert failed core/VavoFolderMergeController:182\n";
  const std::string elsewhere = "[t] got unknown message 'x'\n[t] assert failed core/settings:1413\n";
  const struct {
    const std::string* log;
    Damaged damaged;
    bool reported;
  } cases[] = {
      {&unknown, Damaged::kYes, false}, {&unknown, Damaged::kNo, true},   {&apart, Damaged::kYes, true},
      {&elsewhere, Damaged::kYes, true}, {&elsewhere, Damaged::kNo, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AssertionIn({"[t] start\n", *c.log}, c.damaged).has_value(), c.reported) << *c.log;
  }
}

bool ScanFinished(const DaemonNode& node) {
  return WaitUntil(
      Seldom([&] { return LinesWithAll(node.Log(), 0, {"]: finished periodic scan for "}) > 0; }, kLook), kArrive);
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

// The ports of a pair in which b reaches a only through a forwarder: a's,
// b's, the forwarder's, and one that no socket holds (a's only known host,
// so that a knows no way to b).
struct ForwardedPorts {
  int a = 0;
  int b = 0;
  int forwarder = 0;
  int nowhere = 0;
};

std::optional<ForwardedPorts> FreeForwardedPorts() {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  const int forwarder = FreeLoopbackPort();
  const int nowhere = FreeLoopbackPort();
  if (!ports || forwarder <= 0 || nowhere <= 0 || forwarder == nowhere) return std::nullopt;
  for (const int port : {forwarder, nowhere}) {
    if (port == ports->first || port == ports->second) return std::nullopt;
  }
  return ForwardedPorts{ports->first, ports->second, forwarder, nowhere};
}

// The two daemons and the forwarder between them that damages bytes as told;
// settings: as DaemonNode's, for both.
struct ForwardedPair {
  ForwardedPair(const TempDir& dir, const std::string& secret, const ForwardedPorts& ports,
                const ByteFlippingForwarder::Damage& damage, const std::string& settings = "")
      : a(dir, "a", secret, ports.a, ports.nowhere, settings),
        b(dir, "b", secret, ports.b, ports.forwarder, settings),
        forwarder(ports.a, damage) {}

  // Stops all three; what went wrong, with the forwarder's counts and both
  // logs.
  std::string Fail(const std::string& what) {
    forwarder.Stop();
    a.Stop();
    b.Stop();
    return what + " (forwarder: " + std::to_string(forwarder.accepted()) + " connections, " +
           std::to_string(forwarder.flipped()) + " bytes flipped)\n--- a:\n" + a.Log() + "\n--- b:\n" + b.Log();
  }

  DaemonNode a;
  DaemonNode b;
  ByteFlippingForwarder forwarder;
};

// Lines of the log from offset on saying a tunnel to a peer went.
size_t LostTunnels(const std::string& log, size_t offset) { return LinesWithAll(log, offset, {"Lost", "tunnel["}); }

std::string RunDamagedPath(const TempDir& dir, const std::string& secret) {
  const std::optional<ForwardedPorts> ports = FreeForwardedPorts();
  if (!ports) return "no free loopback ports";
  ForwardedPair pair(dir, secret, *ports, ByteFlippingForwarder::Damage{});
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  ByteFlippingForwarder& relay = pair.forwarder;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  const std::string bytes = RandomBytes(size_t{16} << 20, 11);
  dir.WriteFile("a/folder/data.bin", bytes);
  const Watched data = WatchFor(a.folder() + "/data.bin", b.folder() + "/data.bin", bytes);
  if (!relay.Start(ports->forwarder)) return "the relay cannot listen";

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
  if (auto assertion = AssertionIn({a.Log(), b.Log()}, Damaged::kYes)) return fail(*assertion);
  if (!DownloadLeftovers(b.folder()).empty()) return fail("a download file is left in b");
  return "arrived";
}

TEST(InterruptedTransferPairTest, DamagedBytesDropTheConnectionAndTheFileArrivesOverACleanPath) {
  ExpectPairStory(RunDamagedPath, "arrived");
}

// ---------------------------------------------------------------------------
// Bytes damaged inside an established tunnel for a while, then whole again.

constexpr std::chrono::seconds kDamageLasts(40);
// From the last damaged byte until every file written meanwhile is whole on
// the other side.
constexpr std::chrono::seconds kResume(60);

// A file one daemon writes and the other must end up holding.
struct Expected {
  std::string on_other_side;
  std::string sha256;
};

// The first of the files that the other side does not hold whole; empty when
// every one is.
std::string FirstMissing(const std::vector<Expected>& files) {
  for (const Expected& file : files) {
    if (Sha256OfFile(file.on_other_side) != file.sha256) return file.on_other_side;
  }
  return {};
}

std::string RunDamagedTunnel(const TempDir& dir, const std::string& /*secret*/) {
  const std::optional<ForwardedPorts> ports = FreeForwardedPorts();
  if (!ports) return "no free loopback ports";
  // A secret of the encrypted-folder kind: every tunnel of its folder is an
  // SRP tunnel, whose keystream carries a flipped bit through as data (the
  // TLS tunnels of other secrets end at the first damaged record).
  const std::optional<std::string> secret = VavoSecret::GenerateWithPrefixD();
  if (!secret) return "no secret";
  // Each connection's first 64 KiB (the encryption's handshake and the
  // first exchange among them) pass whole; after that one byte in 16 is
  // flipped, both ways.
  ByteFlippingForwarder::Damage damage;
  damage.clean_prefix = 64 * 1024;
  damage.every = 16;
  damage.per_connection = true;
  damage.both_ways = true;
  // The streams' timeout, 300 s by default, bounds how long an exchange that
  // the damage left without an answer is waited for before its tunnel is
  // closed; within the minute allowed here it must come round. Files go as
  // pieces, each checked against its hash, not as one direct payload.
  ForwardedPair pair(dir, *secret, *ports, damage,
                     "  \"net_tunnel_timeout\": 20,\n  \"direct_torrent_enabled\": false,\n");
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  ByteFlippingForwarder& forwarder = pair.forwarder;
  forwarder.SetFlipping(false);
  auto fail = [&](const std::string& what) { return pair.Fail(what); };

  // Enough to carry the tunnel past its clean prefix before the damage.
  const std::string before = RandomBytes(size_t{1} << 20, 21);
  dir.WriteFile("a/folder/before.bin", before);
  if (!forwarder.Start(ports->forwarder)) return "the forwarder cannot listen";
  if (!a.Start()) return fail("a did not start");
  if (!ScanFinished(a)) return fail("a did not finish its scan");
  if (!b.Start()) return fail("b did not start");
  const std::vector<Expected> first = {{b.folder() + "/before.bin", Sha256Of(before)}};
  if (!WaitUntil(Seldom([&] { return FirstMissing(first).empty(); }, kLook), kArrive)) {
    return fail("before.bin did not reach b");
  }
  if (LinesWithAll(b.Log(), 0, {"best tunnel now is", "/TCP (SRP)"}) == 0) {
    return fail("b's tunnel is no SRP tunnel");
  }
  if (LinesWithAll(b.Log(), 0, {"best tunnel now is", "/TCP (TLS"}) != 0) return fail("b has a TLS tunnel");
  // Whole bytes never close a tunnel.
  for (const DaemonNode* node : {&a, &b}) {
    if (LinesWithAll(node->Log(), 0, {"]: closing tunnel: "}) != 0) {
      return fail(node->name() + " closed a tunnel before any byte was damaged");
    }
  }
  const int connections_before = forwarder.accepted();

  // The damage lasts a while, and the two sides take turns writing a file
  // meanwhile: each must cross the damaged tunnel, or one made in its place,
  // past whose clean prefix it carries the tunnel too.
  const size_t a_mark = a.Log().size();
  const size_t b_mark = b.Log().size();
  forwarder.SetFlipping(true);
  const auto damage_began = std::chrono::steady_clock::now();
  std::vector<Expected> written;
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    // Until the round's time has come, nothing is asked of the daemons.
    WaitUntil([&] { return std::chrono::steady_clock::now() >= damage_began + round * kDamageLasts / kRounds; },
              kDamageLasts);
    const bool on_a = round % 2 == 0;
    const std::string name = std::string(on_a ? "a" : "b") + "-during-" + std::to_string(round) + ".bin";
    const std::string bytes = RandomBytes(size_t{96} << 10 << round % 2, 100 + round);
    dir.WriteFile((on_a ? "a/folder/" : "b/folder/") + name, bytes);
    written.push_back({(on_a ? b : a).folder() + "/" + name, Sha256Of(bytes)});
  }
  WaitUntil([&] { return std::chrono::steady_clock::now() >= damage_began + kDamageLasts; }, kDamageLasts);
  forwarder.SetFlipping(false);
  const uint64_t flipped = forwarder.flipped();
  if (flipped == 0) return fail("no byte was flipped while the damage lasted");

  if (!WaitUntil(Seldom([&] { return FirstMissing(written).empty(); }, kLook), kResume)) {
    return fail(FirstMissing(written) + " is not whole " + std::to_string(kResume.count()) +
                " s after the last damaged byte");
  }
  // The damage was found: a tunnel closed with its cause, after which b came
  // back through the forwarder, or a damaged piece fetched again.
  size_t closed = 0;
  size_t refetched = 0;
  for (const auto& [node, mark] : {std::pair{&a, a_mark}, std::pair{&b, b_mark}}) {
    closed += LinesWithAll(node->Log(), mark, {"]: closing tunnel: "});
    refetched += LinesWithAll(node->Log(), mark, {" FAILED HASH CHECK"});
  }
  if (closed + refetched == 0) return fail("the damage was never found");
  if (closed > 0 && forwarder.accepted() <= connections_before) {
    return fail("b made no new connection after a tunnel was closed");
  }
  if (!a.Stop() || !b.Stop()) return fail("a daemon did not stop on SIGTERM after damaged bytes");
  forwarder.Stop();
  if (auto assertion = AssertionIn({a.Log(), b.Log()}, Damaged::kYes)) return fail(*assertion);
  for (const DaemonNode* node : {&a, &b}) {
    if (!DownloadLeftovers(node->folder()).empty()) return fail("a download file is left in " + node->name());
  }
  return "resumed";
}

TEST(InterruptedTransferPairTest, BytesDamagedInsideATunnelLeaveNothingStuckOnceTheyAreWholeAgain) {
  ExpectPairStory(RunDamagedTunnel, "resumed");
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
