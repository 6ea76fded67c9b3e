#include "daemon/one_shot_commands.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "base/strfmt.h"
#include "base/string.h"
#include "base/string_parse.h"
#include "config/command_line.h"
#include "config/usage.h"
#include "daemon/sample_config.h"
#include "database/upgrade_storage_path.h"
#include "files/file_ops.h"
#include "files/pid_file.h"
#include "folder_decryptor/folder_decryptor.h"
#include "identity/vavo_secret.h"
#include "netconfig/network_lock.h"
#include "netconfig/webui_settings.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"

namespace zuza {

namespace {

constexpr int kDecryptValues = 4;
// Longer than any secret text: a longer line is no secret either.
constexpr size_t kMaxSecretLine = 1024;

// The words after the option word.
std::span<const char* const> ValuesOf(const ParsedOption& option) {
  return {option.words + option.position + 1, static_cast<size_t>(option.word_count - 1)};
}

// The value itself, or for "-" the first line of standard input without its
// line break (empty when there is none).
std::string SecretArgument(const char* value) {
  if (strcmp(value, "-") != 0) return value;
  char line[kMaxSecretLine];
  if (!fgets(line, sizeof line, stdin)) return {};
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

int StopWithUsage(int status) {
  PrintUsage();
  return status;
}

int GenerateSecret(std::span<const char* const> values) {
  int64_t version = 2;
  if (values.size() > 1 || (values.size() == 1 && StrToInt64(values[0], &version) != 0))
    return StopWithUsage(2);
  std::optional<std::string> secret;
  if (version == 2) {
    secret = VavoSecret::GenerateReadWrite();
  } else if (version == 4) {
    secret = VavoSecret::GenerateWithPrefixG();
  } else {
    return StopWithUsage(2);
  }
  if (!secret) {
    PrintFormatted("Can't generate a secret: no random bytes\n");
    return 1;
  }
  PrintFormatted("%s\n", secret->c_str());
  return 0;
}

int PrintReadOnlySecret(std::span<const char* const> values) {
  if (values.size() != 1) {
    PrintFormatted("Specify a valid read-write secret.\n\n");
    return StopWithUsage(2);
  }
  std::string text = SecretArgument(values[0]);
  std::shared_ptr<VavoSecret> secret = VavoSecret::Create(text);
  if (!secret || !secret->IsReadWrite()) {
    PrintFormatted("%S is not valid read-write secret\n", text.c_str());
    return 1;
  }
  PrintFormatted("%S\n", secret->GetReadOnlyText().c_str());
  return 0;
}

int DumpSampleConfig(std::span<const char* const> values) {
  if (values.empty()) {
    std::string_view text = SampleConfigText();
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  for (const char* value : values) PrintFormatted("Can't accept '%s' as argument\n", value);
  return StopWithUsage(2);
}

}  // namespace

bool RunUpgradeDbCommand(const CommandLine& command_line, int* status) {
  const ParsedOption* option = command_line.Find("upgradedb");
  if (!option) return false;
  if (ValuesOf(*option).size() != 1) {
    *status = StopWithUsage(1);
    return true;
  }
  const std::string path = ValuesOf(*option)[0];
  // A daemon on the storage folder keeps its entries in the table that moves:
  // the upgrade holds the folder's pid-file lock, as the daemon would.
  std::optional<PidFile> pid_file;
  if (DirectoryExists(path.c_str())) {
    pid_file.emplace(path);
  } else if (IsRegularFile(path.c_str())) {
    const size_t slash = path.rfind('/');
    pid_file.emplace(slash == std::string::npos ? "." : path.substr(0, slash + 1));
  }
  std::string message;
  if (pid_file && !pid_file->TryLock(&message)) {
    // The message may end with the pid file's own line break.
    PrintFormatted("%s\n", TrimChars(message, "\n").c_str());
    *status = 1;
    return true;
  }
  *status = UpgradeStoragePath(path) ? 0 : 1;
  return true;
}

bool RunOneShotCommands(const CommandLine& command_line, int* status) {
  if (command_line.Find("help")) {
    *status = StopWithUsage(0);
    return true;
  }
  const ParsedOption* option = command_line.Find("decrypt");
  if (option && ValuesOf(*option).size() >= kDecryptValues) {
    const std::span<const char* const> values = ValuesOf(*option);
    if (FolderDecryptor::Decrypt(values[0], values[1], values[2], values[3], SettingsView(g_main_settings))) {
      *status = 0;
    } else {
      PrintFormatted("Error: invalid or wrong secret/db. Can't decrypt\n");
      *status = 2;
    }
    return true;
  }
  if ((option = command_line.Find("generate-secret"))) {
    *status = GenerateSecret(ValuesOf(*option));
    return true;
  }
  if ((option = command_line.Find("get-ro-secret"))) {
    *status = PrintReadOnlySecret(ValuesOf(*option));
    return true;
  }
  if ((option = command_line.Find("webui.listen"))) {
    std::span<const char* const> values = ValuesOf(*option);
    if (values.size() != 1) {
      PrintFormatted("Specify a listening interface <IP>:<PORT>.\n\n");
      *status = StopWithUsage(2);
      return true;
    }
    NetworkLockGuard lock;
    g_webui_settings.listen.Set(std::string(values[0]));
  }
  if ((option = command_line.Find("dump-sample-config"))) {
    *status = DumpSampleConfig(ValuesOf(*option));
    return true;
  }
  return false;
}

}  // namespace zuza
