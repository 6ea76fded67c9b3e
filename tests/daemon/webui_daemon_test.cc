// The daemon's web UI as a browser meets it, with curl: the listener on a
// free loopback port named in "http.port", the redirects, the host check,
// the token page and an action answered by the daemon; a machine of the LAN
// refused while no password is set; a folder added, removed and its files
// deleted from the browser; a UI folder given on the command line; the
// user-terms gate; preferences kept across a restart; a listen address that
// does not parse, and one taken by another daemon. Each
// test runs in a network namespace of its own; the daemons search no LAN,
// trackers or relays and map no ports.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

namespace {

constexpr char kCurl[] = "/usr/bin/curl";

class WebuiDaemonTest : public NetworkNamespaceTest {
 protected:
  // A daemon in dir_/<name> with its own storage folder and the web UI on
  // listen (no "webui" object when empty); the user terms agreed unless said
  // otherwise. webui_more: more members of the "webui" object, each after a
  // comma; config_more: more members of the file, each followed by a comma.
  std::unique_ptr<BackgroundProgram> Start(const std::string& name, const std::string& listen,
                                           const std::vector<std::string>& more = {}, bool agreed = true,
                                           const std::string& webui_more = "",
                                           const std::string& config_more = "") {
    const std::string storage = dir_.MakeDirs(name + "/storage");
    std::string config = "{\n";
    config += "  \"storage_path\": \"" + storage + "\",\n";
    if (agreed) config += "  \"agree_to_EULA\": \"yes\",\n";
    config += config_more;
    config += "  \"use_upnp\": false,\n";
    config += listen.empty() ? "  \"check_for_updates\": false\n}\n"
                             : "  \"check_for_updates\": false,\n  \"webui\": {\"listen\": \"" + listen +
                                   "\"" + webui_more + "}\n}\n";
    const std::string path = dir_.WriteFile(name + "/vavo.conf", config);
    std::vector<std::string> arguments = {"--nodaemon", "--config", path};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return std::make_unique<BackgroundProgram>(kDaemon, arguments, dir_.Path(name), dir_.Path(name + "/run"));
  }

  // The port the daemon in dir_/<name> wrote, once it did.
  std::string WaitForPort(const std::string& name, const BackgroundProgram& daemon) {
    const std::string file = dir_.Path(name + "/storage/http.port");
    EXPECT_TRUE(WaitUntil([&] { return !ContentsOf(file).empty(); }, kStartUp)) << daemon.Errors();
    return ContentsOf(file);
  }

  // The request token a fresh browser reads from the token page, with the
  // session cookie it is given; empty when no page holds one. The cookie is
  // named after the device's peer id, which a daemon still starting has not
  // loaded yet: a session begun before that is not found again afterwards,
  // and a page answered from a session the jar already holds sets no cookie
  // at all, so nothing shows under which name it was found. Each look
  // starts from an empty jar, until a page sets a cookie that names the
  // device.
  std::string Token(const std::string& base) {
    const std::string unnamed = "Set-Cookie: GUID_" + std::string(40, '0') + "_";
    const std::regex page_form("<html><div id='token' style='display:none;'>([A-Za-z0-9_-]{64})</div></html>$");
    std::string token;
    WaitUntil(
        [&] {
          std::remove(jar_.c_str());
          const ProgramRun page = Curl(base + "/gui/token.html");
          std::smatch match;
          if (page.output.find("Set-Cookie: GUID_") == std::string::npos ||
              page.output.find(unnamed) != std::string::npos || !std::regex_search(page.output, match, page_form))
            return false;
          token = match[1];
          return true;
        },
        kStartUp);
    return token;
  }

  // curl's whole response, head included; "Host" replaced when host is given.
  ProgramRun Curl(const std::string& url, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"-s", "-i", "-c", jar_, "-b", jar_};
    arguments.insert(arguments.end(), more.begin(), more.end());
    arguments.push_back(url);
    return RunProgram(kCurl, arguments, dir_.path());
  }

  TempDir dir_;
  const std::string jar_ = dir_.Path("cookies");
};

TEST_F(WebuiDaemonTest, ABrowserGetsTheRedirectTheTokenAndItsActionsAnswered) {
  std::unique_ptr<BackgroundProgram> daemon = Start("one", "127.0.0.1:0");
  const std::string port = WaitForPort("one", *daemon);
  ASSERT_NE(port, "");
  ASSERT_NE(port, "0");
  const std::string base = "http://127.0.0.1:" + port;

  const ProgramRun redirect = Curl(base + "/");
  EXPECT_TRUE(redirect.output.starts_with("HTTP/1.1 301 Moved Permanently\r\n")) << redirect.output;
  EXPECT_NE(redirect.output.find("\r\nLocation: /gui/\r\n"), std::string::npos) << redirect.output;

  const ProgramRun index = Curl(base + "/gui/");
  EXPECT_TRUE(index.output.starts_with("HTTP/1.1 200 OK\r\n")) << index.output;
  // A page of a foreign host name may not use a UI without a password.
  const ProgramRun foreign = Curl(base + "/gui/", {"-H", "Host: evil.example"});
  EXPECT_TRUE(foreign.output.starts_with("HTTP/1.1 400 ERROR\r\n")) << foreign.output;

  const ProgramRun refused = Curl(base + "/gui/?action=getdir&dir=/");
  EXPECT_TRUE(refused.output.starts_with("HTTP/1.1 400 ERROR\r\n")) << refused.output;

  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const ProgramRun listed = Curl(base + "/gui/?token=" + token + "&action=getdir&dir=/");
  EXPECT_TRUE(listed.output.starts_with("HTTP/1.1 200 OK\r\n")) << listed.output;
  EXPECT_NE(listed.output.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(listed.output.find(R"("//home")"), std::string::npos) << listed.output;
  // The action table answers the rest; names are matched exactly.
  const ProgramRun version = Curl(base + "/gui/?token=" + token + "&action=version");
  EXPECT_TRUE(version.output.starts_with("HTTP/1.1 200 OK\r\n")) << version.output;
  EXPECT_NE(version.output.find("3.1.2 (1076)"), std::string::npos) << version.output;
  const ProgramRun unknown = Curl(base + "/gui/?token=" + token + "&action=GetStatuses");
  EXPECT_TRUE(unknown.output.starts_with("HTTP/1.1 400 ERROR\r\n")) << unknown.output;
  EXPECT_TRUE(unknown.output.ends_with(R"({"error":"Unknown action"})")) << unknown.output;

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

// The web UI as a machine of the LAN meets it: 10.79.0.1, an address of the
// namespace that is not loopback, stands for that machine.
TEST_F(WebuiDaemonTest, WithoutAPasswordOnlyThisMachineIsServedAndTheStartWarns) {
  ASSERT_EQ(std::system("ip addr add 10.79.0.1/32 dev lo"), 0);
  for (const bool password : {false, true}) {
    SCOPED_TRACE(password ? "with a password" : "without a password");
    const std::string name = password ? "guarded" : "open";
    std::unique_ptr<BackgroundProgram> daemon =
        Start(name, "0.0.0.0:0", {}, true, password ? R"(, "login": "admin", "password": "secret")" : "");
    const std::string port = WaitForPort(name, *daemon);
    ASSERT_NE(port, "");
    const std::string lan = "http://10.79.0.1:" + port;
    const std::string warning = "Warning: the web UI listens on 0.0.0.0:" + port + " with no password set";
    if (!password) {
      EXPECT_TRUE(WaitUntil([&] { return daemon->Errors().find(warning) != std::string::npos; }, kStartUp))
          << daemon->Errors();
      EXPECT_TRUE(Curl("http://127.0.0.1:" + port + "/gui/").output.starts_with("HTTP/1.1 200 OK\r\n"));
      for (const char* target : {"/gui/", "/gui/token.html", "/gui/?action=getdir&dir=/"}) {
        const ProgramRun refused = Curl(lan + target, {"--interface", "10.79.0.1"});
        EXPECT_TRUE(refused.output.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << target << refused.output;
        EXPECT_NE(refused.output.find("WWW-Authenticate: Basic realm=\"Quorvik Zuza\"\r\n"), std::string::npos)
            << refused.output;
      }
      const std::string notice = "WebUI: no password is set, so only this machine";
      EXPECT_TRUE(WaitUntil([&] { return daemon->Errors().find(notice) != std::string::npos; }, kStartUp))
          << daemon->Errors();
      const std::string errors = daemon->Errors();
      EXPECT_EQ(errors.find(notice), errors.rfind(notice)) << errors;
    } else {
      EXPECT_TRUE(Curl(lan + "/gui/", {"--interface", "10.79.0.1", "-u", "admin:secret"})
                      .output.starts_with("HTTP/1.1 200 OK\r\n"));
      EXPECT_TRUE(Curl(lan + "/gui/", {"--interface", "10.79.0.1", "-u", "admin:wrong"})
                      .output.starts_with("HTTP/1.1 401 Unauthorized\r\n"));
      EXPECT_EQ(daemon->Errors().find(warning), std::string::npos) << daemon->Errors();
    }
    ASSERT_TRUE(daemon->Signal(SIGTERM));
    EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  }
}

// A folder added from the browser syncs at its path; removed, it keeps its
// files until the browser asks for them to be deleted.
TEST_F(WebuiDaemonTest, AFolderAddedFromTheBrowserIsRemovedAndItsFilesDeletedOnRequest) {
  std::unique_ptr<BackgroundProgram> daemon = Start("one", "127.0.0.1:0");
  const std::string base = "http://127.0.0.1:" + WaitForPort("one", *daemon);
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const std::string folder = dir_.Path("synced");
  auto action = [&](const std::vector<std::string>& fields) {
    std::vector<std::string> arguments = {"-G", "--data-urlencode", "token=" + token};
    for (const std::string& field : fields) {
      arguments.push_back("--data-urlencode");
      arguments.push_back(field);
    }
    return Curl(base + "/gui/", arguments);
  };

  const ProgramRun added = action({"action=addsyncfolder", "path=" + folder});
  EXPECT_TRUE(added.output.starts_with("HTTP/1.1 200 OK\r\n")) << added.output;
  EXPECT_NE(added.output.find(R"("secrettype":1)"), std::string::npos) << added.output;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(added.output, id, std::regex(R"re("folderid":"([0-9]+)")re"))) << added.output;
  dir_.WriteFile("synced/notes.txt", "kept");

  const ProgramRun early = action({"action=deletepath", "path=" + folder});
  EXPECT_NE(early.output.find(R"("value":false)"), std::string::npos) << early.output;
  const ProgramRun removed = action({"action=removefolder", "folderid=" + id[1].str()});
  EXPECT_TRUE(removed.output.starts_with("HTTP/1.1 200 OK\r\n")) << removed.output;
  EXPECT_TRUE(EntryExists(dir_.Path("synced/notes.txt")));
  const ProgramRun deleted = action({"action=deletepath", "path=" + folder});
  EXPECT_NE(deleted.output.find(R"("value":true)"), std::string::npos) << deleted.output;
  EXPECT_FALSE(EntryExists(folder));

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  EXPECT_NE(daemon->Errors().find("Folder being removed from this device and the files at '" + folder +
                                  "' are being preserved."),
            std::string::npos);
}

// Before the user terms are agreed only the gate's own actions answer; the
// agreement with a login sets the password the UI then asks for.
TEST_F(WebuiDaemonTest, TheUserTermsGateLetsTheAgreementAndItsLoginThrough) {
  std::unique_ptr<BackgroundProgram> daemon = Start("one", "127.0.0.1:0", {}, false);
  const std::string base = "http://127.0.0.1:" + WaitForPort("one", *daemon);
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const std::string action = base + "/gui/?token=" + token + "&action=";

  const ProgramRun gated = Curl(action + "getsyncfolders");
  EXPECT_TRUE(gated.output.starts_with("HTTP/1.1 500 ERROR\r\n")) << gated.output;
  EXPECT_NE(gated.output.find("Need to agree with the user terms"), std::string::npos) << gated.output;
  EXPECT_EQ(gated.output.find("\"status\""), std::string::npos) << gated.output;
  EXPECT_TRUE(Curl(action + "version").output.starts_with("HTTP/1.1 200 OK\r\n"));

  const ProgramRun agreed = Curl(action + "setlicenseagreed&value=true&username=u&newpwd=p");
  EXPECT_TRUE(agreed.output.starts_with("HTTP/1.1 200 OK\r\n")) << agreed.output;
  EXPECT_NE(agreed.output.find(R"({"error":0})"), std::string::npos) << agreed.output;
  // The password is the one just given, in the log only masked.
  const ProgramRun asked = Curl(base + "/gui/");
  EXPECT_TRUE(asked.output.starts_with("HTTP/1.1 401 ")) << asked.output;
  EXPECT_NE(asked.output.find("WWW-Authenticate: Basic realm=\"Quorvik Zuza\""), std::string::npos) << asked.output;
  EXPECT_TRUE(Curl(base + "/gui/", {"-u", "u:p"}).output.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(daemon->Errors().find("newpwd=p"), std::string::npos);

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

// A refusal ends the daemon, unless the UI is being debugged.
TEST_F(WebuiDaemonTest, RefusingTheUserTermsQuitsTheDaemon) {
  for (const bool debugui : {false, true}) {
    SCOPED_TRACE(debugui);
    const std::string name = debugui ? "debugui" : "plain";
    std::unique_ptr<BackgroundProgram> daemon =
        Start(name, "127.0.0.1:0", debugui ? std::vector<std::string>{"--debugui"} : std::vector<std::string>{},
              false);
    const std::string base = "http://127.0.0.1:" + WaitForPort(name, *daemon);
    const ProgramRun refused = Curl(base + "/gui/?token=" + Token(base) + "&action=setlicenseagreed&value=false");
    EXPECT_TRUE(refused.output.starts_with("HTTP/1.1 200 OK\r\n")) << refused.output;
    EXPECT_NE(refused.output.find("User doesn't agree with the user terms"), std::string::npos) << refused.output;
    if (debugui) {
      EXPECT_TRUE(Curl(base + "/gui/").output.starts_with("HTTP/1.1 200 OK\r\n"));
      ASSERT_TRUE(daemon->Signal(SIGTERM));
    }
    EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  }
}

// Preferences set from the browser are kept across a restart, and an
// advanced setting changed there can be changed again: it is no configured
// (read-only) value.
TEST_F(WebuiDaemonTest, PreferencesSetFromTheBrowserOutliveARestart) {
  auto run = [&](const std::function<void(const std::string& action)>& body) {
    std::remove(dir_.Path("one/storage/http.port").c_str());
    std::unique_ptr<BackgroundProgram> daemon = Start("one", "127.0.0.1:0");
    const std::string base = "http://127.0.0.1:" + WaitForPort("one", *daemon);
    const std::string token = Token(base);
    ASSERT_EQ(token.size(), 64u);
    body(base + "/gui/?token=" + token + "&action=");
    ASSERT_TRUE(daemon->Signal(SIGTERM));
    EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  };
  // The advanced page's entry of log_size.
  auto log_size = [&](const std::string& action) {
    const ProgramRun page = Curl(action + "advancedsettings");
    std::smatch match;
    std::regex_search(page.output, match, std::regex(R"(\{[^{}]*"name":"log_size"[^{}]*\})"));
    return match.empty() ? page.output : match.str();
  };
  auto ok = [](const ProgramRun& reply) { return reply.output.starts_with("HTTP/1.1 200 OK\r\n"); };

  run([&](const std::string& action) {
    EXPECT_TRUE(ok(Curl(action + "setadvancedsettings&log_size=120")));
    EXPECT_NE(log_size(action).find(R"("value":"120")"), std::string::npos) << log_size(action);
    EXPECT_TRUE(ok(Curl(action + "setproxysettings&addr=proxy.example&port=3128&password=s3cret")));
    const ProgramRun proxy = Curl(action + "proxysettings");
    EXPECT_NE(proxy.output.find(R"("password":"***")"), std::string::npos) << proxy.output;
    EXPECT_EQ(proxy.output.find("s3cret"), std::string::npos) << proxy.output;
    const ProgramRun refused = Curl(action + "setadvancedsettings&profiler_enabled=yes");
    EXPECT_TRUE(refused.output.starts_with("HTTP/1.1 500 ERROR\r\n")) << refused.output;
    EXPECT_NE(refused.output.find("Failed to set property"), std::string::npos) << refused.output;
  });
  run([&](const std::string& action) {
    EXPECT_NE(log_size(action).find(R"("value":"120")"), std::string::npos) << log_size(action);
    EXPECT_NE(Curl(action + "proxysettings").output.find(R"("addr":"proxy.example")"), std::string::npos);
    EXPECT_TRUE(ok(Curl(action + "setadvancedsettings&log_size=130")));
    EXPECT_NE(log_size(action).find(R"("value":"130")"), std::string::npos) << log_size(action);
  });
}

TEST_F(WebuiDaemonTest, AUiFolderServesItsFilesAndNothingOutsideIt) {
  dir_.MakeDirs("ui");
  dir_.WriteFile("ui/index.html", "own page");
  dir_.WriteFile("outside.txt", "outside");
  std::unique_ptr<BackgroundProgram> daemon = Start("one", "127.0.0.1:0", {"--uipath", dir_.Path("ui")});
  const std::string base = "http://127.0.0.1:" + WaitForPort("one", *daemon);

  const ProgramRun index = Curl(base + "/gui/");
  EXPECT_TRUE(index.output.starts_with("HTTP/1.1 200 OK\r\n")) << index.output;
  EXPECT_TRUE(index.output.ends_with("\r\n\r\nown page")) << index.output;
  const ProgramRun missing = Curl(base + "/gui/missing.html");
  EXPECT_TRUE(missing.output.starts_with("HTTP/1.1 500 ERROR\r\n")) << missing.output;
  const ProgramRun escaped = Curl(base + "/gui/../outside.txt", {"--path-as-is"});
  EXPECT_TRUE(escaped.output.starts_with("HTTP/1.1 500 ERROR\r\n")) << escaped.output;
  EXPECT_EQ(escaped.output.find("outside"), std::string::npos) << escaped.output;

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

// The start names where the web UI is, with the port the system chose; a
// first run says it has no settings file yet, a second does not.
TEST_F(WebuiDaemonTest, TheStartSaysWhereTheWebUIIsAndAFirstRunThatItHasNoSettingsYet) {
  const std::string first_run = "First run in this storage folder: there is no settings.dat yet";
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first run" : "second run");
    std::remove(dir_.Path("one/storage/http.port").c_str());
    std::unique_ptr<BackgroundProgram> daemon = Start("one", "127.0.0.1:0");
    const std::string port = WaitForPort("one", *daemon);
    ASSERT_NE(port, "");
    const std::string where = "Web UI at http://127.0.0.1:" + port + "/gui/\n";
    EXPECT_TRUE(WaitUntil([&] { return daemon->Errors().find(where) != std::string::npos; }, kStartUp))
        << daemon->Errors();
    const std::string errors = daemon->Errors();
    EXPECT_TRUE(
        std::regex_search(errors, std::regex("HttpListenConnection::listen.* bound listening socket [0-9]+ "
                                             "to IP 127\\.0\\.0\\.1:" +
                                             port + "\n")))
        << errors;
    EXPECT_EQ(errors.find("to IP 127.0.0.1:0\n"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(first_run) != std::string::npos, first) << errors;
    EXPECT_EQ(errors.find("The web UI is off"), std::string::npos) << errors;
    ASSERT_TRUE(daemon->Signal(SIGTERM));
    EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  }
}

// A configuration file that leaves the web UI off says so, once, and why.
TEST_F(WebuiDaemonTest, AConfigurationThatTurnsTheWebUIOffSaysSoOnce) {
  const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir_.path());
  ASSERT_EQ(secret.status, 0) << secret.errors;
  const std::string folder = dir_.MakeDirs("folder");
  const struct {
    const char* name;
    std::string listen;
    std::string config_more;
    const char* reason;
  } cases[] = {
      {"without", "", "", "has no \"webui\" object with \"listen\""},
      {"listed", "127.0.0.1:0",
       "  \"shared_folders\": [{\"secret\": \"" + secret.output.substr(0, secret.output.find('\n')) +
           "\", \"dir\": \"" + folder +
           "\", \"search_lan\": false, \"use_tracker\": false, "
           "\"use_relay_server\": false}],\n",
       "lists \"shared_folders\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<BackgroundProgram> daemon = Start(c.name, c.listen, {}, true, "", c.config_more);
    const std::string line =
        "The web UI is off: the configuration file " + dir_.Path(std::string(c.name) + "/vavo.conf");
    EXPECT_TRUE(WaitUntil([&] { return daemon->Errors().find("PeerID: ") != std::string::npos; }, kStartUp))
        << daemon->Errors();
    const std::string errors = daemon->Errors();
    const size_t at = errors.find(line);
    ASSERT_NE(at, std::string::npos) << errors;
    EXPECT_EQ(errors.find(line, at + 1), std::string::npos) << errors;
    EXPECT_NE(errors.find(c.reason, at), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Web UI at "), std::string::npos) << errors;
    ASSERT_TRUE(daemon->Signal(SIGTERM));
    EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  }
}

TEST_F(WebuiDaemonTest, AnAddressThatDoesNotParseIsLoggedAndTheDaemonRunsOn) {
  std::unique_ptr<BackgroundProgram> daemon = Start("one", "nonsense");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return daemon->Errors().find("Failed to parse WebUI listen address nonsense") != std::string::npos;
      },
      kStartUp))
      << daemon->Errors();
  EXPECT_TRUE(WaitUntil([&] { return daemon->Errors().find("PeerID: ") != std::string::npos; }, kStartUp))
      << daemon->Errors();
  EXPECT_FALSE(EntryExists(dir_.Path("one/storage/http.port")));
  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

TEST_F(WebuiDaemonTest, ADaemonWhosePortIsTakenQuits) {
  std::unique_ptr<BackgroundProgram> first = Start("one", "127.0.0.1:0");
  const std::string port = WaitForPort("one", *first);
  ASSERT_NE(port, "");
  std::unique_ptr<BackgroundProgram> second = Start("two", "127.0.0.1:" + port);
  EXPECT_EQ(second->Wait(), 1) << second->Errors();
  EXPECT_NE(second->Errors().find("Failed to bind to 127.0.0.1:" + port), std::string::npos)
      << second->Errors();
  EXPECT_NE(second->Errors().find("Unable to init WebUI. Exiting..."), std::string::npos) << second->Errors();

  // The first runs on and still answers.
  EXPECT_TRUE(Curl("http://127.0.0.1:" + port + "/gui/").output.starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(first->Signal(SIGTERM));
  EXPECT_EQ(first->Wait(), 0) << first->Errors();
}

}  // namespace

}  // namespace zuza
