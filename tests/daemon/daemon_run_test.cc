// The daemon run whole in a temporary folder: it starts, keeps running,
// guards its storage folder against a second instance and stops in order on
// SIGTERM.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "daemon/daemon_path.h"
#include "platform/whole_file.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

std::string ReadText(const std::string& path) {
  std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), kNoSizeCap);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

uint32_t Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// The daemon is up once its pid is in the pid file and it has written its
// state (the core message thread has loaded it).
bool DaemonIsUp(const TempDir& dir, pid_t pid) {
  return ReadText(dir.Path(".vavo/vavo.pid")) == std::to_string(pid) + "\n" && EntryExists(dir.Path(".vavo/vavo.dat"));
}

std::string ComputerId(const TempDir& dir) {
  const std::string settings = ReadText(dir.Path(".vavo/settings.dat"));
  const std::string key = "11:computer_id16:";
  const size_t at = settings.find(key);
  return at == std::string::npos ? std::string() : settings.substr(at + key.size(), 16);
}

TEST(DaemonRun, InTheForegroundItLogsToStandardErrorAndStopsOnSigterm) {
  TempDir dir;
  BackgroundProgram daemon(kDaemon, {"--nodaemon"}, dir.path(), dir.Path("daemon"));
  ASSERT_TRUE(WaitUntil([&] { return DaemonIsUp(dir, daemon.pid()); })) << daemon.Errors();

  // A second daemon on the same storage folder gives up after about three
  // seconds, naming the first.
  ProgramRun second = RunProgram(kDaemon, {"--nodaemon"}, dir.path());
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.output.find("Can't lock pid file. It seems Quorvik Zuza is already running with pid " +
                               std::to_string(daemon.pid())),
            std::string::npos)
      << second.output;

  ASSERT_TRUE(daemon.Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Errors();
  const std::string errors = daemon.Errors();
  EXPECT_NE(errors.find("My new PeerID: "), std::string::npos) << errors;
  EXPECT_NE(errors.find("Shutdown. Saving config vavo.dat"), std::string::npos) << errors;
  EXPECT_FALSE(EntryExists(dir.Path(".vavo/vavo.log")));
  EXPECT_EQ(Mode(dir.path() + "/.vavo"), 0700u);
}

TEST(DaemonRun, ALogFileHoldsTheLogAndTheStateFilesAreTheOwnersAlone) {
  TempDir dir;
  const std::string log = dir.Path("vavo.log");
  std::string first_id;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    BackgroundProgram daemon(kDaemon, {"--nodaemon", "--log", log}, dir.path(), dir.Path("daemon"));
    ASSERT_TRUE(WaitUntil([&] { return DaemonIsUp(dir, daemon.pid()); })) << ReadText(log);
    ASSERT_TRUE(daemon.Signal(SIGTERM));
    EXPECT_EQ(daemon.Wait(), 0) << ReadText(log);

    EXPECT_NE(ReadText(log).find("Shutdown. Saving config vavo.dat"), std::string::npos) << ReadText(log);
    // Standard error went to the log too: nothing reached the original one.
    EXPECT_EQ(daemon.Errors(), "");
    EXPECT_EQ(Mode(dir.path() + "/.vavo"), 0700u);
    for (const char* file : {"vavo.dat", "settings.dat", "storage.db"}) {
      EXPECT_EQ(Mode(dir.Path(".vavo/") + file), 0600u) << file;
    }
    EXPECT_EQ(Mode(log), 0600u);
    EXPECT_TRUE(EntryExists(dir.Path(".vavo/debug.txt")));

    const std::string id = ComputerId(dir);
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << id;
    if (run == 0) first_id = id;
    EXPECT_EQ(id, first_id);
  }
}

TEST(DaemonRun, DebugMasksFromTheEnvironmentLeaveNoDebugFileAndSighupReloadsTheConfiguration) {
  TempDir dir;
  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "8000");
  dir.WriteFile("zuza.conf", "{\"device_name\": \"box\"}");
  BackgroundProgram daemon(kDaemon, {"--nodaemon", "--config", "zuza.conf"}, dir.path(), dir.Path("daemon"));
  ASSERT_TRUE(WaitUntil([&] { return DaemonIsUp(dir, daemon.pid()); })) << daemon.Errors();
  // SIGHUP is ignored until the end of start-up: repeated until it is heard.
  EXPECT_TRUE(WaitUntil([&] {
    daemon.Signal(SIGHUP);
    return daemon.Errors().find("Reloading config file...") != std::string::npos;
  })) << daemon.Errors();

  // A file that no longer parses changes nothing; the daemon runs on.
  dir.WriteFile("zuza.conf", "{\"device_name\": 5}");
  EXPECT_TRUE(WaitUntil([&] {
    daemon.Signal(SIGHUP);
    return daemon.Errors().find("Error while reloading config: ") != std::string::npos;
  })) << daemon.Errors();
  // The error quotes the text around a syntax error, but not a secret there.
  const std::string secret = "A2345678901234567890123456789012";
  dir.WriteFile("zuza.conf", "{\"shared_folders\": [{\"secret\": \"" + secret + "\" \"dir\": \"/x\"}]}");
  EXPECT_TRUE(WaitUntil([&] {
    daemon.Signal(SIGHUP);
    return daemon.Errors().find("(right here)") != std::string::npos;
  })) << daemon.Errors();
  for (size_t at = 0; at + 8 <= secret.size(); ++at) {
    EXPECT_EQ(daemon.Errors().find(secret.substr(at, 8)), std::string::npos) << daemon.Errors();
  }

  ASSERT_TRUE(daemon.Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Errors();
  EXPECT_FALSE(EntryExists(dir.Path(".vavo/debug.txt")));
}

// The PeerID a run of the daemon logged, new or kept.
std::string LoggedPeerId(const std::string& errors) {
  for (const char* label : {"My new PeerID: ", "My PeerID: "}) {
    const size_t at = errors.find(label);
    if (at != std::string::npos) return errors.substr(at + strlen(label), 40);
  }
  return {};
}

// Starts the daemon in the folder, waits until it has loaded its state (a
// state loaded from a copy is written back only when it changes), stops it;
// its standard error.
std::string RunOnce(const TempDir& dir) {
  BackgroundProgram daemon(kDaemon, {"--nodaemon"}, dir.path(), dir.Path("daemon"));
  EXPECT_TRUE(WaitUntil([&] {
    return ReadText(dir.Path(".vavo/vavo.pid")) == std::to_string(daemon.pid()) + "\n" &&
           !LoggedPeerId(daemon.Errors()).empty();
  })) << daemon.Errors();
  EXPECT_TRUE(daemon.Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Errors();
  return daemon.Errors();
}

TEST(DaemonRun, ADamagedStateFileGivesWayToItsLastGoodCopy) {
  TempDir dir;
  const std::string state = dir.Path(".vavo/vavo.dat");
  const std::string peer_id = LoggedPeerId(RunOnce(dir));
  ASSERT_EQ(peer_id.size(), 40u);
  // A second run saves again, keeping the first state as the old copy.
  EXPECT_EQ(LoggedPeerId(RunOnce(dir)), peer_id);
  ASSERT_TRUE(EntryExists(state + ".old"));

  std::string bytes = ReadText(state);
  ASSERT_EQ(truncate(state.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
  const std::string errors = RunOnce(dir);
  EXPECT_EQ(LoggedPeerId(errors), peer_id) << errors;
  // The storage folder is ./.vavo of the working directory.
  EXPECT_NE(errors.find("./.vavo/vavo.dat is damaged, kept as ./.vavo/vavo.dat.damaged"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Loaded ./.vavo/vavo.dat.old in place of ./.vavo/vavo.dat"), std::string::npos) << errors;
  EXPECT_EQ(ReadText(state + ".damaged"), bytes.substr(0, bytes.size() / 2));

  // With every copy damaged the device starts afresh, and the damaged bytes are kept.
  for (const char* copy : {"vavo.dat", "vavo.dat.new", "vavo.dat.old"}) {
    dir.WriteFile(std::string(".vavo/") + copy, "d10:.fileguard40:" + std::string(60, '0'));
  }
  const std::string fresh = RunOnce(dir);
  EXPECT_NE(fresh.find("My new PeerID: "), std::string::npos) << fresh;
  EXPECT_EQ(ReadText(state + ".damaged"), "d10:.fileguard40:" + std::string(60, '0'));
}

// The test process adopts the forked daemon, so it can wait for it.
class SubreaperTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0); }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
};

TEST_F(SubreaperTest, WithoutNodaemonItForksAndTheParentEnds) {
  TempDir dir;
  ProgramRun parent = RunProgram(kDaemon, {}, dir.path());
  EXPECT_EQ(parent.status, 0);
  const std::string line = "Quorvik Zuza forked to background. pid = ";
  const size_t at = parent.output.find(line);
  ASSERT_NE(at, std::string::npos) << parent.output;
  const pid_t daemon = static_cast<pid_t>(std::stoi(parent.output.substr(at + line.size())));
  ASSERT_GT(daemon, 0);

  const bool up = WaitUntil([&] { return DaemonIsUp(dir, daemon); });
  kill(daemon, SIGTERM);
  EXPECT_EQ(WaitForProcess(daemon), 0);
  ASSERT_TRUE(up);
  EXPECT_NE(ReadText(dir.Path(".vavo/vavo.log")).find("Shutdown. Saving config vavo.dat"), std::string::npos);
}

}  // namespace

}  // namespace zuza
