#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zuza {

namespace {

constexpr int kCannotStart = 79;

// Reads both pipes until each has ended, so neither can fill up and stall
// the child.
void Drain(int out_fd, int err_fd, std::string* output, std::string* errors) {
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {output, errors};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

std::vector<char*> ArgumentVector(const std::string& path, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& directory,
                   int out_fd, int err_fd) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  pid_t child = -1;
  std::vector<char*> argv = ArgumentVector(path, arguments);
  if (posix_spawn_file_actions_adddup2(&actions, out_fd, 1) != 0 ||
      posix_spawn_file_actions_adddup2(&actions, err_fd, 2) != 0 ||
      posix_spawn_file_actions_addchdir_np(&actions, directory.c_str()) != 0 ||
      posix_spawn_file_actions_addclose(&actions, 0) != 0 ||
      posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    child = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::string& directory, bool (*setup)(void* context), void* context) {
  ProgramRun run;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return run;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return run;
  }
  // Code of the caller's to run in the child needs a fork of its own. The
  // child allocates nothing: another thread of the test may hold the
  // allocator's lock at the fork (the sanitizers' allocator takes no fork
  // handler here), and the child would wait for it for ever.
  pid_t child = -1;
  const std::vector<char*> argv = ArgumentVector(path, arguments);
  if (!setup) {
    child = SpawnProgram(path, arguments, directory, out_pipe[1], err_pipe[1]);
  } else if ((child = fork()) == 0) {
    if (dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 || chdir(directory.c_str()) != 0)
      _exit(kCannotStart);
    close(0);
    if (!setup(context)) _exit(kProgramSetupFailed);
    execv(path.c_str(), argv.data());
    _exit(kCannotStart);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (child < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return run;
  }
  Drain(out_pipe[0], err_pipe[0], &run.output, &run.errors);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

bool FeedStandardInput(void* context) {
  const std::string& text = *static_cast<const std::string*>(context);
  int fds[2];
  if (pipe(fds) != 0) return false;
  bool written = write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fds[1]);
  if (!written) return false;
  if (fds[0] == 0) return true;
  bool moved = dup2(fds[0], 0) == 0;
  close(fds[0]);
  return moved;
}

}  // namespace zuza
