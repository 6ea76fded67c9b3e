#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "support/file_checks.h"
#include "support/run_program.h"

namespace zuza {

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::string& directory, const std::string& output_prefix)
    : output_prefix_(output_prefix) {
  const int out_fd = open((output_prefix + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  const int err_fd = open((output_prefix + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (out_fd >= 0 && err_fd >= 0) pid_ = SpawnProgram(path, arguments, directory, out_fd, err_fd);
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
}

BackgroundProgram::~BackgroundProgram() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool BackgroundProgram::Signal(int signal_number) const { return pid_ > 0 && kill(pid_, signal_number) == 0; }

int BackgroundProgram::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const int status = WaitForProcess(pid_, timeout);
  pid_ = -1;
  return status;
}

std::string BackgroundProgram::Output() const { return ContentsOf(output_prefix_ + ".out"); }
std::string BackgroundProgram::Errors() const { return ContentsOf(output_prefix_ + ".err"); }

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // Most conditions hold within a few looks; one that waits on another
  // process's timer is looked at less often as the wait goes on, since each
  // look may read a log of megabytes under the sanitizers.
  constexpr std::chrono::milliseconds kFirstPause(10);
  constexpr std::chrono::milliseconds kLongestPause(100);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::chrono::milliseconds pause = kFirstPause;
  while (!condition()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause + kFirstPause, kLongestPause);
  }
  return true;
}

int WaitForProcess(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  const bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zuza
