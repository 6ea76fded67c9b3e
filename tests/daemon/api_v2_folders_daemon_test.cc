// The daemon's version 2 folder routes as a script meets them, with curl, on
// a daemon with a web UI password: every route asks for the credentials and
// each changing one for the session's token, nothing changing without it;
// with both a folder is added, listed, changed, moved after its directory,
// announced on the event stream with its record, and removed, a directory
// already gone needing force. The daemon runs in a network namespace of its
// own, with no trackers, relays or port mapping.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "daemon/daemon_path.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/network_namespace_test.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {
namespace api_v2_folders_test {
namespace {

constexpr char kCurl[] = "/usr/bin/curl";
constexpr char kLogin[] = "admin";
constexpr char kPassword[] = "Hq4nWz8Tc2Lp";

class ApiV2FoldersDaemonTest : public NetworkNamespaceTest {
 protected:
  std::unique_ptr<BackgroundProgram> Start() {
    const std::string storage = dir_.MakeDirs("one/storage");
    std::string config = "{\n";
    config += "  \"storage_path\": \"" + storage + "\",\n";
    config += "  \"agree_to_EULA\": \"yes\",\n";
    config += "  \"use_upnp\": false,\n";
    config += "  \"check_for_updates\": false,\n";
    config += "  \"net.enable_api\": true,\n";
    config += "  \"folder_defaults.use_tracker\": false,\n";
    config += "  \"folder_defaults.use_relay\": false,\n";
    config += std::string("  \"webui\": {\"listen\": \"127.0.0.1:0\", \"login\": \"") + kLogin +
              "\", \"password\": \"" + kPassword + "\"}\n}\n";
    const std::string path = dir_.WriteFile("one/vavo.conf", config);
    return std::make_unique<BackgroundProgram>(kDaemon,
                                               std::vector<std::string>{"--nodaemon", "--config", path},
                                               dir_.Path("one"), dir_.Path("one/run"));
  }

  // The API's base URL once the daemon has written its port and loaded its
  // state (before which version 2 answers 503); empty when it does not.
  std::string WaitForApi(const BackgroundProgram& daemon) {
    const std::string file = dir_.Path("one/storage/http.port");
    if (!WaitUntil([&] { return !ContentsOf(file).empty(); }, kStartUp)) return {};
    const std::string base = "http://127.0.0.1:" + ContentsOf(file) + "/api/v2/";
    const bool loaded = WaitUntil(
        [&] { return Ask("GET", base + "client").output.starts_with("HTTP/1.1 200 OK\r\n"); }, kStartUp);
    EXPECT_TRUE(loaded) << daemon.Errors();
    return loaded ? base : std::string();
  }

  // curl's whole response, with the credentials when asked and the JSON
  // body when one is given.
  ProgramRun Request(bool credentials, const std::string& method, const std::string& url,
                     const std::string& json = "") {
    std::vector<std::string> arguments = {"-s", "-i", "--max-time", "60", "-c",
                                          jar_, "-b", jar_,         "-X", method};
    if (credentials) arguments.insert(arguments.end(), {"-u", std::string(kLogin) + ":" + kPassword});
    if (!json.empty())
      arguments.insert(arguments.end(), {"-H", "Content-Type: application/json", "--data", json});
    arguments.push_back(url);
    return RunProgram(kCurl, arguments, dir_.path());
  }
  // A poll that waits: curl on its own, its output once it ends.
  std::unique_ptr<BackgroundProgram> CurlInBackground(const std::string& url) {
    return std::make_unique<BackgroundProgram>(
        kCurl,
        std::vector<std::string>{"-s", "-i", "--max-time", "120", "-c", jar_, "-b", jar_, "-u",
                                 std::string(kLogin) + ":" + kPassword, url},
        dir_.path(), dir_.Path("poll"));
  }
  ProgramRun Ask(const std::string& method, const std::string& url, const std::string& json = "") {
    return Request(true, method, url, json);
  }

  static std::string Body(const ProgramRun& run) {
    const size_t end = run.output.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : run.output.substr(end + 4);
  }
  // The first match of the pattern's group in the text; empty when none.
  static std::string Find(const std::string& text, const std::string& pattern) {
    std::smatch match;
    return std::regex_search(text, match, std::regex(pattern)) ? std::string(match[1]) : std::string();
  }

  TempDir dir_;
  const std::string jar_ = dir_.Path("cookies");
};

TEST_F(ApiV2FoldersDaemonTest, TheFolderRoutesNeedCredentialsAndTheirChangesTheSessionsToken) {
  std::unique_ptr<BackgroundProgram> daemon = Start();
  const std::string base = WaitForApi(*daemon);
  ASSERT_NE(base, "");
  const std::string token = Find(Body(Ask("GET", base + "token")), R"re("token":"([A-Za-z0-9_-]{64})")re");
  ASSERT_EQ(token.size(), 64u);
  const std::string with_token = "?token=" + token;

  // The event stream keeps events once a poll has come: the first one waits
  // for the next event, and until its request has reached the daemon an
  // event passes it by.
  std::unique_ptr<BackgroundProgram> first = CurlInBackground(base + "events");
  bool paused = false;
  for (int i = 0; i < 60 && first->Output().empty(); ++i) {
    paused = !paused;
    Ask("PATCH", base + "client" + with_token, paused ? R"({"paused":true})" : R"({"paused":false})");
    WaitUntil([&] { return !first->Output().empty(); }, std::chrono::seconds(1));
  }
  ASSERT_EQ(first->Wait(), 0);
  if (paused) Ask("PATCH", base + "client" + with_token, R"({"paused":false})");
  const std::string seen = Find(first->Output(), R"re(\]?,"id":([0-9]+)\},"method")re");
  ASSERT_NE(seen, "") << first->Output();

  const std::string photos = dir_.Path("one/photos");
  const ProgramRun added = Ask("POST", base + "folders" + with_token, R"({"path":")" + photos + R"("})");
  ASSERT_TRUE(added.output.starts_with("HTTP/1.1 201 ")) << added.output;
  const std::string id = Find(Body(added), R"re("id":"([0-9]+)")re");
  ASSERT_NE(id, "");
  EXPECT_NE(Find(Body(added), R"re("secretkey":"(A[A-Z2-7]+)")re"), "") << added.output;
  EXPECT_NE(Body(added).find(R"("synclevel":2,"synclevelname":"full sync")"), std::string::npos)
      << added.output;

  struct Row {
    const char* method;
    std::string path;
    const char* json;  // what the request would change, were it run
  };
  const std::string folder = "folders/" + id;
  const std::string other = dir_.Path("one/other");
  const Row rows[] = {
      {"GET", "folders", ""},
      {"POST", "folders", nullptr},
      {"GET", "folders/activity", ""},
      {"GET", folder, ""},
      {"DELETE", folder + "?deletedirectory=true", ""},
      {"PATCH", folder, R"({"paused":true})"},
      {"GET", folder + "/activity", ""},
  };
  const std::string post_json = R"({"path":")" + other + R"("})";
  for (const Row& row : rows) {
    const std::string url = base + row.path;
    const std::string json = row.json ? row.json : post_json;
    const ProgramRun anonymous = Request(false, row.method, url, json);
    EXPECT_TRUE(anonymous.output.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << row.method << " " << url;
    if (std::string_view(row.method) == "GET") continue;
    const ProgramRun tokenless = Ask(row.method, url, json);
    EXPECT_TRUE(tokenless.output.starts_with("HTTP/1.1 400 ERROR\r\n")) << row.method << " " << url;
    EXPECT_TRUE(tokenless.output.ends_with("invalid request")) << tokenless.output;
  }
  // Nothing was run: one folder, not paused, its directory there.
  const std::string listed = Body(Ask("GET", base + "folders"));
  const std::regex record("\"shareid\":");
  const std::ptrdiff_t records =
      std::distance(std::sregex_iterator(listed.begin(), listed.end(), record), std::sregex_iterator());
  EXPECT_EQ(records, 1) << listed;
  EXPECT_EQ(listed.find(other), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("paused":false)"), std::string::npos) << listed;
  EXPECT_NE(listed.find(R"("disconnectedfolders":[])"), std::string::npos) << listed;
  EXPECT_TRUE(std::filesystem::is_directory(photos));

  // The same path again: its record with the error.
  const ProgramRun again = Ask("POST", base + "folders" + with_token, R"({"path":")" + photos + R"("})");
  EXPECT_TRUE(again.output.starts_with("HTTP/1.1 400 ")) << again.output;
  EXPECT_EQ(Find(Body(again), R"re("error":([0-9]+))re"), "200") << again.output;
  EXPECT_EQ(Find(Body(again), R"re("id":"([0-9]+)")re"), id) << again.output;

  // The event stream announced the folder with its record.
  const std::string events = Body(Ask("GET", base + "events?id=" + seen));
  EXPECT_TRUE(
      std::regex_search(events, std::regex(R"re(\{"folder":\{[^}]*"id":")re" + id +
                                           R"re("[^}]*"synclevelname":"full sync"[^}]*\},"id":[0-9]+,)re"
                                           R"re("type":6,"typename":"EVENT_FOLDER_ADDED"\})re")))
      << events;

  // A change, then a move to where the directory went.
  EXPECT_NE(Body(Ask("PATCH", base + folder + with_token, R"({"paused":true,"overwrite":"maybe"})"))
                .find(R"("paused":true)"),
            std::string::npos);
  const std::string moved = dir_.Path("one/moved");
  std::filesystem::rename(photos, moved);
  const ProgramRun move = Ask("PATCH", base + folder + with_token, R"({"path":")" + moved + R"("})");
  EXPECT_TRUE(move.output.starts_with("HTTP/1.1 200 OK\r\n")) << move.output;
  EXPECT_NE(Body(move).find(R"("name":"moved")"), std::string::npos) << move.output;
  const ProgramRun level = Ask("PATCH", base + folder + with_token, R"({"synclevel":3})");
  EXPECT_EQ(Find(Body(level), R"re("message":"([^"]*)")re"),
            "invalid value submitted for 'synclevel' parameter");
  const std::string activity = Body(Ask("GET", base + folder + "/activity"));
  EXPECT_NE(activity.find(R"("path":")" + moved + "\""), std::string::npos) << activity;
  EXPECT_NE(activity.find(R"("archive":")" + moved + "/"), std::string::npos) << activity;

  // Its directory gone, the removal asks for force; the folder goes anyway.
  // A removal takes its parameters from the query.
  std::filesystem::remove_all(moved);
  const ProgramRun removed = Ask("DELETE", base + folder + with_token + "&deletedirectory=true");
  EXPECT_TRUE(removed.output.starts_with("HTTP/1.1 400 ")) << removed.output;
  EXPECT_EQ(Find(Body(removed), R"re("error":([0-9]+))re"), "100") << removed.output;
  EXPECT_TRUE(Ask("GET", base + folder).output.starts_with("HTTP/1.1 404 "));

  const ProgramRun second = Ask("POST", base + "folders" + with_token, R"({"path":")" + other + R"("})");
  const std::string second_id = Find(Body(second), R"re("id":"([0-9]+)")re");
  ASSERT_NE(second_id, "") << second.output;
  std::filesystem::remove_all(other);
  const ProgramRun forced =
      Ask("DELETE", base + "folders/" + second_id + with_token + "&deletedirectory=1&force=1");
  EXPECT_TRUE(forced.output.starts_with("HTTP/1.1 204 ")) << forced.output;
  EXPECT_EQ(Body(forced), "");
  EXPECT_NE(Body(Ask("GET", base + "folders")).find(R"({"data":{"disconnectedfolders":[],"folders":[]})"),
            std::string::npos);

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

}  // namespace
}  // namespace api_v2_folders_test
}  // namespace zuza
