// The daemon's HTTP API as a script meets it, with curl: with the API on
// and no password, loopback clients are answered, while a client on a veth
// address of the test's namespace is refused; version 1 methods add, list,
// change and remove a folder with the session's request token, and list and
// remove its files; with the client API on, version 3 is served on its own
// loopback port; the identity and notification methods answer, the
// my-devices ones without their folder; the version 2 event stream answers
// long polls with the events newer than the poll's id; with a password,
// every version 2 client and settings route asks for the credentials and
// each changing one for the session's token, and with both they read and
// change the client, hand out the log and shut the daemon down; version 1's
// shutdown is answered before the daemon quits, and a provoked crash before
// the daemon ends in a crash dump. The daemon runs in a network namespace of
// its own, with no trackers, relays or port mapping.

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <regex>
#include "base/strfmt.h"
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "daemon/api_daemon_fixture.h"
#include "daemon/daemon_path.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/network_namespace_test.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kInvalidMethod[] = R"({"error":1,"message":"Invalid API method name or format."})";
constexpr char kInvalidParameter[] = R"({"error":3,"message":"Invalid parameter"})";

TEST_F(ApiDaemonTest, WithoutAPasswordOnlyLoopbackClientsAreServed) {
  // Two ends of a veth pair, both in the test's namespace: a connection
  // between them comes from an address that is not loopback.
  if (!Ip({"link", "add", "zuzaapi0", "type", "veth", "peer", "name", "zuzaapi1"}) ||
      !Ip({"addr", "add", "10.211.0.1/24", "dev", "zuzaapi0"}) ||
      !Ip({"addr", "add", "10.211.0.2/24", "dev", "zuzaapi1"}) || !Ip({"link", "set", "zuzaapi0", "up"}) ||
      !Ip({"link", "set", "zuzaapi1", "up"})) {
    GTEST_SKIP() << "no veth pair can be made here";
  }
  std::unique_ptr<BackgroundProgram> daemon = Start("0.0.0.0:0");
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");

  const ProgramRun loopback = Curl("http://127.0.0.1:" + port + "/apix");
  EXPECT_TRUE(loopback.output.starts_with("HTTP/1.1 200 OK\r\n")) << loopback.output;
  EXPECT_NE(loopback.output.find("Content-Type: application/json\r\n"), std::string::npos) << loopback.output;
  EXPECT_TRUE(loopback.output.ends_with(kInvalidMethod)) << loopback.output;
  // Version 2 paths are its routes'; an unknown one is no version 1 request.
  const ProgramRun v2 = Curl("http://127.0.0.1:" + port + "/api/v2/token");
  EXPECT_NE(v2.output.find(R"("path":"/api/v2/token","status":0})"), std::string::npos) << v2.output;
  EXPECT_TRUE(Curl("http://127.0.0.1:" + port + "/api/v2/nothing").output.ends_with("\r\n\r\nNot found."));

  // The client API is off: version 3 is refused.
  EXPECT_TRUE(Curl("http://127.0.0.1:" + port + "/api/v3/token").output.starts_with(kInvalidRequest));

  const ProgramRun veth = Curl("http://10.211.0.1:" + port + "/apix", {"--interface", "10.211.0.2"});
  EXPECT_TRUE(veth.output.starts_with("HTTP/1.1 400 ERROR\r\n")) << veth.output << veth.errors;
  EXPECT_TRUE(veth.output.ends_with("invalid request")) << veth.output;

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

TEST_F(ApiDaemonTest, TheClientApiServesVersionThreeWithItsToken) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0", /*client_api=*/true);
  const std::string port = WaitForPort(*daemon);
  ASSERT_EQ(port, kClientApiPort);
  const std::string base = "http://127.0.0.1:" + port + "/api/v3/";

  const ProgramRun first = Curl(base + "token");
  EXPECT_TRUE(first.output.starts_with("HTTP/1.1 200 OK\r\n")) << first.output;
  EXPECT_NE(first.output.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
  std::smatch match;
  ASSERT_TRUE(
      std::regex_search(first.output, match, std::regex("\r\n\r\n\\{\"token\":\"([A-Z2-7]{26})\"\\}$")))
      << first.output;
  const std::string token = match[1];
  EXPECT_TRUE(Curl(base + "token").output.ends_with("{\"token\":\"" + token + "\"}"));

  std::string last_changed = token;
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
  for (const std::string& target : {base + "client", base + "client?token=" + last_changed}) {
    EXPECT_TRUE(Curl(target).output.starts_with(kInvalidRequest)) << target;
  }
  for (const std::string& target : {base + "token", base + "client?token=" + token}) {
    const ProgramRun foreign = Curl(target, {"-H", "Host: evil.example"});
    EXPECT_TRUE(foreign.output.starts_with(kInvalidRequest)) << target << foreign.output;
  }

  const std::string client = base + "client?token=" + token;
  const std::string tags = base + "tags?token=" + token;
  const std::vector<std::string> json = {"-H", "Content-Type: application/json", "-X", "PATCH", "--data"};
  const auto patch = [&](const std::string& url, const std::string& body) {
    std::vector<std::string> arguments = json;
    arguments.push_back(body);
    return Curl(url, arguments).output;
  };
  EXPECT_TRUE(Curl(client).output.ends_with("\r\n\r\n{\"paused\":false}"));
  EXPECT_TRUE(patch(client, R"({"paused":true,"resume_timer":60})").starts_with("HTTP/1.1 200 OK\r\n"));
  // The daemon counts the timer down once a second.
  const ProgramRun paused = Curl(client);
  EXPECT_TRUE(std::regex_search(paused.output,
                                std::regex(R"(\r\n\r\n\{"paused":true,"resume_timer":[1-6]?[0-9]\}$)")))
      << paused.output;
  EXPECT_EQ(paused.output.find("status"), std::string::npos);
  EXPECT_TRUE(patch(client, R"({"paused":false})").starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(Curl(client).output.ends_with("\r\n\r\n{\"paused\":false}"));

  EXPECT_TRUE(patch(tags, R"({"tags":[{"name":"site","value":"north"}]})").ends_with("\r\n\r\n{}"));
  const std::string shown = "\r\n\r\n{\"tags\":[{\"name\":\"site\",\"value\":\"north\"}]}";
  EXPECT_TRUE(Curl(tags).output.ends_with(shown));
  const std::string refused = patch(tags, R"({"tags":[{"name":"site","value":""}]})");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400 ERROR\r\n")) << refused;
  EXPECT_TRUE(refused.ends_with("\r\n\r\n")) << refused;
  EXPECT_TRUE(Curl(tags).output.ends_with(shown));

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

TEST_F(ApiDaemonTest, VersionOneMethodsAddListChangeAndRemoveAFolder) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port;
  ASSERT_TRUE(WaitForLoad(base)) << daemon->Errors();
  const std::string folder = dir_.MakeDirs("one/synced");

  // Request tokens are on: a method named without one is refused, not run.
  const ProgramRun refused = Curl(base + "/api?method=add_folder&dir=" + folder);
  EXPECT_TRUE(refused.output.starts_with("HTTP/1.1 400 ERROR\r\n")) << refused.output;
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const std::string api = base + "/api?token=" + token + "&method=";
  EXPECT_EQ(Body(Curl(api + "get_folders")), "[]");

  const ProgramRun added = Curl(api + "add_folder&dir=" + folder);
  EXPECT_TRUE(added.output.starts_with("HTTP/1.1 200 OK\r\n")) << added.output;
  EXPECT_NE(added.output.find("Content-Type: application/json\r\n"), std::string::npos) << added.output;
  std::smatch match;
  const std::string added_body = Body(added);
  ASSERT_TRUE(std::regex_match(added_body, match, std::regex(R"(\{"error":0,"id":(-?[0-9]+)\})")))
      << added_body;
  const std::string id = match[1];

  const std::string record = Body(Curl(api + "get_folders&id=" + id));
  EXPECT_TRUE(record.starts_with("{")) << record;
  EXPECT_NE(record.find("\"dir\":\"" + folder + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"type\":\"read_write\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"invites\":[]"), std::string::npos) << record;
  const std::string listed = Body(Curl(api + "get_folders&callback=cb"));
  EXPECT_TRUE(listed.starts_with("cb([{") && listed.ends_with("}])")) << listed;
  EXPECT_EQ(Body(Curl(api + "get_folders&pid_as_token=1")), R"({"error":6,"message":"Unknown error"})");

  const std::string prefs = Body(Curl(api + "set_folder_prefs&id=" + id + "&search_lan=0&use_hosts=0"));
  EXPECT_NE(prefs.find("\"search_lan\":0"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("\"use_hosts\":0"), std::string::npos) << prefs;
  EXPECT_NE(prefs.find("\"use_tracker\":0"), std::string::npos) << prefs;

  // Pointed at a new empty directory, the folder starts afresh there.
  const std::string moved = dir_.MakeDirs("one/moved");
  EXPECT_EQ(Body(Curl(api + "set_folder_path&id=" + id + "&dir=" + moved + "&force=1")), R"({"error":0})");
  const std::string moved_record = Body(Curl(api + "get_folders&id=" + id));
  EXPECT_NE(moved_record.find("\"dir\":\"" + moved + "\""), std::string::npos) << moved_record;

  EXPECT_EQ(Body(Curl(api + "remove_folder&id=" + id)), R"({"error":0})");
  EXPECT_EQ(Body(Curl(api + "get_folders")), "[]");
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

// Before the identity's my-devices folder exists its methods find none;
// an empty secret then makes one, and only one, which they then describe,
// rename a device of and keep the shared stores in.
TEST_F(ApiDaemonTest, VersionOneIdentityMyDevicesAndNotificationMethodsServe) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port;
  ASSERT_TRUE(WaitForLoad(base)) << daemon->Errors();
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const std::string api = base + "/api?token=" + token + "&method=";
  // The parameters are URL-encoded into the query.
  const auto call = [&](const std::string& method, const std::vector<std::string>& params = {}) {
    std::vector<std::string> arguments = {"-G"};
    for (const std::string& param : params) {
      arguments.push_back("--data-urlencode");
      arguments.push_back(param);
    }
    return Body(Curl(api + method, arguments));
  };

  EXPECT_EQ(call("get_identity"), R"({"id":"","username":""})");
  EXPECT_EQ(call("set_identity", {"username= ann \t"}), R"({"error":0})");
  const std::string identity = call("get_identity");
  EXPECT_TRUE(std::regex_match(identity, std::regex(R"(\{"id":"[A-Z2-7]{52}","username":"ann"\})")))
      << identity;
  const std::string peer = call("get_peerid");
  EXPECT_TRUE(std::regex_match(peer, std::regex(R"(\{"error":0,"peerid":"[A-Z2-7]{32}"\})"))) << peer;
  EXPECT_EQ(call("get_requests"), R"({"error":0,"requests":[]})");
  EXPECT_EQ(call("get_my_devices"), R"({"error":602})");
  EXPECT_EQ(call("disconnect_my_devices"), R"({"error":100})");
  EXPECT_EQ(call("connect_my_devices", {"secret="}), R"({"error":0})");
  EXPECT_EQ(call("connect_my_devices", {"secret="}), R"({"error":601})");

  std::smatch match;
  ASSERT_TRUE(std::regex_search(peer, match, std::regex(R"re("peerid":"([A-Z2-7]{32})")re")));
  const std::string own = match[1];
  const std::string devices = call("get_my_devices");
  EXPECT_TRUE(std::regex_search(devices, std::regex(R"(^\{"connected":1,"devices":\[\{"def_mode":-1,)")))
      << devices;
  EXPECT_NE(devices.find(R"("peerid":")" + own + R"(")"), std::string::npos) << devices;
  EXPECT_TRUE(std::regex_search(devices, std::regex(R"("secret":"M[A-Z2-7]{32}")"))) << devices;
  EXPECT_TRUE(
      std::regex_search(devices, std::regex(R"("type":2,"used_by_vavo":[0-9]+,"version":"3\.1\.2"\}\],)")))
      << devices;
  EXPECT_TRUE(std::regex_search(devices, std::regex(R"("vavo_level":-1\}$)"))) << devices;
  EXPECT_EQ(call("set_remote_device_name", {"peerid=" + own, "name=Desk top"}), R"({"error":0})");
  EXPECT_NE(call("get_my_devices").find(R"("name":"Desk top")"), std::string::npos);
  EXPECT_EQ(call("set_local_storage", {R"(data={"view":"list"})"}), R"({"error":0})");
  EXPECT_EQ(call("get_local_storage"), R"({"data":{"view":"list"},"error":0})");
  EXPECT_EQ(call("get_md_commands"), R"({"data":{},"error":0})");

  EXPECT_EQ(call("get_notifications"), R"({"value":[]})");
  EXPECT_EQ(call("delete_notification", {"id=n1"}), R"({"error":1})");
  EXPECT_EQ(call("debug_create_marketing_notifications", {R"(json={"type":9})"}), R"({"error":1})");
  EXPECT_EQ(call("debug_create_marketing_notifications", {R"(json={"type":)"}),
            R"({"error":3,"message":"Invalid parameter"})");

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

// The methods inside a folder as the query carries their parameters, where
// a key given twice arrives as a list.
TEST_F(ApiDaemonTest, VersionOneMethodsListAndRemoveAFoldersFiles) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port;
  const std::string folder = dir_.MakeDirs("one/content");
  const std::string file = dir_.WriteFile("one/content/a.txt", "hello");
  // Asked before the state is loaded, the method may be refused.
  ASSERT_TRUE(WaitForLoad(base)) << daemon->Errors();
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const std::string api = base + "/api?token=" + token + "&method=";
  std::smatch match;
  const std::string added = Body(Curl(api + "add_folder&force=1&dir=" + folder));
  ASSERT_TRUE(std::regex_match(added, match, std::regex(R"(\{"error":0,"id":(-?[0-9]+)\})"))) << added;
  const std::string id = match[1];
  const auto call = [&](const std::string& method, const std::string& more) {
    return Body(Curl(api + method + "&id=" + id + more));
  };

  const std::string listed =
      R"([{"download":1,"have_pieces":1,"name":"a.txt","size":5,"state":"created","total_pieces":1,"type":"file"}])";
  EXPECT_TRUE(WaitUntil([&] { return call("get_files", "&path=%2F") == listed; }, kStartUp))
      << call("get_files", "");
  EXPECT_EQ(call("get_files", "&path=a.txt"), listed);

  EXPECT_EQ(call("set_stub_ext_for_file", "&path=a.txt&ext=.x%2Fy"), kInvalidParameter);
  EXPECT_EQ(call("set_stub_ext_for_file", "&path=a.txt&ext=.part"), R"({"error":0})");
  EXPECT_EQ(call("set_file_prefs", "&path=a.txt&download=1&download=1"), "[]");
  EXPECT_EQ(call("clean_folder", ""), kInvalidParameter);

  EXPECT_EQ(call("remove_path", "&path=missing"), R"({"error":9})");
  EXPECT_EQ(ContentsOf(file), "hello");
  EXPECT_EQ(call("remove_path", "&path=a.txt&from_all=1&from_all=1"), R"({"error":0})");
  EXPECT_TRUE(WaitUntil([&] { return !EntryExists(file); })) << daemon->Errors();
  EXPECT_EQ(Body(Curl(api + "is_syncing&pid_as_token=1")), R"({"error":6,"message":"Unknown error"})");
  const std::string syncing = Body(Curl(api + "is_syncing"));
  EXPECT_TRUE(std::regex_match(syncing, std::regex(R"(\{"error":0,"value":(true|false)\})"))) << syncing;

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

TEST_F(ApiDaemonTest, TheEventStreamAnswersLongPollsWithTheNewerEvents) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0", /*client_api=*/true);
  const std::string port = WaitForPort(*daemon);
  ASSERT_EQ(port, kClientApiPort);
  const std::string base = "http://127.0.0.1:" + port;
  std::smatch match;
  const std::string token_page = Curl(base + "/api/v3/token").output;
  ASSERT_TRUE(std::regex_search(token_page, match, std::regex(R"re("token":"([A-Z2-7]{26})")re")))
      << token_page;
  const std::string client = base + "/api/v3/client?token=" + std::string(match[1]);
  // Each change of the daemon's pause state is one event (2 or 3).
  bool paused = false;
  const auto toggle = [&] {
    paused = !paused;
    const std::string body = paused ? R"({"paused":true})" : R"({"paused":false})";
    const ProgramRun run =
        Curl(client, {"-H", "Content-Type: application/json", "-X", "PATCH", "--data", body});
    EXPECT_TRUE(run.output.starts_with("HTTP/1.1 200 OK\r\n")) << run.output;
  };
  const std::string events = base + "/api/v2/events";
  const auto answered = [&](const std::string& query) {
    const ProgramRun run = Curl(events + query);
    EXPECT_TRUE(run.output.starts_with("HTTP/1.1 200 OK\r\n")) << run.output;
    EXPECT_NE(run.output.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    return ParseEvents(Body(run));
  };

  // Before the first poll nothing is queued.
  toggle();
  toggle();
  // The first poll, without an id, waits for the next event. Until its
  // request has reached the daemon an event passes it by: events follow
  // until it is answered.
  std::unique_ptr<BackgroundProgram> first = CurlInBackground(events, "first");
  for (int i = 0; i < 60 && first->Output().empty(); ++i) {
    toggle();
    WaitUntil([&] { return !first->Output().empty(); }, std::chrono::seconds(1));
  }
  ASSERT_EQ(first->Wait(), 0);
  const std::string first_body = Body(ProgramRun{0, first->Output(), ""});
  const Events next = ParseEvents(first_body);
  ASSERT_EQ(next.ids.size(), 1u) << first_body;
  EXPECT_EQ(next.ids[0], next.last_id);
  EXPECT_TRUE(
      std::regex_match(first_body, std::regex(R"re(\{"data":\{"events":\[\{"id":[0-9]+,"type":[23],)re"
                                              R"re("typename":"EVENT_VAVO_(PAUSED|RESUMED)"\}\],)re"
                                              R"re("id":[0-9]+\},"method":"GET","path":"/api/v2/events",)re"
                                              R"re("status":0\})re")))
      << first_body;

  // An id never issued gets everything queued: nothing older than the
  // first poll's event.
  const Events all = answered("?id=-5");
  ASSERT_FALSE(all.ids.empty());
  EXPECT_EQ(all.ids.back(), next.last_id);
  EXPECT_EQ(all.ids, IdsDownFrom(all.last_id, static_cast<int64_t>(all.ids.size())));
  int64_t last = all.last_id;

  // Three more: an id two behind gets the two newest, newest first.
  for (int i = 0; i < 3; ++i) toggle();
  EXPECT_EQ(answered("?id=" + std::to_string(last + 1)).ids, IdsDownFrom(last + 3, 2));
  last += 3;

  // The newest id waits for the next event.
  std::unique_ptr<BackgroundProgram> waiting =
      CurlInBackground(events + "?id=" + std::to_string(last), "waiting");
  toggle();
  ASSERT_EQ(waiting->Wait(), 0);
  EXPECT_EQ(ParseEvents(Body(ProgramRun{0, waiting->Output(), ""})).ids, IdsDownFrom(last + 1, 1))
      << waiting->Output();
  last += 1;

  // Of 25 events the 20 newest are kept: an id that fell out gets them.
  for (int i = 0; i < 25; ++i) toggle();
  EXPECT_EQ(answered("?id=" + std::to_string(last + 1)).ids, IdsDownFrom(last + 25, 20));
  last += 25;

  // A folder's events name it.
  const std::string folder = dir_.MakeDirs("one/synced");
  const std::string v1 = base + "/api?token=" + Token(base) + "&method=";
  const std::string added = Body(Curl(v1 + "add_folder&dir=" + folder));
  ASSERT_TRUE(std::regex_match(added, match, std::regex(R"(\{"error":0,"id":(-?[0-9]+)\})"))) << added;
  // Version 1 prints the id signed, version 2 unsigned.
  const std::string folder_id = std::to_string(static_cast<uint64_t>(std::stoll(match[1])));
  const Events folder_events = answered("?id=" + std::to_string(last));
  bool folder_added = false;
  for (size_t i = 0; i < folder_events.ids.size(); ++i)
    folder_added |= folder_events.types[i] == 6 && folder_events.folders[i] == folder_id;
  EXPECT_TRUE(folder_added);

  // Not the query's parameters nor an id that is no number.
  const ProgramRun foo = Curl(events + "?foo=1");
  EXPECT_TRUE(foo.output.starts_with("HTTP/1.1 400 ")) << foo.output;
  EXPECT_EQ(Body(foo), R"({"error":1,"message":"invalid parameter 'foo' submitted","method":"GET",)"
                       R"("path":"/api/v2/events","status":2})");
  const ProgramRun bad_id = Curl(events + "?id=12abc");
  EXPECT_EQ(Body(bad_id),
            R"({"error":8,"message":"invalid value submitted for 'id' parameter","method":"GET",)"
            R"("path":"/api/v2/events","status":2})");

  ASSERT_TRUE(daemon->Signal(SIGTERM));
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

TEST_F(ApiDaemonTest, VersionTwoClientRoutesNeedCredentialsAndChangesNeedTheSessionsToken) {
  std::unique_ptr<BackgroundProgram> daemon = StartWithPassword();
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port + "/api/v2/";
  const auto ask = [&](const std::string& method, const std::string& url, const std::string& json = "") {
    return Request(true, method, url, json);
  };
  ASSERT_TRUE(WaitForLoad("http://127.0.0.1:" + port, {"-u", Credentials()}))
      << daemon->Errors();

  struct Row {
    const char* method;
    const char* path;
    const char* json;  // what the request would change, were it run
  };
  const Row rows[] = {
      {"GET", "token", ""},
      {"GET", "client", ""},
      {"PUT", "client", R"({"paused":true,"language":"de"})"},
      {"PATCH", "client", R"({"paused":true})"},
      {"GET", "client/settings", ""},
      {"PUT", "client/settings", R"({"devicename":"changed","autostart":true})"},
      {"PATCH", "client/settings", R"({"devicename":"changed"})"},
      {"GET", "client/settings/proxy", ""},
      {"PUT", "client/settings/proxy", R"({"addr":"changed.example"})"},
      {"PATCH", "client/settings/proxy", R"({"addr":"changed.example"})"},
      {"GET", "client/settings/advanced", ""},
      {"GET", "client/settings/advanced/log_size", ""},
      {"PATCH", "client/settings/advanced", R"({"log_size":120})"},
      {"POST", "client/update", ""},
      {"GET", "client/defaultsynclevel", ""},
      {"PUT", "client/defaultsynclevel", R"({"synclevel":1})"},
      {"PATCH", "client/defaultsynclevel", R"({"synclevel":1})"},
      {"GET", "client/history", ""},
      {"POST", "client/shutdown", ""},
      {"POST", "client/suggestedfolderpath", R"({"foldername":"new"})"},
      {"GET", "debug/log", ""},
      {"GET", "debug/log.json", ""},
  };
  for (const Row& row : rows) {
    const std::string url = base + row.path;
    const ProgramRun anonymous = Request(false, row.method, url, row.json);
    EXPECT_TRUE(anonymous.output.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << row.method << " " << url;
    if (std::string_view(row.method) == "GET") continue;
    const ProgramRun tokenless = ask(row.method, url, row.json);
    EXPECT_TRUE(tokenless.output.starts_with(kInvalidRequest)) << row.method << " " << url;
    EXPECT_TRUE(tokenless.output.ends_with("invalid request")) << tokenless.output;
  }
  // Nothing was run: the daemon is up and as it was.
  const std::string client = Body(ask("GET", base + "client"));
  EXPECT_NE(client.find(R"("paused":false)"), std::string::npos) << client;
  EXPECT_NE(client.find(R"("isolang":"")"), std::string::npos) << client;
  EXPECT_EQ(Body(ask("GET", base + "client/settings")).find("changed"), std::string::npos);
  EXPECT_EQ(Body(ask("GET", base + "client/settings/proxy")).find("changed"), std::string::npos);
  EXPECT_NE(Body(ask("GET", base + "client/settings/advanced/log_size"))
                .find(R"("log_size":{"default_value":"100","value":"100"})"),
            std::string::npos);

  const ProgramRun issued = ask("GET", base + "token");
  std::smatch match;
  const std::regex token_reply(R"re(\r\n\r\n\{"data":\{"token":"([A-Za-z0-9_-]{64})"\},"method":"GET",)re"
                               R"re("path":"/api/v2/token","status":0\}$)re");
  ASSERT_TRUE(std::regex_search(issued.output, match, token_reply)) << issued.output;
  const std::string token = "?token=" + std::string(match[1]);

  EXPECT_EQ(Body(ask("GET", base + "client?foo=1&token=x")),
            R"({"error":1,"message":"invalid parameter 'foo' submitted",)"
            R"("method":"GET","path":"/api/v2/client","status":2})");
  const ProgramRun put = ask("PUT", base + "client" + token, R"({"paused":true})");
  EXPECT_TRUE(put.output.starts_with(kInvalidRequest)) << put.output;
  EXPECT_NE(Body(put).find("command requires 'language' parameter"), std::string::npos) << put.output;
  EXPECT_EQ(Body(ask("PATCH", base + "client" + token, R"({"paused":true})")),
            R"({"method":"PATCH","path":"/api/v2/client","status":0})");
  EXPECT_NE(Body(ask("GET", base + "client")).find(R"("paused":true)"), std::string::npos);
  EXPECT_TRUE(Body(ask("PATCH", base + "client/settings/advanced" + token, R"({"log_size":120})"))
                  .starts_with(R"({"data":{"log_size":120},)"));
  const ProgramRun folder_path =
      ask("POST", base + "client/suggestedfolderpath" + token, R"({"foldername":"new"})");
  EXPECT_TRUE(folder_path.output.starts_with("HTTP/1.1 201 ")) << folder_path.output;

  const ProgramRun log = ask("GET", base + "debug/log");
  EXPECT_TRUE(log.output.starts_with("HTTP/1.1 200 OK\r\n")) << log.output.substr(0, 400);
  EXPECT_NE(log.output.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  const std::string disposition = "Content-Disposition: attachment; filename=\"FernwicketVavo[0-9]{14}_" +
                                  FormatString("%08d", static_cast<int>(daemon->pid())) + "\\.log\"\r\n";
  EXPECT_TRUE(std::regex_search(log.output, std::regex(disposition))) << log.output.substr(0, 400);
  EXPECT_TRUE(std::regex_search(Body(log), std::regex(R"(^\[[0-9]{2}:[0-9]{2}:[0-9]{2}\]  )")));

  // The readers of the new lines share them: what one took the next does
  // not get.
  const std::string first = Body(ask("GET", base + "debug/log.json"));
  ASSERT_TRUE(std::regex_search(first, match, std::regex(R"re(^\{"data":\{"lines":\["([^"]+)")re"))) << first;
  const std::string line = match[1];
  EXPECT_EQ(Body(ask("GET", base + "debug/log.json")).find(line), std::string::npos) << line;

  const ProgramRun shutdown = ask("POST", base + "client/shutdown" + token);
  EXPECT_TRUE(shutdown.output.starts_with("HTTP/1.1 202 ")) << shutdown.output;
  EXPECT_EQ(Body(shutdown), R"({"method":"POST","path":"/api/v2/client/shutdown","status":0})");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
}

TEST_F(ApiDaemonTest, ShutdownAnswersBeforeTheDaemonQuitsCleanly) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port;
  ASSERT_TRUE(WaitForLoad(base)) << daemon->Errors();
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  const std::string api = base + "/api?token=" + token + "&method=";
  EXPECT_EQ(Body(Curl(api + "get_version")), R"({"branding":"vavo","version":"3.1.2.1076"})");
  EXPECT_EQ(Body(Curl(api + "get_max_event_id")), "0");

  const ProgramRun shutdown = Curl(api + "shutdown");
  EXPECT_TRUE(shutdown.output.starts_with("HTTP/1.1 200 OK\r\n")) << shutdown.output << shutdown.errors;
  EXPECT_EQ(Body(shutdown), R"({"error":0})");
  EXPECT_EQ(daemon->Wait(), 0) << daemon->Errors();
  EXPECT_NE(daemon->Errors().find("Quit reason: \n"), std::string::npos) << daemon->Errors();
}

TEST_F(ApiDaemonTest, ASimulatedUnhandledExceptionAnswersThenEndsTheDaemonWithACrashDump) {
  // The daemon's own crash handler must see the fault, not the sanitizers'.
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string off = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  const std::string asan_options = (asan && *asan ? std::string(asan) + ":" : std::string()) + off;
  const ScopedEnv asan_env("ASAN_OPTIONS", asan_options.c_str());
  const ScopedEnv tsan_env("TSAN_OPTIONS", off.c_str());
  // No core file beside the dump; the daemon inherits the limit when it starts.
  rlimit core = {};
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  const rlimit no_core = {0, core.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
  setrlimit(RLIMIT_CORE, &core);

  const std::string port = WaitForPort(*daemon);
  ASSERT_NE(port, "");
  const std::string base = "http://127.0.0.1:" + port;
  ASSERT_TRUE(WaitForLoad(base)) << daemon->Errors();
  const std::string token = Token(base);
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(Body(Curl(base + "/api?token=" + token + "&method=simulate_unhandled_exception")),
            R"({"error":0})");
  // Not a normal exit: the fault ends it.
  EXPECT_EQ(daemon->Wait(), -1) << daemon->Errors();
  EXPECT_NE(daemon->Errors().find("APIv1: will crash in 1 second"), std::string::npos) << daemon->Errors();
  std::vector<std::string> dumps;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path("one/storage"))) {
    if (entry.path().extension() == ".dmp") dumps.push_back(ContentsOf(entry.path()));
  }
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(dumps[0].starts_with("Quorvik Zuza crash dump\n")) << dumps[0].substr(0, 200);
  EXPECT_NE(dumps[0].find("\nsignal: 11 SIGSEGV"), std::string::npos) << dumps[0].substr(0, 400);
}

}  // namespace

}  // namespace zuza
