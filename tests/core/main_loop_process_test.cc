// Signals and the exit status, seen from outside: each test starts the small
// daemon in tests/core/helpers/main_loop_child.cc, signals it or lets it
// quit, and reads its exit status and standard error. The child starts the
// peer listeners on the unspecified address, so each test runs it in a
// network namespace of its own.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/network_namespace_test.h"

namespace zuza {

namespace {

class Child {
 public:
  explicit Child(const char* mode) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execl(ZUZA_MAIN_LOOP_CHILD, ZUZA_MAIN_LOOP_CHILD, mode, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  bool started() const { return pid_ > 0; }

  // Reads standard output up to and including the line; false at its end.
  bool WaitForLine(const std::string& line) {
    std::string current;
    char c;
    while (read(out_, &c, 1) == 1) {
      if (c != '\n') {
        current += c;
        continue;
      }
      if (current == line) return true;
      current.clear();
    }
    return false;
  }

  void Signal(int signal_number) { kill(pid_, signal_number); }

  // Standard error to its end, then the wait status.
  int Wait() {
    char buffer[4096];
    ssize_t got;
    while ((got = read(err_, buffer, sizeof buffer)) > 0) stderr_.append(buffer, static_cast<size_t>(got));
    int status = -1;
    waitpid(pid_, &status, 0);
    waited_ = true;
    return status;
  }

  const std::string& standard_error() const { return stderr_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool waited_ = false;
  std::string stderr_;
};

class MainLoopProcess : public NetworkNamespaceTest {};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(MainLoopProcess, SigtermOrSigintIsLoggedOnceAndEndsTheDaemonWithStatusZero) {
  for (int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Child child("signal");
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.WaitForLine("ready"));
    child.Signal(signal_number);
    const int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << child.standard_error();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string logged = "Received shutdown request via signal " + std::to_string(signal_number) + "\n";
    EXPECT_EQ(CountOf(child.standard_error(), logged), 1u) << child.standard_error();
    EXPECT_EQ(child.standard_error().find("**** ERROR ****"), std::string::npos);
  }
}

TEST_F(MainLoopProcess, ASecondSigtermEndsTheDaemonAtOnce) {
  Child child("hold");
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.WaitForLine("ready"));
  child.Signal(SIGTERM);
  // The orderly shutdown has begun and would never end.
  ASSERT_TRUE(child.WaitForLine("shutting down"));
  child.Signal(SIGTERM);
  const int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << child.standard_error();
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

TEST_F(MainLoopProcess, AQuitRequestOfTheCorePrintsTheBannerAndExitsWithItsCode) {
  Child child("quit");
  ASSERT_TRUE(child.started());
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << child.standard_error();
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // Log lines of the shutdown come before it; the banner is the last word.
  const std::string banner = "**** ERROR ****\n**** boom\n";
  const std::string text = child.standard_error();
  ASSERT_GE(text.size(), banner.size()) << text;
  EXPECT_EQ(text.substr(text.size() - banner.size()), banner) << text;
}

}  // namespace

}  // namespace zuza
