// The daemon run whole, in a network namespace of its own so that nothing it
// sends can leave the machine, keeping one folder named in its configuration
// file: what its database holds after the first scan, how it follows files
// created, changed, moved and deleted on disk (by file-system events: the
// periodic rescan is ten minutes away), what a restart keeps, where it
// listens for peers, and how it stops.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "crypto/hash.h"
#include "daemon/daemon_path.h"
#include "daemon/folder_records.h"
#include "files/binary_serializer.h"
#include "support/background_program.h"
#include "support/file_checks.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kUnshare[] = "/usr/bin/unshare";

// How long a change on disk may take to reach the folder's entries, and the
// daemon to stop: seconds, with room for a sanitizer build on a busy machine.
constexpr std::chrono::seconds kSoon(15);

// Bytes that differ from seed to seed.
std::string Bytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The log's lines that hold the text, each from just after it to the line's end.
std::vector<std::string> LinesAfter(const std::string& log, std::string_view text) {
  std::vector<std::string> rests;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const size_t start = at + text.size();
    const size_t end = log.find('\n', start);
    rests.push_back(log.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }
  return rests;
}

// The paths of the files whose hashing completed, as the log names them,
// each as often as it was hashed.
std::multiset<std::string> HashedFiles(const std::string& log) {
  std::multiset<std::string> hashed;
  for (const std::string& rest : LinesAfter(log, "]: tf completed for \"")) {
    hashed.insert(rest.substr(0, rest.find('"')));
  }
  return hashed;
}

// The renames the log reports, old path to new path, each quoted.
std::vector<std::pair<std::string, std::string>> LoggedRenames(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> renames;
  for (const std::string& rest : LinesAfter(log, "]: processing file renaming ")) {
    const size_t arrow = rest.find(" -> ");
    if (arrow != std::string::npos) renames.emplace_back(rest.substr(0, arrow), rest.substr(arrow + 4));
  }
  return renames;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The network namespace a process runs in, as its link names it.
std::string NetworkNamespace(const std::string& process) {
  char target[64] = {};
  const ssize_t length = readlink((process + "/ns/net").c_str(), target, sizeof(target) - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

// Whether the process listens on the TCP port, over IPv4 (tcp) or IPv6
// (tcp6), as its own network namespace's socket table shows it.
bool ListensOn(pid_t pid, const char* table, uint16_t port) {
  char wanted[8];
  snprintf(wanted, sizeof wanted, ":%04X", port);
  const std::string rows = ContentsOf("/proc/" + std::to_string(pid) + "/net/" + table);
  size_t start = rows.find('\n');
  while (start != std::string::npos && start + 1 < rows.size()) {
    const size_t end = rows.find('\n', start + 1);
    const std::string row = rows.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    start = end;
    // Fields: sl, local address:port, remote address:port, state (0A listens).
    char local[64] = {};
    char remote[64] = {};
    char state[8] = {};
    if (sscanf(row.c_str(), "%*s %63s %63s %7s", local, remote, state) != 3) continue;
    const std::string address(local);
    if (address.size() >= 5 && address.compare(address.size() - 5, 5, wanted) == 0 && std::string(state) == "0A") {
      return true;
    }
  }
  return false;
}

// Whether another process may take the lock of the file now.
bool CanLock(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return locked;
}

// A temporary folder holding the daemon's configuration file, its storage
// folder and the folder it keeps in sync; starts and stops the daemon there.
// One row the files table must hold after a run.
struct Expected {
  const char* path;
  int state;
  std::string hash;  // empty: not checked
};

void ExpectEntries(const std::map<std::string, StoredEntry>& entries, std::span<const Expected> expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.path);
    ASSERT_EQ(entries.count(e.path), 1u);
    EXPECT_EQ(entries.at(e.path).state, e.state);
    if (!e.hash.empty()) {
      EXPECT_EQ(entries.at(e.path).hash, e.hash);
    }
  }
}

class FolderDaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    const ProgramRun probe = RunProgram(kUnshare, {"-n", "/bin/true"}, "/");
    if (probe.status != 0) GTEST_SKIP() << "no network namespace can be made here: " << probe.errors;
    const ProgramRun secret = RunProgram(kDaemon, {"--generate-secret"}, dir_.path());
    ASSERT_EQ(secret.status, 0) << secret.errors;
    secret_ = secret.output.substr(0, secret.output.find('\n'));
    ASSERT_EQ(secret_.size(), 33u) << secret.output;
    storage_ = dir_.MakeDirs("storage");
    folder_ = dir_.MakeDirs("folder");
    // The periodic rescan stays ten minutes away: changes are found by
    // their file-system events.
    std::string config = "{\n";
    config += "  \"storage_path\": \"" + storage_ + "\",\n";
    config += "  \"use_upnp\": false,\n";
    config += "  \"check_for_updates\": false,\n";
    config += "  \"webui\": {\"listen\": \"127.0.0.1:0\"},\n";
    config += "  \"folder_rescan_interval\": 600,\n";
    config += "  \"shared_folders\": [{\n";
    config += "    \"secret\": \"" + secret_ + "\",\n";
    config += "    \"dir\": \"" + folder_ + "\",\n";
    config += "    \"search_lan\": false,\n";
    config += "    \"use_tracker\": false,\n";
    config += "    \"use_relay_server\": false\n";
    config += "  }]\n}\n";
    dir_.WriteFile("vavo.conf", config);
  }

  // Starts the daemon in the foreground, logging to its standard error, in
  // a fresh network namespace (unshare runs it in its own place: same pid),
  // and waits until its pid file names it.
  std::unique_ptr<BackgroundProgram> Start() {
    auto daemon = std::make_unique<BackgroundProgram>(
        kUnshare, std::vector<std::string>{"-n", kDaemon, "--nodaemon", "--config", dir_.Path("vavo.conf")},
        dir_.path(), dir_.Path("run" + std::to_string(++runs_)));
    const pid_t pid = daemon->pid();
    EXPECT_TRUE(WaitUntil([&] { return ContentsOf(PidFile()) == std::to_string(pid) + "\n"; }, kStartUp))
        << daemon->Errors();
    EXPECT_NE(NetworkNamespace("/proc/" + std::to_string(pid)), NetworkNamespace("/proc/self"));
    return daemon;
  }

  // SIGTERM; the daemon must end with status 0 in seconds. Its log.
  std::string Stop(BackgroundProgram& daemon) {
    EXPECT_TRUE(daemon.Signal(SIGTERM));
    EXPECT_EQ(daemon.Wait(kSoon), 0) << daemon.Errors();
    return daemon.Errors();
  }

  // Waits until the log shows the folder's first scan finished and every
  // named file hashed.
  bool WaitForScan(const BackgroundProgram& daemon, const std::vector<std::string>& files) {
    return WaitUntil(
        [&] {
          const std::string log = daemon.Errors();
          if (!Contains(log, "finished periodic scan for")) return false;
          const std::multiset<std::string> hashed = HashedFiles(log);
          for (const std::string& file : files) {
            if (hashed.count(LoggedPath(file)) == 0) return false;
          }
          return true;
        },
        kStartUp);
  }

  // Waits until the log shows the file hashed at least `times` times.
  bool WaitForHashing(const BackgroundProgram& daemon, const std::string& file, size_t times = 1) {
    return WaitUntil([&] { return HashedFiles(daemon.Errors()).count(LoggedPath(file)) >= times; }, kSoon);
  }

  // A path in the folder as the hashing log line names it.
  std::string LoggedPath(const std::string& relative) const { return folder_ + "/" + relative; }

  std::string PidFile() const { return storage_ + "/vavo.pid"; }

  // The one folder database and its entries database; fails the test when
  // there is not exactly one.
  std::string EntriesDatabase() const {
    const std::vector<std::string> found = FolderDatabases(storage_);
    EXPECT_EQ(found.size(), 1u) << testing::PrintToString(DirectoryNames(storage_));
    if (found.size() != 1) return {};
    const std::string main = found[0];
    const std::string entries = main.substr(0, main.size() - 3) + ".files.db";
    EXPECT_TRUE(EntryExists(storage_ + "/" + entries)) << testing::PrintToString(DirectoryNames(storage_));
    return storage_ + "/" + entries;
  }

  std::string Write(const std::string& relative, const std::string& contents) {
    return dir_.WriteFile("folder/" + relative, contents);
  }

  TempDir dir_;
  std::string storage_;
  std::string folder_;
  std::string secret_;
  int runs_ = 0;

 private:
  ScopedEnv debug_log_{"QUORVIK_VAVO_DEBUG_LOG", nullptr};
  ScopedEnv debug_features_{"QUORVIK_VAVO_DEBUG_FEATURES", nullptr};
};

TEST_F(FolderDaemonTest, SigtermEndsTheRunInSecondsSavingTheStateAndFreeingThePidFile) {
  std::unique_ptr<BackgroundProgram> daemon = Start();
  // Stopped with the folder open: its databases and watches are closed too.
  ASSERT_TRUE(WaitUntil([&] { return Contains(daemon->Errors(), "]: init complete"); }, kStartUp))
      << daemon->Errors();
  // While it runs, the pid file is its own.
  EXPECT_FALSE(CanLock(PidFile()));

  const auto asked = std::chrono::steady_clock::now();
  const std::string log = Stop(*daemon);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kSoon);
  EXPECT_TRUE(Contains(log, "Shutdown. Saving config vavo.dat")) << log;
  EXPECT_TRUE(EntryExists(storage_ + "/vavo.dat"));
  // The pid file stays, unlocked: the next daemon takes it over.
  EXPECT_TRUE(EntryExists(PidFile()));
  EXPECT_TRUE(CanLock(PidFile()));
}

// The listening port of vavo.conf is where the peer listeners of both
// families take connections, and SIGTERM still ends the run in seconds.
TEST_F(FolderDaemonTest, TheConfiguredListeningPortIsHeldOnBothFamilies) {
  constexpr uint16_t kPort = 23456;
  std::string config = ContentsOf(dir_.Path("vavo.conf"));
  config.insert(config.find('{') + 1, "\n  \"listening_port\": " + std::to_string(kPort) + ",");
  dir_.WriteFile("vavo.conf", config);
  std::unique_ptr<BackgroundProgram> daemon = Start();
  const pid_t pid = daemon->pid();
  EXPECT_TRUE(WaitUntil([&] { return ListensOn(pid, "tcp", kPort) && ListensOn(pid, "tcp6", kPort); }, kStartUp))
      << ContentsOf("/proc/" + std::to_string(pid) + "/net/tcp") << daemon->Errors();
  const auto asked = std::chrono::steady_clock::now();
  Stop(*daemon);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, kSoon);
}

TEST_F(FolderDaemonTest, TheDatabaseHoldsEveryFileAndFolderWithItsHash) {
  struct File {
    std::string path;
    size_t size;
  };
  // Sizes around the piece length: one piece, a piece boundary, a piece and
  // one byte, several pieces; an empty file, which has no hash; a name
  // outside ASCII.
  const File files[] = {
      {"one byte", 1},
      {"docs/one piece.txt", kPieceLength},
      {"docs/piece and a byte", kPieceLength + 1},
      {"docs/deep/er/several pieces.bin", 3 * kPieceLength + 517},
      {"docs/deep/empty", 0},
      {"docs/caf\xC3\xA9 \xE2\x82\xAC.txt", 300},
  };
  dir_.MakeDirs("folder/docs/deep/er");
  dir_.MakeDirs("folder/empty folder");
  std::map<std::string, std::string> expected_hashes;
  std::vector<std::string> hashed;
  uint32_t seed = 1;
  for (const File& file : files) {
    const std::string contents = Bytes(file.size, seed++);
    Write(file.path, contents);
    if (file.size != 0) {
      expected_hashes[file.path] = FileHashOf(contents);
      hashed.push_back(file.path);
    }
  }

  // Names the folder's ignore list leaves out by default.
  Write("Thumbs.db", "x");
  Write("docs/notes.swp", "x");
  dir_.Symlink("folder/link", "one byte");

  std::unique_ptr<BackgroundProgram> daemon = Start();
  ASSERT_TRUE(WaitForScan(*daemon, hashed)) << daemon->Errors();
  Stop(*daemon);

  const std::map<std::string, StoredEntry> entries = ReadFilesTable(EntriesDatabase());
  std::set<std::string> paths;
  for (const auto& [path, entry] : entries) {
    paths.insert(path);
    EXPECT_NE(path.rfind(".vavo", 0), 0u) << path;
    EXPECT_EQ(entry.state, kCreated) << path;
  }
  EXPECT_EQ(paths, (std::set<std::string>{"docs", "docs/deep", "docs/deep/er", "empty folder", "one byte",
                                          "docs/one piece.txt", "docs/piece and a byte",
                                          "docs/deep/er/several pieces.bin", "docs/deep/empty",
                                          "docs/caf\xC3\xA9 \xE2\x82\xAC.txt", "link"}));
  for (const char* folder : {"docs", "docs/deep", "docs/deep/er", "empty folder"}) {
    EXPECT_EQ(entries.count(folder) ? entries.at(folder).type : -1, kTypeFolder) << folder;
  }
  EXPECT_EQ(entries.count("link") ? entries.at("link").type : -1, kTypeSymlink);
  for (const File& file : files) {
    if (!entries.count(file.path)) continue;
    const StoredEntry& entry = entries.at(file.path);
    EXPECT_EQ(entry.size, file.size) << file.path;
    if (file.size == 0) {
      EXPECT_EQ(entry.type, kTypeEmpty) << file.path;
      EXPECT_EQ(entry.hash, "") << file.path;
    } else {
      EXPECT_EQ(entry.type, kTypeFile) << file.path;
      EXPECT_EQ(entry.hash, expected_hashes[file.path]) << file.path;
    }
  }
}

TEST_F(FolderDaemonTest, CreatedChangedRenamedAndDeletedFilesAreSeenInSeconds) {
  const std::string kept = Bytes(2 * kPieceLength + 9, 1);
  const std::string moved = Bytes(kPieceLength + 100, 2);
  Write("kept", kept);
  Write("changed", Bytes(5000, 3));
  Write("moved", moved);
  Write("deleted", Bytes(700, 4));
  std::unique_ptr<BackgroundProgram> daemon = Start();
  ASSERT_TRUE(WaitForScan(*daemon, {"kept", "changed", "moved", "deleted"})) << daemon->Errors();

  const std::string created = Bytes(kPieceLength * 2, 5);
  const std::string changed = Bytes(kPieceLength + 3, 6);
  Write("created", created);
  Write("changed", changed);
  ASSERT_EQ(rename((folder_ + "/moved").c_str(), (folder_ + "/renamed").c_str()), 0);
  ASSERT_EQ(unlink((folder_ + "/deleted").c_str()), 0);

  EXPECT_TRUE(WaitForHashing(*daemon, "created")) << daemon->Errors();
  EXPECT_TRUE(WaitForHashing(*daemon, "changed", 2)) << daemon->Errors();
  EXPECT_TRUE(WaitUntil([&] { return !LoggedRenames(daemon->Errors()).empty(); }, kSoon)) << daemon->Errors();
  EXPECT_TRUE(WaitUntil([&] { return Contains(daemon->Errors(), "processing entry removal"); }, kSoon))
      << daemon->Errors();
  const std::string log = Stop(*daemon);

  // The moved file kept its hash: its bytes were not read again.
  const std::multiset<std::string> hashed = HashedFiles(log);
  EXPECT_EQ(hashed.count(LoggedPath("renamed")), 0u) << log;
  EXPECT_EQ(hashed.count(LoggedPath("moved")), 1u) << log;
  EXPECT_EQ(hashed.count(LoggedPath("kept")), 1u) << log;
  const auto renames = LoggedRenames(log);
  ASSERT_EQ(renames.size(), 1u) << log;
  EXPECT_EQ(renames[0].first, "\"moved\"") << log;
  EXPECT_EQ(renames[0].second, "\"renamed\"") << log;

  const std::map<std::string, StoredEntry> entries = ReadFilesTable(EntriesDatabase());
  const Expected expected[] = {
      {"kept", kCreated, FileHashOf(kept)},
      {"created", kCreated, FileHashOf(created)},
      {"changed", kCreated, FileHashOf(changed)},
      {"renamed", kCreated, FileHashOf(moved)},
      {"moved", kDeleted, ""},
      {"deleted", kDeleted, ""},
  };
  ExpectEntries(entries, expected);
}

// A file hashed while it was still being written grows afterwards within
// the same second of modification time: its size alone tells it changed, and
// it is hashed again whole.
TEST_F(FolderDaemonTest, AFileThatGrowsAfterItsHashingKeepingItsModificationTimeIsHashedAgain) {
  std::unique_ptr<BackgroundProgram> daemon = Start();
  ASSERT_TRUE(WaitForScan(*daemon, {})) << daemon->Errors();

  const std::string whole = Bytes(12 * 1024 * 1024, 7);
  const std::string head = whole.substr(0, 4 * 1024 * 1024);
  const std::string path = Write("growing", head);
  struct stat written {};
  ASSERT_EQ(stat(path.c_str(), &written), 0);
  ASSERT_TRUE(WaitForHashing(*daemon, "growing")) << daemon->Errors();

  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string tail = whole.substr(head.size());
  EXPECT_EQ(write(fd, tail.data(), tail.size()), static_cast<ssize_t>(tail.size()));
  // The writer's clock had not moved on to the next second.
  const struct timespec times[2] = {written.st_atim, written.st_mtim};
  EXPECT_EQ(futimens(fd, times), 0);
  ASSERT_EQ(close(fd), 0);

  // The events of the change come back off the scanner's backoff, up to
  // ten seconds on.
  EXPECT_TRUE(WaitUntil([&] { return HashedFiles(daemon->Errors()).count(LoggedPath("growing")) >= 2; }, kStartUp))
      << daemon->Errors();
  Stop(*daemon);
  const Expected expected[] = {{"growing", kCreated, FileHashOf(whole)}};
  ExpectEntries(ReadFilesTable(EntriesDatabase()), expected);
}

TEST_F(FolderDaemonTest, FoldersMadeMovedAndDeletedCarryTheirFiles) {
  const std::string inside = Bytes(kPieceLength + 40, 1);
  const std::string loose = Bytes(3000, 2);
  dir_.MakeDirs("folder/box");
  dir_.MakeDirs("folder/gone");
  dir_.MakeDirs("folder/dest");
  Write("box/inside", inside);
  Write("gone/a", Bytes(100, 3));
  Write("loose", loose);
  std::unique_ptr<BackgroundProgram> daemon = Start();
  ASSERT_TRUE(WaitForScan(*daemon, {"box/inside", "gone/a", "loose"})) << daemon->Errors();

  // A new folder with a file already in it by the time it is watched.
  const std::string fresh = Bytes(2 * kPieceLength + 1, 4);
  dir_.MakeDirs("folder/fresh/deeper");
  Write("fresh/deeper/file", fresh);
  ASSERT_EQ(rename((folder_ + "/loose").c_str(), (folder_ + "/dest/loose").c_str()), 0);
  ASSERT_EQ(rename((folder_ + "/box").c_str(), (folder_ + "/crate").c_str()), 0);
  ASSERT_EQ(unlink((folder_ + "/gone/a").c_str()), 0);
  ASSERT_EQ(rmdir((folder_ + "/gone").c_str()), 0);

  EXPECT_TRUE(WaitForHashing(*daemon, "fresh/deeper/file")) << daemon->Errors();
  EXPECT_TRUE(WaitUntil([&] { return LoggedRenames(daemon->Errors()).size() >= 2; }, kSoon))
      << daemon->Errors();
  EXPECT_TRUE(
      WaitUntil([&] { return Contains(daemon->Errors(), "processing entry removal \"gone\""); }, kSoon))
      << daemon->Errors();
  // The moved folder and the new ones are watched where they are now.
  const std::string later = Bytes(900, 5);
  Write("crate/later", later);
  Write("fresh/deeper/second", later);
  for (const char* path : {"crate/later", "fresh/deeper/second"}) {
    EXPECT_TRUE(WaitForHashing(*daemon, path)) << path << "\n" << daemon->Errors();
  }
  const std::string log = Stop(*daemon);

  const std::multiset<std::string> hashed = HashedFiles(log);
  EXPECT_EQ(hashed.count(LoggedPath("dest/loose")), 0u) << log;
  EXPECT_EQ(hashed.count(LoggedPath("crate/inside")), 0u) << log;

  const std::map<std::string, StoredEntry> entries = ReadFilesTable(EntriesDatabase());
  const Expected expected[] = {
      {"fresh", kCreated, ""},
      {"fresh/deeper", kCreated, ""},
      {"fresh/deeper/file", kCreated, FileHashOf(fresh)},
      {"dest/loose", kCreated, FileHashOf(loose)},
      {"loose", kDeleted, ""},
      {"crate", kCreated, ""},
      {"crate/inside", kCreated, FileHashOf(inside)},
      {"box", kDeleted, ""},
      {"box/inside", kDeleted, ""},
      {"gone", kDeleted, ""},
      {"gone/a", kDeleted, ""},
      {"crate/later", kCreated, FileHashOf(later)},
      {"fresh/deeper/second", kCreated, FileHashOf(later)},
  };
  ExpectEntries(entries, expected);
}

TEST_F(FolderDaemonTest, ARestartReusesTheDatabaseAndHashesOnlyWhatChanged) {
  Write("a", Bytes(3 * kPieceLength, 1));
  dir_.MakeDirs("folder/sub");
  Write("sub/b", Bytes(1000, 2));
  Write("sub/c", Bytes(kPieceLength + 1, 3));
  Write("d", Bytes(10, 4));
  std::unique_ptr<BackgroundProgram> first = Start();
  ASSERT_TRUE(WaitForScan(*first, {"a", "sub/b", "sub/c", "d"})) << first->Errors();
  Stop(*first);
  const std::string database = EntriesDatabase();
  const std::vector<std::string> databases = FolderDatabases(storage_);
  const std::map<std::string, StoredEntry> before = ReadFilesTable(database);

  // While the daemon is away one file changes, one is added and one goes:
  // the next run's scan hashes the first two alone and marks the third
  // deleted.
  const std::string changed = Bytes(kPieceLength + 1, 5);
  const std::string added = Bytes(77, 6);
  Write("sub/c", changed);
  Write("added", added);
  ASSERT_EQ(unlink((folder_ + "/d").c_str()), 0);
  std::unique_ptr<BackgroundProgram> second = Start();
  ASSERT_TRUE(WaitForScan(*second, {"sub/c", "added"})) << second->Errors();
  EXPECT_TRUE(WaitUntil([&] { return Contains(second->Errors(), "processing entry removal \"d\""); }, kSoon))
      << second->Errors();
  const std::string log = Stop(*second);

  const std::multiset<std::string> hashed = HashedFiles(log);
  EXPECT_EQ(hashed, (std::multiset<std::string>{LoggedPath("sub/c"), LoggedPath("added")})) << log;
  EXPECT_EQ(FolderDatabases(storage_), databases);
  const std::map<std::string, StoredEntry> after = ReadFilesTable(database);
  for (const char* path : {"a", "sub", "sub/b"}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(before.count(path) && after.count(path));
    EXPECT_EQ(after.at(path).version, before.at(path).version);
    EXPECT_EQ(after.at(path).hash, before.at(path).hash);
    EXPECT_EQ(after.at(path).state, kCreated);
  }
  ASSERT_TRUE(after.count("sub/c") && after.count("added") && after.count("d"));
  EXPECT_EQ(after.at("sub/c").hash, FileHashOf(changed));
  EXPECT_GT(after.at("sub/c").version, 0u);
  EXPECT_EQ(after.at("added").hash, FileHashOf(added));
  EXPECT_EQ(after.at("d").state, kDeleted);
}

}  // namespace

}  // namespace zuza
