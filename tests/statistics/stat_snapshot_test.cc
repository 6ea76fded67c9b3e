// The usage statistics' snapshot over a host the test fills: which folders
// and transfers count, the running file count behind "sff", the folder
// kinds, distinct peers and users, recent activity, the jobs' columns, the
// well-known folder letters and the keys a caller set first.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "core/core_lock.h"
#include "statistics/fake_session_stat_host.h"
#include "statistics/session_stat_controller.h"
#include "statistics/stat.h"

namespace zuza {

namespace {

constexpr int64_t kNow = 1700000000;

StatFolder Folder(uint32_t files) {
  StatFolder folder;
  folder.kind = StatFolder::Kind::kFolder;
  folder.file_count = files;
  return folder;
}

StatFolder Job(int32_t type, std::optional<int32_t> state, std::optional<int32_t> status,
               StatFolder::Kind kind = StatFolder::Kind::kTransferJob) {
  StatFolder job;
  job.kind = kind;
  job.job_type = type;
  job.job_state = state;
  job.job_status = status;
  return job;
}

StatFolder::PeerRecord Peer(uint8_t id, std::vector<uint8_t> user, int64_t last_data = 0) {
  StatFolder::PeerRecord peer;
  peer.peer_id.fill(id);
  peer.user_id = ByteVector(user.data(), user.size());
  peer.last_data_time = last_data;
  return peer;
}

StatFolder::Peer Moving(bool downloading, bool uploading) {
  StatFolder::Peer peer;
  peer.downloading = downloading;
  peer.uploading = uploading;
  return peer;
}

BencodedDict Snapshot(const FakeSessionStatHost& host, const Stat::SnapshotCounters& counters = {},
                      const std::vector<std::string>& well_known = {}) {
  BencodedDict dict;
  Stat::BuildSnapshot(&host, counters, kNow, well_known, dict);
  return dict;
}

TEST(StatSnapshotTest, WithoutFoldersEveryCountIsZeroAndTheKindsAreEmpty) {
  const FakeSessionStatHost host;
  const BencodedDict dict = Snapshot(host);
  EXPECT_EQ(dict.GetInt("fol", -1), 0);
  EXPECT_EQ(dict.GetInt("fil", -1), 0);
  EXPECT_EQ(dict.GetInt("sff", -1), 0);
  EXPECT_EQ(dict.GetInt("fols", -1), 0);
  EXPECT_EQ(dict.GetInt("peers", -1), 0);
  EXPECT_EQ(dict.GetInt("users", -1), 0);
  EXPECT_EQ(dict.GetInt64("trfc", -1), 0);
  ASSERT_NE(dict.Find("kd"), nullptr);
  EXPECT_EQ(dict.GetString("kd"), "");
  ASSERT_NE(dict.Find("foli"), nullptr);
  EXPECT_EQ(dict.GetDictConst("foli")->ToJson(), R"({"a":{},"s":{}})");
  EXPECT_EQ(dict.GetDictConst("trf")->ToJson(), R"({"r":{},"s":{}})");
  EXPECT_FALSE(dict.GetBool("deu", true));
  EXPECT_FALSE(dict.GetBool("odeu", true));
  EXPECT_NE(dict.Find("lang"), nullptr);
  // Without a my-devices folder there is no device count at all.
  EXPECT_EQ(dict.Find("md"), nullptr);
}

TEST(StatSnapshotTest, SingleFileStepsCountWhereTheRunningTotalIsOne) {
  const struct {
    std::vector<uint32_t> files;
    int32_t fil;
    int32_t sff;
  } cases[] = {
      {{0, 1, 5}, 6, 1},
      {{5, 0, 1}, 6, 0},
      // Every folder after which the total is still one counts, not the
      // folders that hold one file.
      {{1, 0, 0}, 1, 3},
      {{0, 0, 1, 1}, 2, 1},
      {{1}, 1, 1},
      {{0, 0}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.files));
    FakeSessionStatHost host;
    for (uint32_t files : c.files) host.folders.push_back(Folder(files));
    const BencodedDict dict = Snapshot(host);
    EXPECT_EQ(dict.GetInt("fol"), static_cast<int32_t>(c.files.size()));
    EXPECT_EQ(dict.GetInt("fil"), c.fil);
    EXPECT_EQ(dict.GetInt("sff"), c.sff);
  }
}

TEST(StatSnapshotTest, ServiceFoldersAndJobsAreNoFoldersButJobsAreTransfers) {
  FakeSessionStatHost host;
  StatFolder service = Folder(7);
  service.service_folder = true;
  service.peer_records.push_back(Peer(9, {9}));
  StatFolder selective = Folder(2);
  selective.selective = true;
  StatFolder job = Job(1, 3, 3);
  job.file_count = 40;
  job.peer_records.push_back(Peer(8, {8}));
  host.folders = {service, selective, job, Folder(1), Job(2, 3, 3, StatFolder::Kind::kAgentJob)};
  const BencodedDict dict = Snapshot(host);
  EXPECT_EQ(dict.GetInt("fol"), 2);
  EXPECT_EQ(dict.GetInt("fil"), 3);
  EXPECT_EQ(dict.GetInt("fols"), 1);
  EXPECT_EQ(dict.GetInt("peers"), 0);
  EXPECT_EQ(dict.GetInt("users"), 0);
  // Every transfer but the service folder.
  EXPECT_EQ(dict.GetInt64("trfc"), 4);
}

TEST(StatSnapshotTest, FolderKindsCountTheSecretAndTheOwnAccess) {
  FakeSessionStatHost host;
  const struct {
    std::optional<int32_t> secret;
    std::optional<int32_t> access;
  } folders[] = {
      {1, std::nullopt}, {1, std::nullopt}, {2, std::nullopt}, {4, std::nullopt},
      // Managed keys: no secret; by this device's own access.
      {std::nullopt, 2}, {std::nullopt, 3}, {std::nullopt, 4}, {std::nullopt, 4}, {std::nullopt, 1},
      // An invite's secret, and a folder without an own user.
      {3, std::nullopt}, {std::nullopt, 0}, {std::nullopt, std::nullopt},
  };
  for (const auto& f : folders) {
    StatFolder folder = Folder(0);
    folder.secret_type = f.secret;
    folder.own_access = f.access;
    host.folders.push_back(folder);
  }
  const BencodedDict dict = Snapshot(host);
  EXPECT_EQ(dict.GetDictConst("foli")->ToJson(), R"({"a":{"N":1,"O":2,"R":1,"W":1},"s":{"E":1,"R":1,"W":2}})");
  EXPECT_EQ(dict.GetInt("fol"), static_cast<int32_t>(std::size(folders)));
}

TEST(StatSnapshotTest, PeersAndUsersAreCountedOnceAcrossFolders) {
  FakeSessionStatHost host;
  StatFolder first = Folder(0);
  first.peer_records = {Peer(1, {0xa}), Peer(2, {0xa}), Peer(3, {})};
  StatFolder second = Folder(0);
  second.peer_records = {Peer(1, {0xa}), Peer(4, {0xb}), Peer(5, {})};
  host.folders = {first, second};
  const BencodedDict dict = Snapshot(host);
  EXPECT_EQ(dict.GetInt("peers"), 5);
  // 0xa, 0xb and the unknown (empty) user.
  EXPECT_EQ(dict.GetInt("users"), 3);
}

TEST(StatSnapshotTest, RecentActivityOfPeersAndOfTheDevice) {
  const struct {
    const char* name;
    bool downloading;
    bool uploading;
    int64_t peer_last_data;
    int64_t device_last_data;
    bool deu;
    bool odeu;
  } cases[] = {
      {"idle", false, false, 0, 0, false, false},
      {"downloading", true, false, 0, 0, true, false},
      {"uploading", false, true, 0, 0, true, false},
      {"data a day less a second ago", false, false, kNow - 86399, kNow - 86399, true, true},
      {"data a day ago", false, false, kNow - 86400, kNow - 86400, false, false},
      {"data now", false, false, kNow, kNow, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSessionStatHost host;
    StatFolder folder = Folder(0);
    folder.peers = {Moving(false, false), Moving(c.downloading, c.uploading)};
    folder.peer_records = {Peer(2, {2}), Peer(1, {1}, c.peer_last_data)};
    host.folders = {folder};
    const BencodedDict dict = Snapshot(host, {.last_data_time = c.device_last_data});
    EXPECT_EQ(dict.GetBool("deu"), c.deu);
    EXPECT_EQ(dict.GetBool("odeu"), c.odeu);
  }
  // A busy peer of a service folder is none of the user's.
  FakeSessionStatHost host;
  StatFolder service = Folder(0);
  service.service_folder = true;
  service.peers = {Moving(true, true)};
  service.peer_records = {Peer(1, {1}, kNow)};
  host.folders = {service};
  EXPECT_FALSE(Snapshot(host).GetBool("deu", true));
}

TEST(StatSnapshotTest, TransferJobsFallIntoSendingAndReceivingAndCountWhileActive) {
  FakeSessionStatHost host;
  host.folders = {
      Job(4, 3, 3),
      Job(4, 11, 3),   // expired
      Job(1, 3, 10),   // cannot go on
      Job(1, 3, 3),
      Job(2, std::nullopt, std::nullopt),
      Job(4, 3, 3, StatFolder::Kind::kAgentJob),  // another kind of job: a transfer, no column
  };
  const BencodedDict dict = Snapshot(host);
  EXPECT_EQ(dict.GetDictConst("trf")->ToJson(), R"({"r":{"A":2,"T":3},"s":{"A":1,"T":2}})");
  EXPECT_EQ(dict.GetInt64("trfc"), 6);
  EXPECT_EQ(dict.GetInt("fol"), 0);
}

TEST(StatSnapshotTest, CountersAndTheDeviceCountArePassedOn) {
  FakeSessionStatHost host;
  host.my_devices = 3;
  const Stat::SnapshotCounters counters{.total_upload = 700,
                                        .total_download = 301,
                                        .last_data_time = 0,
                                        .links_created = 4,
                                        .links_added = 5,
                                        .ssfs = 6,
                                        .ssfd = 7,
                                        .ssfc = 8};
  const BencodedDict dict = Snapshot(host, counters);
  EXPECT_EQ(dict.GetInt64("data"), 1001);
  EXPECT_EQ(dict.GetInt64("l"), 4);
  EXPECT_EQ(dict.GetInt64("la"), 5);
  EXPECT_EQ(dict.GetInt64("ssfs"), 6);
  EXPECT_EQ(dict.GetInt64("ssfd"), 7);
  EXPECT_EQ(dict.GetInt64("ssfc"), 8);
  EXPECT_EQ(dict.GetInt("md", -1), 3);
  host.my_devices = 0;
  EXPECT_EQ(Snapshot(host).GetInt("md", -1), 0);
}

TEST(StatSnapshotTest, WellKnownFoldersGiveTheirLettersInFolderOrder) {
  FakeSessionStatHost host;
  for (const char* path : {"/home/u/Music", "/data/x", "/home/u", "/home/u/Music", "/home/u/Docs"}) {
    StatFolder folder = Folder(0);
    folder.path = path;
    host.folders.push_back(folder);
  }
  // Index 3 names the home folder again: the first index keeps it.
  const std::vector<std::string> well_known = {"/home/u", "/home/u/Docs", "", "/home/u", "", "", "/home/u/Music"};
  EXPECT_EQ(Snapshot(host, {}, well_known).GetString("kd"), "SHSD");
  EXPECT_EQ(Snapshot(host).GetString("kd"), "");
}

TEST(StatSnapshotTest, KeysTheCallerSetKeepTheirValues) {
  FakeSessionStatHost host;
  host.folders = {Folder(2)};
  BencodedDict dict;
  dict.SetInt("fol", 99);
  dict.SetTextCStr("lang", "mine");
  Stat::BuildSnapshot(&host, {}, kNow, {}, dict);
  EXPECT_EQ(dict.GetInt("fol"), 99);
  EXPECT_EQ(dict.GetString("lang"), "mine");
  EXPECT_EQ(dict.GetInt("fil"), 2);
}

TEST(StatSnapshotTest, TheCollectorReadsItsHost) {
  FakeSessionStatHost host;
  host.folders = {Folder(0), Folder(1), Folder(5)};
  host.my_devices = 2;
  // The test stands in for the core message thread.
  CoreLock lock;
  Stat stat;
  BencodedDict without_host;
  stat.BuildSnapshot(without_host);
  EXPECT_EQ(without_host.GetInt("fol", -1), 0);
  EXPECT_EQ(without_host.Find("md"), nullptr);
  stat.SetHost(&host);
  BencodedDict dict;
  stat.BuildSnapshot(dict);
  EXPECT_EQ(dict.GetInt("fil"), 6);
  EXPECT_EQ(dict.GetInt("sff"), 1);
  EXPECT_EQ(dict.GetInt("md"), 2);
}

}  // namespace

}  // namespace zuza
