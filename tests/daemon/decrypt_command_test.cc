// The decrypt command run whole: the daemon executable rebuilds an
// encrypted folder's copy, made in process by the writers of the real one
// (folder_decryptor/encrypted_replica.h), into a folder that diff finds equal
// to the original, and refuses what it cannot decrypt with its error text.

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "daemon/daemon_path.h"
#include "folder_decryptor/encrypted_replica.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

constexpr char kRefused[] = "Error: invalid or wrong secret/db. Can't decrypt\n";
constexpr char kStreamName[] = "user.QuorvikVavo.note";

TEST(DecryptCommand, RebuildsTheFolderThatDiffFindsEqual) {
  TempDir dir;
  EncryptedReplica replica(dir);
  replica.AddFolder("docs");
  replica.AddFolder("docs/deep");
  replica.AddEmptyFile("docs/empty");
  replica.AddSymlink("docs/link", "deep/short");
  replica.AddFile("docs/deep/short", Pattern(5000, 1), 1024);
  replica.AddFile("large", Pattern((3 << 20) + 5, 2), 1 << 20);
  const ByteVector note = Pattern(2000, 3);
  const std::string with_stream = replica.plain() + "/with stream";
  replica.AddFile("with stream", Pattern(10, 4));
  const bool streams = setxattr(with_stream.c_str(), kStreamName, note.data(), note.size(), 0) == 0;
  if (streams) replica.AddStream("with stream", kStreamName, note);
  replica.Finish();
  const std::string out = dir.Path("out");

  const ProgramRun run =
      RunProgram(kDaemon, {"--decrypt", kFolderSecret, replica.db_path(), replica.folder(), out}, dir.path());
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_EQ(run.output, "");
  const ProgramRun diff = RunProgram("/usr/bin/diff", {"-r", "--no-dereference", replica.plain(), out}, dir.path());
  EXPECT_EQ(diff.status, 0) << diff.output << diff.errors;
  if (!streams) GTEST_SKIP() << "no user attributes here: the stream was left out";
  ByteVector value(4096);
  const ssize_t size = getxattr((out + "/with stream").c_str(), kStreamName, value.data(), value.size());
  ASSERT_GE(size, 0);
  value.resize(static_cast<size_t>(size));
  EXPECT_EQ(value, note);
}

TEST(DecryptCommand, RefusesWithItsErrorTextAndCreatesNothing) {
  TempDir dir;
  EncryptedReplica replica(dir);
  replica.AddFolder("docs");
  replica.AddFile("docs/file", Pattern(100, 1));
  replica.Finish();
  const std::string out = dir.Path("out");
  const std::string missing_db = dir.Path("missing.db");
  struct Case {
    const char* what;
    const char* secret;
    std::string db;
  };
  const std::vector<Case> cases = {
      {"another folder's secret", kOtherFolderSecret, replica.db_path()},
      {"the encryption secret", kEncryptionSecret, replica.db_path()},
      {"a missing database", kFolderSecret, missing_db},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(kDaemon, {"--decrypt", c.secret, c.db, replica.folder(), out}, dir.path());
    EXPECT_EQ(run.status, 2) << c.what;
    EXPECT_EQ(run.output, kRefused) << c.what;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(missing_db));
}

}  // namespace

}  // namespace zuza
