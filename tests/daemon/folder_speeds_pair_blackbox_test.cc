// Two daemons run whole in a network namespace of the test's own, their
// folder added through the API and each finding the other only as its known
// host, while one large file goes from one to the other with uploads held to
// a limit (loopback included). What the receiver's web UI and API say
// meanwhile: the folder's and the peer's speeds are the measured rates of
// the connection, near the limit while the file moves and 0 soon after it
// arrived; and once the receiver knows of the file, its folder reads neither
// synced nor 100 percent until the file is whole, and then both.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/web_api.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {
namespace folder_speeds_pair_test {

using namespace daemon_pair;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// Start-up, indexing and a large file at a limit in a sanitizer build on a
// busy machine.
constexpr std::chrono::seconds kArrive(300);
// Between two looks at the records: often enough to see the first seconds
// after the receiver learns of the file, and the middle of the transfer many
// times.
constexpr std::chrono::milliseconds kLook(250);
// The web UI's status code of a synced folder.
constexpr int64_t kSynced = 7;
// The API and the user terms on for both daemons, so that the web UI answers
// actions as well as the API its routes.
constexpr char kWebOn[] = "  \"net.enable_api\": true,\n  \"agree_to_EULA\": \"yes\",\n";

// Uploads held to the limit (KiB/s), loopback peers included.
std::string UploadLimit(int kib_per_second) {
  return "  \"upload_limit\": " + std::to_string(kib_per_second) + ",\n  \"rate_limit_local_peers\": true,\n";
}

// The tail of a log, for failure messages: a full debug log of a large
// transfer is many megabytes.
std::string Tail(const std::string& log) {
  constexpr size_t kShown = 20000;
  return log.size() <= kShown ? log : "..." + log.substr(log.size() - kShown);
}

// What one record says of the folder; -1 where it says nothing.
struct Figures {
  bool found = false;
  int64_t status = -1;  // the web UI's status code
  int64_t down_status = -1;
  int64_t up_speed = -1;
  int64_t down_speed = -1;
  // The folder's one peer.
  int64_t peer_up_speed = -1;
  int64_t peer_down_speed = -1;
  std::string text;  // the record, for failure messages

  std::string Describe() const {
    return "status " + std::to_string(status) + " down_status " + std::to_string(down_status) + " up " +
           std::to_string(up_speed) + " down " + std::to_string(down_speed) + " peer up " +
           std::to_string(peer_up_speed) + " peer down " + std::to_string(peer_down_speed);
  }
};

// The record of the folder with the id in the list at key of the reply.
Figures FiguresOf(const BencodedDict& reply, const char* key, const std::string& id) {
  Figures figures;
  const BencodedList* folders = reply.GetListConst(key);
  for (size_t i = 0; folders && i < folders->Size(); ++i) {
    const BencodedDict* folder = folders->At(i)->AsDict();
    if (!folder || folder->GetString("id") != id) continue;
    figures.found = true;
    figures.status = folder->GetInt64("status", -1);
    figures.down_status = folder->GetInt64("down_status", -1);
    figures.up_speed = folder->GetInt64("up_speed", -1);
    figures.down_speed = folder->GetInt64("down_speed", -1);
    const BencodedList* peers = folder->GetListConst("peers");
    const BencodedDict* peer = peers && peers->Size() == 1 ? peers->At(0)->AsDict() : nullptr;
    if (peer) {
      figures.peer_up_speed = peer->GetInt64("up_speed", -1);
      figures.peer_down_speed = peer->GetInt64("down_speed", -1);
    }
    figures.text = folder->ToJson();
  }
  return figures;
}

// The folder's record in the web UI's folder list.
Figures WebUiFigures(WebApi& api, const std::string& id) {
  const BencEntity reply = Json(api.WebUiAction("action=getsyncfolders"));
  return FiguresOf(DictOf(reply), "folders", id);
}

// The folder's activity record of the version 2 API, whose "status" is a
// text, not the code.
Figures ApiFigures(WebApi& api, const std::string& id) {
  const BencEntity reply = Json(api.Run("GET", "folders/activity"));
  const BencodedDict* data = DictOf(reply).GetDictConst("data");
  Figures figures = data ? FiguresOf(*data, "folders", id) : Figures{};
  figures.status = -1;
  return figures;
}

// The size of the file at the path; 0 when there is none.
uint64_t SizeAt(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// One daemon with its web server's session and the id of the shared folder
// there.
struct Side {
  Side(const TempDir& dir, const std::string& name, const std::string& secret, std::pair<int, int> ports,
       const std::string& settings)
      : node(dir, name, secret, ports.first, ports.second, kWebOn + settings), api(dir, node, false) {
    node.SetNoConfiguredFolders();
  }

  DaemonNode node;
  WebApi api;
  std::string fid;
};

// The two daemons, both holding their uploads to the same limit (only the
// sender uploads much), and which of them sends the file.
struct Pair {
  Pair(const TempDir& dir, const std::string& secret, std::pair<int, int> ports, const std::string& settings)
      : a(dir, "a", secret, ports, settings),
        b(dir, "b", secret, std::make_pair(ports.second, ports.first), settings),
        secret_(secret) {}

  // Starts both with their web servers; what went wrong, or none.
  std::optional<std::string> Start() {
    if (!a.node.Start()) return Fail("a did not start");
    if (!b.node.Start()) return Fail("b did not start");
    if (!a.api.Connect() || !b.api.Connect()) return Fail("an API did not answer");
    return std::nullopt;
  }

  // Writes the file into the sender's folder, then shares the folder, the
  // sender's side first; what went wrong, or none.
  std::optional<std::string> Share(Side& from, uint64_t size) {
    sender = &from;
    receiver = &from == &a ? &b : &a;
    if (!WriteRandomFile(sender->node.folder() + "/big.bin", size, 11)) return Fail("cannot write big.bin");
    for (Side* side : {sender, receiver}) {
      const Side& other = side == &a ? b : a;
      side->fid = side->api.AddFolder(side->node.folder(), secret_, other.node.port());
      if (side->fid.empty()) return Fail(side->node.name() + ": " + side->api.failure);
    }
    return std::nullopt;
  }

  // Stops both; what went wrong, with the ends of both logs.
  std::string Fail(const std::string& what) {
    a.node.Stop();
    b.node.Stop();
    return what + "\n--- a:\n" + Tail(a.node.Log()) + "\n--- b:\n" + Tail(b.node.Log());
  }

  Side a;
  Side b;
  Side* sender = nullptr;
  Side* receiver = nullptr;

 private:
  const std::string secret_;
};

// ---------------------------------------------------------------------------
// Speeds at an upload limit of 16 MiB/s.

// The speeds the looks in the middle of the transfer found. The band's top is
// the limit's, with room for the averaging window: a capped figure may never
// go past it, b's are what arrived. Its foot is the limit's too, unless the
// machine (a sanitizer build on busy cores) moved the file slower than that:
// then the rate the file really arrived at, as b's progress showed it over
// the same looks, with the same room. a's upload is counted as its send queue
// takes the data, which runs ahead of the limit while the queue fills, so
// only the foot is asked of it.
struct Band {
  const char* what;
  bool capped = true;
  std::vector<int64_t> speeds{};

  void Take(int64_t speed) { speeds.push_back(speed); }
  int InBand(int64_t low) const {
    return static_cast<int>(std::count_if(speeds.begin(), speeds.end(),
                                          [low](int64_t speed) { return speed >= low && speed <= kHigh; }));
  }
  int64_t Highest() const { return speeds.empty() ? 0 : *std::max_element(speeds.begin(), speeds.end()); }
  bool Holds(int64_t low) const { return InBand(low) >= 3 && (!capped || Highest() <= kHigh); }
  std::string Describe(int64_t low) const {
    return std::string(what) + ": " + std::to_string(InBand(low)) + " in the band, highest " +
           std::to_string(Highest());
  }

  // The band's foot when the file arrived at `arrived` bytes a second.
  static int64_t Low(int64_t arrived) { return std::min(kLow, arrived * 3 / 4); }

  static constexpr int64_t kLow = 12 * static_cast<int64_t>(kMiB);
  static constexpr int64_t kHigh = 20 * static_cast<int64_t>(kMiB);
};

std::string TellSpeeds(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  Pair pair(dir, secret, *ports, UploadLimit(16 * 1024));
  if (auto wrong = pair.Start()) return *wrong;
  if (auto wrong = pair.Share(pair.a, 256 * kMiB)) return *wrong;
  Side& a = pair.a;
  Side& b = pair.b;

  const std::string arrived = b.node.folder() + "/big.bin";
  std::vector<Band> bands = {{"b's folder download in the web UI"},
                             {"b's folder download in the API"},
                             {"b's peer download in the web UI"},
                             {"b's peer download in the API"},
                             {"a's folder upload in the API", false}};
  int middle_looks = 0;
  // b's progress at the first and the last look in the middle.
  struct Progress {
    std::chrono::steady_clock::time_point when;
    int64_t percent = 0;
  };
  std::optional<Progress> first_middle;
  Progress last_middle;
  const auto look = [&] {
    const Figures webui = WebUiFigures(b.api, b.fid);
    const Figures api = ApiFigures(b.api, b.fid);
    const Figures sender = ApiFigures(a.api, a.fid);
    if (EntryExists(arrived)) return true;
    // The middle of the transfer, by b's progress: the speeds have left the
    // start behind and not yet reached the end.
    if (webui.down_status >= 10 && webui.down_status <= 90) {
      ++middle_looks;
      last_middle = {std::chrono::steady_clock::now(), webui.down_status};
      if (!first_middle) first_middle = last_middle;
      bands[0].Take(webui.down_speed);
      bands[1].Take(api.down_speed);
      bands[2].Take(webui.peer_down_speed);
      bands[3].Take(api.peer_down_speed);
      bands[4].Take(sender.up_speed);
    }
    return false;
  };
  if (!WaitUntil(Seldom(look, kLook), kArrive)) return pair.Fail("big.bin did not reach b");
  const auto finished = std::chrono::steady_clock::now();
  if (middle_looks < 3)
    return pair.Fail("too few looks in the middle of the transfer: " + std::to_string(middle_looks));
  const int64_t middle_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(last_middle.when - first_middle->when).count();
  const int64_t arrived_rate = middle_ms > 0 ? (last_middle.percent - first_middle->percent) *
                                                   static_cast<int64_t>(256 * kMiB) / 100 * 1000 / middle_ms
                                             : Band::kLow;
  const int64_t low = Band::Low(arrived_rate);
  std::string counted = "\nthe file arrived at " + std::to_string(arrived_rate) + " B/s, the band from " +
                        std::to_string(low) + " to " + std::to_string(Band::kHigh);
  for (const Band& band : bands) counted += "\n" + band.Describe(low);
  for (const Band& band : bands) {
    if (!band.Holds(low))
      return pair.Fail("speeds while the file moved, of " + std::to_string(middle_looks) +
                       " looks:" + counted);
  }

  // Once the file is whole, nothing moves: 0 within 5 s.
  Figures webui;
  Figures api;
  const bool still = WaitUntil(
      [&] {
        webui = WebUiFigures(b.api, b.fid);
        api = ApiFigures(b.api, b.fid);
        return webui.down_speed == 0 && webui.peer_down_speed == 0 && api.down_speed == 0 &&
               api.peer_down_speed == 0;
      },
      std::chrono::seconds(30));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - finished);
  if (!still || waited > std::chrono::seconds(5))
    return pair.Fail("b's speeds " + std::to_string(waited.count()) + " ms after the file arrived: web UI " +
                     webui.Describe() + ", API " + api.Describe());
  if (Sha256OfFile(arrived) != Sha256OfFile(a.node.folder() + "/big.bin"))
    return pair.Fail("b's big.bin differs");
  if (!a.node.Stop() || !b.node.Stop()) return pair.Fail("a daemon did not stop on SIGTERM");
  return "measured";
}

TEST(FolderSpeedsPairTest, TheSpeedsAreTheConnectionsMeasuredRatesAndFallToZeroOnceTheFileArrived) {
  ExpectPairStory(TellSpeeds, "measured");
}

// ---------------------------------------------------------------------------
// The status while a file the receiver knows of is still on its way.

std::string TellStatus(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  // Held to 8 MiB/s, 256 MiB take half a minute or more, however fast the
  // machine: the first seconds after the receiver learns of the file, when
  // it used to read synced, are long past before the file is whole. (A
  // larger file shows nothing more and needs its size twice on a disk the
  // other daemon stories share.)
  Pair pair(dir, secret, *ports, UploadLimit(8 * 1024));
  if (auto wrong = pair.Start()) return *wrong;
  // The device of the greater id asks for the state syncs, so the receiver
  // takes the file while it answers one: at the end of the sync it counts
  // its folder before the file's entry has entered its tree.
  const uint64_t size = 256 * kMiB;
  if (auto wrong = pair.Share(pair.a.node.id() > pair.b.node.id() ? pair.a : pair.b, size)) return *wrong;
  Side& receiver = *pair.receiver;

  const std::string arrived = receiver.node.folder() + "/big.bin";
  const std::string listing = "folders/" + receiver.fid + "/files?path=big.bin";
  int looks = 0;
  std::string wrong;
  const auto look = [&] {
    // In this order: the receiver's tree holds the file, then the records,
    // then the file is still not whole under its name, so the records were
    // read while the receiver knew it lacked the file.
    const BencEntity listed = Json(receiver.api.Run("GET", listing));
    const BencodedDict* file = DictOf(listed).GetDictConst("data");
    const bool known = file && file->GetInt64("size") == static_cast<int64_t>(size);
    const Figures webui = WebUiFigures(receiver.api, receiver.fid);
    const Figures api = ApiFigures(receiver.api, receiver.fid);
    if (EntryExists(arrived)) return true;
    if (!known) return false;
    ++looks;
    if (!webui.found || !api.found) {
      wrong = "the receiver's folder records: " + webui.text + "\n" + api.text;
    } else if (webui.status == kSynced || webui.down_status == 100 || api.down_status == 100) {
      wrong = "look " + std::to_string(looks) + ", the receiver knowing of the file as " + file->ToJson() +
              ": web UI " + webui.Describe() + ", API " + api.Describe();
    }
    return !wrong.empty();
  };
  if (!WaitUntil(Seldom(look, kLook), kArrive)) return pair.Fail("big.bin did not reach the receiver");
  if (!wrong.empty()) return pair.Fail(wrong);
  if (looks < 10) return pair.Fail("too few looks while the file moved: " + std::to_string(looks));
  if (SizeAt(arrived) != size)
    return pair.Fail("the receiver's big.bin has " + std::to_string(SizeAt(arrived)) + " bytes");

  // Whole, the folder is synced at 100 percent.
  Figures webui;
  Figures api;
  if (!WaitUntil(
          [&] {
            webui = WebUiFigures(receiver.api, receiver.fid);
            api = ApiFigures(receiver.api, receiver.fid);
            return webui.status == kSynced && webui.down_status == 100 && api.down_status == 100;
          },
          kArrive))
    return pair.Fail("the receiver never read synced: web UI " + webui.Describe() + ", API " +
                     api.Describe());
  if (!pair.a.node.Stop() || !pair.b.node.Stop()) return pair.Fail("a daemon did not stop on SIGTERM");
  return "never synced early";
}

TEST(FolderSpeedsPairTest, AFolderThatKnowsItLacksAFileNeverReadsSyncedUntilItIsWhole) {
  ExpectPairStory(TellStatus, "never synced early");
}

}  // namespace folder_speeds_pair_test
}  // namespace zuza
