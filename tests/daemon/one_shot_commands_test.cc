// The one-shot commands, run through the daemon executable, and the web UI
// listen address they leave in the settings.

#include "daemon/one_shot_commands.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/command_line.h"
#include "config/option_table.h"
#include "config/usage.h"
#include "config/vavo_config_fixture.h"
#include "daemon/daemon_path.h"
#include "daemon/sample_config.h"
#include "database/sqlite_db.h"
#include "files/pid_file.h"
#include "identity/vavo_secret.h"
#include "netconfig/webui_settings.h"
#include "support/run_program.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

// A configuration whose web UI passwords clash stops start-up right after
// the one-shot commands: a run that prints this went past them.
const char kPastTheCommands[] =
    "Using 'password' and 'password_hash_unified' at the same time is prohibited!\n";
const char kClashingPasswords[] = R"({"webui": {"password": "a", "password_hash_unified": "b"}})";

// Read-write secrets and their read-only forms, from
// tests/fixtures/secrets/derivations.tsv.
const char kReadWriteV2[] = "ABMJBSIBHFY2TYQ2KKFMF6ZTNOR5YFCMQ";
const char kReadOnlyV2[] = "B2LR6X7EAAICJA5JDWHNY4DJITMGH77IQ";
const char kReadWriteV4[] = "GC4PCKLBTHJAUQT2WLVSGW4TZQCDY5FM4UOVLDOF7Y3G5JW7C5HYA";
const char kReadOnlyV4[] = "H7D5GCZ3HMWBJVCDJTG7DTGAHX3TJ6JNJZBCHS4H4GYPJ4IJJEEBA";

struct Invocation {
  Invocation(std::vector<std::string> arguments, std::optional<std::string> input = std::nullopt,
             bool broken_default_config = false, const char* default_config = nullptr)
      : arguments(std::move(arguments)),
        input(std::move(input)),
        broken_default_config(broken_default_config),
        default_config(default_config) {}

  std::vector<std::string> arguments;
  std::optional<std::string> input;  // standard input; closed when absent
  bool broken_default_config;        // ./.vavo/vavo.conf is no JSON
  const char* default_config;        // else ./.vavo/vavo.conf's text, when given
};

ProgramRun RunInvocation(const Invocation& run) {
  TempDir dir;
  if (run.broken_default_config || run.default_config) {
    dir.MakeDirs(".vavo");
    dir.WriteFile(".vavo/vavo.conf", run.broken_default_config ? "not json" : run.default_config);
  }
  std::string input = run.input.value_or("");
  return RunProgram(kDaemon, run.arguments, dir.path(), run.input ? FeedStandardInput : nullptr, &input);
}

struct Case {
  Invocation run;
  int status;
  std::string output;  // with a broken configuration: how it starts
};

void ExpectRuns(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    std::string what = testing::PrintToString(c.run.arguments);
    ProgramRun run = RunInvocation(c.run);
    EXPECT_EQ(run.status, c.status) << what;
    if (c.run.broken_default_config) {
      EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << what << ": " << run.output;
    } else {
      EXPECT_EQ(run.output, c.output) << what;
    }
  }
}

TEST(OneShotCommands, GetReadOnlySecret) {
  const std::string usage = UsageText("zuza");
  ExpectRuns({
      {{{"--get-ro-secret", kReadWriteV2}}, 0, std::string(kReadOnlyV2) + "\n"},
      {{{"--get-ro-secret", kReadWriteV4}}, 0, std::string(kReadOnlyV4) + "\n"},
      {{{"--get-ro-secret", "-"}, std::string(kReadWriteV2) + "\n"}, 0, std::string(kReadOnlyV2) + "\n"},
      {{{"--get-ro-secret", "-"}, std::string(kReadWriteV4) + "\r\n"}, 0, std::string(kReadOnlyV4) + "\n"},
      {{{"--get-ro-secret", kReadOnlyV2}}, 1, std::string(kReadOnlyV2) + " is not valid read-write secret\n"},
      {{{"--get-ro-secret", "-"}, std::string(kReadOnlyV2)},
       1,
       std::string(kReadOnlyV2) + " is not valid read-write secret\n"},
      {{{"--get-ro-secret", "-"}}, 1, " is not valid read-write secret\n"},
      {{{"--get-ro-secret", "no secret"}}, 1, "no secret is not valid read-write secret\n"},
      {{{"--get-ro-secret"}}, 2, "Specify a valid read-write secret.\n\n" + usage},
      {{{"--get-ro-secret", kReadWriteV2, kReadWriteV2}},
       2,
       "Specify a valid read-write secret.\n\n" + usage},
  });
}

TEST(OneShotCommands, RefusedValuesPrintTheUsage) {
  const std::string usage = UsageText("zuza");
  ExpectRuns({
      {{{"--generate-secret", "3"}}, 2, usage},
      {{{"--generate-secret", "two"}}, 2, usage},
      {{{"--generate-secret", "2", "4"}}, 2, usage},
      {{{"--webui.listen"}}, 2, "Specify a listening interface <IP>:<PORT>.\n\n" + usage},
      {{{"--webui.listen", "0.0.0.0:1", "0.0.0.0:2"}},
       2,
       "Specify a listening interface <IP>:<PORT>.\n\n" + usage},
      {{{"--dump-sample-config", "x", "y"}},
       2,
       "Can't accept 'x' as argument\nCan't accept 'y' as argument\n" + usage},
      {{{"--upgradedb"}}, 1, usage},
      {{{"--upgradedb", "a", "b"}}, 1, usage},
  });
}

TEST(OneShotCommands, SomeOptionsAreNoCommandAndStartUpGoesOn) {
  ExpectRuns({
      {{{"--dump-sample-config"}}, 0, std::string(SampleConfigText())},
      // One listen address is a setting.
      {{{"--webui.listen", "127.0.0.1:9000"}, std::nullopt, false, kClashingPasswords}, 1, kPastTheCommands},
      {{{"--webui.listen", "127.0.0.1:9000", "--dump-sample-config"}}, 0, std::string(SampleConfigText())},
      {{{"--decrypt", "secret", "db", "encrypted"}, std::nullopt, false, kClashingPasswords},
       1,
       kPastTheCommands},
      {{{"--decrypt", "secret", "db", "encrypted", "out"}},
       2,
       "Error: invalid or wrong secret/db. Can't decrypt\n"},
      {{{"--upgradedb", "storage"}}, 1, "Path \"storage\" does not exist\n"},
  });
}

TEST(OneShotCommands, TheFirstCommandOfTheListDecides) {
  const std::string usage = UsageText("zuza");
  ExpectRuns({
      {{{"--generate-secret", "3", "--help"}}, 0, usage},
      {{{"--dump-sample-config", "--get-ro-secret", kReadWriteV2}}, 0, std::string(kReadOnlyV2) + "\n"},
      // The commands run once the configuration is read; the database
      // upgrade before it.
      {{{"--help"}, std::nullopt, true}, 1, "Error while parsing config file: "},
      {{{"--upgradedb"}, std::nullopt, true}, 1, usage},
  });
}

// A folder database of the single-file layout, with one entry.
void MakeOldFolderDatabase(const std::string& path) {
  SQLiteDb db(path);
  ASSERT_TRUE(db.Open());
  ASSERT_TRUE(
      db.Exec("CREATE TABLE files(path TEXT NOT NULL PRIMARY KEY, data BLOB NOT NULL) WITHOUT ROWID"));
  ASSERT_TRUE(db.Exec("INSERT INTO files VALUES('a.txt', x'01')"));
}

TEST(OneShotCommands, UpgradeDbWaitsForNoDaemon) {
  TempDir dir;
  dir.MakeDirs("storage");
  MakeOldFolderDatabase(dir.Path("storage/f1.db"));
  {
    // A daemon running on the storage folder holds its pid file.
    PidFile daemon(dir.Path("storage"));
    std::string message;
    ASSERT_TRUE(daemon.TryLock(&message)) << message;
    ASSERT_TRUE(daemon.WritePid());
    const std::string refused = "Can't lock pid file. It seems Quorvik Zuza is already running with pid " +
                                std::to_string(getpid()) + "\n";
    for (const char* path : {"storage", "storage/f1.db"}) {
      ProgramRun run = RunProgram(kDaemon, {"--upgradedb", path}, dir.path());
      EXPECT_EQ(run.status, 1) << path;
      EXPECT_EQ(run.output, refused) << path;
    }
    EXPECT_EQ(Sqlite3Output(dir.Path("storage/f1.db"), "SELECT path FROM files"), "a.txt\n");
  }
  ProgramRun run = RunProgram(kDaemon, {"--upgradedb", "storage"}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            "Will upgrade databases in storage path \"storage\"\nUpgrading database f1.db\n"
            "Dropping old `files` table and vacuuming database \"f1.db\"\nSuccessfully upgraded \"f1.db\"\n"
            "Upgrade complete\n");
  EXPECT_EQ(Sqlite3Output(dir.Path("storage/f1.files.db"), "SELECT path, hex(data) FROM files"),
            "a.txt|01\n");
  EXPECT_EQ(Sqlite3Output(dir.Path("storage/f1.db"), "SELECT count(*) FROM sqlite_master"), "0\n");
}

TEST(OneShotCommands, GenerateSecretPrintsANewReadWriteSecret) {
  struct Case {
    std::vector<std::string> arguments;
    char prefix;
    size_t length;
  };
  const Case cases[] = {
      {{"--generate-secret"}, 'A', 33},
      {{"--generate-secret", "2"}, 'A', 33},
      {{"--generate-secret", "4"}, 'G', 53},
  };
  for (const Case& c : cases) {
    std::string what = testing::PrintToString(c.arguments);
    ProgramRun run = RunInvocation({c.arguments});
    EXPECT_EQ(run.status, 0) << what;
    ASSERT_EQ(run.output.size(), c.length + 1) << what << ": " << run.output;
    EXPECT_EQ(run.output[0], c.prefix) << what;
    EXPECT_EQ(run.output.back(), '\n') << what;
    std::shared_ptr<VavoSecret> secret = VavoSecret::Create(run.output.substr(0, c.length));
    ASSERT_NE(secret, nullptr) << what;
    EXPECT_TRUE(secret->IsReadWrite()) << what;
    // Each run draws new random bytes.
    EXPECT_NE(RunInvocation({c.arguments}).output, run.output) << what;
  }
}

class SampleConfigTest : public VavoConfigTest {};

TEST_F(SampleConfigTest, TheConfigurationReaderAcceptsTheSample) {
  ProgramRun run = RunInvocation({{"--dump-sample-config"}});
  ASSERT_EQ(run.status, 0);
  ASSERT_TRUE(Load(run.output)) << config_.error;
  EXPECT_EQ(config_.device_name, "My Zuza Device");
  EXPECT_EQ(config_.use_upnp, 1);
  EXPECT_EQ(config_.download_limit, 0);
  EXPECT_EQ(config_.upload_limit, 0);
  EXPECT_EQ(config_.webui_listen, "0.0.0.0:8888");
  // A web UI other machines reach is shown with its credentials.
  EXPECT_EQ(config_.webui_login, "admin");
  EXPECT_TRUE(config_.webui_password_given);
  EXPECT_TRUE(config_.shared_folders.empty());
  EXPECT_EQ(run.output.find('%'), std::string::npos);
}

// The listen address lands in the setting that the settings file keeps.
TEST(OneShotCommands, OneListenAddressBecomesTheSetting) {
  std::optional<std::string> before = g_webui_settings.listen.Get();
  const char* argv[] = {"zuza", "--webui.listen", "127.0.0.1:9000"};
  CommandLine command_line;
  command_line.Init(kOptionTable, kOptionCount);
  ASSERT_TRUE(command_line.Parse(3, argv));
  int status = -1;
  EXPECT_FALSE(RunOneShotCommands(command_line, &status));
  EXPECT_EQ(status, -1);
  EXPECT_EQ(g_webui_settings.listen.Get(), "127.0.0.1:9000");
  g_webui_settings.listen.Set(before);
}

}  // namespace

}  // namespace zuza
