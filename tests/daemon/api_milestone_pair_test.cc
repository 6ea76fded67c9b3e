// Two daemons driven from outside with curl alone, as a script meets them:
// their configuration files hold no folder, only the HTTP API switched on
// and a web UI password. Through version 2 of the API a folder is added on
// a with a new secret and on b with that secret, each turned to find the
// other daemon only as its known host (no relay, tracker or LAN search);
// b's event stream, open while a gets four files, follows them to their
// downloads, b lists a's files whole and a online, and both folders hold the
// same bytes, modes and times; the refusals (no credentials, no token,
// another session's token) change nothing, and the listener holds loopback
// only. A change on b reaches a and a's stream tells it; after both restart
// the folder keeps its id and secret and still syncs; b's folder is deleted
// at last with its files kept, and both daemons end cleanly. The daemons run
// in the test's own network namespace, so no packet leaves loopback. A
// failed run keeps its folder (logs, storage, folders) and names it.

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "daemon/api_daemon_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/scoped_env.h"

namespace zuza {

namespace {

using daemon_pair::DaemonNode;

// A transfer of a few megabytes in a sanitizer build on two busy cores.
constexpr std::chrono::seconds kSync(180);
// How long one poll of an event stream may wait for its next event.
constexpr char kPollLimit[] = "30";

// The event kinds the story waits for.
constexpr int64_t kRemoteFileChanged = 24;
constexpr int64_t kFileDownloadCompleted = 26;

// The HTTP status of curl's response; 0 when it got none.
int StatusOf(const ProgramRun& run) {
  std::smatch match;
  if (!std::regex_search(run.output, match, std::regex("^HTTP/1\\.1 ([0-9]{3}) "))) return 0;
  return std::stoi(match[1]);
}

// A JSON reply read into a tree: its top-level object and that object's
// "data", each null when absent.
struct Reply {
  explicit Reply(const std::string& body)
      : json(BencJson::FromText(body.data(), static_cast<ptrdiff_t>(body.size()))),
        root(json->Root().Size() ? json->Root().At(0)->AsDict() : nullptr),
        data(root ? root->GetDictConst("data") : nullptr) {}

  std::unique_ptr<BencJson> json;
  const BencodedDict* root;
  const BencodedDict* data;
};

// What the files route says of one file.
struct ListedFile {
  int64_t size = -1;
  std::string hash;
  int64_t have_pieces = -1;
  int64_t total_pieces = -1;

  bool operator==(const ListedFile&) const = default;
};

// The files below a file record, by their "relpath", however deep.
void CollectFiles(const BencodedDict& record, std::map<std::string, ListedFile>& files) {
  if (record.GetString("type") == "file") {
    files[record.GetString("relpath")] = {record.GetInt64("size", -1), record.GetString("hash"),
                                          record.GetInt64("have_pieces", -1), record.GetInt64("total_pieces", -1)};
  }
  if (const BencodedList* members = record.GetListConst("members")) {
    for (size_t i = 0; i < members->Size(); ++i) {
      if (const BencodedDict* member = members->At(i)->AsDict()) CollectFiles(*member, files);
    }
  }
}

std::string Describe(const std::map<std::string, ListedFile>& files) {
  std::string text;
  for (const auto& [path, file] : files) {
    text += path + " size " + std::to_string(file.size) + " hash " + file.hash + " pieces " +
            std::to_string(file.have_pieces) + "/" + std::to_string(file.total_pieces) + "\n";
  }
  return text;
}

// Writes a file below the folder with the given permission bits and
// modification time, so that the copy must carry both.
void PlaceFile(const std::string& folder, const std::string& relative, const std::string& bytes, mode_t mode,
               int64_t mtime) {
  const std::string path = folder + "/" + relative;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  ASSERT_EQ(std::fclose(file), 0);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
  const timespec times[2] = {{static_cast<time_t>(mtime), 0}, {static_cast<time_t>(mtime), 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ApiMilestonePairTest : public ApiDaemonTest {
 protected:
  // One daemon as the script sees it: its run, its web UI password, the
  // session (cookie jar and request token) of its current run, and the id
  // of the shared folder there.
  struct Side {
    Side(const TempDir& dir, const std::string& name, std::pair<int, int> ports, std::string web_password)
        : node(dir, name, "", ports.first, ports.second, kSettings), password(std::move(web_password)) {
      node.SetWebuiMembers(std::string(R"(, "login": ")") + kLogin + R"(", "password": ")" + password + "\"");
      node.SetNoConfiguredFolders();
    }

    DaemonNode node;
    std::string password;
    std::string base;   // "http://127.0.0.1:<port>"
    std::string jar;
    std::string token;  // "token=<the session's token>"
    std::string fid;
    int runs = 0;
  };

  void SetUp() override {
    ApiDaemonTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::pair<int, int>> ports = daemon_pair::TwoFreeLoopbackPorts();
    ASSERT_TRUE(ports);
    a_ = std::make_unique<Side>(dir_, "a", *ports, kPassword);
    b_ = std::make_unique<Side>(dir_, "b", std::make_pair(ports->second, ports->first), "Tm5cXr9Jw2Hq");
  }

  // Both daemons are stopped by now (their programs kill what still runs);
  // a failed run keeps the folder with their logs and folders.
  void TearDown() override {
    if (!HasFailure()) return;
    dir_.Keep();
    std::cerr << "kept " << dir_.path() << ": a/ and b/ hold each daemon's vavo.conf, storage, folder and "
              << "the logs of its runs (runN.err)\n";
  }

  std::string Credentials(const Side& side) const { return std::string(kLogin) + ":" + side.password; }

  // Starts a run of the side and opens a session on it: the daemon has
  // loaded its state and the session holds a token from GET /api/v2/token.
  void Start(Side& side) {
    const std::string port_file = side.node.storage() + "/http.port";
    std::remove(port_file.c_str());
    ASSERT_TRUE(side.node.Start()) << side.node.Log();
    ASSERT_TRUE(WaitUntil([&] { return !ContentsOf(port_file).empty(); }, kStartUp)) << side.node.Log();
    side.base = "http://127.0.0.1:" + ContentsOf(port_file);
    side.jar = dir_.Path(side.node.name() + "/cookies" + std::to_string(++side.runs));
    side.token.clear();
    ASSERT_TRUE(WaitUntil([&] { return StatusOf(Ask(side, "GET", "/api/v2/client")) == 200; }, kStartUp))
        << side.node.Log();
    side.token = "token=" + TokenOf(side.jar, side);
    ASSERT_EQ(side.token.size(), 6u + 64u);
  }

  // The token GET /api/v2/token gives the session of the jar; empty when
  // none.
  std::string TokenOf(const std::string& jar, const Side& side) {
    const ProgramRun issued = CurlWith(jar, side.base + "/api/v2/token", {"-u", Credentials(side)});
    std::smatch match;
    const std::string body = Body(issued);
    if (!std::regex_search(body, match, std::regex(R"re("token":"([A-Za-z0-9_-]{64})")re"))) {
      ADD_FAILURE() << issued.output;
      return {};
    }
    return match[1];
  }

  // A request in the side's session: with the credentials, the session's
  // token (once it has one) and the JSON body when one is given.
  ProgramRun Ask(const Side& side, const std::string& method, const std::string& path,
                 const std::string& json = "") {
    return AskWithToken(side, side.token, method, path, json);
  }
  // The same with the given token query ("token=..."), or none when empty.
  ProgramRun AskWithToken(const Side& side, const std::string& token, const std::string& method,
                          const std::string& path, const std::string& json = "") {
    const std::string query = token.empty() ? "" : (path.find('?') == std::string::npos ? "?" : "&") + token;
    std::vector<std::string> arguments = {"--max-time", "60", "-u", Credentials(side), "-X", method};
    if (!json.empty()) arguments.insert(arguments.end(), {"-H", "Content-Type: application/json", "--data", json});
    return CurlWith(side.jar, side.base + path + query, arguments);
  }

  // POST /api/v2/folders with the side's folder path (and the secret when
  // given), then the folder turned to find the other side only as its
  // known host: each step answered as the API says.
  void AddFolder(Side& side, const Side& other, const std::string& secret) {
    std::string json = R"({"path":")" + side.node.folder() + "\"";
    if (!secret.empty()) json += R"(,"secret":")" + secret + "\"";
    const ProgramRun added = Ask(side, "POST", "/api/v2/folders", json + "}");
    ASSERT_EQ(StatusOf(added), 201) << added.output;
    const Reply record(Body(added));
    ASSERT_TRUE(record.data) << added.output;
    side.fid = record.data->GetString("id");
    ASSERT_FALSE(side.fid.empty()) << added.output;
    EXPECT_EQ(record.data->GetString("path"), side.node.folder());
    if (!secret.empty()) {
      EXPECT_EQ(record.data->GetString("secretkey"), secret);
    }

    const std::string folder = "/api/v2/folders/" + side.fid;
    const ProgramRun changed =
        Ask(side, "PATCH", folder, R"({"relay":false,"usetracker":false,"searchlan":false,"usehosts":true})");
    ASSERT_EQ(StatusOf(changed), 200) << changed.output;
    const Reply patched(Body(changed));
    ASSERT_TRUE(patched.data) << changed.output;
    EXPECT_FALSE(patched.data->GetBool("relay", true)) << changed.output;
    EXPECT_FALSE(patched.data->GetBool("usetracker", true)) << changed.output;
    EXPECT_FALSE(patched.data->GetBool("searchlan", true)) << changed.output;
    EXPECT_TRUE(patched.data->GetBool("usehosts", false)) << changed.output;

    const std::string host =
        R"({"host":"127.0.0.1","port":)" + std::to_string(other.node.port()) + "}";
    const ProgramRun known = Ask(side, "POST", folder + "/knownhosts", host);
    ASSERT_EQ(StatusOf(known), 201) << known.output;
  }

  // The "secretkey" of the folder's record from GET /api/v2/folders/{fid}.
  std::string SecretOf(const Side& side) {
    const ProgramRun read = Ask(side, "GET", "/api/v2/folders/" + side.fid);
    EXPECT_EQ(StatusOf(read), 200) << read.output;
    const Reply record(Body(read));
    return record.data ? record.data->GetString("secretkey") : std::string();
  }

  // The files of the side's folder as GET .../files lists them.
  std::map<std::string, ListedFile> FilesOf(const Side& side) {
    std::map<std::string, ListedFile> files;
    const Reply listing(Body(Ask(side, "GET", "/api/v2/folders/" + side.fid + "/files")));
    if (listing.data) CollectFiles(*listing.data, files);
    return files;
  }

  // The first poll of the side's event stream, without an id, in the
  // background; it has reached the daemon once the daemon logged it.
  std::unique_ptr<BackgroundProgram> OpenStream(const Side& side, const std::string& name) {
    const size_t before = daemon_pair::LinesWithAll(side.node.Log(), 0, {"Dispatching getEvents"});
    std::unique_ptr<BackgroundProgram> poll = CurlInBackgroundWith(
        side.jar, side.base + "/api/v2/events", name, {"--max-time", "300", "-u", Credentials(side)});
    EXPECT_TRUE(WaitUntil(
        [&] { return daemon_pair::LinesWithAll(side.node.Log(), 0, {"Dispatching getEvents"}) > before; },
        kStartUp))
        << side.node.Log();
    return poll;
  }

  // Follows the stream from the first poll's answer on, each poll naming
  // the last answer's "data"/"id", until `done` holds for the events seen
  // so far or kSync ran out; every event seen, oldest first.
  Events Follow(const Side& side, BackgroundProgram& first, const std::function<bool(const Events&)>& done) {
    Events seen;
    EXPECT_EQ(first.Wait(kSync), 0);
    const ProgramRun answered{0, first.Output(), ""};
    EXPECT_EQ(StatusOf(answered), 200) << answered.output;
    Events next = ParseEvents(Body(answered));
    EXPECT_FALSE(next.ids.empty()) << answered.output;
    const auto deadline = std::chrono::steady_clock::now() + kSync;
    for (;;) {
      // Answers list the newest first.
      for (size_t i = next.ids.size(); i-- > 0;) {
        seen.ids.push_back(next.ids[i]);
        seen.types.push_back(next.types[i]);
        seen.names.push_back(next.names[i]);
        seen.folders.push_back(next.folders[i]);
        seen.paths.push_back(next.paths[i]);
      }
      if (next.last_id >= 0) seen.last_id = next.last_id;
      if (done(seen) || std::chrono::steady_clock::now() > deadline || seen.last_id < 0) return seen;
      const ProgramRun poll =
          CurlWith(side.jar, side.base + "/api/v2/events?id=" + std::to_string(seen.last_id),
                   {"--max-time", kPollLimit, "-u", Credentials(side)});
      next = ParseEvents(Body(poll));
    }
  }

  // One line per event, for failure messages.
  static std::string DescribeEvents(const Events& events) {
    std::string text;
    for (size_t i = 0; i < events.ids.size(); ++i) {
      text += std::to_string(events.ids[i]) + " " + events.names[i] + " folder " + events.folders[i] + " path " +
              events.paths[i] + "\n";
    }
    return text;
  }

  // The side's folder events of a kind, by their paths.
  static std::vector<std::string> PathsOf(const Events& events, const Side& side, int64_t type) {
    std::vector<std::string> paths;
    for (size_t i = 0; i < events.ids.size(); ++i) {
      if (events.types[i] == type && events.folders[i] == side.fid) paths.push_back(events.paths[i]);
    }
    return paths;
  }

  // Waits until both folders hold the same on disk, `expected` included.
  void ExpectSameOnDisk(const std::vector<std::string>& expected) {
    FolderSnapshot from_a;
    FolderSnapshot from_b;
    const bool same = WaitUntil(
        [&] {
          from_a = FolderSnapshot::Of(a_->node.folder());
          from_b = FolderSnapshot::Of(b_->node.folder());
          for (const std::string& path : expected) {
            if (!from_a.files.count(path)) return false;
          }
          return from_a == from_b;
        },
        kSync);
    EXPECT_TRUE(same) << "a:\n" << from_a.Describe() << "b:\n" << from_b.Describe();
  }

  static constexpr char kSettings[] = "  \"net.enable_api\": true,\n";

  // The HTTP API's lines: each handler logs its name as it runs.
  const ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF"};
  const ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
  std::unique_ptr<Side> a_;
  std::unique_ptr<Side> b_;
};

TEST_F(ApiMilestonePairTest, AFolderAddedSharedAndWatchedThroughTheApi) {
  Side& a = *a_;
  Side& b = *b_;
  Start(a);
  Start(b);
  ASSERT_FALSE(HasFatalFailure());

  AddFolder(a, b, "");
  ASSERT_FALSE(HasFatalFailure());
  const std::string secret = SecretOf(a);
  ASSERT_TRUE(std::regex_match(secret, std::regex("A[A-Z2-7]{32}"))) << secret;
  AddFolder(b, a, secret);
  ASSERT_FALSE(HasFatalFailure());

  // b's stream is open while a gets the files.
  std::unique_ptr<BackgroundProgram> stream = OpenStream(b, "b/stream");
  const std::vector<std::string> names = {"big.bin", "notes.txt", "run.sh", "docs/readme.md"};
  dir_.MakeDirs("a/folder/docs");
  PlaceFile(a.node.folder(), "big.bin", RandomBytes(4 << 20, 7), 0644, 1600000000);
  PlaceFile(a.node.folder(), "notes.txt", "what the script wrote\n", 0644, 1600000100);
  PlaceFile(a.node.folder(), "run.sh", "#!/bin/sh\necho run\n", 0755, 1600000200);
  PlaceFile(a.node.folder(), "docs/readme.md", "# Read me\n", 0644, 1600000300);
  ASSERT_FALSE(HasFatalFailure());

  const Events downloads = Follow(b, *stream, [&](const Events& seen) {
    return PathsOf(seen, b, kFileDownloadCompleted).size() >= names.size();
  });
  EXPECT_GE(PathsOf(downloads, b, kFileDownloadCompleted).size(), names.size()) << DescribeEvents(downloads);
  bool named = false;
  for (size_t i = 0; i < downloads.ids.size(); ++i) {
    named |= downloads.types[i] == kFileDownloadCompleted && downloads.names[i] == "EVENT_FILE_DOWNLOAD_COMPLETED";
  }
  EXPECT_TRUE(named);
  ExpectSameOnDisk(names);

  // b lists a's files whole: a's sizes and hashes, every piece there.
  std::map<std::string, ListedFile> on_a;
  std::map<std::string, ListedFile> on_b;
  const bool listed = WaitUntil(
      [&] {
        on_a = FilesOf(a);
        on_b = FilesOf(b);
        if (on_a.size() != names.size()) return false;
        for (const auto& [path, file] : on_a) {
          if (file.size < 0 || file.hash.empty() || file.have_pieces != file.total_pieces) return false;
        }
        return on_a == on_b;
      },
      kSync);
  EXPECT_TRUE(listed) << "a:\n" << Describe(on_a) << "b:\n" << Describe(on_b);
  EXPECT_EQ(on_a["big.bin"].size, 4 << 20);

  // Each lists the other online.
  for (Side* side : {&a, &b}) {
    const Side& other = side == &a ? b : a;
    std::string peers;
    EXPECT_TRUE(WaitUntil(
        [&] {
          peers = Body(Ask(*side, "GET", "/api/v2/folders/" + side->fid + "/peers"));
          const Reply reply(peers);
          const BencodedList* list = reply.data ? reply.data->GetListConst("peers") : nullptr;
          for (size_t i = 0; list && i < list->Size(); ++i) {
            const BencodedDict* peer = list->At(i)->AsDict();
            if (peer && peer->GetBool("isonline") && peer->GetString("name") == other.node.name()) return true;
          }
          return false;
        },
        kSync))
        << side->node.name() << ": " << peers;
  }

  // Version 1 names the folder's directory on b, in the same session.
  const std::string v1 = Body(Ask(b, "GET", "/api?method=get_folders"));
  EXPECT_NE(v1.find("\"dir\":\"" + b.node.folder() + "\""), std::string::npos) << v1;

  // The refusals change nothing.
  for (const std::string& path : {std::string("/api/v2/folders"), std::string("/gui/")}) {
    const ProgramRun anonymous = CurlWith(dir_.Path("anonymous"), a.base + path);
    EXPECT_EQ(StatusOf(anonymous), 401) << path << anonymous.output;
    EXPECT_NE(anonymous.output.find("\r\nWWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos)
        << anonymous.output;
  }
  const ProgramRun gui = CurlWith(dir_.Path("anonymous"), a.base + "/gui");
  EXPECT_EQ(StatusOf(gui), 301) << gui.output;
  EXPECT_NE(gui.output.find("\r\nLocation: /gui/\r\n"), std::string::npos) << gui.output;
  const std::string elsewhere = dir_.MakeDirs("a/elsewhere");
  const std::string post = R"({"path":")" + elsewhere + "\"}";
  const ProgramRun without = AskWithToken(a, "", "POST", "/api/v2/folders", post);
  EXPECT_EQ(StatusOf(without), 400) << without.output;
  EXPECT_TRUE(without.output.ends_with("invalid request")) << without.output;
  const std::string foreign = "token=" + TokenOf(dir_.Path("a/other-session"), a);
  ASSERT_NE(foreign, a.token);
  const ProgramRun other_token = AskWithToken(a, foreign, "POST", "/api/v2/folders", post);
  EXPECT_EQ(StatusOf(other_token), 400) << other_token.output;
  const std::string listing = Body(Ask(a, "GET", "/api/v2/folders"));
  EXPECT_EQ(listing.find(elsewhere), std::string::npos) << listing;
  const ProgramRun sockets = RunProgram("/usr/bin/ss", {"-Hltn"}, "/");
  const std::string port = a.base.substr(a.base.rfind(':') + 1);
  EXPECT_TRUE(std::regex_search(sockets.output, std::regex("127\\.0\\.0\\.1:" + port + "\\s"))) << sockets.output;
  EXPECT_EQ(std::regex_search(sockets.output, std::regex("(0\\.0\\.0\\.0|\\*|\\[::\\]):" + port + "\\s")), false)
      << sockets.output;

  // A change on b reaches a, and a's stream tells it.
  stream = OpenStream(a, "a/stream");
  PlaceFile(b.node.folder(), "notes.txt", "what the script wrote, and changed on b\n", 0644, 1600000400);
  ASSERT_FALSE(HasFatalFailure());
  const Events changes = Follow(a, *stream, [&](const Events& seen) {
    const std::vector<std::string> paths = PathsOf(seen, a, kRemoteFileChanged);
    return std::find(paths.begin(), paths.end(), "notes.txt") != paths.end();
  });
  const std::vector<std::string> changed = PathsOf(changes, a, kRemoteFileChanged);
  EXPECT_NE(std::find(changed.begin(), changed.end(), "notes.txt"), changed.end()) << DescribeEvents(changes);
  ExpectSameOnDisk(names);
  EXPECT_EQ(ContentsOf(a.node.folder() + "/notes.txt"), "what the script wrote, and changed on b\n");

  // Both restart: the folder keeps its id and secret, and still syncs.
  EXPECT_TRUE(a.node.Stop()) << a.node.Log();
  EXPECT_TRUE(b.node.Stop()) << b.node.Log();
  Start(a);
  Start(b);
  ASSERT_FALSE(HasFatalFailure());
  for (Side* side : {&a, &b}) {
    const std::string folders = Body(Ask(*side, "GET", "/api/v2/folders"));
    const Reply reply(folders);
    const BencodedList* list = reply.data ? reply.data->GetListConst("folders") : nullptr;
    ASSERT_TRUE(list && list->Size() == 1) << folders;
    EXPECT_EQ(list->At(0)->AsDict()->GetString("id"), side->fid) << folders;
    EXPECT_EQ(list->At(0)->AsDict()->GetString("secretkey"), secret) << folders;
  }
  PlaceFile(a.node.folder(), "after.txt", "written after the restart\n", 0644, 1600000500);
  ASSERT_FALSE(HasFatalFailure());
  ExpectSameOnDisk({"after.txt"});

  // b's folder goes; its files stay.
  const ProgramRun deleted = Ask(b, "DELETE", "/api/v2/folders/" + b.fid);
  EXPECT_EQ(StatusOf(deleted), 204) << deleted.output;
  const std::string left = Body(Ask(b, "GET", "/api/v2/folders"));
  EXPECT_NE(left.find(R"("folders":[])"), std::string::npos) << left;
  EXPECT_EQ(FolderSnapshot::Of(b.node.folder()).files.size(), names.size() + 1);

  EXPECT_TRUE(a.node.Stop()) << a.node.Log();
  EXPECT_TRUE(b.node.Stop()) << b.node.Log();
}

}  // namespace

}  // namespace zuza
