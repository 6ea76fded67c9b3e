#pragma once
// For tests that watch the usage statistics on the wire: PrivateHostsFile
// moves the calling thread into a mount namespace of its own whose
// /etc/hosts (a file of the guard's, bound over it) gives the statistics
// host names 127.0.0.1, and back when it goes (see Leave); threads started
// meanwhile keep it. Use it inside a network namespace of the test's own (root only),
// with a stand-in server on loopback and the domain "stats.test:<port>".
// ParseStatRequest and StatEventJson read what the stand-in saw.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>

#include "base/bytevector.h"
#include "codec/base64.h"
#include "support/temp_dir.h"

namespace zuza {

class PrivateHostsFile {
 public:
  PrivateHostsFile() {
    const std::string hosts = dir_.path() + "/hosts";
    FILE* file = fopen(hosts.c_str(), "w");
    if (!file) return;
    const bool written = fputs("127.0.0.1 localhost\n"
                               "127.0.0.1 i-2000.b-3-1-2.stats.test\n"
                               "127.0.0.1 i-2002.b-3-1-2.stats.test\n",
                               file) >= 0;
    if (fclose(file) != 0 || !written) return;
    // A sanitizer's helper thread is born with the process's first thread
    // and lives as long as the process: were that thread one of the test's,
    // the helper would share the private namespace and keep Leave from ever
    // returning. One thread started and ended here gives it the outer one.
    std::thread([] {}).join();
    saved_ = open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    if (saved_ < 0 || unshare(CLONE_NEWNS) != 0) return;
    moved_ = true;
    bound_ = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0;
  }
  ~PrivateHostsFile() {
    Leave();
    if (saved_ >= 0) close(saved_);
  }
  PrivateHostsFile(const PrivateHostsFile&) = delete;
  PrivateHostsFile& operator=(const PrivateHostsFile&) = delete;

  bool bound() const { return bound_; }
  // Back to the mount namespace the thread came from; true when it is
  // there. Refused while threads it started share its file-system
  // context: a thread whose namespace must not outlive it gives the
  // private one to a thread of its own instead.
  bool Leave() {
    if (moved_ && setns(saved_, CLONE_NEWNS) == 0) moved_ = false;
    return !moved_;
  }

 private:
  TempDir dir_;
  int saved_ = -1;
  bool moved_ = false;
  bool bound_ = false;
};

// One request head as a stand-in server saw it.
struct StatRequest {
  std::string line;  // "GET <path> HTTP/1.1"
  std::string host;  // the Host header's value
  std::string path;
};

inline StatRequest ParseStatRequest(const std::string& head) {
  StatRequest seen;
  seen.line = head.substr(0, head.find("\r\n"));
  const size_t first = seen.line.find(' ');
  const size_t last = seen.line.rfind(' ');
  if (first != std::string::npos && last > first) seen.path = seen.line.substr(first + 1, last - first - 1);
  const size_t host = head.find("\r\nHost: ");
  if (host != std::string::npos) seen.host = head.substr(host + 8, head.find("\r\n", host + 8) - host - 8);
  return seen;
}

// The event's JSON text from a path "/e?i=<id>&e=<Base64>"; empty for any
// other.
inline std::string StatEventJson(const std::string& path) {
  const size_t at = path.find("&e=");
  if (at == std::string::npos) return std::string();
  const std::optional<ByteVector> bytes = Base64Decode(path.substr(at + 3));
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace zuza
