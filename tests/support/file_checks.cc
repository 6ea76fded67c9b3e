#include "support/file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/posix/osfile.h"

ScopedUmask::ScopedUmask(mode_t mask) : previous_(umask(mask)) {
  InitFileCreationMask();
}

ScopedUmask::~ScopedUmask() {
  umask(previous_);
  InitFileCreationMask();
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
