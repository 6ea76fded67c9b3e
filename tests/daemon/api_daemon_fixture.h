#pragma once
// ApiDaemonTest: a daemon with its HTTP API on, run as a program of its own
// in the test's network namespace (no trackers, relays or port mapping), and
// curl with one cookie jar to ask it: its web UI port, the wait for its
// loaded state, a session's request token, response bodies, and the version
// 2 event stream's answers read back.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "daemon/daemon_path.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/network_namespace_test.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

class ApiDaemonTest : public NetworkNamespaceTest {
 protected:
  // loopback_names: host names the namespace's hosts file gives 127.0.0.1.
  explicit ApiDaemonTest(const std::vector<std::string>& loopback_names = {})
      : NetworkNamespaceTest(loopback_names) {}

  static constexpr char kCurl[] = "/usr/bin/curl";
  static constexpr char kIp[] = "/usr/sbin/ip";
  static constexpr char kInvalidRequest[] = "HTTP/1.1 400 ERROR\r\n";
  // The test's namespace is its own: the client API's default port is free.
  static constexpr char kClientApiPort[] = "3840";
  // The web UI's credentials, where a test sets them.
  static constexpr char kLogin[] = "admin";
  static constexpr char kPassword[] = "Vq8tLz3Rm6Kw";

  // webui_more: further members of the "webui" object, each with a leading
  // comma.
  std::unique_ptr<BackgroundProgram> Start(const std::string& listen, bool client_api = false,
                                           const std::string& webui_more = "") {
    const std::string storage = dir_.MakeDirs("one/storage");
    std::string config = "{\n";
    config += "  \"storage_path\": \"" + storage + "\",\n";
    config += "  \"agree_to_EULA\": \"yes\",\n";
    config += "  \"use_upnp\": false,\n";
    config += "  \"check_for_updates\": false,\n";
    config += "  \"net.enable_api\": true,\n";
    if (client_api) {
      config += "  \"client_api_enabled\": true,\n";
      config += "  \"client_api_port\": " + std::string(kClientApiPort) + ",\n";
    }
    config += "  \"folder_defaults.use_tracker\": false,\n";
    config += "  \"folder_defaults.use_relay\": false,\n";
    config += "  \"webui\": {\"listen\": \"" + listen + "\"" + webui_more + "}\n}\n";
    const std::string path = dir_.WriteFile("one/vavo.conf", config);
    return std::make_unique<BackgroundProgram>(kDaemon,
                                               std::vector<std::string>{"--nodaemon", "--config", path},
                                               dir_.Path("one"), dir_.Path("one/run"));
  }

  // A daemon on a loopback port whose web UI asks for kLogin and kPassword.
  std::unique_ptr<BackgroundProgram> StartWithPassword() {
    return Start("127.0.0.1:0", false,
                 std::string(", \"login\": \"") + kLogin + "\", \"password\": \"" + kPassword + "\"");
  }
  static std::string Credentials() { return std::string(kLogin) + ":" + kPassword; }

  std::string WaitForPort(const BackgroundProgram& daemon) {
    const std::string file = dir_.Path("one/storage/http.port");
    EXPECT_TRUE(WaitUntil([&] { return !ContentsOf(file).empty(); }, kStartUp)) << daemon.Errors();
    return ContentsOf(file);
  }

  ProgramRun Curl(const std::string& url, const std::vector<std::string>& more = {}) {
    return CurlWith(jar_, url, more);
  }
  // As Curl, in the session of the cookie jar at that path.
  ProgramRun CurlWith(const std::string& jar, const std::string& url, const std::vector<std::string>& more = {}) {
    return RunProgram(kCurl, CurlArguments(jar, url, more), dir_.path());
  }

  // The method on the URL, with the credentials when asked and the JSON
  // body when one is given.
  ProgramRun Request(bool credentials, const std::string& method, const std::string& url,
                     const std::string& json = "") {
    std::vector<std::string> arguments = {"-X", method};
    if (credentials) arguments.insert(arguments.end(), {"-u", Credentials()});
    if (!json.empty())
      arguments.insert(arguments.end(), {"-H", "Content-Type: application/json", "--data", json});
    return Curl(url, arguments);
  }

  static bool Ip(const std::vector<std::string>& arguments) {
    return RunProgram(kIp, arguments, "/").status == 0;
  }

  // Waits until the daemon has loaded its state, before which its version 2
  // routes answer 503: the session cookie's name holds the device's peer id,
  // which the load sets, so a cookie given out before it is not known after.
  bool WaitForLoad(const std::string& base, const std::vector<std::string>& more = {}) {
    return WaitUntil(
        [&] { return Curl(base + "/api/v2/client", more).output.starts_with("HTTP/1.1 200 OK\r\n"); },
        kStartUp);
  }

  // The body of curl's response.
  static std::string Body(const ProgramRun& run) {
    const size_t end = run.output.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : run.output.substr(end + 4);
  }

  // The request token the session of the cookie jar reads from the token
  // page; empty when the page does not hold one.
  std::string Token(const std::string& base) {
    const ProgramRun page = Curl(base + "/gui/token.html");
    std::smatch match;
    if (!std::regex_search(page.output, match, std::regex("<div id='token' style='display:none;'>([A-Za-z0-9_-]{64})")))
      return std::string();
    return match[1];
  }

  // curl on its own, for a request that waits: its output once it ends.
  std::unique_ptr<BackgroundProgram> CurlInBackground(const std::string& url, const std::string& name,
                                                      const std::vector<std::string>& more = {}) {
    return CurlInBackgroundWith(jar_, url, name, more);
  }
  // It runs beside requests of the same session, and every curl rewrites its
  // cookie jar as it ends: one shared file would let a request read it half
  // written and send a cut cookie, which the daemon refuses. The waiting one
  // takes a copy of the session's cookies and writes only that.
  std::unique_ptr<BackgroundProgram> CurlInBackgroundWith(const std::string& jar, const std::string& url,
                                                          const std::string& name,
                                                          const std::vector<std::string>& more = {}) {
    const std::string own_jar = dir_.Path(name + ".cookies");
    std::error_code no_jar_yet;
    std::filesystem::copy_file(jar, own_jar, std::filesystem::copy_options::overwrite_existing, no_jar_yet);
    return std::make_unique<BackgroundProgram>(kCurl, CurlArguments(own_jar, url, more), dir_.path(),
                                               dir_.Path(name));
  }

  // An event stream answer: its events' ids and kinds, newest first, and
  // its "data"/"id".
  struct Events {
    std::vector<int64_t> ids;
    std::vector<int64_t> types;
    std::vector<std::string> names;    // their "typename"s
    std::vector<std::string> folders;  // the events' "folder"/"id", or ""
    // their "path", or their "file"/"relpath", or their "error"/"path", or ""
    std::vector<std::string> paths;
    int64_t last_id = -1;
  };
  static Events ParseEvents(const std::string& body) {
    Events events;
    std::unique_ptr<BencJson> parsed = BencJson::FromText(body.c_str(), static_cast<ptrdiff_t>(body.size()));
    const BencodedDict* reply = parsed && parsed->Root().Size() ? parsed->Root().At(0)->AsDict() : nullptr;
    const BencodedDict* data = reply ? reply->GetDictConst("data") : nullptr;
    if (!data || reply->GetInt64("status", -1) != 0) return events;
    events.last_id = data->GetInt64("id", -1);
    if (const BencodedList* list = data->GetListConst("events")) {
      for (size_t i = 0; i < list->Size(); ++i) {
        const BencodedDict* event = list->At(i)->AsDict();
        events.ids.push_back(event->GetInt64("id"));
        events.types.push_back(event->GetInt64("type"));
        events.names.push_back(event->GetString("typename"));
        const BencodedDict* folder = event->GetDictConst("folder");
        events.folders.push_back(folder ? folder->GetString("id") : std::string());
        const BencodedDict* file = event->GetDictConst("file");
        const BencodedDict* error = event->GetDictConst("error");
        events.paths.push_back(event->GetStringPtr("path") ? event->GetString("path")
                               : file                      ? file->GetString("relpath")
                               : error                     ? error->GetString("path")
                                                           : std::string());
      }
    }
    return events;
  }

  static std::vector<std::string> CurlArguments(const std::string& jar, const std::string& url,
                                                const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {"-s", "-i", "-c", jar, "-b", jar};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(url);
    return arguments;
  }

  static std::vector<int64_t> IdsDownFrom(int64_t newest, int64_t count) {
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < count; ++i) ids.push_back(newest - i);
    return ids;
  }

  TempDir dir_;
  const std::string jar_ = dir_.Path("cookies");
};

}  // namespace zuza
