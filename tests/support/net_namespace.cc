#include "support/net_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zuza {

namespace {

// What the child writes first when it could not make its namespace.
constexpr char kNoNamespace = 'S';
// What precedes the body's text.
constexpr char kFindings = 'F';

// The whole text, retrying short and interrupted writes.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t written = write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Brings the loopback interface of the calling thread's namespace up.
bool LoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return up;
}

// The threads of this process, the caller among them.
size_t ThreadCount() {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator task("/proc/self/task", error), end; !error && task != end;
       task.increment(error)) {
    ++count;
  }
  return count;
}

// A forked child holds a copy of the whole process but runs only the forking
// thread: whatever another thread was doing at the fork stays half done in the
// child for good. A condition variable it was waiting on keeps a waiter that
// never leaves, so destroying the child's copy blocks forever; a mutex it held
// stays locked; the C library's idle asynchronous I/O helper is still counted,
// so the child's requests are handed to a thread that does not exist. Threads
// a finished test leaves behind are of that kind (the C library's I/O helpers
// end about a second after their last request): the fork waits for them to
// go, down to the threads the process had before any test ran (a
// sanitizer's own). A caller whose own threads still run after the bound
// forks anyway.
const size_t g_threads_at_start = ThreadCount();

void WaitUntilOnlyThread() {
  constexpr auto kLimit = std::chrono::seconds(3);
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (ThreadCount() > g_threads_at_start && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPoll);
  }
}

// In the child (or the scoped thread), after its network namespace is made:
// a mount namespace of its own, private all the way down before anything is mounted, and the
// hosts file bind-mounted over /etc/hosts. The file is unlinked once
// mounted: the mount holds it, and nothing is left behind when the child
// ends, however it ends.
bool MountOwnHosts(const std::vector<std::string>& names) {
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (!LoopbackUp()) return false;
  std::string text = "127.0.0.1 localhost\n";
  for (const std::string& name : names) text += "127.0.0.1 " + name + "\n";
  char path[] = "/tmp/zuza-hosts-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = WriteAll(fd, text) && fchmod(fd, 0644) == 0;
  close(fd);
  const bool mounted = written && mount(path, "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  unlink(path);
  return mounted;
}

}  // namespace

ScopedNetworkNamespace::ScopedNetworkNamespace(const std::vector<std::string>& loopback_names) {
  if (geteuid() != 0) return;
  previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  if (previous_ < 0) return;
  if (unshare(CLONE_NEWNET) != 0) {
    close(previous_);
    previous_ = -1;
    return;
  }
  // A namespace without loopback is of no use to the caller, who skips.
  if (!LoopbackUp()) {
    Leave();
    return;
  }
  if (!loopback_names.empty()) {
    // A thread started from here on shares the mount namespace's working
    // directory and root with this one, and Leave waits for it to go.
    // ThreadSanitizer starts a thread of its own, for good, when the process
    // starts its first: that one must come now.
    std::thread([] {}).join();
    previous_mounts_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    working_directory_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (previous_mounts_ < 0 || working_directory_ < 0 || !MountOwnHosts(loopback_names)) {
      // Leave returns from a mount namespace of the thread's own only: one
      // shared with the process's other threads cannot be entered again.
      struct stat before {};
      struct stat now {};
      if (previous_mounts_ >= 0 &&
          (fstat(previous_mounts_, &before) != 0 || stat("/proc/thread-self/ns/mnt", &now) != 0 ||
           before.st_ino == now.st_ino)) {
        close(previous_mounts_);
        previous_mounts_ = -1;
      }
      Leave();
      return;
    }
  }
  entered_ = true;
}

ScopedNetworkNamespace::~ScopedNetworkNamespace() {
  if (previous_ >= 0) Leave();
}

void ScopedNetworkNamespace::Leave() {
  // A thread left behind in the test's namespaces would run every later
  // test of the binary there, unseen: better to stop the run.
  if (previous_mounts_ >= 0) {
    // A mount namespace is left only by a thread that shares its working
    // directory and root with no other: threads it started must be gone
    // (the C library's I/O helpers end about a second after their last
    // request).
    constexpr auto kLimit = std::chrono::seconds(3);
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (setns(previous_mounts_, CLONE_NEWNS) != 0) {
      if (errno != EINVAL || std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "cannot return to the earlier mount namespace: %s\n", std::strerror(errno));
        std::abort();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(previous_mounts_);
    previous_mounts_ = -1;
  }
  // Entering a mount namespace moves the thread to its root.
  if (working_directory_ >= 0) {
    if (fchdir(working_directory_) != 0) {
      std::fprintf(stderr, "cannot return to the earlier working directory: %s\n", std::strerror(errno));
      std::abort();
    }
    close(working_directory_);
    working_directory_ = -1;
  }
  if (setns(previous_, CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot return to the earlier network namespace: %s\n", std::strerror(errno));
    std::abort();
  }
  close(previous_);
  previous_ = -1;
  entered_ = false;
}

std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body, const char* setup) {
  NamespaceOptions options;
  options.setup = setup;
  return RunInNetworkNamespace(body, options);
}

std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body,
                                                 const NamespaceOptions& options) {
  const char* const setup = options.setup;
  if (geteuid() != 0) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  WaitUntilOnlyThread();
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (unshare(CLONE_NEWNET) != 0 || (!options.loopback_names.empty() && !MountOwnHosts(options.loopback_names)) ||
        (setup && system(setup) != 0)) {
      out.assign(1, kNoNamespace);
    } else {
      out.assign(1, kFindings);
      out += body();
    }
    _exit(WriteAll(fds[1], out) ? 0 : 1);
  }
  close(fds[1]);
  std::string received;
  char buffer[512];
  for (;;) {
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    received.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (clean && received.size() == 1 && received[0] == kNoNamespace) return std::nullopt;
  std::string findings = received.empty() ? received : received.substr(1);
  if (!clean || received.empty() || received[0] != kFindings) findings += " [child ended abnormally]";
  return findings;
}

}  // namespace zuza
