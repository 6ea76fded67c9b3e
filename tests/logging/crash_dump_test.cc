#include "logging/crash_dump.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/temp_dir.h"

namespace zuza {

// The crashing children are this test binary run again with a scenario in the
// environment: it plays the scenario before main and ends by a signal.

namespace {

constexpr char kScenarioVariable[] = "ZUZA_CRASH_SCENARIO";
constexpr char kDirectoryVariable[] = "ZUZA_CRASH_DIRECTORY";
constexpr char kCallbackText[] = "Last used callback is 'FolderScanner' 0x5eed1234";
// The child's own exit statuses, when it did not die as planned.
constexpr int kSecondInstallReplacedHandler = 3;
constexpr int kDidNotCrash = 4;

// Stands in for the core, which formats the callback it ran last.
const char* FormatLastCallbackForTest() {
  static char text[256];
  snprintf(text, sizeof text, "Last used callback is '%s' 0x%x", "FolderScanner", 0x5eed1234u);
  return text;
}

__attribute__((no_sanitize("null"), noinline)) void DereferenceNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

pthread_barrier_t g_crash_together;

void* CrashTogether(void*) {
  pthread_barrier_wait(&g_crash_together);
  DereferenceNull();
  return nullptr;
}

// Scenarios: "segv" (callback text set), "default" (no storage folder yet),
// "threads" (two threads at once), or a signal number to raise.
void PlayScenario(const std::string& scenario, const char* directory) {
  CrashHandlerHolder* holder = GetCrashHandlerHolder();
  InstallCrashHandler(holder);
  ExceptionHandler* installed = holder->handler;
  InstallCrashHandler(holder);
  if (holder->handler != installed || !installed) _exit(kSecondInstallReplacedHandler);
  if (scenario != "default") SetCrashDumpDirectory(holder, directory);
  if (scenario == "segv" || scenario == "default") {
    SetLastCallbackFormatter(&FormatLastCallbackForTest);
    DereferenceNull();
  } else if (scenario == "threads") {
    pthread_barrier_init(&g_crash_together, nullptr, 2);
    pthread_t thread;
    pthread_create(&thread, nullptr, &CrashTogether, nullptr);
    CrashTogether(nullptr);
  } else {
    raise(atoi(scenario.c_str()));
  }
  _exit(kDidNotCrash);
}

[[maybe_unused]] const bool g_child = [] {
  const char* scenario = getenv(kScenarioVariable);
  if (scenario) PlayScenario(scenario, getenv(kDirectoryVariable));
  return false;
}();

// Runs the scenario in a child with the sanitizers' own fatal-signal handling
// off and no core file; returns its wait status.
int RunCrashingChild(const std::string& scenario, const std::string& directory) {
  std::vector<std::string> environment;
  const char* asan = getenv("ASAN_OPTIONS");
  std::string off = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
  environment.push_back("ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) + off);
  environment.push_back("TSAN_OPTIONS=" + off);
  environment.push_back(std::string(kScenarioVariable) + "=" + scenario);
  environment.push_back(std::string(kDirectoryVariable) + "=" + directory);
  for (char** entry = environ; *entry; ++entry) {
    if (strncmp(*entry, "ASAN_OPTIONS=", 13) != 0 && strncmp(*entry, "TSAN_OPTIONS=", 13) != 0)
      environment.push_back(*entry);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  char name[] = "test_logging";
  char* argv[] = {name, nullptr};

  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    execve("/proc/self/exe", argv, envp.data());
    _exit(127);
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

std::string Describe(int status) {
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "exited with " + std::to_string(WEXITSTATUS(status));
}

// Paths of the dump files in directory whose names contain part.
std::vector<std::string> DumpsIn(const std::string& directory, const std::string& part = "") {
  std::vector<std::string> dumps;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return dumps;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.ends_with(".dmp") && name.find(part) != std::string::npos)
      dumps.push_back(directory + "/" + name);
  }
  closedir(dir);
  return dumps;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(CrashDump, NullDereferenceLeavesADumpWithTheLastCallbackAndEndsBySegv) {
  TempDir storage;
  int status = RunCrashingChild("segv", storage.path());
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << Describe(status);

  std::vector<std::string> dumps = DumpsIn(storage.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(ModeOf(dumps[0]), 0600u);
  std::string dump = ContentsOf(dumps[0]);
  EXPECT_TRUE(dump.starts_with("Quorvik Zuza crash dump\nversion: ")) << dump.substr(0, 200);
  EXPECT_TRUE(Contains(dump, "\nsignal: 11 SIGSEGV code 1\naddress: 0x0000000000000000\nregisters:\n"));
#if defined(__x86_64__)
  EXPECT_TRUE(Contains(dump, "\nrip 0x"));
#endif
  EXPECT_TRUE(Contains(dump, "\nstack: 0x"));
  // The registered text, byte for byte, without its terminating zero.
  std::string region = std::string(" ").append(std::to_string(strlen(kCallbackText))).append("\n");
  region.append(kCallbackText).append("\n");
  EXPECT_TRUE(Contains(dump, region)) << "no callback region in the dump";
  size_t maps = dump.find("\nmaps:\n");
  size_t backtrace = dump.find("\nbacktrace:\n");
  ASSERT_NE(maps, std::string::npos);
  ASSERT_NE(backtrace, std::string::npos);
  EXPECT_TRUE(Contains(dump.substr(maps, backtrace - maps), "[stack]"));
  EXPECT_TRUE(Contains(dump.substr(backtrace), "test_logging"));
}

TEST(CrashDump, EveryHandledSignalIsDumpedAndEndsTheProcessByItself) {
  struct Case {
    int signal;
    const char* line;
  } cases[] = {
      {SIGSEGV, "\nsignal: 11 SIGSEGV code -6\n"}, {SIGBUS, "\nsignal: 7 SIGBUS code -6\n"},
      {SIGILL, "\nsignal: 4 SIGILL code -6\n"},    {SIGFPE, "\nsignal: 8 SIGFPE code -6\n"},
      {SIGABRT, "\nsignal: 6 SIGABRT code -6\n"},  {SIGTRAP, "\nsignal: 5 SIGTRAP code -6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    TempDir storage;
    int status = RunCrashingChild(std::to_string(c.signal), storage.path());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << Describe(status);
    std::vector<std::string> dumps = DumpsIn(storage.path());
    ASSERT_EQ(dumps.size(), 1u);
    std::string dump = ContentsOf(dumps[0]);
    EXPECT_TRUE(Contains(dump, c.line));
    // No core formatter: the last-callback text is empty and not registered.
    EXPECT_FALSE(Contains(dump, "\nmemory 0x"));
  }
}

TEST(CrashDump, TwoThreadsCrashingAtOnceLeaveOneDump) {
  TempDir storage;
  int status = RunCrashingChild("threads", storage.path());
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << Describe(status);
  EXPECT_EQ(DumpsIn(storage.path()).size(), 1u);
}

TEST(CrashDump, AMissingDumpDirectoryWritesNothingButTheSignalStillEndsTheProcess) {
  TempDir storage;
  int status = RunCrashingChild(std::to_string(SIGABRT), storage.Path("missing"));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << Describe(status);
  EXPECT_TRUE(DumpsIn(storage.path()).empty());
}

TEST(CrashDump, BeforeTheStorageFolderIsKnownDumpsGoToThePrivateTemporaryFolder) {
  if (!SecureDumpDirectory(kDefaultCrashDumpDirectory) && access(kDefaultCrashDumpDirectory, F_OK) == 0)
    GTEST_SKIP() << kDefaultCrashDumpDirectory << " is not a private folder of this user";
  int status = RunCrashingChild("default", "");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << Describe(status);
  EXPECT_EQ(ModeOf(kDefaultCrashDumpDirectory), 0700u);
  // The child's pid is not known here, but its dump is the one naming the callback.
  int found = 0;
  for (const std::string& path : DumpsIn(kDefaultCrashDumpDirectory)) {
    std::string dump = ContentsOf(path);
    if (!Contains(dump, kCallbackText) || !Contains(dump, "\nsignal: 11 SIGSEGV code 1\n")) continue;
    ++found;
    unlink(path.c_str());
  }
  EXPECT_GE(found, 1);
}

TEST(SecureDumpDirectory, TakesOnlyOwnPrivateDirectoriesAndChangesNone) {
  TempDir root;
  ScopedUmask no_mask(0);
  struct Case {
    const char* name;
    mode_t mode;
    bool accepted;
  } cases[] = {
      {"private", 0700, true},  {"open", 0755, false},       {"shared", 0777, false},
      {"searchable", 0711, false}, {"narrow", 0500, false},  {"sticky", 01777, false},
      {"setgid", 02700, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = root.MakeDirs(c.name);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    CaptureLog log;
    EXPECT_EQ(SecureDumpDirectory((path + "/").c_str()), c.accepted);
    EXPECT_EQ(ModeOf(path), c.mode);
    EXPECT_EQ(log.Lines().size(), c.accepted ? 0u : 1u);
    if (!c.accepted) {
      EXPECT_TRUE(log.Contains("Crash dumps are off: " + path + " is not a directory"));
    }
  }
}

TEST(SecureDumpDirectory, CreatesAMissingDirectoryPrivate) {
  TempDir root;
  ScopedUmask usual_mask(022);
  CaptureLog log;
  EXPECT_TRUE(SecureDumpDirectory(root.Path("dumps/").c_str()));
  EXPECT_EQ(ModeOf(root.Path("dumps")), 0700u);
  EXPECT_TRUE(log.Lines().empty());
  // Only the last part is made.
  EXPECT_FALSE(SecureDumpDirectory(root.Path("missing/dumps/").c_str()));
  EXPECT_TRUE(log.Contains("Crash dumps are off: can't create " + root.Path("missing/dumps")));
}

TEST(SecureDumpDirectory, RefusesLinksFilesAndOthersDirectories) {
  TempDir root;
  std::string target = root.MakeDirs("target");
  ASSERT_EQ(chmod(target.c_str(), 0700), 0);
  std::string link = root.Symlink("link", target);
  std::string file = root.WriteFile("file", "x");
  {
    CaptureLog log;
    EXPECT_FALSE(SecureDumpDirectory(link.c_str()));
    EXPECT_FALSE(SecureDumpDirectory((link + "/").c_str()));
    EXPECT_FALSE(SecureDumpDirectory(file.c_str()));
    EXPECT_EQ(log.Lines().size(), 3u);
  }
  EXPECT_EQ(ModeOf(target), 0700u);
  EXPECT_EQ(ContentsOf(file), "x");

  if (geteuid() != 0) GTEST_SKIP() << "only root can give a directory to another user";
  for (mode_t mode : {mode_t{0700}, mode_t{0777}}) {
    SCOPED_TRACE(mode);
    std::string foreign = root.MakeDirs("foreign" + std::to_string(mode));
    ASSERT_EQ(chmod(foreign.c_str(), mode), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    CaptureLog log;
    EXPECT_FALSE(SecureDumpDirectory(foreign.c_str()));
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(ModeOf(foreign), mode);
  }
}

}  // namespace

}  // namespace zuza
