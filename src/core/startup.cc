#include "core/startup.h"

#include <string>

#include "core/command_line.h"
#include "core/config/vavo_config.h"
#include "core/one_shot_commands.h"
#include "core/option_table.h"
#include "core/usage.h"
#include "util/log.h"
#include "util/posix/util_posix.h"
#include "util/string/strfmt.h"
#include "program_version.h"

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
}

// Every "config" option in command-line order, relative paths under the
// working directory; without one, vavo.conf in the default storage directory
// and, when there is none, beside the program file. Nothing is applied until
// every file was accepted.
bool LoadConfiguration(const CommandLine& command_line, VavoConfig* config) {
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

}  // namespace

int StartUp(void* /*platform_handle*/, int argc, char** argv) {
  CommandLine command_line;
  if (!ParseCommandLine(&command_line, argc, argv)) return 1;
  int status = 0;
  if (RunUpgradeDbCommand(command_line, &status)) return status;
  VavoConfig config;
  if (!LoadConfiguration(command_line, &config)) return 1;
  // settings.dat is not read yet: every setting starts from its default.
  config.Apply(/*first_run=*/true);
  if (RunOneShotCommands(command_line, &status)) return status;
  return -1;
}

int RunDaemon(void* platform_handle, int argc, char** argv) {
  int status = StartUp(platform_handle, argc, argv);
  if (status != -1) return status;
  PrintFormatted("%s %s cannot run yet: its main loop is still to be built.\n", ZUZA_PROGRAM_NAME,
                 ZUZA_VERSION_TEXT);
  // A run that did not happen is no success.
  return 1;
}
