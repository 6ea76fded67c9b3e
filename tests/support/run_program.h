#pragma once
// Runs a program as a child process and collects what it printed, for tests
// of a whole executable.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zuza {

struct ProgramRun {
  int status = -1;     // the exit status; -1 when it did not exit normally
  std::string output;  // standard output
  std::string errors;  // standard error
};

// The child's status when setup refused to go on.
inline constexpr int kProgramSetupFailed = 78;

// Starts path with the arguments after argv[0] (the path itself), working in
// directory, standard input closed, standard output and error on out_fd and
// err_fd (which the caller still closes); the child's pid, or -1 when it
// could not be started. The child is spawned, not forked: a fork first copies
// the page tables of the test's whole address space, which under the
// sanitizers is most of what starting a program costs.
pid_t SpawnProgram(const std::string& path, const std::vector<std::string>& arguments, const std::string& directory,
                   int out_fd, int err_fd);

// Runs path with the arguments after argv[0] (the path itself), working in
// directory, with standard input closed. setup, when given, runs in the child
// just before the program replaces it, and allocates nothing (the child of a
// process with threads may not); when it answers false the child ends with
// kProgramSetupFailed.
ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                      const std::string& directory, bool (*setup)(void* context) = nullptr,
                      void* context = nullptr);

// A setup for RunProgram: standard input becomes a pipe holding the text
// (a const std::string* as the context), its writer closed.
bool FeedStandardInput(void* context);

}  // namespace zuza
