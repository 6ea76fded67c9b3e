#pragma once
// Splitting one command line into a program path and its arguments, with
// shell-like quoting, and starting it as a detached process. Nothing waits
// for the program: it runs in a session of its own with an empty environment
// and is not the daemon's child. Any thread may call these; a ParsedCommand is
// used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

// The longest command ParseCommandLine accepts.
constexpr size_t kMaxCommandLength = 10000;

struct ParsedCommand {
  // Tokens after the program path; -1 while nothing has been parsed.
  int32_t argumentCount = -1;
  std::string programPath;
  std::vector<std::string> arguments;
  // Why the last parse failed ("" when it failed without a reason).
  std::string errorText;

  void Clear();
};

// Splits command into record: tokens are cut at spaces (0x20 only), a token
// opened by a double or single quote runs to the same quote, which must end
// the command or come before a space, and a backslash escapes the open
// quote inside quotes, and a space, a quote or a backslash outside them.
// The count of arguments after the program path; nothing on failure, when
// the record keeps its earlier contents and errorText says why. An empty
// command or one of spaces fails without a reason.
std::optional<int32_t> ParseCommandLine(ParsedCommand* record, std::string_view command);

// Parses command and starts it in a new session with an empty environment,
// the program path as its first argument. A failed parse or fork is logged.
// The process in between is reaped here, so no zombie is left behind; the
// program itself is adopted by init.
void RunCommandDetached(std::string_view command);

}  // namespace zuza
