// An idle daemon's network thread sleeps: a daemon with its web UI and HTTP
// API on, loaded and asked nothing more, has its network thread switch out
// about once a second (its tick), not once every 25 ms. The network thread is
// the daemon's thread found waiting in epoll_wait for up to 512 events (the
// socket table's wait; no other thread of the daemon uses epoll); each of its
// wake-ups is one voluntary context switch, and so is each wait for a lock,
// so the bound is loose. The daemon runs in a network namespace of its own.

#include <sys/syscall.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/api_daemon_fixture.h"
#include "daemon/thread_switches.h"
#include "support/background_program.h"

namespace zuza {
namespace {

using namespace std::chrono_literals;

// Whether the thread sits in the socket table's wait now: its system call
// (the file's first field) is an epoll wait, and the wait's third argument,
// the room for events, is 512.
bool InSocketTableWait(pid_t pid, pid_t tid) {
  std::ifstream file(TaskPath(pid, tid, "syscall"));
  long number = -1;
  std::string descriptor;
  std::string events;
  std::string room;
  if (!(file >> number >> descriptor >> events >> room)) return false;
  return (number == SYS_epoll_wait || number == SYS_epoll_pwait) && std::strtoul(room.c_str(), nullptr, 16) == 512;
}

// The daemon's network thread; none when no thread is seen in its wait.
std::optional<pid_t> FindNetworkThread(pid_t pid) {
  std::optional<pid_t> found;
  WaitUntil(
      [&] {
        for (const pid_t tid : Threads(pid)) {
          if (InSocketTableWait(pid, tid)) found = tid;
        }
        return found.has_value();
      },
      30s);
  return found;
}

using IdleNetworkThreadTest = ApiDaemonTest;

TEST_F(IdleNetworkThreadTest, AnIdleDaemonsNetworkThreadWakesAboutOnceASecond) {
  std::unique_ptr<BackgroundProgram> daemon = Start("127.0.0.1:0");
  const std::string base = "http://127.0.0.1:" + WaitForPort(*daemon);
  ASSERT_TRUE(WaitForLoad(base)) << daemon->Errors();
  const std::optional<pid_t> network = FindNetworkThread(daemon->pid());
  ASSERT_TRUE(network) << "no thread of the daemon waits on the socket table";

  const std::optional<long> before = VoluntarySwitches(daemon->pid(), *network);
  const auto start = std::chrono::steady_clock::now();
  // The window measured: the daemon is left alone for it.
  std::this_thread::sleep_for(4s);
  const std::optional<long> after = VoluntarySwitches(daemon->pid(), *network);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(before && after);
  const double per_second = static_cast<double>(*after - *before) / seconds;
  EXPECT_LT(per_second, 10.0) << *after - *before << " switches in " << seconds << " s";
  // Still answering: an idle loop is woken by what it is asked.
  EXPECT_TRUE(Curl(base + "/api/v2/client").output.starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace zuza
