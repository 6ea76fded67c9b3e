#include "files/detached_command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "base/strfmt.h"

namespace zuza {

namespace {

constexpr int kExecFailedStatus = 127;

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The failure reason of a parse, or nothing when the tokens are complete.
std::optional<std::string> SplitTokens(std::string_view command, std::vector<std::string>* tokens) {
  std::string token;
  bool in_token = false;
  bool in_quotes = false;
  char quote = 0;
  const size_t length = command.size();
  for (size_t i = 0; i < length; ++i) {
    const char c = command[i];
    const bool has_next = i + 1 < length;
    if (c == ' ') {
      if (in_quotes) {
        token += c;
      } else if (in_token) {
        tokens->push_back(std::move(token));
        token.clear();
        in_token = false;
      }
    } else if (IsQuote(c) && !in_token) {
      in_token = true;
      in_quotes = true;
      quote = c;
    } else if (in_quotes && c == quote) {
      if (has_next && command[i + 1] != ' ')
        return "can't handle an ending quote not preceding end of command or a space";
      tokens->push_back(std::move(token));
      token.clear();
      in_token = false;
      in_quotes = false;
    } else if (c == '\\' && in_quotes) {
      if (has_next && command[i + 1] == quote) {
        token += quote;
        ++i;
      } else {
        token += c;
      }
    } else if (c == '\\' && has_next &&
               (command[i + 1] == ' ' || IsQuote(command[i + 1]) || command[i + 1] == '\\')) {
      token += command[i + 1];
      in_token = true;
      ++i;
    } else {
      token += c;
      in_token = true;
    }
  }
  if (in_quotes) return "mismatched quotes";
  if (in_token) tokens->push_back(std::move(token));
  return std::nullopt;
}

}  // namespace

void ParsedCommand::Clear() {
  argumentCount = -1;
  programPath.clear();
  arguments.clear();
  errorText.clear();
}

std::optional<int32_t> ParseCommandLine(ParsedCommand* record, std::string_view command) {
  std::optional<std::string> reason;
  std::vector<std::string> tokens;
  if (command.size() > kMaxCommandLength) {
    reason = FormatString("can't support command with length %d (more than %d)", static_cast<int>(command.size()),
                          static_cast<int>(kMaxCommandLength));
  } else {
    reason = SplitTokens(command, &tokens);
  }
  if (reason) {
    record->errorText =
        FormatString("Can't parse command '%s' - %s", std::string(command).c_str(), reason->c_str());
    return std::nullopt;
  }
  if (tokens.empty()) {
    record->errorText.clear();
    return std::nullopt;
  }
  record->Clear();
  record->programPath = std::move(tokens.front());
  record->arguments.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
  record->argumentCount = static_cast<int32_t>(record->arguments.size());
  return record->argumentCount;
}

void RunCommandDetached(std::string_view command) {
  ParsedCommand record;
  if (!ParseCommandLine(&record, command)) {
    if (!record.errorText.empty()) LogLine("%s", record.errorText.c_str());
    return;
  }
  // Everything the children need is built before fork: between fork and exec
  // a child of a threaded process may only make async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(record.programPath.data());
  for (std::string& argument : record.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  char* empty_environment[] = {nullptr};
  const std::string text(command);

  const pid_t middle = fork();
  if (middle < 0) {
    const int error = errno;
    char buffer[128];
    LogLine("Can't execute command %S - %d %s", text.c_str(), error, strerror_r(error, buffer, sizeof buffer));
    return;
  }
  if (middle == 0) {
    // The middle process only forks the program and leaves at once, so the
    // program is orphaned to init and reaped there; its status carries the
    // errno of a failed fork back to the caller.
    const pid_t program = fork();
    if (program < 0) _exit(errno);
    if (program > 0) _exit(0);
    if (setsid() >= 0) execve(argv[0], argv.data(), empty_environment);
    _exit(kExecFailedStatus);
  }
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    const int error = WEXITSTATUS(status);
    char buffer[128];
    LogLine("Can't execute command %S - %d %s", text.c_str(), error, strerror_r(error, buffer, sizeof buffer));
  }
}

}  // namespace zuza
