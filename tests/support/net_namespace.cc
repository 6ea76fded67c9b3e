#include "support/net_namespace.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

}  // namespace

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
