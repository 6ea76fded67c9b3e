#include "platform/linux_vavo_platform_api.h"

#include <pwd.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/fixtures.h"
#include "support/scoped_env.h"
#include "support/syscall_filter.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

namespace api = VavoPlatformAPI;

std::string PlatformFixture(const char* tree) {
  return FixturePath(std::string("platform/") + tree);
}

TEST(PlatformPaths, ExecutableFromTheProcLink) {
  TempDir root;
  root.MakeDirs("proc/self");
  root.Symlink("proc/self/exe", "/opt/zuza/bin/zuza");
  {
    ScopedSystemFilesRoot system(root.path());
    EXPECT_EQ(api::GetExePath(), "/opt/zuza/bin/zuza");
    EXPECT_EQ(api::GetExeDirectory(), "/opt/zuza/bin");
  }
  TempDir bare;
  bare.MakeDirs("proc/self");
  bare.Symlink("proc/self/exe", "zuza");
  ScopedSystemFilesRoot system(bare.path());
  EXPECT_EQ(api::GetExeDirectory(), "zuza");

  unlink(bare.Path("proc/self/exe").c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(api::GetExePath(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to get exe path " + std::to_string(ENOENT));
}

TEST(PlatformPaths, ExecutableOfTheRealProcess) {
  char expected[4096] = {};
  ASSERT_GT(readlink("/proc/self/exe", expected, sizeof expected - 1), 0);
  EXPECT_EQ(api::GetExePath(), expected);
}

TEST(PlatformPaths, HomeFoldersAndTemporaryDirectory) {
  {
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(api::GetHomePath(), "/home/u");
    EXPECT_EQ(api::GetDefaultFoldersPath(), "/home/u/Quorvik Zuza");
  }
  {
    ScopedEnv home("HOME", "/home/u/");
    EXPECT_EQ(api::GetDefaultFoldersPath(), "/home/u/Quorvik Zuza");
  }
  {
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(api::GetHomePath(), "");
    EXPECT_EQ(api::GetDefaultFoldersPath(), "Quorvik Zuza");
  }
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp");
    EXPECT_EQ(api::GetTempPath(), "/var/tmp");
  }
  {
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(api::GetTempPath(), "");  // only an unset variable falls back
  }
  {
    ScopedEnv tmp("TMPDIR", nullptr);
    EXPECT_EQ(api::GetTempPath(), "/tmp");
  }
}

TEST(PlatformNames, UserHostAndFixedNames) {
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(api::GetSystemUserName(), entry->pw_name);
  char host[1024] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(api::GetComputerName(), host);

  EXPECT_EQ(api::GetOSName(), "linux");
  EXPECT_EQ(api::GetSystemLanguage(), "en");
  EXPECT_EQ(GetVersionString(), "3.1.2");
  EXPECT_EQ(GetErrorString(ENOENT), strerror(ENOENT));

  EXPECT_EQ(api::GetPlatformId(), "linux");
  api::SetVendorId("acme");
  EXPECT_EQ(api::GetPlatformId(), "acme_linux");
  api::SetVendorId("");
  EXPECT_EQ(api::GetPlatformId(), "linux");
}

TEST(PlatformNames, AHostNameThatCannotBeHadIsUnknownAndLogged) {
  int status = RunInChild(".", [](void*) {
    CaptureLog log;
    // gethostname asks the kernel through uname.
    if (!FailSystemCall(SYS_uname, EPERM)) return kCannotDropPrivileges;
    if (api::GetComputerName() != "unknown") return 1;
    std::string expected = "Can't obtain computer name:  " + std::to_string(EPERM) + " " + strerror(EPERM);
    return log.Contains(expected) ? 0 : 2;
  }, nullptr);
  if (status == kCannotDropPrivileges) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(status, 0);
}

std::string g_storage_path;
std::string StoragePathForTest() {
  return g_storage_path;
}

TEST(PlatformNames, VolumeIdOfTheStorageFolder) {
  EXPECT_EQ(api::GetVolumeId(), "");  // no storage folder known yet
  TempDir dir;
  g_storage_path = dir.path();
  SetStoragePathSource(&StoragePathForTest);
  struct statfs fs;
  ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
  char expected[32];
  snprintf(expected, sizeof expected, "%x%x", static_cast<unsigned>(fs.f_fsid.__val[1]),
           static_cast<unsigned>(fs.f_fsid.__val[0]));
  EXPECT_EQ(api::GetVolumeId(), expected);
  g_storage_path = dir.Path("missing");
  EXPECT_EQ(api::GetVolumeId(), "");
  SetStoragePathSource(nullptr);
}

TEST(PlatformFigures, MemoryFromMeminfoFixtures) {
  {
    ScopedSystemFilesRoot system(PlatformFixture("full"));
    EXPECT_EQ(api::GetMemoryStatus(), 125952u);  // MemAvailable 123 kB
  }
  {
    ScopedSystemFilesRoot system(PlatformFixture("memfree"));
    EXPECT_EQ(api::GetMemoryStatus(), 20480u);
  }
  {
    ScopedSystemFilesRoot system(PlatformFixture("nomem"));
    EXPECT_EQ(api::GetMemoryStatus(), 0u);
  }
  TempDir empty;
  ScopedSystemFilesRoot system(empty.path());
  EXPECT_EQ(api::GetMemoryStatus(), 0u);
  EXPECT_EQ(api::GetProcessMemory(), 0u);
  EXPECT_EQ(api::GetProcessorName(), "");
  EXPECT_TRUE(api::GetLocalVolumes().empty());
}

TEST(PlatformFigures, ProcessMemoryAndProcessorName) {
  ScopedSystemFilesRoot system(PlatformFixture("full"));
  EXPECT_EQ(api::GetProcessMemory(), 321u * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_EQ(api::GetProcessorName(), "Example CPU @ 2.00GHz");

  TempDir root;
  root.MakeDirs("proc/self");
  root.WriteFile("proc/self/statm", "2000\n");
  root.WriteFile("proc/cpuinfo", "Processor\t: ARMv7 rev 5\nProcessor name: other\n");
  ScopedSystemFilesRoot arm(root.path());
  EXPECT_EQ(api::GetProcessMemory(), 0u);
  EXPECT_EQ(api::GetProcessorName(), "ARMv7 rev 5");
  root.WriteFile("proc/cpuinfo", "Processor name: only this\n");
  EXPECT_EQ(api::GetProcessorName(), "only this");
}

TEST(PlatformFigures, RealMachineFigures) {
  EXPECT_EQ(api::GetPhysicalMemory(),
            static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)));
  EXPECT_GT(api::GetMemoryStatus(), 0u);
  EXPECT_GT(api::GetProcessMemory(), 0u);
  uint64_t total = 0, busy = 0, process = 0;
  api::GetCpuTimes(&total, &busy, &process);
  EXPECT_GT(total, busy);
}

TEST(PlatformFigures, CpuTimesFromStatFixtures) {
  uint64_t total = 9, busy = 9, process = 9;
  {
    ScopedSystemFilesRoot system(PlatformFixture("full"));
    api::GetCpuTimes(&total, &busy, &process);
    EXPECT_EQ(busy, 6u);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(process, 100u);  // utime 70 + stime 30
  }
  {
    // A process name with a blank does not shift the fields.
    ScopedSystemFilesRoot system(PlatformFixture("oddname"));
    api::GetCpuTimes(&total, &busy, &process);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(busy, 0u);
    EXPECT_EQ(process, 33u);
  }
  TempDir root;
  root.MakeDirs("proc/self");
  root.WriteFile("proc/stat", "cpu 1 2 3\n");
  root.WriteFile("proc/self/stat", "1 (x) S 1 2 3 4 5 6 7 8 9 10 11\n");
  ScopedSystemFilesRoot short_files(root.path());
  total = busy = process = 9;
  api::GetCpuTimes(&total, &busy, &process);
  EXPECT_EQ(total, 0u);
  EXPECT_EQ(busy, 0u);
  EXPECT_EQ(process, 0u);
}

TEST(PlatformFigures, LocalVolumesFromMountsFixture) {
  ScopedSystemFilesRoot system(PlatformFixture("full"));
  std::vector<std::string> expected = {"/", "/boot", "/mnt/My\\040Disk", "/data", "/srv"};
  EXPECT_EQ(api::GetLocalVolumes(), expected);
}

TEST(PlatformDesktop, HeadlessAnswers) {
  CaptureLog log;
  api::OpenPath("/x", "y");
  api::OpenUrl("http://x");
  api::LaunchUrl("http://x");
  api::CopyToClipboard("t");
  EXPECT_EQ(api::ShowChooseFolderDialog(), "");
  EXPECT_TRUE(api::ShowChooseFileDialog("*.txt", true).empty());
  EXPECT_EQ(api::OpenSystemPreferences(3), 0);
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines.size(), 7u);
  for (const std::string& line : lines)
    EXPECT_EQ(line.rfind("assert failed platform/desktop_stubs.cc:", 0), 0u);

  log.Clear();
  EXPECT_EQ(api::FolderCreatedHook("/f"), 0);
  EXPECT_EQ(api::PrepareFolderHook("/f"), 0);
  api::OtherInstanceHook(1);
  api::OpenDownloadedFile("/f");
  api::PlaceholderSelectedHook(nullptr);
  EXPECT_FALSE(api::PlaceholdersUnavailable());
  EXPECT_EQ(api::GetUiArchiveStamp(), -1);
  EXPECT_EQ(api::GetUiArchiveName(), "");
  EXPECT_EQ(api::GetDesktopWindow(), nullptr);
  EXPECT_EQ(api::GetStatisticsKdValue(), "");
  EXPECT_FALSE(api::GetAutostart());
  api::SetAutostart(true);
  EXPECT_FALSE(api::GetAutostart());
  EXPECT_TRUE(log.Lines().empty());
}

TEST(PlatformDesktop, MessageBoxPrintsTheMessageAndReleasesTheRequest) {
  testing::internal::CaptureStdout();
  api::ShowMessageBox("Title", "Hello");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Hello\n");

  MessageBoxRequest request;
  EXPECT_FALSE(request.busy);
  request.busy = true;
  request.title = "T";
  request.message = "from a thread";
  testing::internal::CaptureStdout();
  uintptr_t result = 1;
  std::thread shower([&] { result = MessageBoxThreadBody(&request); });
  shower.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "from a thread\n");
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(request.busy);
  EXPECT_EQ(request.title, "");
  EXPECT_EQ(request.message, "");
}

TEST(PlatformFlags, CheckForUpdates) {
  EXPECT_FALSE(api::GetCheckForUpdates());
  api::SetCheckForUpdates(true);
  EXPECT_TRUE(api::GetCheckForUpdates());
  api::SetCheckForUpdates(false);
  EXPECT_FALSE(api::GetCheckForUpdates());
}

}  // namespace

}  // namespace zuza
