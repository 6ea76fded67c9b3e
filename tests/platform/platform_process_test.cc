// Restart and quit requests. The restart-pending flag never clears and a
// restart re-executes the process at exit, so every restart runs in a child
// process and reports through its exit status.

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "base/main_thread_command.h"
#include "platform/linux_vavo_platform_api.h"
#include "support/syscall_filter.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

namespace api = VavoPlatformAPI;

struct Post {
  uint32_t code;
  uintptr_t argument;
};
std::vector<Post> g_posts;

int RecordPost(uint32_t code, void* argument) {
  g_posts.push_back({code, reinterpret_cast<uintptr_t>(argument)});
  return 1;
}

bool g_management_server_peer = false;
bool ManagementServerPeerForTest() {
  return g_management_server_peer;
}

// A /proc tree for the restart checks: the root link, the executable and the
// command line.
class RestartRoot {
 public:
  RestartRoot(const std::string& root_target, const std::string& exe, const std::string& command_line) {
    dir_.MakeDirs("proc/self");
    dir_.Symlink("proc/self/root", root_target);
    if (!exe.empty()) dir_.Symlink("proc/self/exe", exe);
    dir_.WriteFile("proc/self/cmdline", command_line);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

// Runs body in a child process; its result becomes the child's exit status
// unless body ends the process itself. Returns the raw wait status.
int RunInChild(const std::function<int()>& body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    g_posts.clear();
    SetMainThreadCommandPoster(&RecordPost);
    SetManagementServerPeerSource(&ManagementServerPeerForTest);
    _exit(body());
  }
  int status = -1;
  waitpid(child, &status, 0);
  return status;
}

// The command-line bytes of the arguments: each ended by a NUL.
std::string Arguments(std::initializer_list<const char*> arguments) {
  std::string bytes;
  for (const char* argument : arguments) bytes.append(argument).push_back('\0');
  return bytes;
}

int ExitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + status;
}

// Child bodies report the first failed check by its number.
#define CHECK_OR_RETURN(n, cond) \
  if (!(cond)) return n

TEST(CanRestart, NeedsTheRealRootAnExecutableAndACommandLine) {
  struct Case {
    const char* root;
    const char* exe;
    std::string command_line;
    bool management_server_peer;
    bool expected;
  } cases[] = {
      {"/", "/usr/bin/zuza", Arguments({"zuza"}), false, true},
      {"/srv/chroot", "/usr/bin/zuza", Arguments({"zuza"}), false, false},
      {"/srv/chroot", "/usr/bin/zuza", Arguments({"zuza"}), true, true},
      {"/", "", Arguments({"zuza"}), false, false},
      {"/", "/usr/bin/zuza", "", false, false},
  };
  for (const Case& c : cases) {
    RestartRoot root(c.root, c.exe, c.command_line);
    ScopedSystemFilesRoot system(root.path());
    g_management_server_peer = c.management_server_peer;
    SetManagementServerPeerSource(&ManagementServerPeerForTest);
    testing::internal::CaptureStdout();
    EXPECT_EQ(api::CanRestart(), c.expected) << c.root << " " << c.exe << " " << c.management_server_peer;
    testing::internal::GetCapturedStdout();
  }
  g_management_server_peer = false;
  SetManagementServerPeerSource(nullptr);
}

TEST(RequestRestart, UnderAManagementServerQuitsWithoutReexecuting) {
  RestartRoot root("/", "/bin/sh", Arguments({"sh", "-c", "exit 7"}));
  ScopedSystemFilesRoot system(root.path());
  int status = RunInChild([] {
    g_management_server_peer = true;
    SetExitStatus(5, "earlier");
    CHECK_OR_RETURN(10, api::RequestRestart() == 0);
    CHECK_OR_RETURN(11, g_posts.size() == 1 && g_posts[0].code == 259 && g_posts[0].argument == 0);
    CHECK_OR_RETURN(12, GetExitCode() == 0 && GetExitMessage().empty());
    // Pending now: no second restart, even with the setting on.
    CHECK_OR_RETURN(13, !api::CanRestart());
    CHECK_OR_RETURN(14, api::RequestRestart() == -1);
    CHECK_OR_RETURN(15, g_posts.size() == 1);
    exit(0);  // runs the exit handlers: nothing may re-execute
  });
  EXPECT_EQ(ExitCodeOf(status), 0);
}

TEST(RequestRestart, RefusedWhenTheProcessCannotRestart) {
  RestartRoot root("/srv/chroot", "/bin/sh", Arguments({"sh"}));
  ScopedSystemFilesRoot system(root.path());
  int status = RunInChild([] {
    CHECK_OR_RETURN(10, api::RequestRestart() == -1);
    CHECK_OR_RETURN(11, g_posts.empty());
    exit(0);
  });
  EXPECT_EQ(ExitCodeOf(status), 0);
}

// Makes close_range fail with ENOSYS in this process, as on kernels before
// 5.9. False when the process may not filter its system calls.
bool HideCloseRange() {
  return FailSystemCall(__NR_close_range, ENOSYS) && syscall(__NR_close_range, 1000, 1000, 0) == -1 &&
         errno == ENOSYS;
}

constexpr int kCannotTest = 77;

// The new image reports through its exit status whether descriptor 50, left
// open without close-on-exec, reached it.
int RestartWithDescriptor50(bool hide_close_range) {
  RestartRoot root("/", "/bin/sh", Arguments({"sh", "-c", "[ -e /proc/self/fd/50 ] && exit 3; exit 7"}));
  ScopedSystemFilesRoot system(root.path());
  return RunInChild([hide_close_range] {
    if (hide_close_range && !HideCloseRange()) return kCannotTest;
    int fd = open("/dev/null", O_RDONLY);
    if (fd == -1 || dup2(fd, 50) != 50) return 20;
    CHECK_OR_RETURN(10, api::RequestRestart() == 0);
    CHECK_OR_RETURN(11, g_posts.size() == 1 && g_posts[0].code == 259);
    exit(0);
  });
}

TEST(RequestRestart, ReexecutesAtExitWithOnlyTheStandardDescriptors) {
  EXPECT_EQ(ExitCodeOf(RestartWithDescriptor50(false)), 7);
}

TEST(RequestRestart, ClosesThroughTheDescriptorListWithoutCloseRange) {
  int code = ExitCodeOf(RestartWithDescriptor50(true));
  if (code == kCannotTest) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(code, 7);
}

TEST(Quit, SetsTheExitStatusAndPostsQuit) {
  int status = RunInChild([] {
    CHECK_OR_RETURN(10, api::Quit(3, "disk full") == 1);
    CHECK_OR_RETURN(11, g_posts.size() == 1 && g_posts[0].code == 259);
    CHECK_OR_RETURN(12, GetExitCode() == 3 && GetExitMessage() == "disk full");
    SetMainThreadCommandPoster(nullptr);
    CHECK_OR_RETURN(13, api::Quit(4, nullptr) == 0);  // no queue yet
    CHECK_OR_RETURN(14, GetExitCode() == 4);
    return 0;
  });
  EXPECT_EQ(ExitCodeOf(status), 0);
}

// Compiled together with other test files, they must not inherit it.
#undef CHECK_OR_RETURN

TEST(RequestUpdateCheck, PostsCommand307WithFlags2) {
  g_posts.clear();
  MainThreadCommandPoster previous = SetMainThreadCommandPoster(&RecordPost);
  RequestUpdateCheck();
  SetMainThreadCommandPoster(previous);
  ASSERT_EQ(g_posts.size(), 1u);
  EXPECT_EQ(g_posts[0].code, 307u);
  EXPECT_EQ(g_posts[0].argument, 2u);
  RequestUpdateCheck();  // without a queue: nothing
  EXPECT_EQ(g_posts.size(), 1u);
}

}  // namespace

}  // namespace zuza
