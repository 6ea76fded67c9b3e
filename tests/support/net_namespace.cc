#include "support/net_namespace.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

ScopedNetworkNamespace::ScopedNetworkNamespace() {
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
  entered_ = true;
}

ScopedNetworkNamespace::~ScopedNetworkNamespace() {
  if (previous_ >= 0) Leave();
}

void ScopedNetworkNamespace::Leave() {
  // A thread left behind in the test's namespace would run every later test
  // of the binary there, unseen: better to stop the run.
  if (setns(previous_, CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot return to the earlier network namespace: %s\n", std::strerror(errno));
    std::abort();
  }
  close(previous_);
  previous_ = -1;
  entered_ = false;
}

std::optional<std::string> RunInNetworkNamespace(const std::function<std::string()>& body, const char* setup) {
  if (geteuid() != 0) return std::nullopt;
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (child == 0) {
    close(fds[0]);
    std::string out;
    if (unshare(CLONE_NEWNET) != 0 || (setup && system(setup) != 0)) {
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
