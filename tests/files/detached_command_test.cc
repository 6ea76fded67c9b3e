#include "files/detached_command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

using Tokens = std::vector<std::string>;

const char kEndingQuote[] = "can't handle an ending quote not preceding end of command or a space";

TEST(ParseCommandLine, SplitsOrGivesTheReason) {
  const std::string too_long(kMaxCommandLength + 1, 'a');
  const struct {
    std::string command;
    int32_t count;  // -1: the parse fails
    std::string program;
    Tokens arguments;
    std::string reason;  // of a failure; "" when it has none
  } cases[] = {
      {"prog", 0, "prog", {}, ""},
      {"p \"two words\"", 1, "p", {"two words"}, ""},
      {"p ''", 1, "p", {""}, ""},
      {"p \"ab\"c", -1, "", {}, kEndingQuote},
      {"p 'open", -1, "", {}, "mismatched quotes"},
      {"a\\ b c", 1, "a b", {"c"}, ""},
      {too_long, -1, "", {}, "can't support command with length 10001 (more than 10000)"},
      {"", -1, "", {}, ""},
      {"   ", -1, "", {}, ""},
      {"  p\ta  b ", 1, "p\ta", {"b"}, ""},
      {"p 'say \"hi\"' \"it\\\"s\"", 2, "p", {"say \"hi\"", "it\"s"}, ""},
      {"p \"a\\b\" x'y\" \\\\ \\q end\\", 5, "p", {"a\\b", "x'y\"", "\\", "\\q", "end\\"}, ""},
      {"p 'a'' b'", -1, "", {}, kEndingQuote},
  };
  for (const auto& c : cases) {
    ParsedCommand record;
    std::optional<int32_t> count = ParseCommandLine(&record, c.command);
    if (c.count < 0) {
      EXPECT_FALSE(count) << c.command;
      EXPECT_EQ(record.argumentCount, -1) << c.command;
      const std::string expected =
          c.reason.empty() ? "" : "Can't parse command '" + c.command + "' - " + c.reason;
      EXPECT_EQ(record.errorText, expected);
      continue;
    }
    ASSERT_TRUE(count) << c.command << ": " << record.errorText;
    EXPECT_EQ(*count, c.count) << c.command;
    EXPECT_EQ(record.argumentCount, c.count) << c.command;
    EXPECT_EQ(record.programPath, c.program) << c.command;
    EXPECT_EQ(record.arguments, c.arguments) << c.command;
    EXPECT_EQ(record.errorText, "") << c.command;
  }
}

TEST(ParseCommandLine, FailureKeepsTheEarlierCommandAndSuccessReplacesIt) {
  ParsedCommand record;
  ASSERT_EQ(ParseCommandLine(&record, "first a b"), 2);
  EXPECT_FALSE(ParseCommandLine(&record, "x 'open"));
  EXPECT_EQ(record.programPath, "first");
  EXPECT_EQ(record.arguments, (Tokens{"a", "b"}));
  EXPECT_EQ(record.errorText, "Can't parse command 'x 'open' - mismatched quotes");
  ASSERT_EQ(ParseCommandLine(&record, "second"), 0);
  EXPECT_EQ(record.programPath, "second");
  EXPECT_TRUE(record.arguments.empty());
  EXPECT_EQ(record.errorText, "");
  record.Clear();
  EXPECT_EQ(record.argumentCount, -1);
  EXPECT_EQ(record.programPath, "");
}

// Everything written to the pipe until every writer has closed it; the test
// fails when that takes longer than a generous bound.
std::string ReadUntilClosed(int fd) {
  std::string text;
  for (;;) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 30000) != 1) {
      ADD_FAILURE() << "the program never closed its output";
      return text;
    }
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// The program writes its pid, its session, its arguments and then its
// environment (NUL-separated) to descriptor 9, which it inherits.
TEST(RunCommandDetached, StartsTheProgramInANewSessionWithNoEnvironmentAndLeavesNoZombie) {
  constexpr int kReportFd = 9;
  ASSERT_EQ(fcntl(kReportFd, F_GETFD), -1) << "descriptor 9 is taken";
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  ASSERT_EQ(dup2(pipe_fds[1], kReportFd), kReportFd);
  close(pipe_fds[1]);

  RunCommandDetached(
      "/bin/sh -c 'read a b c d e sid rest < /proc/$$/stat; echo \"$$ $sid $0|$1\" >&9; "
      "/bin/cat /proc/$$/environ >&9' 'first arg' second");
  close(kReportFd);
  const std::string report = ReadUntilClosed(pipe_fds[0]);
  close(pipe_fds[0]);

  int pid = 0;
  int sid = 0;
  char arguments[64] = {};
  ASSERT_EQ(sscanf(report.c_str(), "%d %d %63[^\n]\n", &pid, &sid, arguments), 3) << report;
  EXPECT_EQ(sid, pid);
  EXPECT_NE(sid, getsid(0));
  EXPECT_STREQ(arguments, "first arg|second");
  EXPECT_EQ(report.substr(report.find('\n') + 1), "") << "the environment is not empty";
  // Neither the program nor the process that started it is left to reap.
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunCommandDetached, LogsAFailedParseAndStartsNothing) {
  CaptureLog log;
  RunCommandDetached("/bin/true 'open");
  EXPECT_TRUE(log.Contains("Can't parse command '/bin/true 'open' - mismatched quotes"));
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace

}  // namespace zuza
