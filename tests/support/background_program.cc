#include "support/background_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "support/file_checks.h"

namespace zuza {

namespace {

constexpr int kCannotStart = 79;

}  // namespace

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::string& directory, const std::string& output_prefix)
    : output_prefix_(output_prefix) {
  const std::string out = output_prefix + ".out";
  const std::string err = output_prefix + ".err";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 || chdir(directory.c_str()) != 0)
      _exit(kCannotStart);
    close(0);
    execv(path.c_str(), argv.data());
    _exit(kCannotStart);
  }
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
