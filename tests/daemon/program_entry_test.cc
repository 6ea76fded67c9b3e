// The daemon executable run as a child process: the entry point's checks and
// the start-up steps that exist so far.

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/usage.h"
#include "daemon/daemon_path.h"
#include "files/file_ops.h"
#include "platform/system_helpers.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

const char kNoRandomDevice[] = "Unable to read neither /dev/urandom nor /dev/random, exit\n";

ProgramRun RunDaemon(const std::vector<std::string>& arguments, const TempDir& dir) {
  return RunProgram(kDaemon, WithLoopbackWebui(arguments), dir.path());
}

TEST(ProgramEntry, HelpPrintsTheUsage) {
  TempDir dir;
  ProgramRun run = RunDaemon({"--help"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, UsageText("zuza"));
}

TEST(ProgramEntry, ARefusedCommandLinePrintsTheReasonsAndTheUsage) {
  TempDir dir;
  ProgramRun run = RunDaemon({"--bogus", "x"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "Can't accept '--bogus' as argument\nCan't accept 'x' as argument\n" + UsageText("zuza"));
}

TEST(ProgramEntry, ReadsTheDefaultConfigurationFile) {
  TempDir dir;
  dir.MakeDirs(".vavo");
  dir.WriteFile(".vavo/vavo.conf", "{ // comments are fine\n \"device_name\": \"box\" }\n");
  // --help answers once the configuration is read.
  ProgramRun run = RunDaemon({"--help"}, dir);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, UsageText("zuza"));

  dir.WriteFile(".vavo/vavo.conf", "{\"device_name\": 5}");
  run = RunDaemon({"--help"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Error while parsing config file: Invalid key type: 'device_name' must be string\n");
  EXPECT_NE(
      run.errors.find("Can't parse config file \"./.vavo//vavo.conf\": \"Error while parsing config file: "),
      std::string::npos)
      << run.errors;
}

// A syntax error's message is followed by its place in the file, on the
// terminal and in the log.
TEST(ProgramEntry, AConfigurationSyntaxErrorNamesItsLineAndColumn) {
  TempDir dir;
  dir.WriteFile("broken.conf", "{\n  \"device_name\": \"box\"\n  \"listening_port\": 5\n}\n");
  const ProgramRun run = RunDaemon({"--config", "broken.conf", "--help"}, dir);
  EXPECT_EQ(run.status, 1);
  const std::string where = "The error is at line 3, column 5 of " + dir.Path("broken.conf");
  EXPECT_TRUE(run.output.starts_with("Error while parsing config file: parse error: ")) << run.output;
  EXPECT_TRUE(run.output.ends_with("\n" + where + "\n")) << run.output;
  EXPECT_NE(run.errors.find("] " + where + "\n"), std::string::npos) << run.errors;
}

TEST(ProgramEntry, ConfigOptionsAreReadInOrderInsteadOfTheDefaultFile) {
  TempDir dir;
  dir.MakeDirs(".vavo");
  dir.WriteFile(".vavo/vavo.conf", "not even json");
  dir.WriteFile("one.conf", "{\"device_name\": \"one\"}");
  dir.WriteFile("two.conf", "{\"listening_port\": true}");

  ProgramRun run = RunDaemon({"--config", "one.conf", "--help"}, dir);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, UsageText("zuza"));

  // The second file is read too, relative to the working directory.
  run = RunDaemon({"--config", "one.conf", "--config", "two.conf", "--help"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "Error while parsing config file: Invalid key type: 'listening_port' must be integer\n");
  EXPECT_NE(run.errors.find("Can't parse config file \"" + dir.Path("two.conf") + "\""), std::string::npos)
      << run.errors;

  run = RunDaemon({"--config"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Specify config file name.\n" + UsageText("zuza"));

  // An empty name is no name either (it is not the working directory).
  run = RunDaemon({"--config", ""}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "Specify config file name.\n" + UsageText("zuza"));
}

TEST(ProgramEntry, AStorageFolderThatCannotBeMadeStopsStartUp) {
  TempDir dir;
  dir.WriteFile("file", "");
  ProgramRun run = RunDaemon({"--nodaemon", "--storage", "file/storage"}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output.rfind("Can't create storage folder \"" + dir.Path("file/storage") + "\": ", 0), 0u)
      << run.output;
  // No other folder is taken in its place.
  EXPECT_FALSE(EntryExists(dir.Path(".vavo")));
}

TEST(ProgramEntry, AStorageFolderOthersCouldChangeIsNotUsed) {
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"owned by another user", 65534, 0700},
      {"writable by everyone", getuid(), 0777},
      {"writable by the group", getuid(), 0770},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string storage = dir.MakeDirs("storage");
    ASSERT_EQ(chmod(storage.c_str(), c.mode), 0);
    if (c.owner != getuid() && chown(storage.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      GTEST_SKIP() << "cannot give a folder away without privileges";
    }
    ProgramRun run = RunDaemon({"--nodaemon", "--storage", storage}, dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output.rfind("Storage folder \"" + storage + "\" is owned by another user or writable by others", 0),
              0u)
        << run.output;
    EXPECT_EQ(IsDirectoryEmpty(storage.c_str()), std::optional<bool>(true));
    EXPECT_FALSE(EntryExists(dir.Path(".vavo")));
  }
}

// Files that would block start-up, be taken for an empty configuration, be
// read whole into memory or cost minutes to check are refused at once.
TEST(ProgramEntry, ConfigurationsThatCannotBeUsedAreRefusedAtOnce) {
  const std::string accepted_text = "{\"device_name\": \"box\"}";
  const std::string costly_hash = "$2b$31$abcdefghijklmnopqrstuu";
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(const TempDir& dir)> prepare;  // the arguments
    std::function<std::string(const TempDir& dir)> output;
    bool (*setup)(void* context) = nullptr;
  };
  const Case cases[] = {
      {"a FIFO named by --config",
       [](const TempDir& dir) {
         EXPECT_EQ(mkfifo(dir.Path("fifo.conf").c_str(), 0600), 0);
         return std::vector<std::string>{"--config", "fifo.conf"};
       },
       [](const TempDir& dir) {
         return "Config file " + dir.Path("fifo.conf") + " is not a regular file\n";
       }},
      {"a FIFO as the default file",
       [](const TempDir& dir) {
         dir.MakeDirs(".vavo");
         EXPECT_EQ(mkfifo(dir.Path(".vavo/vavo.conf").c_str(), 0600), 0);
         return std::vector<std::string>{};
       },
       [](const TempDir&) { return std::string("Config file ./.vavo//vavo.conf is not a regular file\n"); }},
      {"a pipe as /dev/stdin",
       [](const TempDir&) {
         return std::vector<std::string>{"--config", "/dev/stdin"};
       },
       [](const TempDir&) { return std::string("Config file /dev/stdin is not a regular file\n"); },
       FeedStandardInput},
      {"a sparse file of 4 GiB less a byte, the largest that was read whole",
       [](const TempDir& dir) {
         EXPECT_EQ(truncate(dir.WriteFile("huge.conf", "{}").c_str(), (off_t{4} << 30) - 1), 0);
         return std::vector<std::string>{"--config", "huge.conf"};
       },
       [](const TempDir& dir) {
         return "Config file " + dir.Path("huge.conf") + " is too large (more than 4194304 bytes)\n";
       }},
      {"a password hash of bcrypt cost 31",
       [&](const TempDir& dir) {
         dir.WriteFile("costly.conf", "{\"webui\": {\"password_hash\": \"" + costly_hash + "\"}}");
         return std::vector<std::string>{"--config", "costly.conf"};
       },
       [&](const TempDir&) {
         return std::string("Error while parsing config file: Invalid value '***' for key 'password_hash'\n");
       }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<std::string> arguments = c.prepare(dir);
    std::string input = accepted_text;
    ProgramRun run = RunProgram(kDaemon, WithLoopbackWebui(arguments), dir.path(), c.setup, &input);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output, c.output(dir)) << c.what;
    EXPECT_NE(run.errors.find("Can't parse config file"), std::string::npos) << c.what << ": " << run.errors;
  }
}

TEST(ProgramEntry, ASyntaxErrorAfterAPasswordLeavesNoPartOfItInAnyOutput) {
  TempDir dir;
  const std::string password = "Pw3xQ9zLm2Rt7Vb4";
  dir.WriteFile("zuza.conf", "{\"webui\": {\"login\": \"admin\", \"password\": \"" + password + "\" \"port\": 1}}");
  ProgramRun run =
      RunProgram(kDaemon, WithLoopbackWebui({"--config", "zuza.conf", "--log", "zuza.log"}), dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("Can't parse config file"), std::string::npos) << run.errors;
  const std::string log = ContentsOf(dir.Path("zuza.log"));
  for (size_t at = 0; at + 8 <= password.size(); ++at) {
    const std::string run_of_eight = password.substr(at, 8);
    EXPECT_EQ(run.output.find(run_of_eight), std::string::npos) << run.output;
    EXPECT_EQ(run.errors.find(run_of_eight), std::string::npos) << run.errors;
    EXPECT_EQ(log.find(run_of_eight), std::string::npos) << log;
  }
}

// The random devices made unreadable in a private mount namespace of the
// child: a file without permissions is mounted over each, and the child and
// the program it becomes lose the capabilities that would read it anyway.
struct HiddenDevices {
  std::string blocker;  // a file with mode 0
  bool both;            // /dev/random too, not only /dev/urandom
};

bool DropCapability(int capability) {
  if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  uint32_t bit = 1u << (capability % 32);
  __user_cap_data_struct& word = data[capability / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  return syscall(SYS_capset, &header, data) == 0;
}

bool HideRandomDevices(void* context) {
  const HiddenDevices& hidden = *static_cast<const HiddenDevices*>(context);
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  if (mount(hidden.blocker.c_str(), "/dev/urandom", nullptr, MS_BIND, nullptr) != 0) return false;
  if (hidden.both && mount(hidden.blocker.c_str(), "/dev/random", nullptr, MS_BIND, nullptr) != 0)
    return false;
  if (!DropCapability(CAP_DAC_OVERRIDE) || !DropCapability(CAP_DAC_READ_SEARCH)) return false;
  return access("/dev/urandom", R_OK) != 0;
}

class RandomDevicesTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
    hidden_.blocker = dir_.WriteFile("blocker", "");
    ASSERT_EQ(chmod(hidden_.blocker.c_str(), 0), 0);
    work_ = dir_.MakeDirs("work");
  }

  ProgramRun Run(bool both) {
    hidden_.both = both;
    return RunProgram(kDaemon, WithLoopbackWebui({}), work_, HideRandomDevices, &hidden_);
  }

  TempDir dir_;
  HiddenDevices hidden_;
  std::string work_;
};

TEST_F(RandomDevicesTest, NeitherDeviceReadableStopsBeforeAnythingIsCreated) {
  ProgramRun run = Run(true);
  if (run.status == kProgramSetupFailed) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kNoRandomDevice);
  // No storage folder, log file or pid file.
  EXPECT_FALSE(EntryExists(work_ + "/.vavo"));
  EXPECT_FALSE(EntryExists(work_ + "/vavo.log"));
  EXPECT_FALSE(EntryExists(work_ + "/vavo.pid"));

  // The check comes before any option is looked at.
  hidden_.both = true;
  run = RunProgram(kDaemon, WithLoopbackWebui({"--help"}), work_, HideRandomDevices, &hidden_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, kNoRandomDevice);
}

TEST_F(RandomDevicesTest, OneReadableDeviceIsEnough) {
  hidden_.both = false;
  ProgramRun run = RunProgram(kDaemon, WithLoopbackWebui({"--help"}), work_, HideRandomDevices, &hidden_);
  if (run.status == kProgramSetupFailed) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, UsageText("zuza"));
}

// Seeding while the program's objects are built, before the entry point has
// run, must not stop the process when neither device can be read.
int SeedWithoutDevices(void* context) {
  if (!HideRandomDevices(context)) return kProgramSetupFailed;
  SeedRandom();
  return 0;
}

TEST_F(RandomDevicesTest, SeedingBeforeTheEntryPointSurvivesWithoutDevices) {
  hidden_.both = true;
  int status = RunInChild(work_.c_str(), SeedWithoutDevices, &hidden_);
  if (status == kProgramSetupFailed) GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(status, 0);
}

}  // namespace

}  // namespace zuza
