#include "support/temp_dir.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace zuza {

namespace {

int RemoveEntry(const char* path, const struct stat*, int type, struct FTW*) {
  // Tests may leave read-only directories behind. Only a directory's own mode
  // is changed: chmod follows a symbolic link, which may point anywhere.
  if (type == FTW_DP || type == FTW_DNR) chmod(path, 0700);
  remove(path);
  return 0;
}

int MakeWritable(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) chmod(path, st->st_mode | 0700);
  return 0;
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zuza_test_XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  if (keep_) return;
  nftw(path_.c_str(), MakeWritable, 16, FTW_PHYS);
  nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::Path(const std::string& relative) const {
  return path_ + "/" + relative;
}

std::string TempDir::WriteFile(const std::string& relative, const std::string& contents) const {
  std::string path = Path(relative);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

std::string TempDir::MakeDirs(const std::string& relative) const {
  std::string path = Path(relative);
  for (size_t slash = path_.size() + 1; slash != std::string::npos; slash = path.find('/', slash + 1))
    mkdir(path.substr(0, slash).c_str(), 0755);
  mkdir(path.c_str(), 0755);
  return path;
}

std::string TempDir::Symlink(const std::string& relative, const std::string& target) const {
  std::string path = Path(relative);
  if (symlink(target.c_str(), path.c_str()) != 0) throw std::runtime_error("symlink failed");
  return path;
}

}  // namespace zuza
