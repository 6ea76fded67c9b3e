#pragma once
// What operating system the daemon runs on: the kernel's four identification
// strings and whether a release file names a server edition of an enterprise
// distribution. Built whole by the constructor and never changed, so any
// thread may read it; readers that need it often keep one in a function-local
// static.

#include <string>

struct utsname;

namespace zuza {

class OSInfo {
 public:
  // The system call that names the kernel; a seam for its failure.
  using UnameCall = int (*)(struct utsname*);

  // Cannot fail: a failed uname leaves the strings "unknown" (and is
  // reported), release files that cannot be read do not count.
  OSInfo();
  explicit OSInfo(UnameCall call);
  virtual ~OSInfo() = default;

  // Printed in this order wherever they appear together.
  std::string sysname;
  std::string release;
  std::string version;
  std::string machine;
  bool is_server = false;
};

}  // namespace zuza
