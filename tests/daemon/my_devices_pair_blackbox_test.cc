// One device makes the owner's my-devices folder and another joins it with
// its secret and takes the owner's identity: two daemons, each in a network
// namespace of its own, joined by a veth pair as two machines on one LAN,
// driven by version 1 of the HTTP API. The my-devices folder finds its peer
// by LAN search alone: there is no known host, trackers and relays have no
// route, port mapping is off. The joining device waits for the owner's
// identity file, logs the identity it loaded, and from then on both devices'
// records are on both disks. A failed run keeps its folder (both daemons'
// storage and logs) and names it.

#include <dirent.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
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

// The value of a JSON answer's text member; empty when it has none.
std::string Member(const std::string& body, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("\"" + name + "\":\"([^\"]*)\""))) return {};
  return match[1];
}

using MyDevicesPairTest = api_pair::ApiPairTest;

TEST_F(MyDevicesPairTest, ASecondDeviceJoinsTheOwnersDevicesOverTheLan) {
  Side& a = *a_;
  Side& b = *b_;
  b.node.SetWebuiListen(std::string(kFarAddress) + ":0");

  // b runs on the far side of the pair, a and the test on this one; the
  // test reaches b's web server across the pair.
  std::optional<bool> b_started;
  VethPair lan(std::string("ip addr add ") + kOwnAddress + "/24 dev %own",
               std::string("ip addr add ") + kFarAddress + "/24 dev %far", [&] {
                 b_started = b.node.Start();
                 return *b_started;
               });
  if (!lan.ready()) {
    ASSERT_NE(b_started, std::optional<bool>(false)) << "b did not start\n" << b.node.Log();
    GTEST_SKIP() << "no pair of network namespaces can be made here";
  }
  ASSERT_TRUE(a.node.Start()) << a.node.Log();
  OpenSession(a);
  OpenSession(b, kFarAddress);
  ASSERT_FALSE(HasFatalFailure());

  // a makes the owner's identity and the my-devices folder.
  ASSERT_EQ(AskV1(a, "set_identity", {std::string("username=") + kOwner}), R"({"error":0})");
  const std::string owner = Member(AskV1(a, "get_identity"), "id");
  ASSERT_EQ(owner.size(), 52u);
  ASSERT_EQ(AskV1(a, "connect_my_devices", {"secret="}), R"({"error":0})");
  std::optional<SavedMasterFolder> made;
  ASSERT_TRUE(WaitUntil(
      [&] {
        made = ReadSavedMasterFolder(a.node.storage());
        return made && !made->secret.empty();
      },
      kStartUp))
      << a.node.Log();
  EXPECT_EQ(made->secret.size(), 33u);
  EXPECT_EQ(made->secret[0], 'M');
  const std::string a_folder = MasterFolderDirectory(a.node.storage());
  ASSERT_FALSE(a_folder.empty());
  const std::string owner_file = ContentsOf(a_folder + "/identity.dat");
  ASSERT_FALSE(owner_file.empty());

  // b has no identity of its own; it joins with the folder's secret and
  // waits for the owner's.
  EXPECT_EQ(AskV1(b, "get_identity"), R"({"id":"","username":""})");
  ASSERT_EQ(AskV1(b, "connect_my_devices", {"secret=" + made->secret}), R"({"error":0})");
  const std::string loaded = "]: [load identity] --- | " + owner;
  ASSERT_TRUE(WaitUntil(daemon_pair::Seldom(
                            [&] { return daemon_pair::LinesWithAll(b.node.Log(), 0, {"MD[", loaded}) > 0; },
                            std::chrono::milliseconds(500)),
                        kJoin))
      << "b never loaded the owner's identity\n--- a:\n"
      << a.node.Log() << "\n--- b:\n"
      << b.node.Log();
  // It waited: the join found no identity file, and loaded one later.
  const std::string b_log = b.node.Log();
  const size_t waited = b_log.find("]: [load identity] no identity");
  EXPECT_NE(waited, std::string::npos);
  EXPECT_LT(waited, b_log.find(loaded));
  const std::string b_identity = AskV1(b, "get_identity");
  EXPECT_EQ(Member(b_identity, "id"), owner) << b_identity;
  EXPECT_EQ(Member(b_identity, "username"), kOwner) << b_identity;
  const std::string b_folder = MasterFolderDirectory(b.node.storage());
  ASSERT_FALSE(b_folder.empty());
  EXPECT_EQ(ContentsOf(b_folder + "/identity.dat"), owner_file);

  // Each device's own record reaches the other's disk.
  const std::string a_peer = Member(AskV1(a, "get_peerid"), "peerid");
  const std::string b_peer = Member(AskV1(b, "get_peerid"), "peerid");
  ASSERT_EQ(a_peer.size(), 32u);
  ASSERT_EQ(b_peer.size(), 32u);
  const struct {
    const char* name;
    const std::string& peer;
  } devices[] = {{"a", a_peer}, {"b", b_peer}};
  for (const std::string* folder : {&a_folder, &b_folder}) {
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
  EXPECT_EQ(Member(b_devices, "secret"), made->secret) << b_devices;
  EXPECT_NE(b_devices.find(R"("connected":1,)"), std::string::npos) << b_devices;
  EXPECT_NE(b_devices.find(R"("error":0)"), std::string::npos) << b_devices;
  // The keys come in name order: the device list ends where "error" starts.
  const size_t list = b_devices.find(R"("devices":[)");
  ASSERT_NE(list, std::string::npos) << b_devices;
  const std::string device_list = b_devices.substr(list, b_devices.find(R"("error":)", list) - list);
  EXPECT_NE(device_list.find(R"("peerid":")" + b_peer + "\""), std::string::npos) << b_devices;

  ASSERT_TRUE(a.node.Stop()) << a.node.Log();
  ASSERT_TRUE(b.node.Stop()) << b.node.Log();
  // The folder's secret opens the owner's devices: no log line shows it.
  for (const DaemonNode* node : {&a.node, &b.node}) {
    EXPECT_EQ(node->Log().find(made->secret), std::string::npos) << node->name();
  }
  // b's folder no longer waits for the identity, kept so for its next run.
  const std::optional<SavedMasterFolder> joined = ReadSavedMasterFolder(b.node.storage());
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->secret, made->secret);
  EXPECT_EQ(joined->waiting_identity, 0);
  EXPECT_EQ(joined->disconnected, 0);
}

}  // namespace my_devices_pair_test
}  // namespace zuza
