#include "platform/os_info_posix.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <string>

#include "support/capture_log.h"
#include "support/system_files_root.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class ReleaseFiles {
 public:
  ReleaseFiles() { dir_.MakeDirs("etc"); }
  void Write(const char* name, const std::string& text) { dir_.WriteFile(std::string("etc/") + name, text); }
  const std::string& root() const { return dir_.path(); }

 private:
  TempDir dir_;
};

bool IsServer(const ReleaseFiles& files) {
  ScopedSystemFilesRoot system(files.root());
  return OSInfo().is_server;
}

int FailingUname(struct utsname*) {
  return -1;
}

TEST(OSInfo, KernelStringsComeFromUname) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  OSInfo info;
  EXPECT_EQ(info.sysname, names.sysname);
  EXPECT_EQ(info.release, names.release);
  EXPECT_EQ(info.version, names.version);
  EXPECT_EQ(info.machine, names.machine);
}

TEST(OSInfo, FailedUnameGivesUnknownAndAReport) {
  CaptureLog log;
  ReleaseFiles none;
  ScopedSystemFilesRoot system(none.root());
  OSInfo info(&FailingUname);
  EXPECT_EQ(info.sysname + " " + info.release + " " + info.version + " " + info.machine,
            "unknown unknown unknown unknown");
  EXPECT_FALSE(info.is_server);
  EXPECT_TRUE(log.Contains("assert failed platform/os_info_posix.cc:"));
}

TEST(OSInfo, ServerEditionsNamedByReleaseFiles) {
  struct Case {
    const char* file;
    std::string text;
    bool server;
  } cases[] = {
      {"redhat-release", "red hat enterprise linux server release 7.9 (Maipo)\n", true},
      {"redhat-release", "Red Hat Enterprise Linux Workstation release 7.9\n", false},
      {"issue", "Welcome to SUSE Linux Enterprise Server 15 SP4 - Kernel \\r (\\l).\n", true},
      {"issue", "Red Hat Enterprise Linux Server release 6.10\nKernel \\r on an \\m\n", true},
      {"issue", "Debian GNU/Linux 12 \\n \\l\n", false},
      {"SuSE-release", "SUSE LINUX ENTERPRISE SERVER 11 (x86_64)\n", true},
      {"redhat-release", "", false},
  };
  for (const Case& c : cases) {
    ReleaseFiles files;
    files.Write(c.file, c.text);
    EXPECT_EQ(IsServer(files), c.server) << c.file << ": " << c.text;
  }
  ReleaseFiles none;
  EXPECT_FALSE(IsServer(none));
}

TEST(OSInfo, ReleaseFilesOf9000BytesOrMoreAreSkipped) {
  const std::string line = "SUSE Linux Enterprise Server 15\n";
  ReleaseFiles largest;
  largest.Write("issue", line + std::string(8999 - line.size(), ' '));
  EXPECT_TRUE(IsServer(largest));
  ReleaseFiles too_large;
  too_large.Write("issue", line + std::string(9000 - line.size(), ' '));
  EXPECT_FALSE(IsServer(too_large));
  // A name past the bytes read (8999) is not seen.
  ReleaseFiles late;
  late.Write("issue", std::string(8999 - 5, ' ') + line);
  EXPECT_FALSE(IsServer(late));
}

TEST(OSInfo, AReleaseFileThatCannotBeReadDoesNotCount) {
  ReleaseFiles files;
  // A directory opens, but reading it fails.
  ASSERT_EQ(mkdir((files.root() + "/etc/redhat-release").c_str(), 0755), 0);
  EXPECT_FALSE(IsServer(files));
}

}  // namespace

}  // namespace zuza
