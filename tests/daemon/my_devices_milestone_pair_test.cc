// Two devices of one owner share their folders, set up and driven as the
// web UI drives them: a makes the owner's my-devices folder and b applies
// a's link; b, unlinked, shows a link of its own that a applies, and b is
// linked again. A folder of a large file added on a arrives whole on b under
// b's folders storage path, one added on b on a; b's level 0 keeps the next
// folder off b; a folder removed from all devices on a leaves b with its
// files kept; a's name for b becomes b's. The daemons run in two network
// namespaces joined by a veth pair (daemon/my_devices_pair_fixture.h), find
// each other by LAN search alone, and end cleanly; no log shows the
// folder's secret or a link. A failed run keeps its folder and names it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/folder_files.h"
#include "daemon/my_devices_pair_fixture.h"
#include "support/file_checks.h"

namespace zuza {
namespace my_devices_milestone_test {

using api_pair::HttpStatusOf;
using api_pair::kSync;
using api_pair::Reply;
using daemon_pair::DaemonNode;
using my_devices_pair::kJoin;
using my_devices_pair::kNoLan;
using my_devices_pair::kOwner;
using my_devices_pair::MyDevicesPairTest;

constexpr size_t kLargeFile = 20 * 1024 * 1024;

// What a side's "getmfdevices" shows of one device; found false when the
// side does not list it.
struct ShownDevice {
  bool found = false;
  bool self = false;
  bool online = false;
  int64_t level = -9;
  std::string name;
};

class MyDevicesMilestoneTest : public MyDevicesPairTest {
 protected:
  // The web UI action's answer without the "status" every answer carries,
  // as JSON text; empty for an answer that is not a JSON object.
  std::string Act(Side& side, const std::string& action, const std::vector<std::string>& fields = {}) {
    Reply reply(AskWebUi(side, action, fields));
    if (!reply.root) return {};
    BencodedDict answer = *reply.root;
    answer.Remove("status");
    return answer.ToJson();
  }

  // The devices the side's "getmfdevices" lists, by their peer ids (Base32).
  std::vector<std::pair<std::string, ShownDevice>> Devices(Side& side) {
    std::vector<std::pair<std::string, ShownDevice>> shown;
    const Reply reply(AskWebUi(side, "getmfdevices"));
    const BencodedList* list = reply.root ? reply.root->GetListConst("value") : nullptr;
    for (size_t i = 0; list && i < list->Size(); ++i) {
      const BencodedDict* device = list->GetDictConst(i);
      if (!device) continue;
      ShownDevice entry;
      entry.found = true;
      entry.self = device->GetBool("self", false);
      entry.online = device->GetBool("online", false);
      entry.level = device->GetInt64("defaultsynclevel", -9);
      entry.name = device->GetString("name");
      shown.emplace_back(device->GetString("id"), entry);
    }
    return shown;
  }
  ShownDevice Device(Side& side, const std::string& peer) {
    for (const auto& [id, device] : Devices(side)) {
      if (id == peer) return device;
    }
    return {};
  }

  // Both sides list both devices, each itself once as "self" and the other
  // online.
  bool BothSeeEachOther(const std::string& a_peer, const std::string& b_peer) {
    const auto sees = [&](Side& side, const std::string& own, const std::string& other) {
      const std::vector<std::pair<std::string, ShownDevice>> devices = Devices(side);
      size_t selves = 0;
      for (const auto& [id, device] : devices) selves += device.self ? 1 : 0;
      const ShownDevice me = Device(side, own);
      const ShownDevice them = Device(side, other);
      return devices.size() == 2 && selves == 1 && me.self && them.found && !them.self && them.online;
    };
    return sees(*a_, a_peer, b_peer) && sees(*b_, b_peer, a_peer);
  }

  // POST /api/v2/folders at the path, files already in it taken in: the
  // new folder's id, empty when refused.
  std::string AddFolder(Side& side, const std::string& path) {
    const ProgramRun added = Ask(side, "POST", "/api/v2/folders", R"({"path":")" + path + R"(","force":true})");
    EXPECT_EQ(HttpStatusOf(added), 201) << added.output;
    const Reply record(Body(added));
    return record.data ? record.data->GetString("id") : std::string();
  }

  // The path of the side's folder of that id; empty while the side holds
  // none.
  std::string FolderPath(Side& side, const std::string& id) {
    const Reply listed(Body(Ask(side, "GET", "/api/v2/folders")));
    const BencodedList* folders = listed.data ? listed.data->GetListConst("folders") : nullptr;
    for (size_t i = 0; folders && i < folders->Size(); ++i) {
      const BencodedDict* folder = folders->GetDictConst(i);
      if (folder && folder->GetString("id") == id) return folder->GetString("path");
    }
    return {};
  }

  // Whether the side's "getdisconnectedfolders" offers the folder of that
  // id.
  bool Offered(Side& side, const std::string& id) {
    const Reply reply(AskWebUi(side, "getdisconnectedfolders"));
    const BencodedList* list = reply.root ? reply.root->GetListConst("value") : nullptr;
    for (size_t i = 0; list && i < list->Size(); ++i) {
      const BencodedDict* entry = list->GetDictConst(i);
      if (entry && entry->GetString("folderid") == id) return true;
    }
    return false;
  }

  std::function<bool()> Seldom(std::function<bool()> done) {
    return daemon_pair::Seldom(std::move(done), std::chrono::milliseconds(500));
  }
};

TEST_F(MyDevicesMilestoneTest, TwoDevicesOfOneOwnerShareTheirFolders) {
  Side& a = *a_;
  Side& b = *b_;
  const bool started = StartPair();
  if (no_lan_) GTEST_SKIP() << kNoLan;
  ASSERT_TRUE(started);
  const std::string a_peer = my_devices_pair::Member(AskV1(a, "get_peerid"), "peerid");
  const std::string b_peer = my_devices_pair::Member(AskV1(b, "get_peerid"), "peerid");
  ASSERT_EQ(a_peer.size(), 32u);
  ASSERT_EQ(b_peer.size(), 32u);

  // Each user agrees to the user terms, as the web UI asks first.
  for (Side* side : {&a, &b}) ASSERT_EQ(Act(*side, "setlicenseagreed", {"value=true"}), R"({"value":{"error":0}})");

  // a: the owner's identity, then a new my-devices folder.
  ASSERT_EQ(AskV1(a, "set_identity", {std::string("username=") + kOwner}), R"({"error":0})");
  EXPECT_EQ(Act(a, "getmasterfolder"), R"({"value":{"secret":""}})");
  ASSERT_EQ(Act(a, "setmfsecret"), R"({"error":0})");
  const std::string secret = Reply(AskWebUi(a, "getmasterfolder")).root->GetDictConst("value")->GetString("secret");
  ASSERT_EQ(secret.size(), 33u);

  // b applies a's link and joins.
  const std::string a_link = Reply(AskWebUi(a, "connectdevicelink")).root->GetString("value");
  ASSERT_TRUE(a_link.starts_with("zorvex://" + secret + "/?t=mf&st=mf&dn=")) << a_link;
  ASSERT_EQ(Act(b, "applyconnectdevicelink", {"link=" + a_link}), R"({"error":0})");
  ASSERT_TRUE(WaitUntil(Seldom([&] { return BothSeeEachOther(a_peer, b_peer); }), kJoin)) << Logs();

  // Unlinked, b offers a link of its own kind; a applies it and sends b the
  // folder's secret, and b is linked again.
  ASSERT_EQ(Act(b, "disconnectmf"), R"({"error":0})");
  EXPECT_EQ(Act(b, "getmasterfolder"), R"({"value":{"secret":""}})");
  const std::string b_link = Reply(AskWebUi(b, "connectdevicelink")).root->GetString("value");
  ASSERT_NE(b_link.find("/?t=mf&st=if&dn="), std::string::npos) << b_link;
  ASSERT_EQ(Act(a, "applyconnectdevicelink", {"link=" + b_link}), R"({"error":0})");
  ASSERT_TRUE(WaitUntil(Seldom([&] {
                          const Reply shown(AskWebUi(b, "getmasterfolder"));
                          const BencodedDict* value = shown.root ? shown.root->GetDictConst("value") : nullptr;
                          return value && value->GetString("secret") == secret;
                        }),
                        kJoin))
      << Logs();
  ASSERT_TRUE(WaitUntil(Seldom([&] { return BothSeeEachOther(a_peer, b_peer); }), kJoin)) << Logs();

  // Both hold every folder of the owner, each under a storage path of its
  // own.
  const std::string a_store = dir_.MakeDirs("a/md");
  const std::string b_store = dir_.MakeDirs("b/md");
  for (const auto& [side, store] : {std::pair<Side*, std::string>{&a, a_store}, {&b, b_store}}) {
    const Reply stored(AskWebUi(*side, "setfoldersstoragepath", {"path=" + store}));
    EXPECT_EQ(stored.root ? stored.root->GetString("path") : std::string(), store);
    EXPECT_EQ(Act(*side, "setdefaultsynclevel", {"synclevel=2"}), "{}");
  }
  ASSERT_TRUE(WaitUntil(Seldom([&] { return Device(a, b_peer).level == 2; }), kJoin)) << Logs();

  // A large file's folder made on a arrives whole on b.
  dir_.MakeDirs("a/large");
  ASSERT_TRUE(WriteRandomFile(dir_.Path("a/large/big.bin"), kLargeFile, 20));
  const std::string large = AddFolder(a, dir_.Path("a/large"));
  ASSERT_FALSE(large.empty());
  const FileState sent = StateOf(dir_.Path("a/large/big.bin"));
  EXPECT_TRUE(WaitUntil(Seldom([&] { return StateOf(b_store + "/large/big.bin").sha256 == sent.sha256; }), kSync))
      << Logs();
  EXPECT_EQ(FolderPath(b, large), b_store + "/large");

  // One made on b arrives on a.
  dir_.MakeDirs("b/notes");
  dir_.WriteFile("b/notes/note.txt", "from b");
  const std::string notes = AddFolder(b, dir_.Path("b/notes"));
  ASSERT_FALSE(notes.empty());
  EXPECT_TRUE(WaitUntil(Seldom([&] { return ContentsOf(a_store + "/notes/note.txt") == "from b"; }), kSync))
      << Logs();

  // At level 0 b is offered a's next folder and does not hold it.
  EXPECT_EQ(Act(b, "setdefaultsynclevel", {"synclevel=0"}), "{}");
  ASSERT_TRUE(WaitUntil(Seldom([&] { return Device(a, b_peer).level == 0; }), kJoin)) << Logs();
  dir_.MakeDirs("a/later");
  dir_.WriteFile("a/later/later.txt", "kept off b");
  const std::string later = AddFolder(a, dir_.Path("a/later"));
  ASSERT_FALSE(later.empty());
  EXPECT_TRUE(WaitUntil(Seldom([&] { return Offered(b, later); }), kJoin)) << Logs();
  EXPECT_EQ(FolderPath(b, later), "");
  EXPECT_FALSE(EntryExists(b_store + "/later"));

  // Removed from all devices on a, the large folder leaves b; its file
  // stays there.
  EXPECT_EQ(Act(a, "removefolder", {"folderid=" + large, "fromalldevices=true"}), "{}");
  EXPECT_TRUE(WaitUntil(Seldom([&] { return FolderPath(b, large).empty(); }), kJoin)) << Logs();
  EXPECT_EQ(StateOf(b_store + "/large/big.bin").sha256, sent.sha256);

  // a names b; b takes the name as its own once it reads the device list.
  EXPECT_EQ(Act(a, "renamedevice", {"peerid=" + b_peer, "name=desk"}), "{}");
  EXPECT_TRUE(WaitUntil(Seldom([&] { return Device(b, b_peer).name == "desk"; }), kJoin)) << Logs();

  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  ASSERT_TRUE(b.node.Stop()) << b.node.Log();
  // Neither the folder's secret nor a link is in a log.
  for (const DaemonNode* node : {&a.node, &b.node}) {
    const std::string log = node->Log();
    EXPECT_EQ(log.find(secret), std::string::npos) << node->name();
    EXPECT_EQ(log.find(a_link), std::string::npos) << node->name();
    EXPECT_EQ(log.find(b_link.substr(0, b_link.find('/', 9))), std::string::npos) << node->name();
  }
}

}  // namespace my_devices_milestone_test
}  // namespace zuza
