// The daemon run whole in a temporary folder: it starts, keeps running,
// guards its storage folder against a second instance and stops in order on
// SIGTERM. It listens for peers on the unspecified address, so each test
// runs it in a network namespace of its own.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "daemon/daemon_path.h"
#include "files/bencoded_file.h"
#include "identity/user_identity.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/network_namespace_test.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

class DaemonRun : public NetworkNamespaceTest {};

uint32_t Mode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFFFFF;
}

// The daemon is up once its pid is in the pid file and the core message
// thread has loaded its state, which logs the device's PeerID.
bool DaemonIsUp(const TempDir& dir, pid_t pid, const std::string& log) {
  return ContentsOf(dir.Path(".vavo/vavo.pid")) == std::to_string(pid) + "\n" &&
         log.find("PeerID: ") != std::string::npos;
}

std::string ComputerId(const TempDir& dir) {
  const std::string settings = ContentsOf(dir.Path(".vavo/settings.dat"));
  const std::string key = "11:computer_id16:";
  const size_t at = settings.find(key);
  return at == std::string::npos ? std::string() : settings.substr(at + key.size(), 16);
}

TEST_F(DaemonRun, InTheForegroundItLogsToStandardErrorAndStopsOnSigterm) {
  TempDir dir;
  BackgroundProgram daemon(kDaemon, WithLoopbackWebui({"--nodaemon"}), dir.path(), dir.Path("daemon"));
  ASSERT_TRUE(WaitUntil([&] { return DaemonIsUp(dir, daemon.pid(), daemon.Errors()); })) << daemon.Errors();

  // A second daemon on the same storage folder gives up after about three
  // seconds, naming the first.
  ProgramRun second = RunProgram(kDaemon, WithLoopbackWebui({"--nodaemon"}), dir.path());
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

TEST_F(DaemonRun, ALogFileHoldsTheLogAndTheStateFilesAreTheOwnersAlone) {
  TempDir dir;
  const std::string log = dir.Path("vavo.log");
  std::string first_id;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    BackgroundProgram daemon(kDaemon, WithLoopbackWebui({"--nodaemon", "--log", log}), dir.path(),
                             dir.Path("daemon"));
    ASSERT_TRUE(WaitUntil([&] { return DaemonIsUp(dir, daemon.pid(), ContentsOf(log)); })) << ContentsOf(log);
    ASSERT_TRUE(daemon.Signal(SIGTERM));
    EXPECT_EQ(daemon.Wait(), 0) << ContentsOf(log);

    EXPECT_NE(ContentsOf(log).find("Shutdown. Saving config vavo.dat"), std::string::npos) << ContentsOf(log);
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

TEST_F(DaemonRun, DebugMasksFromTheEnvironmentLeaveNoDebugFileAndSighupReloadsTheConfiguration) {
  TempDir dir;
  ScopedEnv debug_log("QUORVIK_VAVO_DEBUG_LOG", "8000");
  dir.WriteFile("zuza.conf", "{\"device_name\": \"box\"}");
  BackgroundProgram daemon(kDaemon, WithLoopbackWebui({"--nodaemon", "--config", "zuza.conf"}), dir.path(),
                           dir.Path("daemon"));
  ASSERT_TRUE(WaitUntil([&] { return DaemonIsUp(dir, daemon.pid(), daemon.Errors()); })) << daemon.Errors();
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
  BackgroundProgram daemon(kDaemon, WithLoopbackWebui({"--nodaemon"}), dir.path(), dir.Path("daemon"));
  EXPECT_TRUE(WaitUntil([&] {
    return ContentsOf(dir.Path(".vavo/vavo.pid")) == std::to_string(daemon.pid()) + "\n" &&
           !LoggedPeerId(daemon.Errors()).empty();
  })) << daemon.Errors();
  EXPECT_TRUE(daemon.Signal(SIGTERM));
  EXPECT_EQ(daemon.Wait(), 0) << daemon.Errors();
  return daemon.Errors();
}

TEST_F(DaemonRun, ADamagedStateFileGivesWayToItsLastGoodCopy) {
  TempDir dir;
  const std::string state = dir.Path(".vavo/vavo.dat");
  const std::string peer_id = LoggedPeerId(RunOnce(dir));
  ASSERT_EQ(peer_id.size(), 40u);
  // A second run saves again, keeping the first state as the old copy.
  EXPECT_EQ(LoggedPeerId(RunOnce(dir)), peer_id);
  ASSERT_TRUE(EntryExists(state + ".old"));

  std::string bytes = ContentsOf(state);
  ASSERT_EQ(truncate(state.c_str(), static_cast<off_t>(bytes.size() / 2)), 0);
  const std::string errors = RunOnce(dir);
  EXPECT_EQ(LoggedPeerId(errors), peer_id) << errors;
  // The storage folder is ./.vavo of the working directory.
  EXPECT_NE(errors.find("./.vavo/vavo.dat is damaged, kept as ./.vavo/vavo.dat.damaged"), std::string::npos) << errors;
  EXPECT_NE(errors.find("Loaded ./.vavo/vavo.dat.old in place of ./.vavo/vavo.dat"), std::string::npos) << errors;
  EXPECT_EQ(ContentsOf(state + ".damaged"), bytes.substr(0, bytes.size() / 2));

  // With every copy damaged the device starts afresh, and the damaged bytes are kept.
  for (const char* copy : {"vavo.dat", "vavo.dat.new", "vavo.dat.old"}) {
    dir.WriteFile(std::string(".vavo/") + copy, "d10:.fileguard40:" + std::string(60, '0'));
  }
  const std::string fresh = RunOnce(dir);
  EXPECT_NE(fresh.find("My new PeerID: "), std::string::npos) << fresh;
  EXPECT_EQ(ContentsOf(state + ".damaged"), "d10:.fileguard40:" + std::string(60, '0'));
}

// What a vavo.dat holds of the owner and the my-devices folders.
struct SavedOwner {
  std::string name;                    // of the identity; empty without one
  std::vector<std::string> connected;  // paths of the folders still in use
  int left = 0;                        // folders left, waiting to be deleted
};

SavedOwner ReadSavedOwner(const std::string& path) {
  SavedOwner saved;
  BencEntity state;
  if (LoadBencodedFile(path.c_str(), &state) != 0 || !state.AsDict()) return saved;
  if (const BencodedDict* identity = state.AsDict()->GetDictConst("identity")) {
    if (const std::shared_ptr<UserIdentity> user = UserIdentity::FromDict(*identity))
      saved.name = user->GetName();
  }
  const BencodedList* folders = state.AsDict()->GetListConst("folders");
  for (size_t i = 0; folders && i < folders->Size(); ++i) {
    const BencodedDict* folder = folders->GetDictConst(i);
    if (!folder || folder->GetInt("folder_type", 0) != 1) continue;
    if (folder->GetInt("disconnected", 0) != 0) {
      ++saved.left;
    } else {
      saved.connected.push_back(folder->GetString("path"));
    }
  }
  return saved;
}

// --identity sets a device up and ends: the owner's identity and its new
// my-devices folder, holding that identity, are in the saved state. Given
// again, the earlier folder is left and dropped for the new owner's.
TEST_F(DaemonRun, TheIdentityOptionSavesANewOwnerWithItsMyDevicesFolderAndEnds) {
  TempDir dir;
  std::string earlier;
  for (const char* name : {"u", "v"}) {
    SCOPED_TRACE(name);
    const ProgramRun run =
        RunProgram(kDaemon, WithLoopbackWebui({"--nodaemon", "--identity", name}), dir.path());
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const SavedOwner saved = ReadSavedOwner(dir.Path(".vavo/vavo.dat"));
    EXPECT_EQ(saved.name, name);
    EXPECT_EQ(saved.left, 0);
    ASSERT_EQ(saved.connected.size(), 1u);
    const std::string& folder = saved.connected[0];
    // Both runs may make their folder within one second: the earlier folder
    // is deleted with its directory before the new one is named, so the
    // name may come again, holding the new identity.
    if (!earlier.empty() && folder != earlier) {
      EXPECT_FALSE(std::filesystem::exists(earlier)) << earlier;
    }
    EXPECT_NE(folder.find("/.VavoUser"), std::string::npos) << folder;
    BencEntity written;
    ASSERT_EQ(LoadBencodedFile((folder + "/identity.dat").c_str(), &written), 0) << folder;
    ASSERT_NE(written.AsDict(), nullptr);
    const std::shared_ptr<UserIdentity> held = UserIdentity::FromDict(*written.AsDict());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->GetName(), name);
    earlier = folder;
  }
  // A name the identity cannot have stops the run; the owner stays.
  const ProgramRun empty = RunProgram(kDaemon, WithLoopbackWebui({"--nodaemon", "--identity"}), dir.path());
  EXPECT_EQ(empty.status, 1);
  EXPECT_NE(empty.output.find("Failed to create identity: "), std::string::npos) << empty.output;
  EXPECT_EQ(ReadSavedOwner(dir.Path(".vavo/vavo.dat")).name, "v");
}

// The test process adopts the forked daemon, so it can wait for it.
class SubreaperTest : public NetworkNamespaceTest {
 protected:
  void SetUp() override {
    NetworkNamespaceTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  }
  void TearDown() override { prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
};

TEST_F(SubreaperTest, WithoutNodaemonItForksAndTheParentEndsAndTheDaemonFinishesAStagedArchive) {
  TempDir dir;
  // A rotation cut short left its staged log; the daemon, not the parent
  // that ends, makes the archive of it.
  ASSERT_EQ(mkdir(dir.Path(".vavo").c_str(), 0700), 0);
  // Large enough that zipping it outlasts the rest of start-up.
  std::string log(16 << 20, '\0');
  uint32_t seed = 1;
  for (char& byte : log) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  const std::string staging = dir.WriteFile(".vavo/vavo.log.1600000000.zip.logtozip", log);
  const std::string archive = dir.Path(".vavo/vavo.log.1600000000.zip");
  ProgramRun parent = RunProgram(kDaemon, WithLoopbackWebui({}), dir.path());
  EXPECT_EQ(parent.status, 0);
  const std::string line = "Quorvik Zuza forked to background. pid = ";
  const size_t at = parent.output.find(line);
  ASSERT_NE(at, std::string::npos) << parent.output;
  const pid_t daemon = static_cast<pid_t>(std::stoi(parent.output.substr(at + line.size())));
  ASSERT_GT(daemon, 0);

  const bool up = WaitUntil([&] { return DaemonIsUp(dir, daemon, ContentsOf(dir.Path(".vavo/vavo.log"))); });
  const bool archived = WaitUntil([&] { return !EntryExists(staging) && EntryExists(archive); });
  kill(daemon, SIGTERM);
  EXPECT_EQ(WaitForProcess(daemon), 0);
  ASSERT_TRUE(up);
  EXPECT_TRUE(archived);
  EXPECT_NE(ContentsOf(dir.Path(".vavo/vavo.log")).find("Shutdown. Saving config vavo.dat"), std::string::npos);
}

// Starts the daemon in the background in dir; its pid, or 0 when the parent
// ended without forking one (its run in *parent).
pid_t StartInBackground(const TempDir& dir, ProgramRun* parent) {
  *parent = RunProgram(kDaemon, WithLoopbackWebui({}), dir.path());
  const std::string line = "Quorvik Zuza forked to background. pid = ";
  const size_t at = parent->output.find(line);
  if (parent->status != 0 || at == std::string::npos) return 0;
  return static_cast<pid_t>(std::stoi(parent->output.substr(at + line.size())));
}

TEST_F(SubreaperTest, ALinkInPlaceOfAStoredFileIsNeverWrittenThrough) {
  struct Case {
    const char* name;
    const char* message;  // what names the refused link; empty when the link is just replaced
  };
  const Case cases[] = {
      {"settings.dat", "./.vavo/settings.dat is a link, not followed"},
      {"vavo.dat", "./.vavo/vavo.dat is a link, not followed"},
      {"vavo.dat.new", ""},
      {"settings.dat.old", ""},
      {"vavo.pid", "Can't open pid file ./.vavo/vavo.pid"},
      {"vavo.log", "Can't open log file './.vavo/vavo.log'"},
      {"storage.db", "./.vavo/storage.db is a link, not followed"},
      {"debug.txt", ""},
      {"vavo.lng", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_EQ(mkdir(dir.Path(".vavo").c_str(), 0700), 0);
    const std::string target = dir.WriteFile("outside", "precious bytes");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = dir.Path(std::string(".vavo/") + c.name);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    ProgramRun parent;
    const pid_t daemon = StartInBackground(dir, &parent);
    if (daemon != 0) {
      // Without a log to read, the content index the manager opens at its
      // start tells that it runs.
      const bool up = WaitUntil([&] {
        return ContentsOf(dir.Path(".vavo/vavo.pid")) == std::to_string(daemon) + "\n" &&
               EntryExists(dir.Path(".vavo/storage.db")) && EntryExists(dir.Path(".vavo/debug.txt"));
      });
      kill(daemon, SIGTERM);
      EXPECT_EQ(WaitForProcess(daemon), 0);
      EXPECT_TRUE(up);
    }
    EXPECT_EQ(ContentsOf(target), "precious bytes");
    EXPECT_EQ(Mode(target), 0640u);
    const std::string said = parent.output + parent.errors + ContentsOf(dir.Path(".vavo/vavo.log"));
    EXPECT_NE(said.find(c.message), std::string::npos) << said;
  }
}

}  // namespace

}  // namespace zuza
