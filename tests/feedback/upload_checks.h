#pragma once
// What the feedback tests read of the requests a loopback server received:
// a request's target, a header line and a query parameter, and the entries
// of an uploaded archive as python3's zipfile reads them; the names in a
// directory, to see that a report left none of its archives behind.

#include <dirent.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza::feedback_test {

inline std::string StatusReply(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: 0\r\n\r\n";
}

// The target of a request head ("POST <target> HTTP/1.1").
inline std::string RequestTarget(const std::string& head) {
  const size_t start = head.find(' ') + 1;
  return head.substr(start, head.find(' ', start) - start);
}

// The value of a header line of a request head; empty without one.
inline std::string RequestHeader(const std::string& head, const std::string& name) {
  const std::string key = "\r\n" + name + ": ";
  const size_t at = head.find(key);
  if (at == std::string::npos) return std::string();
  const size_t start = at + key.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// The value of the query parameter in the target; none without it.
inline std::optional<std::string> QueryValue(const std::string& target, const std::string& name) {
  const size_t question = target.find('?');
  if (question == std::string::npos) return std::nullopt;
  size_t at = question + 1;
  while (at <= target.size()) {
    const size_t end = std::min(target.find('&', at), target.size());
    const std::string pair = target.substr(at, end - at);
    const size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) return equals == std::string::npos ? "" : pair.substr(equals + 1);
    at = end + 1;
  }
  return std::nullopt;
}

// The entries of a zip archive's bytes, name to content, as python3's
// zipfile reads them (it also checks each entry's CRC); none when it cannot.
inline std::optional<std::map<std::string, std::string>> UnzipEntries(const std::string& bytes) {
  const TempDir dir;
  const std::string path = dir.WriteFile("upload.zip", bytes);
  static const char kScript[] =
      "import sys, zipfile\n"
      "z = zipfile.ZipFile(sys.argv[1])\n"
      "if z.testzip() is not None: sys.exit(3)\n"
      "out = sys.stdout.buffer\n"
      "for name in z.namelist():\n"
      "    data = z.read(name)\n"
      "    out.write(name.encode() + b'\\n' + str(len(data)).encode() + b'\\n' + data)\n";
  const ProgramRun run = RunProgram("/usr/bin/python3", {"-c", kScript, path}, dir.path());
  if (run.status != 0) return std::nullopt;
  std::map<std::string, std::string> entries;
  size_t at = 0;
  while (at < run.output.size()) {
    const size_t name_end = run.output.find('\n', at);
    const size_t size_end = run.output.find('\n', name_end + 1);
    if (name_end == std::string::npos || size_end == std::string::npos) return std::nullopt;
    const size_t size = std::stoul(run.output.substr(name_end + 1, size_end - name_end - 1));
    entries[run.output.substr(at, name_end - at)] = run.output.substr(size_end + 1, size);
    at = size_end + 1 + size;
  }
  return entries;
}

// The names in a directory, "." and ".." left out, sorted.
inline std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* listing = opendir(path.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zuza::feedback_test
