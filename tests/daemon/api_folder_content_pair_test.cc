// The REST API's version 2 routes inside a folder as a script meets them,
// with curl, on daemons run whole in a network namespace of the test's own
// (no LAN search, tracker, relay or port mapping): with a password, every
// one of the file, peer, known-host and locked-file routes asks for the
// credentials and each changing one for the session's token, and with both
// the file tree is listed and looked up by path and by file id; on two
// daemons of one secret, each folder lists the other device as its peer,
// online and then offline once it stops, a completed download's event
// carries the file's record, and the known-host list takes, refuses and
// gives up entries by their ids.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "daemon/daemon_node.h"
#include "daemon/daemon_path.h"
#include "daemon/web_api.h"
#include "identity/peer_id.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {
namespace api_folder_content_test {

using namespace daemon_pair;

constexpr char kApiOn[] = "  \"net.enable_api\": true,\n";
constexpr char kInvalidRequest[] = "HTTP/1.1 400 ERROR\r\n";
// A download between the two on a busy machine with sanitizers.
constexpr std::chrono::seconds kArrive(120);

// The member of the record with that name; null when none.
const BencodedDict* Member(const BencodedDict& record, const std::string& name) {
  const BencodedList* members = record.GetListConst("members");
  for (size_t i = 0; members && i < members->Size(); ++i) {
    const BencodedDict* member = members->At(i)->AsDict();
    if (member && member->GetString("name") == name) return member;
  }
  return nullptr;
}

// The single daemon's story: what went wrong first (with its log), or
// "refused, then served".
std::string TellFilesWithPassword(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonNode node(dir, "a", secret, ports->first, ports->second, kApiOn);
  node.SetWebuiMembers(std::string(", \"login\": \"") + kWebLogin + "\", \"password\": \"" + kWebPassword + "\"");
  dir.MakeDirs("a/folder/docs");
  dir.WriteFile("a/folder/docs/a.txt", "in the docs");
  dir.WriteFile("a/folder/top.txt", "at the top");
  // Its file id holds both characters the Base64 alphabets differ in.
  dir.WriteFile("a/folder/a?>n~?", "odd");
  const auto fail = [&](const std::string& what) {
    node.Stop();
    return what + "\n--- a:\n" + node.Log();
  };
  if (!node.Start()) return fail("a did not start");
  WebApi api(dir, node, /*credentials=*/true);
  if (!api.Connect()) return fail("a's API did not answer");
  const std::string id = api.FolderId();
  if (id.empty()) return fail("no folder id");
  const std::string folder = "folders/" + id + "/";
  if (!WaitUntil(
          [&] {
            return DataOf(api.Run("GET", folder + "files?path=docs")).find("a.txt") != std::string::npos;
          },
          kArrive))
    return fail("the folder's files were not indexed: " + api.Run("GET", folder + "files"));
  const std::string hosts = api.Run("GET", folder + "knownhosts");

  struct Row {
    const char* method;
    std::string path;
    const char* json;  // what the request would change, were it run
  };
  const std::string pid = PeerID::FromBytes(std::vector<uint8_t>(PeerID::kSize, 0x21)).ToBase32();
  const Row rows[] = {
      {"GET", "files", ""},
      {"GET", "files/ZG9jcy9hLnR4dA", ""},
      {"PUT", "files/ZG9jcy9hLnR4dA", R"({"download":false})"},
      {"PATCH", "files/ZG9jcy9hLnR4dA", R"({"download":false})"},
      {"GET", "knownhosts", ""},
      {"POST", "knownhosts", R"({"host":"10.9.9.9","port":7})"},
      {"DELETE", "knownhosts", ""},
      {"DELETE", "knownhosts/0", ""},
      {"GET", "peers", ""},
      {"GET", "peers/" + pid, ""},
      {"GET", "peers/" + pid + "/queue", ""},
      {"GET", "lockedfiles", ""},
  };
  for (const Row& row : rows) {
    const std::string what = std::string(row.method) + " " + row.path;
    const std::string anonymous = api.Run(row.method, folder + row.path, row.json, true, /*anonymous=*/true);
    if (!anonymous.starts_with("HTTP/1.1 401 Unauthorized\r\n")) return fail(what + " without credentials");
    if (std::string_view(row.method) == "GET") continue;
    const std::string tokenless = api.Run(row.method, folder + row.path, row.json);
    if (!tokenless.starts_with(kInvalidRequest) || !tokenless.ends_with("invalid request"))
      return fail(what + " without the token: " + tokenless);
  }
  if (api.Run("GET", folder + "knownhosts") != hosts) return fail("a refused request changed the hosts");

  // The root and every file below it; without subfolders the children only.
  const BencEntity listed = Json(api.Run("GET", folder + "files"));
  const BencodedDict* root = DictOf(listed).GetDictConst("data");
  if (!root || root->GetString("type") != "folder" || root->GetString("name") != "folder" ||
      root->GetString("relpath") != "")
    return fail("the root's record: " + DictOf(listed).ToJson());
  const BencodedDict* docs = Member(*root, "docs");
  const BencodedDict* inner = docs ? Member(*docs, "a.txt") : nullptr;
  if (!inner || inner->GetString("relpath") != "docs/a.txt" || inner->GetInt64("size") != 11 ||
      !Member(*root, "top.txt") || !Member(*root, "a?>n~?") || inner->Find("download"))
    return fail("the nested files: " + root->ToJson());
  const BencEntity shallow = Json(api.Run("GET", folder + "files?subfolders=false"));
  const BencodedDict* shallow_root = DictOf(shallow).GetDictConst("data");
  const BencodedDict* shallow_docs = shallow_root ? Member(*shallow_root, "docs") : nullptr;
  if (!shallow_docs || shallow_docs->Find("members"))
    return fail("a shallow listing: " + DictOf(shallow).ToJson());

  // By path, by file id in its forms; nothing outside the tree.
  const std::string climbing = api.Run("GET", folder + "files?path=../a");
  if (!climbing.starts_with(kInvalidRequest) || DictOf(Json(climbing)).GetInt64("error") != 8)
    return fail("a path that climbs: " + climbing);
  if (!api.Run("GET", folder + "files/Li4vYQ").starts_with("HTTP/1.1 404 "))
    return fail("the file id of ../a was found");
  const std::string by_id = DataOf(api.Run("GET", folder + "files/ZG9jcy9hLnR4dA"));
  if (by_id != inner->ToJson() || DataOf(api.Run("GET", folder + "files/ZG9jcy9hLnR4dA==")) != by_id)
    return fail("docs/a.txt by its id: " + by_id);
  const std::string odd = DataOf(api.Run("GET", folder + "files/YT8-bn4_"));
  if (odd.find(R"("name":"a?>n~?")") == std::string::npos ||
      DataOf(api.Run("GET", folder + "files/YT8+bn4_")) != odd)
    return fail("the odd name by its ids: " + odd);
  if (DataOf(api.Run("GET", folder + "files/~~~~")) != DataOf(api.Run("GET", folder + "files?subfolders=1")))
    return fail("an id that is no Base64 did not name the root");

  // No download choice outside selective sync; PUT needs one.
  const std::string chosen = api.Change("PATCH", folder + "files/ZG9jcy9hLnR4dA", R"({"download":true})");
  const BencEntity refused_reply = Json(chosen);
  const BencodedDict& refused = DictOf(refused_reply);
  if (!chosen.starts_with(kInvalidRequest) || refused.GetInt64("error") != 8 ||
      refused.GetString("message") != "invalid value submitted for 'download' parameter" ||
      DataOf(chosen) != by_id)
    return fail("a download chosen outside selective sync: " + chosen);
  if (DictOf(Json(api.Change("PUT", folder + "files/ZG9jcy9hLnR4dA", "{}"))).GetInt64("error") != 7)
    return fail("a PUT without download");
  const std::string locked = DataOf(api.Run("GET", folder + "lockedfiles?limit=0"));
  if (locked != R"({"count":0,"locked_files":[]})") return fail("locked files: " + locked);

  if (!node.Stop()) return fail("a did not stop on SIGTERM");
  return "refused, then served";
}

TEST(ApiFolderContentTest, RoutesNeedCredentialsAndTokensAndListTheTreeByPathAndId) {
  ExpectPairStory(TellFilesWithPassword, "refused, then served");
}

// The events of b's stream once it has polled, newest first, as found by a
// poll for every event queued.
std::vector<BencodedDict> QueuedEvents(const WebApi& api) {
  std::vector<BencodedDict> events;
  const BencEntity answer = Json(api.Run("GET", "events?id=-5"));
  const BencodedDict* data = DictOf(answer).GetDictConst("data");
  const BencodedList* list = data ? data->GetListConst("events") : nullptr;
  for (size_t i = 0; list && i < list->Size(); ++i) events.push_back(*list->At(i)->AsDict());
  return events;
}

std::string TellPeersAndHosts(const TempDir& dir, const std::string& secret) {
  const std::optional<std::pair<int, int>> ports = TwoFreeLoopbackPorts();
  if (!ports) return "no free loopback ports";
  DaemonPair pair(dir, secret, *ports, kApiOn);
  DaemonNode& a = pair.a;
  DaemonNode& b = pair.b;
  auto fail = [&](const std::string& what) { return pair.Fail(what); };
  if (!a.Start()) return fail("a did not start");
  if (!b.Start()) return fail("b did not start");
  if (!a.WaitForPeer(b.id()) || !b.WaitForPeer(a.id())) return fail("a and b did not find each other");
  WebApi api_a(dir, a, /*credentials=*/false);
  WebApi api_b(dir, b, /*credentials=*/false);
  if (!api_a.Connect() || !api_b.Connect()) return fail("an API did not answer");
  const std::string folder_a = "folders/" + api_a.FolderId() + "/";

  // b's stream joins the notifications with its first poll, answered by the
  // next event: the device's name changes until it is.
  std::unique_ptr<BackgroundProgram> first = api_b.PollEvents("?id=-5", "first-poll");
  for (int i = 0; i < 60 && first->Output().empty(); ++i) {
    api_b.Change("PATCH", "client/settings", R"({"devicename":"b)" + std::to_string(i) + R"("})");
    WaitUntil([&] { return !first->Output().empty(); }, std::chrono::seconds(1));
  }
  if (first->Wait() != 0 || first->Output().empty()) return fail("b's first poll was not answered");
  // A file made on a reaches b; its completed download is an event with the
  // file's record.
  const std::string fresh(5000, 'f');
  dir.WriteFile("a/folder/fresh.txt", fresh);
  if (!WaitUntil([&] { return ContentsOf(dir.Path("b/folder/fresh.txt")) == fresh; }, kArrive))
    return fail("fresh.txt did not reach b");
  const BencodedDict* downloaded = nullptr;
  std::vector<BencodedDict> events;
  WaitUntil(
      [&] {
        events = QueuedEvents(api_b);
        for (const BencodedDict& event : events) {
          if (event.GetInt64("type") == 26) downloaded = event.GetDictConst("file");
        }
        return downloaded != nullptr;
      },
      kFind);
  if (!downloaded || downloaded->GetString("relpath") != "fresh.txt" ||
      downloaded->GetString("type") != "file" || downloaded->GetInt64("size") != 5000 ||
      downloaded->GetString("id") != "ZnJlc2gudHh0" || downloaded->Find("members"))
    return fail("no download event with the file's record: " + (downloaded ? downloaded->ToJson() : "none"));

  // a lists b as its peer, online and direct.
  const std::string b_id = PeerID::FromString(b.id()).ToBase32();
  const BencEntity peers = Json(api_a.Run("GET", folder_a + "peers"));
  const BencodedDict* data = DictOf(peers).GetDictConst("data");
  const BencodedList* list = data ? data->GetListConst("peers") : nullptr;
  const BencodedDict* peer = list && list->Size() == 1 ? list->At(0)->AsDict() : nullptr;
  if (!peer || peer->GetString("id") != b_id || !peer->GetBool("isonline") || !peer->GetBool("direct") ||
      peer->Find("lastseentime"))
    return fail("a's peers: " + DictOf(peers).ToJson());
  if (DictOf(Json(api_a.Run("GET", folder_a + "peers/" + b.id()))).GetDictConst("data") == nullptr)
    return fail("b by its hexadecimal id");
  const std::string queue = DataOf(api_a.Run("GET", folder_a + "peers/" + b_id + "/queue?max=2"));
  if (queue != R"({"files":[],"totalfiles":0})") return fail("the queue of two in sync: " + queue);

  // The known hosts: the one of the configuration first.
  const std::string b_host = R"({"host":"127.0.0.1","id":0,"port":)" + std::to_string(ports->second) + "}";
  if (DataOf(api_a.Run("GET", folder_a + "knownhosts")) != R"({"hosts":[)" + b_host + "]}")
    return fail("a's known hosts: " + api_a.Run("GET", folder_a + "knownhosts"));
  const std::string added =
      api_a.Change("POST", folder_a + "knownhosts", R"({"host":"127.0.0.1","port":41001})");
  if (!added.starts_with("HTTP/1.1 201 ") || DataOf(added) != R"({"host":"127.0.0.1","id":1,"port":41001})")
    return fail("a new known host: " + added);
  const std::string again =
      api_a.Change("POST", folder_a + "knownhosts", R"({"host":"127.0.0.1","port":41001})");
  const BencEntity exists_reply = Json(again);
  const BencodedDict& exists = DictOf(exists_reply);
  if (!again.starts_with(kInvalidRequest) || exists.GetInt64("error") != 10 ||
      exists.GetString("message") != "'known host' with 'host 127.0.0.1 port 41001' already exists")
    return fail("the same host again: " + again);
  if (!api_a.Change("POST", folder_a + "knownhosts", R"({"host":"::1","port":41002})")
           .starts_with("HTTP/1.1 201 "))
    return fail("an IPv6 known host");
  const std::string three = DataOf(api_a.Run("GET", folder_a + "knownhosts"));
  if (three != R"({"hosts":[)" + b_host + R"(,{"host":"127.0.0.1","id":1,"port":41001},)" +
                   R"({"host":"::1","id":2,"port":41002}]})")
    return fail("three known hosts: " + three);
  if (!api_a.Change("DELETE", folder_a + "knownhosts/0").starts_with("HTTP/1.1 204 "))
    return fail("the first known host was not removed");
  const std::string two =
      R"({"hosts":[{"host":"127.0.0.1","id":0,"port":41001},{"host":"::1","id":1,"port":41002}]})";
  if (DataOf(api_a.Run("GET", folder_a + "knownhosts")) != two) return fail("the ids did not move up");
  const std::pair<const char*, const char*> misses[] = {{"abc", "Folder host not found"},
                                                        {"7", "Unable to delete known host:  Not found"}};
  for (const auto& [hid, message] : misses) {
    const std::string missed = api_a.Change("DELETE", folder_a + "knownhosts/" + hid);
    if (!missed.starts_with("HTTP/1.1 404 ") || DictOf(Json(missed)).GetString("message") != message)
      return fail(std::string("known host ") + hid + ": " + missed);
  }
  if (DataOf(api_a.Run("GET", folder_a + "knownhosts")) != two)
    return fail("a missed removal changed the hosts");
  if (!api_a.Change("DELETE", folder_a + "knownhosts").starts_with("HTTP/1.1 204 ") ||
      DataOf(api_a.Run("GET", folder_a + "knownhosts")) != R"({"hosts":[]})")
    return fail("the known hosts were not cleared");

  // Once b stops, a lists it offline with the time it was last seen.
  if (!b.Stop()) return fail("b did not stop on SIGTERM");
  const BencodedDict* offline = nullptr;
  BencEntity last;
  WaitUntil(
      [&] {
        last = Json(api_a.Run("GET", folder_a + "peers/" + b_id));
        offline = DictOf(last).GetDictConst("data");
        return offline && !offline->GetBool("isonline", true);
      },
      kFind);
  if (!offline || offline->GetBool("isonline", true) || !offline->GetBool("direct") ||
      offline->GetInt64("lastseentime") <= 0)
    return fail("b offline: " + DictOf(last).ToJson());
  if (DataOf(api_a.Run("GET", folder_a + "peers")).find(b_id) == std::string::npos)
    return fail("b is no longer listed");
  if (!a.Stop()) return fail("a did not stop on SIGTERM");
  return "listed, hosted, offline";
}

TEST(ApiFolderContentPairTest, PeersTheDownloadEventAndKnownHostsOfTwoDaemons) {
  ExpectPairStory(TellPeersAndHosts, "listed, hosted, offline");
}

}  // namespace api_folder_content_test
}  // namespace zuza
