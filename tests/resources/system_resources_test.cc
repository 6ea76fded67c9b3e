#include "resources/system_resources.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "diskio/disk_io.h"
#include "entries/entry_extra.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "resources/fake_resource_folders.h"
#include "resources/system_resources_jobs.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/registered_settings.h"
#include "support/scoped_log_mask.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

DiskInfo Drive(const std::string& path, int64_t device, int64_t capacity, int64_t free) {
  DiskInfo drive;
  drive.path = path;
  drive.device = device;
  drive.capacity = capacity;
  drive.freeSpace = free;
  return drive;
}

class SystemResourcesTest : public ::testing::Test {
 protected:
  // A folder on the device whose files controller knows its drive.
  static std::unique_ptr<FakeResourceFolder> Folder(int64_t drive_id, const char* path) {
    auto folder = std::make_unique<FakeResourceFolder>();
    folder->path = path;
    folder->drive_id = drive_id;
    return folder;
  }

  std::shared_ptr<TransferSettings> settings_ = RegisteredSettings();
  // Before the disk threads start, which log too.
  ScopedLogMask mask_{2};
  CaptureLog log_;
  // The core queue is never set: queued jobs are logged and deleted unrun.
  std::shared_ptr<DiskIO> disk_io_ = std::make_shared<DiskIO>(settings_, SettingsView(g_main_settings));
  FakeResourceFolders folders_;
  SystemResources resources_{settings_, disk_io_, folders_, SettingsView(g_main_settings)};
};

TEST_F(SystemResourcesTest, PathsFindTheLongestDriveThatHoldsThem) {
  resources_.SetDiskStats({Drive("/", 1, 100, 10), Drive("/data/big", 3, 300, 30), Drive("/data", 2, 200, 20)});
  ASSERT_EQ(resources_.GetDrives().size(), 3u);
  EXPECT_EQ(resources_.GetDrives()[0].path, "/data/big");
  EXPECT_EQ(resources_.GetDrives()[2].path, "/");

  struct Case {
    const char* path;
    int64_t device;
  };
  for (const Case& c : {Case{"/data/big/x", 3}, Case{"/data/big", 3}, Case{"/data/x", 2}, Case{"/data", 2},
                        Case{"/data/bigger/x", 2}, Case{"/home/u", 1}, Case{"/", 1}}) {
    EXPECT_EQ(resources_.FindDriveForPath(c.path, false).device, c.device) << c.path;
  }
  EXPECT_EQ(resources_.GetDiskFreeForPath("/data/big/x"), 30u);
  EXPECT_EQ(resources_.GetDiskCapacityForPath("/data/big/x"), 300u);
}

TEST_F(SystemResourcesTest, APathOnNoKnownDriveHasNoSpace) {
  resources_.SetDiskStats({Drive("/data", 2, 200, 20)});
  const DiskInfo none = resources_.FindDriveForPath("/home/u", false);
  EXPECT_EQ(none.device, -1);
  EXPECT_EQ(none.capacity, 0);
  EXPECT_EQ(none.freeSpace, 0);
  // An empty mount path holds every path.
  resources_.AddDiskStat(Drive("", 9, 900, 90));
  EXPECT_EQ(resources_.FindDriveForPath("/home/u", false).device, 9);
}

TEST_F(SystemResourcesTest, ResolvedLookupsFollowLinks) {
  TempDir dir;
  dir.MakeDirs("real/sub");
  dir.Symlink("link", dir.Path("real"));
  resources_.SetDiskStats({Drive(dir.Path("real"), 5, 500, 50)});
  EXPECT_EQ(resources_.GetDriveForPath(dir.Path("link/sub")).device, 5);
  EXPECT_EQ(resources_.FindDriveForPath(dir.Path("link/sub"), false).device, -1);
}

TEST_F(SystemResourcesTest, AddedDrivesKeepTheOrderAndTheFirstRecordPerDevice) {
  resources_.AddDiskStat(Drive("/data", 2, 200, 20));
  resources_.AddDiskStat(Drive("/data/big", 3, 300, 30));
  resources_.AddDiskStat(Drive("/elsewhere", 3, 1, 1));
  ASSERT_EQ(resources_.GetDrives().size(), 2u);
  EXPECT_EQ(resources_.GetDrives()[0].path, "/data/big");
  EXPECT_EQ(resources_.GetDrives()[0].capacity, 300);
}

TEST_F(SystemResourcesTest, CheckDiskSpaceAppliesTheLimits) {
  struct Case {
    const char* name;
    int32_t min_gb;
    const char* min_percent;
    int64_t capacity;
    int64_t free;
    uint64_t required;
    bool expected;
  };
  const Case cases[] = {
      {"no limit, enough", 0, "0", 100 * kGiB, 10, 10, true},
      {"no limit, short by one", 0, "0", 100 * kGiB, 10, 11, false},
      {"no limit, nothing free", 0, "0", 100 * kGiB, 0, 0, true},
      {"gigabytes left", 2, "0", 100 * kGiB, 3 * kGiB, kGiB, true},
      {"gigabytes not left", 2, "0", 100 * kGiB, 3 * kGiB, kGiB + 1, false},
      {"percent left", 0, "10", 100 * kGiB, 20 * kGiB, 10 * kGiB, true},
      {"percent not left", 0, "10", 100 * kGiB, 20 * kGiB, 10 * kGiB + 1, false},
      {"both, percent fails", 1, "50", 100 * kGiB, 40 * kGiB, 0, false},
      {"above 100 counts as 100", 0, "150", 100 * kGiB, 100 * kGiB, 0, true},
      {"above 100 with one byte used", 0, "150", 100 * kGiB, 100 * kGiB - 1, 0, false},
      {"not a number counts as 0", 0, "lots", 100 * kGiB, 10, 10, true},
      {"capacity 0 skips the percentage", 0, "10", 0, 5, 1, true},
      {"capacity 0 still needs the bytes", 0, "10", 0, 5, 6, false},
  };
  for (const Case& c : cases) {
    settings_->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, c.min_gb);
    settings_->SetByIndex<std::string>(kDiskMinFreeSpace, c.min_percent);
    resources_.OnSecondsTick(0);
    resources_.SetDiskStats({Drive("/data", 7, c.capacity, c.free)});
    EXPECT_EQ(resources_.CheckDiskSpace(7, c.required), c.expected) << c.name;
  }
}

TEST_F(SystemResourcesTest, MinimumPercentIsClampedFromTheSetting) {
  struct Case {
    const char* text;
    double percent;
  };
  for (const Case& c : {Case{"150", 100}, Case{"-5", 0}, Case{"abc", 0}, Case{"12.5", 12.5}}) {
    settings_->SetByIndex<std::string>(kDiskMinFreeSpace, c.text);
    resources_.OnSecondsTick(0);
    EXPECT_EQ(resources_.GetMinFreePercent(), c.percent) << c.text;
  }
}

TEST_F(SystemResourcesTest, CheckingIsOffOrTheDeviceUnknown) {
  settings_->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, 1);
  resources_.SetDiskStats({Drive("/data", 7, 100, 0)});
  EXPECT_TRUE(resources_.CheckDiskSpace(-1, 1000));
  settings_->SetByIndex<bool>(kDiskCheckFreeSpace, false);
  EXPECT_TRUE(resources_.CheckDiskSpace(7, 1000));
}

TEST_F(SystemResourcesTest, AnUnlistedDriveFailsWithALimitAndForcesAPoll) {
  resources_.OnSecondsTick(100);  // the first poll
  log_.Clear();
  resources_.OnSecondsTick(101);
  EXPECT_FALSE(log_.Contains("DiskStatsJob"));

  EXPECT_TRUE(resources_.CheckDiskSpace(8, 1));
  settings_->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, 1);
  EXPECT_FALSE(resources_.CheckDiskSpace(8, 1));
  EXPECT_TRUE(log_.Contains("SYS_RES: No drive with id 8 found, will refresh drive stats"));
  resources_.OnSecondsTick(102);
  EXPECT_TRUE(log_.Contains("DiskStatsJob"));
}

TEST_F(SystemResourcesTest, LowSpaceIsLogged) {
  settings_->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, 5);
  resources_.SetDiskStats({Drive("/data", 7, 100, 40)});
  EXPECT_FALSE(resources_.CheckDiskSpace(7, 50));
  EXPECT_TRUE(log_.Contains("SYS_RES: disk_free: 40 is less then required 50"));
  EXPECT_TRUE(log_.Contains("SYS_RES: low disk space on device: disk_free: 40 disk_total: 100 min_free_space: 5 GB / 0.000000%"));
}

// A drive poll lets the folders on the polled drives that wait for space
// try again: enough space ends the wait, too little keeps it, and folders
// on other drives are not asked.
TEST_F(SystemResourcesTest, APollRechecksTheFoldersWaitingForSpaceOnItsDrives) {
  const auto waiting = [this](int64_t drive_id, const char* path, uint64_t needed) {
    std::unique_ptr<FakeResourceFolder> folder = Folder(drive_id, path);
    folder->waiting_for = needed;
    folders_.folders.push_back(folder.get());
    return folder;
  };
  const auto fits = waiting(4, "/data/a", 1000);
  const auto too_big = waiting(4, "/data/b", 100000);
  const auto elsewhere = waiting(5, "/other/c", 1000);
  FakeResourceFolder without_files;
  folders_.folders.push_back(&without_files);

  resources_.SetDiskStats({Drive("/data", 4, 100000, 50000)});
  EXPECT_EQ(fits->waiting_for, 0u);
  EXPECT_EQ(too_big->waiting_for, 100000u);
  EXPECT_EQ(elsewhere->waiting_for, 1000u);
  EXPECT_EQ(folders_.rechecks, 2) << "folders on other drives, or without files, are not asked";
  EXPECT_TRUE(log_.Contains("SYS_RES: disk_free: 50000 is less then required 100000"));
  folders_.folders.clear();
}

// A poll that finds a drive below its limit unloads the torrents of the
// folders on that drive, and only those; a drive with room keeps its own.
TEST_F(SystemResourcesTest, APollUnloadsTheTorrentsOfAFullDrive) {
  settings_->SetByIndex<int32_t>(kDiskMinFreeSpaceGb, 1);
  for (const auto& [name, drive] : {std::pair<const char*, std::optional<int64_t>>{"full/a.bin", 4},
                                    {"roomy/b.bin", 5},
                                    {"no files controller", std::nullopt},
                                    {"full/c.bin", 4}}) {
    FakeLoadedTorrent& torrent = folders_.torrents.emplace_back();
    torrent.name = name;
    torrent.drive_id = drive;
  }
  resources_.SetDiskStats({Drive("/full", 4, 100 * kGiB, kGiB / 2), Drive("/roomy", 5, 100 * kGiB, 50 * kGiB)});
  const std::vector<std::string> unloaded{"disk space"};
  EXPECT_EQ(folders_.torrents[0].unload_reasons, unloaded);
  EXPECT_TRUE(folders_.torrents[1].unload_reasons.empty());
  EXPECT_TRUE(folders_.torrents[2].unload_reasons.empty());
  EXPECT_EQ(folders_.torrents[3].unload_reasons, unloaded);
  EXPECT_TRUE(log_.Contains("SYS_RES: Force unloading torrent full/a.bin, no available disk space"));
  EXPECT_TRUE(log_.Contains("SYS_RES: Force unloading torrent full/c.bin, no available disk space"));
  EXPECT_FALSE(log_.Contains("SYS_RES: Force unloading torrent roomy/b.bin"));

  // With room again nothing more is unloaded.
  resources_.SetDiskStats({Drive("/full", 4, 100 * kGiB, 50 * kGiB)});
  EXPECT_EQ(folders_.torrents[0].unload_reasons, unloaded);
}

TEST_F(SystemResourcesTest, CpuPercentagesFromTwoSamples) {
  struct Sample {
    uint64_t total, busy, process;
    uint32_t system_percent, process_percent;
  };
  const Sample samples[] = {
      {1000, 500, 100, 0, 0},    // the first sample gives nothing
      {1100, 550, 120, 50, 20},  // 50 and 20 of 100 ticks
      {1100, 560, 130, 0, 0},    // no tick passed
      {1200, 560, 130, 0, 0},    // nothing busy
      {1300, 600, 200, 40, 40},  // the process counts at most the system's share
      {1400, 750, 350, 100, 100},  // 150 of 100 ticks counts as 100
  };
  for (const Sample& s : samples) {
    resources_.SetCpuTimes(s.total, s.busy, s.process);
    EXPECT_EQ(resources_.GetSystemCpuPercent(), s.system_percent) << s.total;
    EXPECT_EQ(resources_.GetProcessCpuPercent(), s.process_percent) << s.total;
  }
}

TEST_F(SystemResourcesTest, FreeSpaceEstimatesStayWithinTheDrive) {
  resources_.SetDiskStats({Drive("/a", 4, 1000, 500), Drive("/b", 4, 800, 700), Drive("/c", 5, 1000, 500)});
  resources_.AdjustFreeSpace(4, 600);
  EXPECT_EQ(resources_.FindDriveForPath("/a", false).freeSpace, 0);
  EXPECT_EQ(resources_.FindDriveForPath("/b", false).freeSpace, 100);
  EXPECT_EQ(resources_.FindDriveForPath("/c", false).freeSpace, 500);
  resources_.AdjustFreeSpace(4, -750);
  EXPECT_EQ(resources_.FindDriveForPath("/a", false).freeSpace, 750);
  EXPECT_EQ(resources_.FindDriveForPath("/b", false).freeSpace, 800);
  resources_.AdjustFreeSpace(4, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(resources_.FindDriveForPath("/a", false).freeSpace, 1000);
  resources_.AdjustFreeSpace(4, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(resources_.FindDriveForPath("/a", false).freeSpace, 0);
}

TEST_F(SystemResourcesTest, CloudStorageEndsTheEstimate) {
  const int64_t cloud = std::numeric_limits<int64_t>::max();
  resources_.SetDiskStats({Drive("/z", 4, cloud, cloud), Drive("/y", 4, 1000, 500)});
  resources_.AdjustFreeSpace(4, 100);
  EXPECT_EQ(resources_.FindDriveForPath("/z", false).freeSpace, cloud);
  EXPECT_EQ(resources_.FindDriveForPath("/y", false).freeSpace, 500);
}

TEST_F(SystemResourcesTest, ThePollCoversTheFoldersDrives) {
  const std::unique_ptr<FakeResourceFolder> folders[] = {Folder(4, "/data/a"), Folder(-1, "/cloud"),
                                                         Folder(5, "/other/b"), Folder(4, "/data/c"),
                                                         std::make_unique<FakeResourceFolder>()};
  for (const std::unique_ptr<FakeResourceFolder>& folder : folders) folders_.folders.push_back(folder.get());
  folders_.folders.back()->path = "/no/files/controller";
  EXPECT_EQ(resources_.CollectDriveRequests(),
            (std::map<int64_t, std::string>{{4, "/data/c"}, {5, "/other/b"}}));
  folders_.folders.clear();
}

// A file of the folder: size bytes in pieces, have of them held.
VavoFileEntry File(const char* path, int64_t size, uint32_t pieces, uint32_t have) {
  VavoFileEntry entry;
  entry.state = EntryState::kCreated;
  entry.type = EntryType::kFile;
  entry.size = size;
  entry.total_pieces = pieces;
  entry.have_pieces = have;
  entry.file_hash.Assign(ByteVector(20, 0xcd));
  entry.GetOrCreateLocation().path = PathVector(path);
  return entry;
}

TEST_F(SystemResourcesTest, EachNewPieceTakesAPieceOfTheDrive) {
  auto folder = Folder(4, "/data/f");
  struct Case {
    int64_t size;
    uint32_t pieces;
    uint32_t previous_have;
    uint32_t have;
    int64_t taken;
  };
  const Case cases[] = {
      {10'000'000, 10, 3, 4, 1 << 20},  // 1,000,000 rounds up to 2^20
      {100, 1, 0, 1, 1024},             // at least 1024
      {4096, 2, 0, 1, 2048},
      {4097, 2, 0, 1, 4096},            // 2049 bytes round up
      {10'000'000, 10, 3, 5, 0},        // not exactly one more
      {0, 0, 0, 1, 0},                  // an empty file
  };
  for (const Case& c : cases) {
    resources_.SetDiskStats({Drive("/data", 4, int64_t{1} << 40, int64_t{1} << 30)});
    const VavoFileEntry file = File("a", c.size, c.pieces, c.have);
    resources_.OnFilePieceAdded(file, FolderHandle(*folder), c.previous_have);
    EXPECT_EQ(resources_.GetDrives()[0].freeSpace, (int64_t{1} << 30) - c.taken) << c.size;
  }
}

TEST_F(SystemResourcesTest, DownloadsTakeTheirSizeLessAFreedOldVersion) {
  const int32_t versioning_limit = g_main_settings.max_file_size_for_versioning.exchange(1000);
  auto folder = Folder(4, "/data/f");
  VavoFileEntry file = File("a", 5000, 1, 1);
  resources_.SetDiskStats({Drive("/data", 4, 100000, 50000)});
  resources_.OnFileDownloadCompleted(file, FolderHandle(*folder), false);
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 50000);
  resources_.OnFileDownloadCompleted(file, FolderHandle(*folder), true);
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 45000);

  // An old version of 2000 bytes is freed without an archive, kept with one.
  file.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 2000, 1);
  resources_.OnFileDownloadCompleted(file, FolderHandle(*folder), true);
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 42000);
  folder->archive = true;
  resources_.OnFileDownloadCompleted(file, FolderHandle(*folder), true);
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 37000);

  // A download larger than the estimate leaves 0.
  file.size = 1'000'000;
  resources_.OnFileDownloadCompleted(file, FolderHandle(*folder), true);
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 0);

  // Above max_file_size_for_versioning (MiB) the old version goes all the same.
  g_main_settings.max_file_size_for_versioning = 0;
  resources_.SetDiskStats({Drive("/data", 4, 100000, 50000)});
  file.size = 5000;
  resources_.OnFileDownloadCompleted(file, FolderHandle(*folder), true);
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 47000);
  g_main_settings.max_file_size_for_versioning = versioning_limit;
}

TEST_F(SystemResourcesTest, DeletingAFileGivesItsSpaceBack) {
  auto folder = Folder(4, "/data/f");
  VavoFileEntry present = File("kept", 3000, 1, 1);
  present.SetFlag(VavoFileEntry::kExistsOnDisk, true);
  folder->entries.emplace("kept", present);
  VavoFileEntry missing = File("gone", 3000, 1, 0);
  missing.GetOrCreatePVInfo() = VavoFileEntry::PVInfo(EntryType::kFile, 700, 1);
  folder->entries.emplace("gone", missing);

  resources_.SetDiskStats({Drive("/data", 4, 100000, 50000)});
  resources_.OnFileDeleted(File("gone", 1, 1, 1), FolderHandle(*folder));
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 50700);
  resources_.OnFileDeleted(File("unknown", 1, 1, 1), FolderHandle(*folder));
  EXPECT_EQ(resources_.GetDrives()[0].freeSpace, 50700);
}

TEST(SystemResourcesJobsTest, CpuTicksComeFromProc) {
  TempDir root;
  root.MakeDirs("proc/self");
  root.WriteFile("proc/stat", "cpu  100 20 30 850 5 0 0\ncpu0 1 2 3 4\n");
  root.WriteFile("proc/self/stat", "42 (zuza d) S 1 1 1 0 -1 0 0 0 0 0 7 9 0 0\n");
  ScopedSystemFilesRoot scoped(root.path());
  uint64_t total = 0;
  uint64_t busy = 0;
  uint64_t process = 0;
  CpuStatsJob job([&](uint64_t t, uint64_t b, uint64_t p) {
    total = t;
    busy = b;
    process = p;
  });
  ASSERT_TRUE(job.Run());
  job.Complete();
  EXPECT_EQ(busy, 150u);
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(process, 16u);
}

TEST(SystemResourcesJobsTest, DrivePollKeepsTheFirstRecordPerDevice) {
  TempDir dir;
  const std::string a = dir.MakeDirs("a");
  const std::string b = dir.MakeDirs("a/b");
  TempDir root;
  root.MakeDirs("proc");
  root.WriteFile("proc/mounts", "/dev/sda1 " + a + " ext4 rw 0 0\nproc /proc proc rw 0 0\n/dev/sda2 " + b +
                                    " ext4 rw 0 0\n");
  ScopedSystemFilesRoot scoped(root.path());
  std::vector<DiskInfo> polled;
  DiskStatsJob job([&](std::vector<DiskInfo> drives) { polled = std::move(drives); },
                   {{-5, dir.path()}});
  ASSERT_TRUE(job.Run());
  job.Complete();
  // Both mounts and the folder lie on the temporary directory's device.
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].path, a);
  EXPECT_NE(polled[0].device, -1);
}

TEST(SystemResourcesJobsTest, AddDiskStatSkipsUnidentifiedDrives) {
  TempDir dir;
  int calls = 0;
  AddDiskStatJob found([&](DiskInfo) { ++calls; }, dir.path());
  ASSERT_TRUE(found.Run());
  found.Complete();
  AddDiskStatJob missing([&](DiskInfo) { ++calls; }, dir.Path("no/such/place"));
  ASSERT_TRUE(missing.Run());
  missing.Complete();
  EXPECT_EQ(calls, 1);
}

}  // namespace

}  // namespace zuza
