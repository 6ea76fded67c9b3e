// One device makes the owner's my-devices folder and another joins it with
// its secret and takes the owner's identity: two daemons, each in a network
// namespace of its own, joined by a veth pair as two machines on one LAN,
// driven by version 1 of the HTTP API. The my-devices folder finds its peer
// by LAN search alone: there is no known host, trackers and relays have no
// route, port mapping is off. The joining device waits for the owner's
// identity file, logs the identity it loaded, and from then on both devices'
// records are on both disks. Joined, the devices hold the owner's folders
// as their levels and the modes set for them say, driven by version 1's
// my-devices and folder methods. A failed run keeps its folder (both
// daemons' storage and logs) and names it.

#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "files/bencoded_file.h"
#include "files/safe_save.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/veth_pair.h"

namespace zuza {
namespace my_devices_pair_test {

using daemon_pair::DaemonNode;

// From B's join to the owner's identity and both device records on both
// disks: LAN search, the tunnel and a few small files, in a sanitizer build
// on two busy cores.
constexpr std::chrono::seconds kJoin(240);
constexpr char kOwnAddress[] = "10.94.0.1";
constexpr char kFarAddress[] = "10.94.0.2";
constexpr char kOwner[] = "owner";

// What a daemon keeps in its vavo.dat of its my-devices folder; none
// before the file holds one.
struct SavedMasterFolder {
  std::string secret;
  int64_t waiting_identity = -1;
  int64_t disconnected = -1;
};

std::optional<SavedMasterFolder> ReadSavedMasterFolder(const std::string& storage) {
  BencEntity state;
  if (LoadBencodedFile((storage + "/vavo.dat").c_str(), &state) != kLoadOk || !state.AsDict()) return std::nullopt;
  const BencodedList* folders = state.AsDict()->GetListConst("folders");
  for (size_t i = 0; folders && i < folders->Size(); ++i) {
    const BencodedDict* folder = folders->At(i)->AsDict();
    if (!folder || folder->GetInt64("folder_type", -1) != 1) continue;
    const BencodedDict* key = folder->GetDictConst("key");
    SavedMasterFolder saved;
    saved.secret = key ? key->GetString("secret") : std::string();
    saved.waiting_identity = folder->GetInt64("waiting_identity", -1);
    saved.disconnected = folder->GetInt64("disconnected", -1);
    return saved;
  }
  return std::nullopt;
}

// The my-devices folder's directory in the storage folder: the one
// ".VavoUser<seconds>" entry; empty while there is none.
std::string MasterFolderDirectory(const std::string& storage) {
  std::string found;
  if (DIR* dir = opendir(storage.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).starts_with(".VavoUser")) found = storage + "/" + entry->d_name;
    }
    closedir(dir);
  }
  return found;
}

// A device record as the folder holds it; an empty dictionary while the
// file is missing or not whole.
BencodedDict ReadRecord(const std::string& path) {
  BencEntity record;
  if (LoadBencodedFile(path.c_str(), &record) != kLoadOk || !record.AsDict()) return BencodedDict();
  return std::move(*record.AsDict());
}

// The "id" an add_folder answer gives the folder made, as its text; empty
// when it made none.
std::string AddedId(const std::string& body) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex(R"re("error":0,"id":(-?[0-9]+))re"))) return {};
  return match[1];
}

// The value of a JSON answer's text member; empty when it has none.
std::string Member(const std::string& body, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("\"" + name + "\":\"([^\"]*)\""))) return {};
  return match[1];
}

class MyDevicesPairTest : public api_pair::ApiPairTest {
 protected:
  // What the join left: the folder's secret, the owner's identity id, both
  // devices' my-devices directories and peer ids.
  struct Joined {
    std::string secret;
    std::string owner;
    std::string a_folder;
    std::string b_folder;
    std::string a_peer;
    std::string b_peer;
  };

  // Both daemons started, b across the pair, a's my-devices folder made
  // with the owner's new identity and b joined to it: b has loaded the
  // owner's identity. Where no pair of namespaces can be made, no_lan_
  // tells the test to skip; check HasFailure after.
  Joined Join() {
    Side& a = *a_;
    Side& b = *b_;
    b.node.SetWebuiListen(std::string(kFarAddress) + ":0");

    // b runs on the far side of the pair, a and the test on this one; the
    // test reaches b's web server across the pair.
    std::optional<bool> b_started;
    lan_ = std::make_unique<VethPair>(std::string("ip addr add ") + kOwnAddress + "/24 dev %own",
                                      std::string("ip addr add ") + kFarAddress + "/24 dev %far", [&] {
                                        b_started = b.node.Start();
                                        return *b_started;
                                      });
    Joined joined;
    if (!lan_->ready()) {
      EXPECT_NE(b_started, std::optional<bool>(false)) << "b did not start\n" << b.node.Log();
      no_lan_ = b_started != std::optional<bool>(false);
      return joined;
    }
    EXPECT_TRUE(a.node.Start()) << a.node.Log();
    OpenSession(a);
    OpenSession(b, kFarAddress);
    if (HasFailure()) return joined;

    // a makes the owner's identity and the my-devices folder.
    EXPECT_EQ(AskV1(a, "set_identity", {std::string("username=") + kOwner}), R"({"error":0})");
    joined.owner = Member(AskV1(a, "get_identity"), "id");
    EXPECT_EQ(joined.owner.size(), 52u);
    EXPECT_EQ(AskV1(a, "connect_my_devices", {"secret="}), R"({"error":0})");
    std::optional<SavedMasterFolder> made;
    if (!WaitUntil(
            [&] {
              made = ReadSavedMasterFolder(a.node.storage());
              return made && !made->secret.empty();
            },
            kStartUp)) {
      ADD_FAILURE() << a.node.Log();
      return joined;
    }
    joined.secret = made->secret;
    joined.a_folder = MasterFolderDirectory(a.node.storage());
    EXPECT_FALSE(joined.a_folder.empty());

    // b has no identity of its own; it joins with the folder's secret and
    // waits for the owner's.
    EXPECT_EQ(AskV1(b, "get_identity"), R"({"id":"","username":""})");
    EXPECT_EQ(AskV1(b, "connect_my_devices", {"secret=" + joined.secret}), R"({"error":0})");
    if (!WaitUntil(daemon_pair::Seldom(
                       [&] { return daemon_pair::LinesWithAll(b.node.Log(), 0, {"MD[", Loaded(joined)}) > 0; },
                       std::chrono::milliseconds(500)),
                   kJoin)) {
      ADD_FAILURE() << "b never loaded the owner's identity\n--- a:\n"
                    << a.node.Log() << "\n--- b:\n"
                    << b.node.Log();
      return joined;
    }
    joined.b_folder = MasterFolderDirectory(b.node.storage());
    EXPECT_FALSE(joined.b_folder.empty());
    joined.a_peer = Member(AskV1(a, "get_peerid"), "peerid");
    joined.b_peer = Member(AskV1(b, "get_peerid"), "peerid");
    EXPECT_EQ(joined.a_peer.size(), 32u);
    EXPECT_EQ(joined.b_peer.size(), 32u);
    return joined;
  }

  // The directory of the side's folder of that id, as v1 get_folders lists
  // it; empty while the side has none.
  std::string FolderDir(const Side& side, const std::string& id) {
    const std::string body = AskV1(side, "get_folders");
    const std::unique_ptr<BencJson> json = BencJson::FromText(body.data(), static_cast<ptrdiff_t>(body.size()));
    const BencodedList* folders = json->Root().Size() ? json->Root().At(0)->AsList() : nullptr;
    for (size_t i = 0; folders && i < folders->Size(); ++i) {
      const BencodedDict* folder = folders->At(i)->AsDict();
      if (folder && std::to_string(folder->GetInt64("id", 0)) == id) return folder->GetString("dir");
    }
    return {};
  }

  // One device's mode of a folder as the side's get_my_devices shows it:
  // "<mode>" and " added" when it holds the folder; "none" without one,
  // "no device" when the side does not list the device.
  std::string ModeShown(const Side& side, const std::string& peer, const std::string& id) {
    const api_pair::Reply reply(AskV1(side, "get_my_devices"));
    const BencodedList* devices = reply.root ? reply.root->GetListConst("devices") : nullptr;
    for (size_t i = 0; devices && i < devices->Size(); ++i) {
      const BencodedDict* device = devices->GetDictConst(i);
      if (!device || device->GetString("peerid") != peer) continue;
      const BencodedList* modes = device->GetListConst("folder_modes");
      for (size_t j = 0; modes && j < modes->Size(); ++j) {
        const BencodedDict* mode = modes->GetDictConst(j);
        if (mode && std::to_string(mode->GetInt64("id", 0)) == id)
          return std::to_string(mode->GetInt("mode", -9)) + (mode->GetInt("added", 0) ? " added" : "");
      }
      return "none";
    }
    return "no device";
  }

  // A device's member as the side's get_my_devices shows it; empty when the
  // side does not list the device.
  std::string DeviceShown(const Side& side, const std::string& peer, const char* member) {
    const api_pair::Reply reply(AskV1(side, "get_my_devices"));
    const BencodedList* devices = reply.root ? reply.root->GetListConst("devices") : nullptr;
    for (size_t i = 0; devices && i < devices->Size(); ++i) {
      const BencodedDict* device = devices->GetDictConst(i);
      if (device && device->GetString("peerid") == peer) {
        const BencEntity* value = device->Find(member);
        return value ? value->ToJson() : std::string();
      }
    }
    return {};
  }

  // A folder added on the side through v1 add_folder at "<side>/<name>",
  // holding one file; its id, empty when none was made.
  std::string AddFolderWith(const Side& side, const std::string& name, const std::string& file,
                            const std::string& contents) {
    const std::string dir = dir_.MakeDirs(side.node.name() + "/" + name);
    dir_.WriteFile(side.node.name() + "/" + name + "/" + file, contents);
    return AddedId(AskV1(side, "add_folder", {"dir=" + dir, "force=1"}));
  }

  // Both daemons' logs, for a failure's message.
  std::string Logs() const { return "--- a:\n" + a_->node.Log() + "\n--- b:\n" + b_->node.Log(); }

  // The line b logs once it has the owner's identity.
  static std::string Loaded(const Joined& joined) { return "]: [load identity] --- | " + joined.owner; }

  std::unique_ptr<VethPair> lan_;
  bool no_lan_ = false;
};

constexpr char kNoLan[] = "no pair of network namespaces can be made here";

TEST_F(MyDevicesPairTest, ASecondDeviceJoinsTheOwnersDevicesOverTheLan) {
  Side& a = *a_;
  Side& b = *b_;
  const Joined joined = Join();
  if (no_lan_) GTEST_SKIP() << kNoLan;
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(joined.secret.size(), 33u);
  EXPECT_EQ(joined.secret[0], 'M');
  const std::string owner_file = ContentsOf(joined.a_folder + "/identity.dat");
  ASSERT_FALSE(owner_file.empty());
  // It waited: the join found no identity file, and loaded one later.
  const std::string b_log = b.node.Log();
  const size_t waited = b_log.find("]: [load identity] no identity");
  EXPECT_NE(waited, std::string::npos);
  EXPECT_LT(waited, b_log.find(Loaded(joined)));
  const std::string b_identity = AskV1(b, "get_identity");
  EXPECT_EQ(Member(b_identity, "id"), joined.owner) << b_identity;
  EXPECT_EQ(Member(b_identity, "username"), kOwner) << b_identity;
  EXPECT_EQ(ContentsOf(joined.b_folder + "/identity.dat"), owner_file);

  // Each device's own record reaches the other's disk.
  const struct {
    const char* name;
    const std::string& peer;
  } devices[] = {{"a", joined.a_peer}, {"b", joined.b_peer}};
  for (const std::string* folder : {&joined.a_folder, &joined.b_folder}) {
    for (const auto& device : devices) {
      SCOPED_TRACE(*folder + " holding " + device.name);
      const std::string path = *folder + "/devices/" + device.peer + "/info.dat";
      BencodedDict record;
      EXPECT_TRUE(WaitUntil(
          [&] {
            record = ReadRecord(path);
            return record.GetString("peerid") == device.peer;
          },
          kJoin));
      EXPECT_EQ(record.GetString("name"), device.name);
      EXPECT_EQ(record.GetInt64("type", -1), 2);
      EXPECT_EQ(record.GetInt64("disconnected", -1), 0);
    }
  }

  // b describes the owner's devices: a's secret, connected now that the
  // identity is there, and its own record among the devices (the other
  // devices' records load into that list later).
  const std::string b_devices = AskV1(b, "get_my_devices");
  EXPECT_EQ(Member(b_devices, "secret"), joined.secret) << b_devices;
  EXPECT_NE(b_devices.find(R"("connected":1,)"), std::string::npos) << b_devices;
  EXPECT_NE(b_devices.find(R"("error":0)"), std::string::npos) << b_devices;
  // The keys come in name order: the device list ends where "error" starts.
  const size_t list = b_devices.find(R"("devices":[)");
  ASSERT_NE(list, std::string::npos) << b_devices;
  const std::string device_list = b_devices.substr(list, b_devices.find(R"("error":)", list) - list);
  EXPECT_NE(device_list.find(R"("peerid":")" + joined.b_peer + "\""), std::string::npos) << b_devices;

  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  ASSERT_TRUE(b.node.Stop()) << b.node.Log();
  // The folder's secret opens the owner's devices: no log line shows it.
  for (const DaemonNode* node : {&a.node, &b.node}) {
    EXPECT_EQ(node->Log().find(joined.secret), std::string::npos) << node->name();
  }
  // b's folder no longer waits for the identity, kept so for its next run.
  const std::optional<SavedMasterFolder> saved = ReadSavedMasterFolder(b.node.storage());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->secret, joined.secret);
  EXPECT_EQ(saved->waiting_identity, 0);
  EXPECT_EQ(saved->disconnected, 0);
}

// Both devices at level 2 hold every folder of the owner; a device's level,
// or the mode another device sets for it, decides what it holds; a folder
// removed from all devices leaves every device, its files kept on disk.
TEST_F(MyDevicesPairTest, TheOwnersFoldersFollowEachDevicesLevelAndMode) {
  Side& a = *a_;
  Side& b = *b_;
  const Joined joined = Join();
  if (no_lan_) GTEST_SKIP() << kNoLan;
  ASSERT_FALSE(HasFailure());
  const auto seldom = [](std::function<bool()> done) {
    return daemon_pair::Seldom(std::move(done), std::chrono::milliseconds(500));
  };

  // Each device keeps the owner's folders under a path of its own; b's
  // already holds two directories of the first folder's name.
  const std::string a_store = dir_.MakeDirs("a/md");
  const std::string b_store = dir_.MakeDirs("b/md");
  dir_.MakeDirs("b/md/photos");
  dir_.MakeDirs("b/md/photos (1)");
  ASSERT_EQ(AskV1(a, "set_my_devices", {"storage_path=" + a_store, "vavo_level=2"}), R"({"error":0})");
  ASSERT_EQ(AskV1(b, "set_my_devices", {"storage_path=" + b_store, "vavo_level=2"}), R"({"error":0})");
  ASSERT_TRUE(WaitUntil(seldom([&] { return DeviceShown(a, joined.b_peer, "def_mode") == "2"; }), kJoin))
      << Logs();

  // A folder added on a is listed there, and b makes it under the same id
  // at the next free name; its files arrive.
  const std::string photos = AddFolderWith(a, "photos", "one.txt", "first photo");
  ASSERT_FALSE(photos.empty());
  EXPECT_TRUE(WaitUntil([&] { return EntryExists(joined.a_folder + "/folders/" + photos + "/info.dat"); },
                        kStartUp));
  const std::string b_photos = b_store + "/photos (2)";
  EXPECT_TRUE(WaitUntil(seldom([&] { return ContentsOf(b_photos + "/one.txt") == "first photo"; }),
                        api_pair::kSync))
      << Logs();
  EXPECT_EQ(FolderDir(b, photos), b_photos);
  EXPECT_EQ(ModeShown(a, joined.b_peer, photos), "2 added");

  // At level 0 b lists a new folder without holding it, until a gives it
  // a mode there; a mode taken back takes the folder off b, its files
  // kept.
  ASSERT_EQ(AskV1(b, "set_my_devices", {"vavo_level=0"}), R"({"error":0})");
  ASSERT_TRUE(WaitUntil(seldom([&] { return DeviceShown(a, joined.b_peer, "def_mode") == "0"; }), kJoin))
      << Logs();
  const std::string docs = AddFolderWith(a, "docs", "note.txt", "a note");
  ASSERT_FALSE(docs.empty());
  EXPECT_TRUE(WaitUntil(seldom([&] { return ModeShown(b, joined.b_peer, docs) == "0"; }), kJoin)) << Logs();
  EXPECT_EQ(FolderDir(b, docs), "");
  EXPECT_FALSE(EntryExists(b_store + "/docs"));

  ASSERT_EQ(AskV1(a, "add_to_device", {"peerid=" + joined.b_peer, "id=" + docs, "mode=2"}), R"({"error":0})");
  EXPECT_TRUE(WaitUntil(seldom([&] { return ContentsOf(b_store + "/docs/note.txt") == "a note"; }),
                        api_pair::kSync))
      << Logs();
  EXPECT_EQ(FolderDir(b, docs), b_store + "/docs");
  ASSERT_EQ(AskV1(a, "remove_from_device", {"peerid=" + joined.b_peer, "id=" + docs}), R"({"error":0})");
  EXPECT_TRUE(WaitUntil(seldom([&] { return FolderDir(b, docs).empty(); }), kJoin)) << Logs();
  EXPECT_EQ(ContentsOf(b_store + "/docs/note.txt"), "a note");

  // A name a gives b becomes b's own.
  ASSERT_EQ(AskV1(a, "set_remote_device_name", {"peerid=" + joined.b_peer, "name=desk"}), R"({"error":0})");
  EXPECT_TRUE(WaitUntil(seldom([&] { return DeviceShown(b, joined.b_peer, "name") == R"("desk")"; }), kJoin))
      << Logs();

  // Removed from all devices on a, the folder leaves b too; its files stay.
  ASSERT_EQ(AskV1(a, "remove_folder", {"id=" + photos}), R"({"error":0})");
  EXPECT_TRUE(WaitUntil(seldom([&] { return FolderDir(b, photos).empty(); }), kJoin)) << Logs();
  EXPECT_EQ(ContentsOf(b_photos + "/one.txt"), "first photo");

  // A folder added on b reaches a, which holds the owner's folders.
  const std::string music = AddFolderWith(b, "music", "song.txt", "a song");
  ASSERT_FALSE(music.empty());
  EXPECT_TRUE(WaitUntil(seldom([&] { return ContentsOf(a_store + "/music/song.txt") == "a song"; }),
                        api_pair::kSync))
      << Logs();
  EXPECT_EQ(FolderDir(a, music), a_store + "/music");

  // a lists both devices and every folder of the owner, the removed one
  // marked so, with what each device holds once b's record of its new
  // folder has reached a.
  const auto statuses = [&] {
    const api_pair::Reply listed(AskV1(a, "get_my_devices"));
    const BencodedList* folders = listed.root ? listed.root->GetListConst("folders") : nullptr;
    std::vector<std::string> shown;
    for (size_t i = 0; folders && i < folders->Size(); ++i) {
      const BencodedDict* folder = folders->GetDictConst(i);
      shown.push_back(folder->GetString("name") + " " + std::to_string(folder->GetInt("status", -1)));
    }
    std::sort(shown.begin(), shown.end());
    return shown;
  };
  EXPECT_EQ(statuses(), (std::vector<std::string>{"docs 0", "music 0", "photos 1"}));
  EXPECT_TRUE(WaitUntil(seldom([&] { return ModeShown(a, joined.b_peer, music) == "2 added"; }), kJoin))
      << ModeShown(a, joined.b_peer, music) << "\n"
      << Logs();
  EXPECT_EQ(ModeShown(a, joined.a_peer, music), "2 added");
  EXPECT_EQ(ModeShown(a, joined.a_peer, docs), "2 added");
  EXPECT_EQ(ModeShown(a, joined.b_peer, docs), "2");

  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  ASSERT_TRUE(b.node.Stop()) << b.node.Log();
}

}  // namespace my_devices_pair_test
}  // namespace zuza
