#include "daemon/daemon_gates.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "base/strfmt.h"
#include "config/command_line.h"
#include "platform/linux_vavo_platform_api.h"
#include "program_version.h"
#include "webui/html_ui_storage.h"

namespace zuza {

namespace {

constexpr char kPrivacyPolicyUrl[] = "https://www.quorvikzuza.example/privacy";
constexpr char kTermsOfUseUrl[] = "https://www.quorvikzuza.example/terms";
constexpr char kEulaUrl[] = "https://www.quorvikzuza.example/eula";

// Points descriptor target at path; a stream that cannot be reopened there
// goes to /dev/null, so the daemon never keeps its caller's terminal or pipe.
void Reopen(int target, const char* path, int flags) {
  int fd = open(path, flags);
  if (fd < 0) {
    LogLine("Can't reopen standard stream %d on %s: %s", target, path, GetErrorString(errno).c_str());
    fd = open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (fd < 0) return;
  }
  if (fd != target) {
    dup2(fd, target);
    close(fd);
  }
}

}  // namespace

void EnsureStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open answers the lowest free descriptor: this one.
    const int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
}

void PrintLegalNotice() {
  PrintFormatted(
      "By using this application, you agree to our Privacy Policy, Terms of Use and End User License "
      "Agreement.\n%s\n%s\n%s\n\n",
      kPrivacyPolicyUrl, kTermsOfUseUrl, kEulaUrl);
}

bool Daemonize(const CommandLine& command_line, int* status) {
  if (command_line.Find("nodaemon")) return false;
  fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) {
    perror("failed to daemonize");
    *status = 1;
    return true;
  }
  if (pid > 0) {
    PrintFormatted("%s forked to background. pid = %d\n", ZUZA_PROGRAM_NAME, static_cast<int>(pid));
    fflush(stdout);
    _exit(0);
  }
  setsid();
  return false;
}

void RedirectStandardStreams(const char* log_path) {
  fflush(stdout);
  fflush(stderr);
  Reopen(STDIN_FILENO, "/dev/null", O_RDONLY);
  Reopen(STDOUT_FILENO, log_path, O_WRONLY | O_APPEND | O_NOFOLLOW);
  Reopen(STDERR_FILENO, log_path, O_WRONLY | O_APPEND | O_NOFOLLOW);
}

void SetUpWebUIFiles(const CommandLine& command_line, bool webui_enabled) {
  if (!webui_enabled) return;
  HtmlUIStorage& storage = GetHtmlUIStorage();
  const ParsedOption* folder = command_line.Find("uipath");
  if (folder && folder->word_count >= 2 && folder->words[folder->position + 1][0] != '\0') {
    storage.SetFolder(folder->words[folder->position + 1]);
  } else {
    storage.LoadEmbeddedZip();
  }
}

}  // namespace zuza
