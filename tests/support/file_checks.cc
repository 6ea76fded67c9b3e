#include "support/file_checks.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include "platform/descriptor_io.h"

namespace zuza {

ScopedUmask::ScopedUmask(mode_t mask) : previous_(umask(mask)) {
  InitFileCreationMask();
}

ScopedUmask::~ScopedUmask() {
  umask(previous_);
  InitFileCreationMask();
}

ScopedFileSizeLimit::ScopedFileSizeLimit(uint64_t bytes) : previous_handler_(signal(SIGXFSZ, SIG_IGN)) {
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  previous_limit_ = limit.rlim_cur;
  limit.rlim_cur = bytes;
  EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  limit.rlim_cur = previous_limit_;
  setrlimit(RLIMIT_FSIZE, &limit);
  signal(SIGXFSZ, previous_handler_);
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string ReadRest(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

std::string ContentsOf(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return std::string();
  std::string text = ReadRest(fd);
  close(fd);
  return text;
}

namespace {

int RunChild(const char* directory, bool unprivileged, int (*body)(void* context), void* context) {
  pid_t child = fork();
  if (child == -1) return kCannotDropPrivileges;
  if (child == 0) {
    if (chdir(directory) != 0) _exit(kCannotDropPrivileges);
    if (unprivileged && geteuid() == 0 &&
        (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(kCannotDropPrivileges);
    _exit(body(context));
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kCannotDropPrivileges;
  return WEXITSTATUS(status);
}

}  // namespace

int RunInChild(const char* directory, int (*body)(void* context), void* context) {
  return RunChild(directory, false, body, context);
}

int RunUnprivileged(const char* directory, int (*body)(void* context), void* context) {
  return RunChild(directory, true, body, context);
}

bool EntryExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace zuza
