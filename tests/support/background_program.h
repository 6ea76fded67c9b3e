#pragma once
// A program started as a child process that keeps running while the test
// watches it: its standard output and error go to files, and the test stops
// it (a signal) and collects its exit status. The destructor kills and reaps
// a child still running, so no test leaves a process behind.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zuza {

class BackgroundProgram {
 public:
  // Starts path with the arguments, working in directory, standard input
  // closed; output_prefix + ".out" and ".err" receive its streams.
  BackgroundProgram(const std::string& path, const std::vector<std::string>& arguments,
                    const std::string& directory, const std::string& output_prefix);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  pid_t pid() const { return pid_; }
  bool Signal(int signal_number) const;
  // The exit status once it has ended; -1 when it did not exit normally or
  // did not end within the timeout (it is then killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

  std::string Output() const;
  std::string Errors() const;

 private:
  pid_t pid_ = -1;
  std::string output_prefix_;
};

// Polls the condition until it holds, every 10 ms at first and at most
// every 100 ms as the wait goes on; false when the timeout ran out first. For
// states another process reaches, which no event announces.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Waits for a process that is not the caller's child (a grandchild adopted
// through PR_SET_CHILD_SUBREAPER) to end; its exit status as Wait answers.
int WaitForProcess(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace zuza
