// ExecuteScriptJob run on the test thread with real /bin/sh children: the
// script file, the three ways of starting it, output split into lines on both
// pipes, result codes, the working directory, the environment and Stop.

#include "scripts/execute_script_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/capture_log.h"
#include "support/scoped_env.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {

namespace {

using Strings = std::vector<std::string>;

// What one run handed its listeners.
struct Output {
  std::mutex mutex;
  Strings out_lines;
  Strings err_lines;
  std::string out_bytes;
  std::string err_bytes;
  std::vector<uint64_t> out_chunks;
};

class ExecuteScriptJobTest : public testing::Test {
 protected:
  ExecuteScriptJobTest() : tmpdir_env_("TMPDIR", tmp_.path().c_str()) {}

  std::unique_ptr<ExecuteScriptJob> MakeJob(const std::string& script, const std::string& shell = "/bin/sh",
                                            const std::string& ext = "") {
    auto job = std::make_unique<ExecuteScriptJob>(ScriptDescriptor{script, shell, ext}, work_.path(), false, "Script",
                                                  ExecuteScriptJob::Environment{});
    Listen(*job);
    return job;
  }

  void Listen(ExecuteScriptJob& job) {
    connections_.push_back(job.OutputLine.Connect([this](const std::string& line, bool from_stderr) {
      std::lock_guard<std::mutex> lock(output_.mutex);
      (from_stderr ? output_.err_lines : output_.out_lines).push_back(line);
    }));
    connections_.push_back(job.OutputChunk.Connect([this](const ByteVector& buffer, uint64_t count, bool from_stderr) {
      EXPECT_LE(count, buffer.size());
      EXPECT_LE(count, 4096u);
      std::lock_guard<std::mutex> lock(output_.mutex);
      (from_stderr ? output_.err_bytes : output_.out_bytes)
          .append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count));
      if (!from_stderr) output_.out_chunks.push_back(count);
    }));
  }

  // Nothing the job made is left in the temporary directory.
  bool TmpIsEmpty() const { return std::filesystem::is_empty(tmp_.path()); }

  ScopedLogMask mask_{0xFFFFFFFF};
  CaptureLog log_;
  TempDir tmp_;
  TempDir work_;
  ScopedEnv tmpdir_env_;
  Output output_;
  std::vector<ScopedConnection> connections_;
};

TEST_F(ExecuteScriptJobTest, LinesAreCutAtEveryLineEndOnEachStream) {
  struct Case {
    const char* script;
    Strings out;
    Strings err;
  };
  const Case cases[] = {
      // CR LF gives no empty line; the unterminated last line still comes.
      {"printf 'a\\r\\nb'", {"a", "b"}, {}},
      {"printf 'one\\n\\n\\rtwo\\r'", {"one", "two"}, {}},
      // Both streams end without a line end: each last line once, flagged.
      {"printf out; printf err >&2", {"out"}, {"err"}},
      {"printf 'x\\ny\\n' >&2; printf 'z\\n'", {"z"}, {"x", "y"}},
      {"true", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    output_.out_lines.clear();
    output_.err_lines.clear();
    std::unique_ptr<ExecuteScriptJob> job = MakeJob(c.script);
    ASSERT_TRUE(job->Run());
    EXPECT_EQ(job->result(), 0);
    EXPECT_EQ(output_.out_lines, c.out);
    EXPECT_EQ(output_.err_lines, c.err);
  }
}

TEST_F(ExecuteScriptJobTest, ChunksEndWithOneLineFeedOfTheirOwn) {
  std::unique_ptr<ExecuteScriptJob> job = MakeJob("printf 'a\\r\\nb'");
  ASSERT_TRUE(job->Run());
  EXPECT_EQ(output_.out_bytes, "a\r\nb\n");
  ASSERT_GE(output_.out_chunks.size(), 2u);
  EXPECT_EQ(output_.out_chunks.back(), 1u);
  EXPECT_EQ(output_.err_bytes, "\n");
}

TEST_F(ExecuteScriptJobTest, ResultCodes) {
  struct Case {
    const char* script;
    int32_t result;
  };
  const Case cases[] = {{"exit 7", 7}, {"exit 0", 0}, {"exit 255", 255}, {"kill -9 $$", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::unique_ptr<ExecuteScriptJob> job = MakeJob(c.script);
    ASSERT_TRUE(job->Run());
    EXPECT_EQ(job->result(), c.result);
  }
  EXPECT_TRUE(log_.Contains("SCRIPT: Uncaught signal 9 in post-command script"));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ExecuteScriptJobTest, MissingWorkingDirectoryEndsTheChildWith253) {
  const std::string missing = work_.Path("not here");
  ExecuteScriptJob job(ScriptDescriptor{"echo ran", "/bin/sh", "sh"}, missing, false, "Script", {});
  Listen(job);
  ASSERT_TRUE(job.Run());
  EXPECT_EQ(job.result(), 253);
  ASSERT_EQ(output_.out_lines.size(), 1u);
  EXPECT_EQ(output_.out_lines[0].rfind("chdir to '" + missing + "' failed ", 0), 0u) << output_.out_lines[0];
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ExecuteScriptJobTest, BuildsTheWorkingDirectoryWhenAsked) {
  const std::string dir = work_.Path("a/b/c");
  ExecuteScriptJob job(ScriptDescriptor{"pwd", "/bin/sh", ""}, dir, true, "Script", {});
  Listen(job);
  ASSERT_TRUE(job.Run());
  EXPECT_EQ(job.result(), 0);
  EXPECT_EQ(output_.out_lines, Strings{dir});

  // A parent that is a file cannot hold it: the error number, and no run.
  const std::string blocked = work_.WriteFile("file", "x") + "/sub";
  ExecuteScriptJob refused(ScriptDescriptor{"echo ran", "/bin/sh", ""}, blocked, true, "Script", {});
  Listen(refused);
  ASSERT_TRUE(refused.Run());
  EXPECT_NE(refused.result(), 0);
  EXPECT_TRUE(log_.Contains("SCRIPT: Unable to build script working dir \"" + blocked + "\", error = " +
                            std::to_string(refused.result())));
  EXPECT_EQ(output_.out_lines, Strings{dir});
  EXPECT_TRUE(TmpIsEmpty());
}

// The script prints the path it was started with ($0) and that file's mode.
TEST_F(ExecuteScriptJobTest, ShellChoosesHowTheFileIsStarted) {
  struct Case {
    const char* shell;
    const char* ext;
    const char* mode;
  };
  const Case cases[] = {
      {"/bin/sh", "", "600"},
      {"sh", "cmd", "600"},
      {"/bin/sh -e", "", "600"},
      // Executed directly: the file must be runnable by its owner.
      {"", "sh", "700"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shell);
    output_.out_lines.clear();
    std::unique_ptr<ExecuteScriptJob> job =
        MakeJob("#!/bin/sh\necho \"$0\"\nstat -c %a \"$0\"\necho \"$#\"\n", c.shell, c.ext);
    ASSERT_TRUE(job->Run());
    EXPECT_EQ(job->result(), 0);
    ASSERT_EQ(output_.out_lines.size(), 3u);
    const std::string& path = output_.out_lines[0];
    EXPECT_EQ(path.rfind(tmp_.path() + "/QuorvikVavo.18446744073709551615.", 0), 0u) << path;
    if (*c.ext != '\0') {
      EXPECT_EQ(path.substr(path.size() - strlen(c.ext) - 1), std::string(".") + c.ext);
    }
    EXPECT_EQ(output_.out_lines[1], c.mode);
    EXPECT_EQ(output_.out_lines[2], "0");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  EXPECT_TRUE(TmpIsEmpty());
}

// Blanks, quotes and shell characters in TMPDIR stay part of the path.
TEST_F(ExecuteScriptJobTest, ShellCharactersInTheTemporaryDirectoryAreNotRun) {
  const std::string odd = tmp_.MakeDirs("a b;touch pwned;'x'$(touch pwned2)");
  ScopedEnv odd_tmp("TMPDIR", (odd + "/").c_str());
  std::unique_ptr<ExecuteScriptJob> job = MakeJob("echo \"$0\"", "sh");
  ASSERT_TRUE(job->Run());
  EXPECT_EQ(job->result(), 0);
  ASSERT_EQ(output_.out_lines.size(), 1u);
  EXPECT_EQ(output_.out_lines[0].rfind(odd + "/QuorvikVavo.", 0), 0u) << output_.out_lines[0];
  EXPECT_FALSE(std::filesystem::exists(work_.Path("pwned")));
  EXPECT_FALSE(std::filesystem::exists(work_.Path("pwned2")));
  EXPECT_TRUE(std::filesystem::is_empty(odd));
}

TEST_F(ExecuteScriptJobTest, TemporaryDirectoryFallsBackToTmpAndRefusesAnEmptyOne) {
  {
    ScopedEnv unset("TMPDIR", nullptr);
    std::unique_ptr<ExecuteScriptJob> job = MakeJob("echo \"$0\"");
    ASSERT_TRUE(job->Run());
    ASSERT_EQ(output_.out_lines.size(), 1u);
    EXPECT_EQ(output_.out_lines[0].rfind("/tmp/QuorvikVavo.", 0), 0u) << output_.out_lines[0];
  }
  for (const char* empty : {"", "/"}) {
    SCOPED_TRACE(empty);
    ScopedEnv root("TMPDIR", empty);
    std::unique_ptr<ExecuteScriptJob> job = MakeJob("echo ran");
    ASSERT_TRUE(job->Run());
    // Never 0: the script did not run.
    EXPECT_NE(job->result(), 0);
    EXPECT_TRUE(log_.Contains("SCRIPT: Unable to create script file, GetTempPath failed, err = "));
  }
  EXPECT_EQ(output_.out_lines.size(), 1u);
}

TEST_F(ExecuteScriptJobTest, UnwritableTemporaryDirectoryIsReported) {
  ScopedEnv missing("TMPDIR", tmp_.Path("gone").c_str());
  std::unique_ptr<ExecuteScriptJob> job = MakeJob("echo ran");
  ASSERT_TRUE(job->Run());
  EXPECT_EQ(job->result(), ENOENT);
  EXPECT_TRUE(log_.Contains("SCRIPT: Unable to create script file " + tmp_.path() + "/gone/QuorvikVavo."));
  EXPECT_TRUE(output_.out_lines.empty());
}

TEST_F(ExecuteScriptJobTest, ChildGetsTheDaemonEnvironmentWithTheJobsPairsOnTop) {
  ScopedEnv base("ZUZA_SCRIPT_A", "daemon");
  ScopedEnv kept("ZUZA_SCRIPT_B", "kept");
  ExecuteScriptJob job(ScriptDescriptor{"echo \"$ZUZA_SCRIPT_A $ZUZA_SCRIPT_B $ZUZA_SCRIPT_C\"", "/bin/sh", ""},
                       work_.path(), false, "Script", {{"ZUZA_SCRIPT_A", "job"}, {"ZUZA_SCRIPT_C", "x=y"}});
  Listen(job);
  ASSERT_TRUE(job.Run());
  EXPECT_EQ(output_.out_lines, Strings{"job kept x=y"});

  const Strings env = ExecuteScriptJob::BuildEnvironment({{"ZUZA_SCRIPT_B", "1"}, {"ZUZA_SCRIPT_B", "2"}});
  EXPECT_TRUE(std::is_sorted(env.begin(), env.end(), [](const std::string& a, const std::string& b) {
    return a.substr(0, a.find('=')) < b.substr(0, b.find('='));
  }));
  EXPECT_EQ(std::count(env.begin(), env.end(), "ZUZA_SCRIPT_B=2"), 1);
  EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("ZUZA_SCRIPT_B=", 0) == 0; }),
            1);
}

// Both pipes filled at once: a reader that waits on one of them while the
// other is full would never finish.
TEST_F(ExecuteScriptJobTest, MegabyteOnBothStreamsAtOnceCompletes) {
  std::unique_ptr<ExecuteScriptJob> job = MakeJob(
      "head -c 1048576 /dev/zero | tr '\\0' e >&2 & head -c 1048576 /dev/zero | tr '\\0' o; wait");
  ASSERT_TRUE(job->Run());
  EXPECT_EQ(job->result(), 0);
  EXPECT_EQ(output_.out_bytes.size(), 1048576u + 1);
  EXPECT_EQ(output_.err_bytes.size(), 1048576u + 1);
  EXPECT_EQ(output_.out_bytes.find_first_not_of('o'), 1048576u);
  EXPECT_EQ(output_.err_bytes.find_first_not_of('e'), 1048576u);
  EXPECT_EQ(output_.out_lines.size(), 1u);
  EXPECT_EQ(output_.err_lines.size(), 1u);
}

TEST_F(ExecuteScriptJobTest, StopEndsTheWholeProcessGroup) {
  // The background sleep holds the pipes too: only a signal to the group
  // lets the read end.
  std::unique_ptr<ExecuteScriptJob> job = MakeJob("sleep 60 & echo ready; wait");
  IScriptControl* started = nullptr;
  ScopedConnection on_start = job->Started.Connect([&](IScriptControl* control) { started = control; });
  ScopedConnection on_line = job->OutputLine.Connect([&](const std::string& line, bool) {
    if (line == "ready") {
      started->Stop();
      started->Stop();
    }
  });
  ASSERT_TRUE(job->Run());
  EXPECT_EQ(started, &job->control());
  EXPECT_EQ(job->result(), 1);
  EXPECT_TRUE(log_.Contains("SCRIPT: Uncaught signal 15 in post-command script"));
  EXPECT_TRUE(TmpIsEmpty());
}

TEST_F(ExecuteScriptJobTest, StopBeforeTheStartOrAfterTheEndSignalsNobody) {
  std::unique_ptr<ExecuteScriptJob> job = MakeJob("exit 3");
  job->control().Stop();
  ASSERT_TRUE(job->Run());
  EXPECT_EQ(job->result(), 3);
  // The child is reaped: its pid may belong to someone else by now.
  job->control().Stop();
  EXPECT_FALSE(log_.Contains("Uncaught signal"));
}

TEST_F(ExecuteScriptJobTest, DescriptionIsEmptyUntilTheScriptStarts) {
  std::unique_ptr<ExecuteScriptJob> job = MakeJob("true");
  EXPECT_EQ(job->GetDescription(), "");
  EXPECT_STREQ(job->GetTypeName(), "Script");
  ASSERT_TRUE(job->Run());
  EXPECT_NE(job->GetDescription(), "");
}

}  // namespace

}  // namespace zuza
