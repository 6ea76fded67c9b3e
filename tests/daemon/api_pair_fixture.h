#pragma once
// ApiPairTest: two daemons "a" and "b" driven from outside with curl alone,
// as a script meets them. Their configuration files hold no folder, only the
// HTTP API switched on and a web UI password of each one's own; a story adds
// a folder on each through version 2 of the API, each turned to find the
// other daemon only as its known host, follows a daemon's event stream, and
// waits for the two folders to hold the same on disk. The daemons run in the
// test's own network namespace (ApiDaemonTest), so no packet leaves
// loopback; a failed run keeps its folder (logs, storage, folders) and names
// it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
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
#include "support/temp_dir.h"

namespace zuza::api_pair {

using daemon_pair::DaemonNode;

// A transfer of a few megabytes in a sanitizer build on two busy cores.
inline constexpr std::chrono::seconds kSync(180);
// How long one poll of an event stream may wait for its next event.
inline constexpr char kPollLimit[] = "30";

// The HTTP status of curl's response; 0 when it got none.
inline int HttpStatusOf(const ProgramRun& run) {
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

class ApiPairTest : public ApiDaemonTest {
 protected:
  // loopback_names: as ApiDaemonTest's.
  explicit ApiPairTest(const std::vector<std::string>& loopback_names = {}) : ApiDaemonTest(loopback_names) {}

  // One daemon as the script sees it: its run, its web UI password, the
  // session (cookie jar and request token) of its current run, and the id
  // of the shared folder there.
  struct Side {
    // settings: the daemon's configuration lines beside its name, storage
    // and port (DaemonNode's).
    Side(const TempDir& dir, const std::string& name, std::pair<int, int> ports, std::string web_password,
         const std::string& settings)
        : node(dir, name, "", ports.first, ports.second, settings), password(std::move(web_password)) {
      node.SetWebuiMembers(std::string(R"(, "login": ")") + kLogin + R"(", "password": ")" + password + "\"");
      node.SetNoConfiguredFolders();
    }

    DaemonNode node;
    std::string password;
    std::string base;   // "http://127.0.0.1:<port>"
    std::string jar;
    std::string token;  // "token=<the session's token>"
    std::string fid;
    std::string page_token;  // the web UI's, read from the session's token page
    int runs = 0;
  };

  void SetUp() override {
    ApiDaemonTest::SetUp();
    if (IsSkipped()) return;
    const std::optional<std::pair<int, int>> ports = daemon_pair::TwoFreeLoopbackPorts();
    ASSERT_TRUE(ports);
    a_ = std::make_unique<Side>(dir_, "a", *ports, kPassword, Settings());
    b_ = std::make_unique<Side>(dir_, "b", std::make_pair(ports->second, ports->first), "Tm5cXr9Jw2Hq", Settings());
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
    std::remove((side.node.storage() + "/http.port").c_str());
    ASSERT_TRUE(side.node.Start()) << side.node.Log();
    OpenSession(side);
  }

  // Opens a session on the side's current run (which wrote no http.port
  // before it), whose web server is at the address.
  void OpenSession(Side& side, const std::string& address = "127.0.0.1") {
    const std::string port_file = side.node.storage() + "/http.port";
    ASSERT_TRUE(WaitUntil([&] { return !ContentsOf(port_file).empty(); }, kStartUp)) << side.node.Log();
    side.base = "http://" + address + ":" + ContentsOf(port_file);
    side.jar = dir_.Path(side.node.name() + "/cookies" + std::to_string(++side.runs));
    side.token.clear();
    side.page_token.clear();
    ASSERT_TRUE(WaitUntil([&] { return HttpStatusOf(Ask(side, "GET", "/api/v2/client")) == 200; }, kStartUp))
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

  // A version 1 method in the side's session, its fields URL-encoded into
  // the query: the answer's body.
  std::string AskV1(const Side& side, const std::string& method, const std::vector<std::string>& fields = {}) {
    std::vector<std::string> arguments = {"--max-time", "60", "-u", Credentials(side), "-G", "--data-urlencode",
                                          side.token, "--data-urlencode", "method=" + method};
    for (const std::string& field : fields) arguments.insert(arguments.end(), {"--data-urlencode", field});
    return Body(CurlWith(side.jar, side.base + "/api", arguments));
  }

  // POST /api/v2/folders with the path, the side's folder when empty (and
  // the secret when given), then the folder turned to find the other side
  // only as its known host: each step answered as the API says. A path in
  // cloud storage goes with "force": no directory of it can be opened to
  // see that it is empty.
  void AddFolder(Side& side, const Side& other, const std::string& secret, const std::string& at = "") {
    const std::string path = at.empty() ? side.node.folder() : at;
    std::string json = R"({"path":")" + path + "\"";
    if (!secret.empty()) json += R"(,"secret":")" + secret + "\"";
    if (!at.empty() && at.starts_with("cloud:")) json += R"(,"force":true)";
    const ProgramRun added = Ask(side, "POST", "/api/v2/folders", json + "}");
    ASSERT_EQ(HttpStatusOf(added), 201) << added.output;
    const Reply record(Body(added));
    ASSERT_TRUE(record.data) << added.output;
    side.fid = record.data->GetString("id");
    ASSERT_FALSE(side.fid.empty()) << added.output;
    EXPECT_EQ(record.data->GetString("path"), path);
    if (!secret.empty()) {
      EXPECT_EQ(record.data->GetString("secretkey"), secret);
    }

    const std::string folder = "/api/v2/folders/" + side.fid;
    const ProgramRun changed =
        Ask(side, "PATCH", folder, R"({"relay":false,"usetracker":false,"searchlan":false,"usehosts":true})");
    ASSERT_EQ(HttpStatusOf(changed), 200) << changed.output;
    const Reply patched(Body(changed));
    ASSERT_TRUE(patched.data) << changed.output;
    EXPECT_FALSE(patched.data->GetBool("relay", true)) << changed.output;
    EXPECT_FALSE(patched.data->GetBool("usetracker", true)) << changed.output;
    EXPECT_FALSE(patched.data->GetBool("searchlan", true)) << changed.output;
    EXPECT_TRUE(patched.data->GetBool("usehosts", false)) << changed.output;

    const std::string host =
        R"({"host":"127.0.0.1","port":)" + std::to_string(other.node.port()) + "}";
    const ProgramRun known = Ask(side, "POST", folder + "/knownhosts", host);
    ASSERT_EQ(HttpStatusOf(known), 201) << known.output;
  }

  // Starts both sides and shares a folder: a's with a new secret, b's with
  // that one. The secret; check HasFatalFailure after.
  std::string StartSharing() {
    Start(*a_);
    Start(*b_);
    if (HasFatalFailure()) return {};
    AddFolder(*a_, *b_, "");
    if (HasFatalFailure()) return {};
    const std::string secret = SecretOf(*a_);
    AddFolder(*b_, *a_, secret);
    return secret;
  }

  // The "secretkey" of the folder's record from GET /api/v2/folders/{fid}.
  std::string SecretOf(const Side& side) {
    const ProgramRun read = Ask(side, "GET", "/api/v2/folders/" + side.fid);
    EXPECT_EQ(HttpStatusOf(read), 200) << read.output;
    const Reply record(Body(read));
    return record.data ? record.data->GetString("secretkey") : std::string();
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
    EXPECT_EQ(HttpStatusOf(answered), 200) << answered.output;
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
  // Both daemons' configuration lines; the API on, unless a story needs more.
  virtual std::string Settings() const { return kSettings; }

  // The HTTP API's lines: each handler logs its name as it runs.
  const ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", "FFFFFFFF"};
  const ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
  std::unique_ptr<Side> a_;
  std::unique_ptr<Side> b_;
};

}  // namespace zuza::api_pair
