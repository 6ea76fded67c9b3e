// Bringing saved state of earlier versions up to date: a folder's saved
// dictionary, the web UI certificate stored as PKCS#12 (made here with the
// openssl command), the steps by saved version, the agent's archived logs,
// and a start killed between the migration's two saves.

#include "manager/state_migration.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "diskio/disk_io.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "files/bencoded_file.h"
#include "files/file_ops.h"
#include "files/safe_save.h"
#include "manager/vavo_manager.h"
#include "netconfig/service_addresses.h"
#include "platform/clock_cache.h"
#include "platform/whole_file.h"
#include "settings/global_settings_test.h"
#include "settings/setting_ids.h"
#include "settings/settings_file.h"
#include "settings/settings_registry.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/run_program.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "transfer/test_transfer.h"

namespace zuza {

namespace {

std::string ReadFileText(const std::string& path) {
  const std::optional<ByteVector> bytes = ReadWholeFile(path.c_str(), 1 << 20);
  return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

ByteVector SelfCertBytes(const std::string& text) { return ByteVector(text.begin(), text.end()); }

std::shared_ptr<TransferSettings> FolderSettings() {
  auto root = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(root.get());
  return std::make_shared<TransferSettings>(root);
}

TEST(MigrateFolderStateTest, OldKeysMoveIntoTheKeyAndTheSettings) {
  BencodedDict old;
  old.SetTextCStr("secret", "SECRET");
  old.SetTextCStr("pub_key", "PUB");
  BencodedList* hosts = old.AddList("known_hosts");
  BencodedDict* first = hosts->AddDict();
  first->SetTextCStr("host", "10.0.0.1");
  first->SetInt("port", 4000);
  hosts->AddDict()->SetTextCStr("host", "peer.example.net");
  old.SetInt("overwrite", 1);
  old.SetInt("use_relay", 0);
  old.SetInt("posix_fs_acl", 2);
  old.SetInt("use_lan_broadcast", 0);
  old.SetTextCStr("path", "/home/u/My Folder");

  auto settings = FolderSettings();
  Upgrade::MigrateFolderState(old, *settings);
  EXPECT_FALSE(old.Find("secret"));
  EXPECT_FALSE(old.Find("pub_key"));
  ASSERT_NE(old.GetDictConst("key"), nullptr);
  EXPECT_EQ(old.GetDictConst("key")->GetString("secret"), "SECRET");
  EXPECT_EQ(old.GetDictConst("key")->GetString("pub_key"), "PUB");
  EXPECT_NE(old.GetListConst("known_hosts"), nullptr) << "the list stays";
  EXPECT_EQ(old.GetString("ui_name"), "My Folder");

  EXPECT_EQ(settings->Get<std::string>(kFolderDefaultsKnownHosts), "10.0.0.1:4000,peer.example.net:0,");
  const struct {
    size_t id;
    bool value;
  } flags[] = {
      {kOverwriteChanges, true},          {kFolderDefaultsDeleteUnknownFiles, false},
      {kVavoExtendedAttributes, true},    {kFixConflictingPaths, true},
      {kTransferJobSkipLockedFiles, false}, {kFolderDefaultsUseTracker, true},
      {kFolderDefaultsUseRelay, false},
  };
  for (const auto& f : flags) EXPECT_EQ(settings->Get<bool>(f.id), f.value) << f.id;
  EXPECT_EQ(settings->Get<int32_t>(kPosixFsAclMode), 2);
  EXPECT_EQ(settings->Get<int32_t>(kWindowsFsAclMode), 0);
  EXPECT_EQ(settings->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), 0);

  // Again over what it made: nothing moves further.
  const ByteVector once = old.Encode();
  Upgrade::MigrateFolderState(old, *settings);
  EXPECT_EQ(old.Encode(), once);
  EXPECT_EQ(old.GetDictConst("key")->GetString("secret"), "SECRET");
}

TEST(MigrateFolderStateTest, APresentFormatKeepsItsSettings) {
  const struct {
    const char* what;
    bool with_sett;
    const char* empty_secret;
    const char* ui_name;
    int lan_key;  // -1: missing
    int32_t lan_mode;
  } cases[] = {
      {"present format", true, "", "kept", -1, 3},
      {"old format without keys", false, nullptr, nullptr, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BencodedDict folder;
    if (c.with_sett) folder.AddDict("sett");
    if (c.empty_secret) folder.SetTextCStr("secret", c.empty_secret);
    if (c.ui_name) folder.SetTextCStr("ui_name", c.ui_name);
    if (c.lan_key >= 0) folder.SetInt("folder_defaults.use_lan_broadcast", c.lan_key);
    folder.SetInt("overwrite", 1);
    folder.SetTextCStr("path", "/a/b");
    auto settings = FolderSettings();
    settings->SetByIndex<bool>(kVavoExtendedAttributes, false);
    Upgrade::MigrateFolderState(folder, *settings);
    EXPECT_EQ(folder.Find("secret") != nullptr, c.empty_secret != nullptr) << "an empty secret stays";
    EXPECT_FALSE(folder.Find("key"));
    EXPECT_EQ(folder.GetString("ui_name"), c.ui_name ? c.ui_name : "b");
    EXPECT_EQ(settings->Get<int32_t>(kFolderDefaultsLanDiscoveryMode), c.lan_mode);
    // Without "sett" a missing "streams_enabled" means on.
    EXPECT_EQ(settings->Get<bool>(kVavoExtendedAttributes), !c.with_sett);
    EXPECT_EQ(settings->Get<bool>(kOverwriteChanges), !c.with_sett);
    EXPECT_EQ(settings->Get<std::string>(kFolderDefaultsKnownHosts), "") << "no list, no change";
  }
}

// The agent's archived script logs reach the archive's migration, which
// moves them under the events directory; a later record of an id replaces
// an earlier one.
TEST(MigrateArchivedLogsTest, TheLastPathOfEachIdIsMoved) {
  FakeClock clock;
  RefreshClockCache();
  const int64_t saved_limit = g_main_settings.history_time_limit.load();
  g_main_settings.history_time_limit.store(30);
  TempDir storage;
  const std::string saved_storage = GetStoragePath();
  SetStoragePath(storage.path());
  auto settings = FolderSettings();
  auto disk_io = std::make_shared<DiskIO>(settings, SettingsView(g_main_settings));
  std::mutex mutex;
  std::condition_variable done;
  int arrived = 0;
  const uint32_t queue = disk_io->RegisterCompletionQueue([&] {
    std::lock_guard<std::mutex> lock(mutex);
    ++arrived;
    done.notify_all();
  });
  disk_io->SetCoreQueueId(queue);
  auto archive = std::make_shared<TransferEventsArchiveController>(disk_io, SettingsView(g_main_settings));

  const std::string stamp = std::to_string(CachedWallClockSeconds.load() - 60);
  const auto legacy = [&](const char* id) {
    const std::string name = std::string("transfer_job_log_") + id + ".txt." + stamp + ".zip";
    return std::make_pair(name, storage.WriteFile(name, id));
  };
  const auto [replaced_name, replaced] = legacy("ab1");
  const auto [kept_name, kept] = legacy("ab2");
  const auto [other_name, other] = legacy("cd3");
  BencodedDict client;
  BencodedList* logs = client.AddList("archived_logs");
  const auto add = [&](const char* id, const std::string& path) {
    BencodedDict* record = logs->AddDict();
    record->SetTextCStr("id", id);
    record->SetText("path", path);
  };
  add("1", replaced);
  add("2", other);
  add("1", kept);

  Upgrade::MigrateArchivedLogs(client, *archive);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return arrived >= 1; }));
  }
  disk_io->ProcessCompletions(queue);
  const std::string moved_to = TransferEventsArchiveController::GetEventsDirectory() + "/legacy script logs/";
  EXPECT_TRUE(IsRegularFile((moved_to + kept_name).c_str()));
  EXPECT_TRUE(IsRegularFile((moved_to + other_name).c_str()));
  EXPECT_TRUE(IsRegularFile(replaced.c_str())) << "an id's earlier path is not moved";
  EXPECT_EQ(client.GetListConst("archived_logs")->Size(), 3u) << "the list stays";

  // Without records nothing is queued.
  BencodedDict empty;
  empty.AddList("archived_logs");
  Upgrade::MigrateArchivedLogs(empty, *archive);
  disk_io->UnregisterCompletionQueue(queue);
  EXPECT_EQ(arrived, 1);
  SetStoragePath(saved_storage);
  g_main_settings.history_time_limit.store(saved_limit);
}

// A certificate and its key, and the PKCS#12 store of both that versions
// before 2.9.0 kept, made by the openssl command.
struct LegacyCertificate {
  std::string pem;  // the certificate, then the key
  std::string store;
  std::string store_other_phrase;
};

std::optional<LegacyCertificate> MakeLegacyCertificate(const TempDir& dir) {
  const std::string openssl = "/usr/bin/openssl";
  if (access(openssl.c_str(), X_OK) != 0) return std::nullopt;
  const ProgramRun made = RunProgram(openssl,
                                     {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out",
                                      "cert.pem", "-subj", "/CN=webui.test", "-days", "2"},
                                     dir.path());
  if (made.status != 0) return std::nullopt;
  const auto store = [&](const std::string& phrase, const char* name) {
    return RunProgram(openssl,
                      {"pkcs12", "-export", "-in", "cert.pem", "-inkey", "key.pem", "-out", name, "-passout",
                       "pass:" + phrase},
                      dir.path())
        .status;
  };
  if (store(kLegacyWebUICertificatePassPhrase, "store.p12") != 0 || store("another phrase", "other.p12") != 0)
    return std::nullopt;
  return LegacyCertificate{ReadFileText(dir.Path("cert.pem")) + ReadFileText(dir.Path("key.pem")), ReadFileText(dir.Path("store.p12")),
                           ReadFileText(dir.Path("other.p12"))};
}

class WebUICertificateTest : public GlobalSettingsTest {
 protected:
  std::string SelfCert() const {
    const ByteVector value = g_main_settings.selfcert.Get();
    return std::string(value.begin(), value.end());
  }
  TempDir dir_;
  CaptureLog log_;
  ScopedLogMask mask_{kLogFiles};
};

TEST_F(WebUICertificateTest, AStoreBecomesPemAndAnythingElseStays) {
  const std::optional<LegacyCertificate> legacy = MakeLegacyCertificate(dir_);
  if (!legacy) {
    GTEST_SKIP() << "no openssl command to make a PKCS#12 store";
  }

  g_main_settings.selfcert.Set(SelfCertBytes(legacy->store));
  Upgrade::ConvertWebUICertificate();
  EXPECT_EQ(SelfCert(), legacy->pem);
  EXPECT_FALSE(log_.Contains("Upgrade webui err"));

  const struct {
    std::string value;
    const char* step;  // null: nothing logged
  } cases[] = {
      {legacy->pem, "read pkcs12"},  // converted already: a second run keeps it
      {"not a store", "read pkcs12"},
      {legacy->store_other_phrase, "parse pkcs12"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step ? c.step : "empty");
    log_.Clear();
    g_main_settings.selfcert.Set(SelfCertBytes(c.value));
    Upgrade::ConvertWebUICertificate();
    EXPECT_EQ(SelfCert(), c.value);
    EXPECT_EQ(log_.Contains("Upgrade webui err"), c.step != nullptr);
    if (c.step) {
      EXPECT_TRUE(log_.Contains(std::string("(") + c.step + ")"));
    }
  }
}

class MigrateFromVersionTest : public GlobalSettingsTest {
 protected:
  // The test body stands in for the core message thread: it holds the core
  // lock, as that thread does for each pass. First, so it is held until
  // everything below has gone.
  CoreLock core_lock_;
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    locale_ = setlocale(LC_ALL, nullptr);
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    CreateVavoManager();
    manager_ = GetVavoManager();
  }
  void TearDown() override {
    DestroyVavoManager();
    SetStoragePath("");
    setlocale(LC_ALL, locale_.c_str());
  }

  std::shared_ptr<TestTransfer> AddFolder(uint64_t id) {
    auto folder = std::make_shared<TestTransfer>(*manager_->GetRunContext());
    folder->SetId(id);
    manager_->RegisterVavoFolder(folder);
    return folder;
  }

  TempDir dir_;
  CaptureLog log_;
  ScopedLogMask mask_{kLogCore};
  std::string locale_;
  VavoManager* manager_ = nullptr;
};

TEST_F(MigrateFromVersionTest, StepsRunAboveTheSavedVersionOnly) {
  const struct {
    const char* saved;
    bool ran;
    bool link_server_reset;
    bool ever_connected;
    bool utp2;
  } cases[] = {
      {"3.1.2.7", false, false, false, false},
      {"2.9.0", false, false, false, false},
      {"2.6.0", true, false, false, false},
      {"2.5.9", true, false, false, true},
      {"2.5.2", true, false, true, true},
      {"2.5.0", true, true, true, true},
      {"-1.0.0", true, true, true, true},  // parts compare signed: below every threshold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.saved);
    ASSERT_TRUE(SetSettingFromText(Id("share_link_server"), "custom.example.net"));
    ASSERT_TRUE(SetSettingFromText(Id("net.enable_utp2"), "false"));
    auto active = AddFolder(1);
    active->GetCounters().up_transferred = 10;
    auto idle = AddFolder(2);

    EXPECT_EQ(Upgrade::MigrateFromVersion(*manager_, c.saved), c.ran);
    EXPECT_EQ(Value("share_link_server") != "custom.example.net", c.link_server_reset);
    EXPECT_EQ(active->GetCounters().ever_connected, c.ever_connected);
    EXPECT_FALSE(idle->GetCounters().ever_connected) << "no traffic, peers or files from others";
    EXPECT_EQ(Value("net.enable_utp2"), c.utp2 ? "true" : "false");
    manager_->EraseFolder(active.get(), false, false);
    manager_->EraseFolder(idle.get(), false, false);
  }
}

TEST_F(MigrateFromVersionTest, AReadOnlySettingIsLeftAlone) {
  ASSERT_TRUE(SetSettingFromText(Id("net.enable_utp2"), "false"));
  ASSERT_TRUE(SetSettingReadOnly("net.enable_utp2", true));
  Upgrade::MigrateFromVersion(*manager_, "2.5.9");
  EXPECT_EQ(Value("net.enable_utp2"), "false");
  EXPECT_TRUE(log_.Contains("Settings: \"net.enable_utp2\" is RO, has not been changed"));
  SetSettingReadOnly("net.enable_utp2", false);
}

// A folder whose saving kills the process: vavo.dat is being written.
class KilledWhileSaved final : public TestTransfer {
 public:
  using TestTransfer::TestTransfer;
  bool SaveState(VavoSerializer& /*out*/) const override {
    raise(SIGKILL);
    return false;
  }
};

// A start of an old storage folder killed between the migration's two saves
// (settings.dat, then vavo.dat), as vavo.dat is written: each file is whole,
// the settings new and vavo.dat old, and the next start completes.
TEST_F(MigrateFromVersionTest, AKillBetweenTheTwoSavesLeavesWholeFilesAndARerunCompletes) {
  const std::optional<LegacyCertificate> legacy = MakeLegacyCertificate(dir_);
  if (!legacy) {
    GTEST_SKIP() << "no openssl command to make a PKCS#12 store";
  }
  g_main_settings.selfcert.Set(SelfCertBytes(legacy->store));
  SaveSettings();
  BencodedDict old_state;
  old_state.SetTextCStr("version", "2.8.1");
  const ByteVector encoded = old_state.Encode();
  const std::string old_state_bytes(encoded.begin(), encoded.end());
  dir_.WriteFile("vavo.dat", old_state_bytes);

  // A lock held across fork stays with a thread the child does not have:
  // it is let go first, and the child takes its own.
  core_lock_.Unlock();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CoreLock child_lock;
    manager_->RegisterVavoFolder(std::make_shared<KilledWhileSaved>(*manager_->GetRunContext()));
    Upgrade::MigrateLoadedState(*manager_, old_state);
    _exit(0);
  }
  core_lock_.Lock();
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the kill comes with vavo.dat's save";

  g_main_settings.selfcert.Set(ByteVector());
  ASSERT_EQ(LoadSettings(), 0) << "settings.dat is whole";
  const ByteVector converted = g_main_settings.selfcert.Get();
  EXPECT_EQ(std::string(converted.begin(), converted.end()), legacy->pem);
  EXPECT_EQ(ReadFileText(dir_.Path("vavo.dat")), old_state_bytes) << "vavo.dat is the old one, whole";

  // The next start runs the steps again over the converted settings.
  Upgrade::MigrateLoadedState(*manager_, old_state);
  const ByteVector kept = g_main_settings.selfcert.Get();
  EXPECT_EQ(std::string(kept.begin(), kept.end()), legacy->pem);
  BencEntity saved;
  ASSERT_EQ(LoadBencodedFile(dir_.Path("vavo.dat").c_str(), &saved), kLoadOk);
  ASSERT_NE(saved.AsDict(), nullptr);
  EXPECT_EQ(saved.AsDict()->GetString("version"), VavoManager::kStateVersion);
  ASSERT_EQ(LoadSettings(), 0);
  const ByteVector reloaded = g_main_settings.selfcert.Get();
  EXPECT_EQ(std::string(reloaded.begin(), reloaded.end()), legacy->pem);
}

}  // namespace

}  // namespace zuza
