#include "daemon/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/api_v2_routes.h"
#include "api/api_v3_routes.h"
#include "api/vavo_api_connection.h"
#include "base/instance_id.h"
#include "base/localized_text_table.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "cloud_azure/af_storage.h"
#include "cloud_azure/az_storage.h"
#include "cloud_s3/s3_storage_provider.h"
#include "codec/base64.h"
#include "config/command_line.h"
#include "config/management_server_address.h"
#include "config/option_table.h"
#include "config/usage.h"
#include "config/vavo_config.h"
#include "config_apply/config_target.h"
#include "config_apply/startup_gates.h"
#include "config_apply/vavo_config_applier.h"
#include "core/core_lock.h"
#include "core/main_loop.h"
#include "core/main_thread_queue.h"
#include "core/process_signals.h"
#include "core/run_context.h"
#include "crypto/openssl_init.h"
#include "crypto/seed_random_generator.h"
#include "daemon/daemon_gates.h"
#include "daemon/identity_option.h"
#include "daemon/one_shot_commands.h"
#include "daemon/usage_counters_save.h"
#include "files/file_copy.h"
#include "files/file_ops.h"
#include "files/pid_file.h"
#include "files/safe_save.h"
#include "lang/language_pack.h"
#include "lang/localization.h"
#include "logging/crash_dump.h"
#include "logging/debug_options.h"
#include "logging/zklog.h"
#include "manager/vavo_manager.h"
#include "netconfig/network_lock.h"
#include "platform/clock_cache.h"
#include "platform/linux_vavo_platform_api.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"
#include "platform/system_helpers.h"
#include "platform/util_posix.h"
#include "program_version.h"
#include "settings/setting_ids.h"
#include "settings/settings_events.h"
#include "settings/settings_file.h"
#include "settings/settings_transaction.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "management_agent/managed_client.h"
#include "torrent/torrent_session.h"
#include "webui/auto_updater.h"
#include "webui/base_js_api.h"
#include "webui/vavo_js_api.h"
#include "webui/desktop_ui.h"
#include "webui/vavo_ui_listener_controller.h"
#include "webui/webui_service.h"

namespace zuza {

namespace {

bool ParseCommandLine(CommandLine* command_line, int argc, char** argv) {
  command_line->Init(kOptionTable, kOptionCount);
  if (command_line->Parse(argc, argv)) return true;
  for (int i = 0; i < command_line->ErrorCount(); ++i) PrintFormatted("%s\n", command_line->Error(i));
  PrintUsage();
  return false;
}

void ReportConfigError(const std::string& path, const VavoConfig& config) {
  PrintFormatted("%s\n", config.error.c_str());
  LogLine("Can't parse config file \"%s\": \"%s\"", path.c_str(), config.error.c_str());
  if (const std::optional<VavoConfig::TextPosition>& at = config.error_position) {
    const std::string where = "The error is at line " + std::to_string(at->line) + ", column " +
                              std::to_string(at->column) + " of " + path;
    PrintFormatted("%s\n", where.c_str());
    LogLine("%s", where.c_str());
  }
}

// Every "config" option in command-line order, relative paths under the
// working directory; without one, vavo.conf in the default storage directory
// and, when there is none, beside the program file. Nothing is applied until
// every file was accepted.
bool ReadConfigurationFiles(const CommandLine& command_line, VavoConfig* config) {
  std::deque<const ParsedOption*> files = command_line.FindAll("config");
  for (const ParsedOption* option : files) {
    // An empty word names no file (made absolute, it would name the working
    // directory).
    const char* name = option->word_count < 2 ? "" : option->words[option->position + 1];
    if (name[0] == '\0') {
      PrintFormatted("Specify config file name.\n");
      PrintUsage();
      return false;
    }
    std::string path = MakeAbsolutePath(name).value_or(name);
    if (!config->LoadFile(path)) {
      ReportConfigError(path, *config);
      return false;
    }
  }
  if (!files.empty()) return true;
  if (!config->LoadDefaultFile()) {
    // The failed read forgot the path; name the file it tried.
    ReportConfigError(VavoConfig::DefaultFilePath(), *config);
    return false;
  }
  if (!config->file_path.empty()) return true;
  if (!config->LoadExecutableDirFile()) {
    PrintFormatted("%s\n", config->error.c_str());
    LogLine("Can't parse config file: %s", config->error.c_str());
    return false;
  }
  return true;
}

// The management console's address: "--server" with a value wins over the
// files' host, and either is normalised here once, so the record holds the
// address the agent dials.
void ApplyServerOption(VavoConfig* config) {
  const std::optional<std::string_view> server =
      config->server_option ? std::optional<std::string_view>(*config->server_option) : std::nullopt;
  config->vyx->host = GetConfiguredServerAddress(server, config->vyx->host);
}


// The option's single value, or null when it has none or several.
const char* SingleValue(const ParsedOption* option) {
  if (!option || option->word_count != 2) return nullptr;
  return option->words[option->position + 1];
}

// The folder named by --storage (made with its parents), else under --debug
// "storage" beside the program; else what vavo.conf set; else the configured
// default, ./.vavo of the working directory, made on the way. A folder asked
// for that cannot be made stops start-up (false, with the folder named): the
// daemon never runs in another folder than the one it was told to use.
bool ResolveStoragePath(const CommandLine& command_line, bool debug_mode) {
  std::optional<std::string> asked;
  if (const ParsedOption* storage = command_line.Find("storage"); storage && storage->word_count >= 2) {
    const std::string given = storage->words[storage->position + 1];
    asked = GetCanonicalPath(given).value_or(given);
  } else if (debug_mode) {
    asked = VavoPlatformAPI::GetExeDirectory() + "/storage";
  }
  if (asked) {
    if (asked->empty() || !CreateStorageFolder(*asked)) {
      const int error = errno;
      PrintFormatted("Can't create storage folder \"%s\": %s\n", asked->c_str(), strerror(error));
      LogLine("Can't create storage folder \"%s\": %s", asked->c_str(), strerror(error));
      return false;
    }
    SetStoragePath(*asked);
    return true;
  }
  if (!GetStoragePath().empty()) return true;
  std::string configured = GetConfiguredStoragePath(/*create=*/true);
  // Kept without its trailing "/", so file names join with one.
  while (configured.size() > 1 && configured.back() == '/') configured.pop_back();
  SetStoragePath(configured);
  return true;
}

// Everything the device is lives in the storage folder; another user who
// owns it, or may write in it, could replace its files or point them
// elsewhere. Judged as OpenSSH judges a user's files: owned by the running
// user or root, and writable by neither group nor others.
bool IsStorageFolderTrusted(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return false;
  const bool owner_trusted = st.st_uid == geteuid() || st.st_uid == 0;
  if (owner_trusted && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  PrintFormatted("Storage folder \"%s\" is owned by another user or writable by others: not used\n", folder.c_str());
  LogLine("Storage folder \"%s\" is owned by another user or writable by others: not used", folder.c_str());
  return false;
}

// The log file: --log with one value, standard error ("_", answered as "")
// under --nodaemon without --log, else vavo.log in the storage folder.
std::string SetUpLogFile(const CommandLine& command_line) {
  std::string path = GetStorageFilePath("vavo.log").value();
  const ParsedOption* log = command_line.Find("log");
  if (const char* value = SingleValue(log); value && value[0] != '\0') {
    path = GetCanonicalPath(value).value_or(value);
  } else if (!log && command_line.Find("nodaemon")) {
    OpenLogFile(GetStoragePath(), "_");
    return std::string();
  }
  const size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? GetStoragePath() : path.substr(0, slash);
  OpenLogFile(directory, path.substr(slash == std::string::npos ? 0 : slash + 1));
  return path;
}

// A vavo.lng beside the program replaces the one start-up wrote, so a
// translator's file wins at every start.
void InstallLanguageFile() {
  const std::string source = VavoPlatformAPI::GetExeDirectory() + "/vavo.lng";
  const std::string target = GetStorageFilePath("vavo.lng").value();
  if (!IsRegularFile(source.c_str()) || strcasecmp(source.c_str(), target.c_str()) == 0) return;
  LogLine("Installing '%s' to '%s'.", source.c_str(), target.c_str());
  if (!CopyFile(source.c_str(), target.c_str())) LogLine("Can't install '%s'", source.c_str());
}

void EnsureComputerId() {
  if (g_main_settings.computer_id.Get().value_or("").empty()) {
    uint8_t bytes[12];
    if (ReadRandomBytes(bytes, sizeof(bytes)) == sizeof(bytes))
      g_main_settings.computer_id.Set(Base64Encode(bytes, false, true));
  }
  SetInstanceId(g_main_settings.computer_id.Get().value_or(""));
}

// mgmt_server_peer of the global settings, which the manager's run context
// holds; off while there is no manager. Under a management server the
// restart only quits, and the server's agent starts the daemon again.
bool ManagementServerPeerSetting() {
  VavoManager* manager = GetVavoManager();
  return manager && manager->GetRunContext()->settings()->Get<bool>(kMgmtServerPeer);
}

// The process's pid-file lock, held until the process ends.
PidFile* g_pid_file = nullptr;

bool LockPidFile(int* status) {
  g_pid_file = new PidFile(GetStoragePath());
  std::string message;
  if (g_pid_file->Lock(&message)) return false;
  PrintFormatted("%s", message.c_str());
  if (message.empty() || message.back() != '\n') PrintFormatted("\n");
  *status = 1;
  return true;
}

}  // namespace

bool LoadConfiguration(const CommandLine& command_line, VavoConfig* config) {
  if (!ReadConfigurationFiles(command_line, config)) return false;
  if (const ParsedOption* option = command_line.Find("server"); option && option->word_count >= 2) {
    config->server_option = option->words[option->position + 1];
  }
  ApplyServerOption(config);
  return true;
}

bool ReloadConfiguration() {
  VavoManager* manager = GetVavoManager();
  ConfigTarget* target = GetConfigTarget();
  if (!manager || !target || !manager->GetConfig() || manager->GetConfig()->file_path.empty()) return false;
  auto config = std::make_shared<VavoConfig>();
  if (!config->LoadFile(manager->GetConfig()->file_path)) {
    LogLine("Error while reloading config: %s", config->error.c_str());
    return false;
  }
  config->server_option = manager->GetConfig()->server_option;
  ApplyServerOption(config.get());
  LogLine("Reloading config file...");
  VavoConfigApplier applier(*config);
  applier.Apply(/*first_run=*/false);
  applier.ApplyToManager(/*first_run=*/false, *target);
  {
    // Before the saved state is loaded, its folders are not there to be
    // matched: the new record, current by then, applies them when the load
    // announces itself. The lock keeps the load from coming in between.
    CoreLock lock;
    if (manager->IsStateLoaded()) applier.ApplyFolders(/*set_device_name=*/true, *target);
    manager->ApplyConfig(std::move(config));
  }
  return true;
}

int StartUp(void* /*platform_handle*/, int argc, char** argv) {
  EnsureStandardStreams();
  SeedRandom();
  CreateDebugOptions();
  InitLogging(SettingsView(g_main_settings));
  InstallSignalHandlers();
  RefreshClockCache();
  SetStartTime(CachedNowSeconds.load());
  InitOpenSSL();
  SeedRandomGenerator();
  // The cloud providers' rows, before anything opens a folder that may live
  // in a bucket or a share.
  SetS3CloudStorageProvider();
  SetGSCloudStorageProvider();
  RegisterAzureFilesStorage();
  RegisterAzureBlobStorage();

  CommandLine command_line;
  if (!ParseCommandLine(&command_line, argc, argv)) return 1;
  int status = 0;
  if (RunUpgradeDbCommand(command_line, &status)) return status;
  const bool debug_mode = command_line.Find("debug") != nullptr;
  // The web UI's debug mode: a refusal of the user terms does not quit.
  if (command_line.Find("debugui")) SetWebuiDebugMode(true);

  auto config = std::make_shared<VavoConfig>();
  if (!LoadConfiguration(command_line, config.get())) return 1;
  VavoConfigApplier applier(*config);
  applier.ApplyPaths();
  if (!ResolveStoragePath(command_line, debug_mode)) return 1;
  if (!DirectoryExists(GetStoragePath().c_str())) {
    LogLine("Storage folder doesn't exist");
    return 1;
  }
  if (!IsStorageFolderTrusted(GetStoragePath())) return 1;
  SetCrashDumpDirectory(GetCrashHandlerHolder(), GetStoragePath().c_str());
  // Looked at before the load, which moves a damaged settings file aside.
  const bool settings_file_present = IsRegularFile(GetStorageFilePath("settings.dat").value().c_str());
  const std::string log_path = SetUpLogFile(command_line);
  // Before any thread or listener: the caps of what strangers may hold
  // (pending peer connections) are shares of this limit, and a login shell's
  // soft limit of 1,024 is far below what a daemon with many folders and
  // peers needs.
  if (const std::optional<uint64_t> limit = RaiseOpenFileLimit()) {
    LogLine("Open file limit: %Lu", *limit);
  } else {
    LogLine("Can't raise the open file limit: %s", strerror(errno));
  }

  CreateVavoManager();
  SetManagementServerPeerSource(&ManagementServerPeerSetting);
  // The web UI's actions, for the process's lifetime, and the user
  // interfaces' listeners, which take the core's notices.
  GetVavoManager()->SetWebuiActionProcessor(MakeVavoJSApi());
  GetVavoManager()->SetManagementAgentMaker(
      [](std::shared_ptr<RunContext> context) -> std::shared_ptr<ManagementAgent> {
        return std::make_shared<ManagedClient>(std::move(context));
      });
  {
    CoreLock lock;
    GetVavoManager()->SetNotificationSink(&GetVavoUIListenerController());
    GetVavoManager()->SetDesktopUI(&GetDesktopUI());
    // A start into the background reports no start-up timings.
    GetVavoManager()->GetUsageEvents().SetStartedMinimized(command_line.Find("minimized") != nullptr);
  }
  GetDebugOptions()->LoadAtStartup();

  const std::string language_pack = GetStorageFilePath("vavo.lng").value();
  WriteLanguagePack(language_pack);
  LocalizedTextTable::BuildDefaultStrings();
  const int settings_code = LoadSettings();
  // A first start only when no copy of the settings file could be used.
  const bool first_run = !settings_file_present && settings_code != kLoadOk;
  if (first_run && settings_code == kLoadMissing) {
    LogLine("First run in this storage folder: there is no %s yet; it is written with the default settings",
            kSettingsFileName);
  }
  MarkSettingsLoaded();
  InstallLanguageFile();
  LoadLocalization(g_main_settings.language.load(), language_pack);
  applier.Apply(first_run);
  CheckMonotonicClock();
  EnsureComputerId();

  if (RunOneShotCommands(command_line, &status)) return status;
  std::string password_error;
  if (CheckPasswordOptions(*config, &password_error, &status)) return status;
  if (LockPidFile(&status)) return status;
  if (CheckUserTermsAgreement(*config, &status)) return status;
  PrintLegalNotice();
  if (Daemonize(command_line, &status)) return status;
  if (!log_path.empty()) {
    RedirectStandardStreams(log_path.c_str());
    // Its thread belongs to the process that stays: one started before the
    // fork would die with the parent, leaving a broken archive.
    GetLogger()->RecoverStagedArchives();
  }
  if (!applier.IsWebUIEnabled()) LogLine("%s", applier.WebUIOffLine().c_str());
  SetUpWebUIFiles(command_line, applier.IsWebUIEnabled());
  InstallWebui();
  InstallApi();
  {
    // The gate checks the token from the first request the listener takes.
    NetworkLockGuard network;
    EnsureApiToken();
    InitApiV2Routes();
    InitApiV3Routes();
  }
  CreateMainThreadQueue();
  RegisterMainThread();
  g_pid_file->WritePid();

  SetMainLoopHooks({.destroy_manager = &DestroyVavoManager,
                    .is_manager_state_loaded = &IsManagerStateLoaded,
                    .version_change_time = &GetVersionChangeTime,
                    .check_for_updates = [](uint32_t flags) { return GetAutoUpdater().CheckNewVersion(flags); },
                    .cancel_pending_update_check = [] { GetAutoUpdater().Cancel(); },
                    .commit_settings_transaction = &CommitPostedSettingsTransaction,
                    .reload_config = &ReloadConfiguration,
                    .reset_usage_statistics = &ResetUsageStatistics,
                    .save_usage_counters = &SaveUsageCounters,
                    .engine_shutting_down = &TorrentSession::IsShuttingDown});
  GetVavoManager()->Start(config, first_run);
  if (CreateIdentityFromOptions(command_line, &status)) return status;
  // The network layer here always has IPv6.
  LogLine("IPv6 is installed");
  EnableConfigReloadOnHangup();
  {
    CoreLock lock;
    ReportSettingsFileState(settings_code < 3);
  }
  return -1;
}

int RunDaemon(void* platform_handle, int argc, char** argv) {
  int status = StartUp(platform_handle, argc, argv);
  if (status == -1) {
    status = RunMainLoop(SettingsView(g_main_settings));
  } else {
    DestroyVavoManager();
  }
  // After the manager, whose connections may still reach them; a start-up
  // that stopped earlier made none.
  NetworkLockGuard network;
  DestroyApiV2Routes();
  DestroyApiV3Routes();
  return status;
}

}  // namespace zuza
