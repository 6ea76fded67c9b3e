#pragma once
// What a synchronised folder holds on disk, as the tests that run daemons
// compare it: every file's bytes (as a SHA-256), modification time and
// permission bits, and every directory, below the folder's root and outside
// the daemon's own ".vavo" folder.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "crypto/hash.h"
#include "daemon/folder_records.h"

namespace zuza {

// Fills the bytes from a seeded generator, whose state the seed carries on:
// the same seed gives the same bytes, in one call or in several.
inline void FillRandom(char* bytes, size_t size, uint32_t& seed) {
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    bytes[i] = static_cast<char>(seed >> 24);
  }
}

// Bytes of a seeded generator: the same seed gives the same bytes.
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  FillRandom(bytes.data(), bytes.size(), seed);
  return bytes;
}

// Writes a file of the generator's bytes a block at a time, for files too
// large to hold in memory whole; false when it could not be written.
inline bool WriteRandomFile(const std::string& path, uint64_t size, uint32_t seed) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(size_t{1} << 20);
  bool written = true;
  for (uint64_t left = size; written && left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    FillRandom(block.data(), n, seed);
    written = write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= n;
  }
  return close(fd) == 0 && written;
}

inline std::string Sha256Of(const std::string& bytes) {
  Sha2 hash;
  hash.Update(bytes.data(), bytes.size());
  return Hex(hash.Final());
}

// The SHA-256 of a file's bytes, read a block at a time; empty when it
// cannot be read. The transfer tests hash files of hundreds of megabytes
// again and again while they wait: block reads keep each look to the time
// the hash itself takes, where a ThreadSanitizer build spends seconds on a
// whole copy in memory and most of a minute reading one byte by byte. The
// block is the thread's own, made once: a fresh mebibyte for each file is
// zeroed and faulted in page by page, and a wait that hashes a folder of
// small files many times spent most of its time there.
inline std::string Sha256OfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  Sha2 hash;
  thread_local std::vector<char> block(size_t{1} << 20);
  ssize_t got = 0;
  while ((got = read(fd, block.data(), block.size())) > 0) hash.Update(block.data(), static_cast<size_t>(got));
  close(fd);
  if (got < 0) return {};
  return Hex(hash.Final());
}

struct FileState {
  bool exists = false;
  int64_t mtime = 0;
  mode_t mode = 0;
  std::string sha256;

  bool operator==(const FileState&) const = default;
};

// A regular file's state; exists is false for anything else.
inline FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return state;
  state.exists = true;
  state.mtime = st.st_mtime;
  state.mode = st.st_mode & 07777;
  state.sha256 = Sha256OfFile(path);
  return state;
}

// Names below the folder ending in the download suffix.
inline std::vector<std::string> DownloadLeftovers(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : DirectoryNames(folder)) {
    if (name.size() > 6 && name.substr(name.size() - 6) == ".!vavo") found.push_back(name);
  }
  return found;
}

// Everything below a folder's root but ".vavo": files by relative path with
// their states, and the relative paths of the directories. Anything that is
// neither a file nor a directory is listed under "other".
struct FolderSnapshot {
  std::map<std::string, FileState> files;
  std::vector<std::string> directories;
  std::vector<std::string> other;

  bool operator==(const FolderSnapshot&) const = default;

  static FolderSnapshot Of(const std::string& root) {
    FolderSnapshot snapshot;
    snapshot.Walk(root, "");
    return snapshot;
  }

  // One line per file, directory and other name, for failure messages.
  std::string Describe() const {
    std::string text;
    for (const auto& [path, state] : files) {
      text += "file " + path + " " + state.sha256.substr(0, 12) + " mtime " + std::to_string(state.mtime) +
              " mode " + std::to_string(state.mode) + "\n";
    }
    for (const std::string& path : directories) text += "dir " + path + "\n";
    for (const std::string& path : other) text += "other " + path + "\n";
    return text;
  }

 private:
  void Walk(const std::string& root, const std::string& relative) {
    std::vector<std::string> names = DirectoryNames(relative.empty() ? root : root + "/" + relative);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name == "." || name == "..") continue;
      if (relative.empty() && name == ".vavo") continue;
      const std::string path = relative.empty() ? name : relative + "/" + name;
      struct stat st {};
      if (lstat((root + "/" + path).c_str(), &st) != 0) {
        other.push_back(path);
      } else if (S_ISDIR(st.st_mode)) {
        directories.push_back(path);
        Walk(root, path);
      } else if (S_ISREG(st.st_mode)) {
        files[path] = StateOf(root + "/" + path);
      } else {
        other.push_back(path);
      }
    }
  }
};

}  // namespace zuza
