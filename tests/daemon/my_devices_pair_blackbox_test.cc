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

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "daemon/api_pair_fixture.h"
#include "daemon/daemon_node.h"
#include "daemon/my_devices_pair_fixture.h"
#include "support/file_checks.h"

namespace zuza {
namespace my_devices_pair_test {

using daemon_pair::DaemonNode;
using my_devices_pair::kJoin;
using my_devices_pair::kNoLan;
using my_devices_pair::kOwner;
using my_devices_pair::Member;
using my_devices_pair::MyDevicesPairTest;
using my_devices_pair::ReadRecord;
using my_devices_pair::ReadSavedMasterFolder;
using my_devices_pair::SavedMasterFolder;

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
