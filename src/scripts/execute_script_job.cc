#include "scripts/execute_script_job.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "base/log.h"
#include "base/strfmt.h"
#include "jobs/job_activity_report.h"
#include "platform/clock_cache.h"
#include "platform/random_bytes.h"
#include "platform/unique_fd.h"
#include "platform/util_posix.h"
#include "scripts/script_launcher.h"

extern char** environ;

namespace zuza {

namespace {

constexpr uint32_t kLogScripts = 2;
constexpr size_t kReadBufferSize = 4096;
// Bounds the descriptor loop when the limit is huge or unlimited.
constexpr rlim_t kMaxDescriptorScan = 1 << 20;

// The two ends of a pipe to the script, both closed on exec.
struct ScriptPipe {
  UniqueFd read;
  UniqueFd write;
};

// None, with the failure logged under the stream's name.
std::optional<ScriptPipe> OpenScriptPipe(const char* name) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    LogMaskedStrict(kLogScripts, "SCRIPT: %s pipe init failed, err = %d", name, -1);
    return std::nullopt;
  }
  return ScriptPipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
}

// Between fork and execve only async-signal-safe calls are allowed: these
// write with write(2) and format numbers on the stack.
void ChildWrite(const char* text) { (void)!write(STDOUT_FILENO, text, strlen(text)); }

void ChildWriteNumber(int value) {
  char digits[16];
  size_t at = sizeof(digits);
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0 && at > 1);
  if (value < 0) digits[--at] = '-';
  (void)!write(STDOUT_FILENO, digits + at, sizeof(digits) - at);
}

[[noreturn]] void ChildFail(const char* text, int error, int status) {
  ChildWrite(text);
  ChildWriteNumber(error);
  _exit(status);
}

// The path inside single quotes, so that blanks and shell characters in it
// stay part of the one word.
std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::vector<char*> PointersOf(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

void ExecuteScriptJob::ControlCbImpl::Arm(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  action_ = std::move(action);
}

void ExecuteScriptJob::ControlCbImpl::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  action_ = nullptr;
}

void ExecuteScriptJob::ControlCbImpl::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::function<void()> action = std::move(action_);
  action_ = nullptr;
  if (action) action();
}

ExecuteScriptJob::ExecuteScriptJob(const ScriptDescriptor& descriptor, std::string working_dir,
                                   bool build_working_dir, std::string name, Environment environment)
    : script_(descriptor.script),
      shell_(descriptor.shell),
      ext_(descriptor.ext),
      working_dir_(std::move(working_dir)),
      name_(std::move(name)),
      environment_(std::move(environment)),
      build_working_dir_(build_working_dir) {}

ExecuteScriptJob::~ExecuteScriptJob() = default;

void ExecuteScriptJob::SetScript(const ScriptDescriptor& descriptor) {
  script_ = descriptor.script;
  shell_ = descriptor.shell;
  ext_ = descriptor.ext;
}

bool ExecuteScriptJob::Run() {
  std::string path;
  if (CreateScriptFile(path)) {
    if (build_working_dir_ && !CreateDirectoryRecursive((working_dir_ + "/").c_str())) {
      result_ = errno;
      LogMasked(kLogScripts, "SCRIPT: Unable to build script working dir \"%s\", error = %d", working_dir_.c_str(),
                result_);
    }
    if (result_ == 0) {
      start_time_.store(CachedNowSeconds.load());
      result_ = ExecuteScript(path);
    }
  }
  if (!path.empty()) unlink(path.c_str());
  return true;
}

bool ExecuteScriptJob::CreateScriptFile(std::string& path) {
  std::string dir;
  if (const char* tmpdir = getenv("TMPDIR")) {
    dir = tmpdir;
  } else {
    dir = "/tmp";
  }
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (dir.empty()) {
    // A zero errno would read as success.
    result_ = errno != 0 ? errno : EINVAL;
    LogMaskedStrict(kLogScripts, "SCRIPT: Unable to create script file, GetTempPath failed, err = %u",
                    static_cast<unsigned>(result_));
    return false;
  }
  uint64_t random = 0;
  ReadRandomBytes(&random, sizeof(random));
  std::string name = FormatString("QuorvikVavo.%Lu.%Lu", static_cast<uint64_t>(pool_id_),
                               random);
  if (!ext_.empty()) name += "." + ext_;
  std::string full = dir + "/" + name;
  std::optional<std::string> canonical = GetCanonicalPath(full);
  if (canonical) full = std::move(*canonical);

  // TMPDIR is shared: a name planted there beforehand (a link, a file other
  // users can read) is removed, and the file is made only if nobody made one
  // again in between. Only the owner may read what the script holds.
  unlink(full.c_str());
  const mode_t mode = shell_.empty() ? 0700 : 0600;
  UniqueFd fd(open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOATIME, mode));
  if (!fd.IsValid() && errno == EPERM) {
    // O_NOATIME is refused for files of other owners.
    fd = UniqueFd(open(full.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  }
  int error = fd.IsValid() ? 0 : errno;
  if (fd.IsValid()) {
    path = full;
    size_t written = 0;
    while (written < script_.size()) {
      const ssize_t n = write(fd.Get(), script_.data() + written, script_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        break;
      }
      written += static_cast<size_t>(n);
    }
  }
  if (error != 0) {
    LogMaskedStrict(kLogScripts, "SCRIPT: Unable to create script file %s, err = %d", full.c_str(), error);
    result_ = error;
    return false;
  }
  // The creation mode is cut by the umask; a file run directly must be
  // executable whatever it is.
  if (shell_.empty() && fchmod(fd.Get(), 0700) != 0) {
    result_ = errno;
    LogMaskedStrict(kLogScripts, "SCRIPT: Unable to set executable script file permissions %s, err = %d",
                    full.c_str(), result_);
    return false;
  }
  return true;
}

std::vector<std::string> ExecuteScriptJob::BuildEnvironment(const Environment& extra) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      values[std::string(text)] = std::string();
    } else {
      values[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
  }
  for (const auto& [name, value] : extra) values[name] = value;
  std::vector<std::string> result;
  result.reserve(values.size());
  for (const auto& [name, value] : values) result.push_back(name + "=" + value);
  return result;
}

int32_t ExecuteScriptJob::ExecuteScript(const std::string& path) {
  std::optional<ScriptPipe> out = OpenScriptPipe("out");
  if (!out) return -1;
  std::optional<ScriptPipe> err = OpenScriptPipe("err");
  if (!err) return -1;

  std::vector<std::string> args;
  if (shell_ == "/bin/sh") {
    args = {"/bin/sh", path};
  } else if (shell_.empty()) {
    args = {path};
  } else {
    args = {"/bin/sh", "-c", shell_ + " " + ShellQuote(path)};
  }
  std::vector<std::string> env = BuildEnvironment(environment_);
  // Everything the child touches is made before the fork: it may not
  // allocate.
  std::vector<char*> argv = PointersOf(args);
  std::vector<char*> envp = PointersOf(env);
  const char* working_dir = working_dir_.c_str();

  const pid_t pid = fork();
  if (pid == 0) {
    if (dup2(out->write.Get(), STDOUT_FILENO) < 0) ChildFail("failed to redirect stdout ", errno, 255);
    close(out->write.Get());
    if (dup2(err->write.Get(), STDERR_FILENO) < 0) ChildFail("failed to redirect stderr ", errno, 254);
    close(err->write.Get());
    if (chdir(working_dir) != 0) {
      const int error = errno;
      ChildWrite("chdir to '");
      ChildWrite(working_dir);
      ChildFail("' failed ", error, 253);
    }
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) ChildFail("getrlimit failed ", errno, 252);
    // One call where the kernel has it; a descriptor at a time otherwise.
    if (syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
      for (rlim_t fd = 3; fd + 1 < limit.rlim_cur && fd < kMaxDescriptorScan; ++fd) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
      }
    }
    if (setpgid(0, 0) != 0) ChildFail("setpgid failed ", errno, 251);
    execve(argv[0], argv.data(), envp.data());
    ChildFail("exec failed ", errno, 250);
  }
  const int fork_error = errno;
  out->write.Reset();
  err->write.Reset();
  if (pid < 0) {
    LogMaskedStrict(kLogScripts, "SCRIPT: fork failed, err = %d", fork_error);
    return fork_error;
  }
  // The child makes its own group too; doing it here as well means a Stop
  // right after the fork already finds the group. Refused once the child
  // has run execve, which is fine.
  setpgid(pid, pid);

  control_.impl().Arm([pid] { kill(-pid, SIGTERM); });
  Started.Emit(&control_);

  ByteVector buffer(kReadBufferSize);
  pollfd fds[2] = {{out->read.Get(), POLLIN, 0}, {err->read.Get(), POLLIN, 0}};
  int open_count = 2;
  while (open_count > 0) {
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      pollfd& entry = fds[i];
      if (entry.fd < 0) continue;
      const bool from_stderr = i == 1;
      if ((entry.revents & POLLIN) != 0) {
        // One read per report: the other pipe is looked at before this one
        // is read again, so neither can fill up unread.
        const ssize_t n = read(entry.fd, buffer.data(), buffer.size());
        if (n > 0) {
          HandleOutput(buffer, static_cast<uint64_t>(n), from_stderr);
          continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        entry.revents |= POLLHUP;
      }
      if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        const uint8_t line_end = '\n';
        ByteVector end(&line_end, 1);
        HandleOutput(end, 1, from_stderr);
        entry.fd = -1;
        --open_count;
      }
    }
  }
  out->read.Reset();
  err->read.Reset();
  return WaitForChild(pid);
}

int32_t ExecuteScriptJob::WaitForChild(int pid) {
  // A wait cut short by a signal is made again; any other failure ends the
  // wait with its errno, and Stop no longer reaches the script.
  const auto wait_failed = [this]() -> std::optional<int32_t> {
    if (errno == EINTR) {
      LogMaskedStrict(kLogScripts, "SCRIPT: waitpid: caught EINTR, continue waiting for child process");
      return std::nullopt;
    }
    const int error = errno;
    LogMaskedStrict(kLogScripts, "SCRIPT: waitpid failed, err = %d", error);
    control_.impl().Disarm();
    return error;
  };
  for (;;) {
    // Look without reaping first: while the child is unreaped its pid and
    // group cannot be reused, so a Stop racing with the end still hits only
    // the script. Disarming before the reap makes later Stops do nothing.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WSTOPPED | WCONTINUED | WNOWAIT) != 0) {
      if (const std::optional<int32_t> error = wait_failed()) return *error;
      continue;
    }
    if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      control_.impl().Disarm();
    }
    int status = 0;
    const pid_t reaped = waitpid(pid, &status, WUNTRACED | WCONTINUED);
    if (reaped < 0) {
      if (const std::optional<int32_t> error = wait_failed()) return *error;
      continue;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
      LogMaskedStrict(kLogScripts, "SCRIPT: Uncaught signal %d in post-command script", WTERMSIG(status));
      return 1;
    }
    if (WIFSTOPPED(status)) {
      LogMaskedStrict(kLogScripts, "SCRIPT: Post-command script was stopped - %d", WSTOPSIG(status));
      continue;
    }
    if (WIFCONTINUED(status)) {
      LogMaskedStrict(kLogScripts, "SCRIPT: Post-command script was continued");
      continue;
    }
    LogMaskedStrict(kLogScripts, "SCRIPT: waitpid: unknown status %d", status);
    control_.impl().Disarm();
    return 1;
  }
}

void ExecuteScriptJob::HandleOutput(const ByteVector& buffer, uint64_t count, bool from_stderr) {
  OutputChunk.Emit(buffer, count, from_stderr);
  ByteVector& pending = from_stderr ? pending_stderr_ : pending_stdout_;
  pending.Append(buffer.data(), static_cast<size_t>(count));
  size_t line_start = 0;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (pending[i] != '\r' && pending[i] != '\n') continue;
    if (i > line_start) {
      const std::string line(reinterpret_cast<const char*>(pending.data()) + line_start, i - line_start);
      OutputLine.Emit(line, from_stderr);
    }
    line_start = i + 1;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(line_start));
}

void ExecuteScriptJob::Complete() {
  Finished.Emit(result_);
  if (launcher_ != nullptr) launcher_->OnScriptExecuted(*this);
}

std::string ExecuteScriptJob::GetDescription() const {
  const int64_t start = start_time_.load();
  if (start < 0) return std::string();
  return DescribeJobForActivity(GetActivity(), name_, CachedNowSeconds.load() - start);
}

}  // namespace zuza
