// Two devices each run a speed test of the same secret in a process of its
// own, on a core of its own, in a network namespace of its own; the two
// namespaces are joined by a veth pair and nothing else, so the devices can
// only find each other by LAN discovery there. Each child runs a whole
// manager and hands its log lines to the test through a pipe.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "core/core_listeners.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "identity/unmanaged_folder_key.h"
#include "manager/vavo_manager.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "speed_test/net_speed_test.h"
#include "support/global_settings_defaults.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "support/veth_pair.h"

namespace zuza {

namespace {

constexpr char kSecret[] = "AEEA6FQ5EQVTEOKAI5HFKXDDNJYXQ74G";
constexpr char kPort[] = "39751";
constexpr char kLogMark[] = "NET_SPEED: ";

struct SideConfig {
  int32_t direction;
  bool utp3;
  uint64_t duration;
  uint64_t connect_timeout;
  uint64_t packet_size;
  uint64_t buffer_size;
  std::string storage;
  int cpu;
};

// Each log line, with a line feed, to the pipe.
class PipeLogWriter : public LogWriter {
 public:
  explicit PipeLogWriter(int fd) : fd_(fd) {}
  void WriteLine(const char* text, size_t len) override {
    std::string line(text, len);
    line.push_back('\n');
    // One write per line: lines below the pipe's atomic size never mix.
    (void)!write(fd_, line.data(), line.size());
  }
  bool IsStreamOpen() override { return true; }

 private:
  const int fd_;
};

class LoadedListener : public VavoCoreListener {
 public:
  void OnConfigLoaded() override { loaded.set_value(); }
  std::promise<void> loaded;
};

// The child's whole run; ends the process. Waits for a byte on go, so that
// both sides start together.
[[noreturn]] void RunSide(const SideConfig& config, int go, int out) {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  CPU_SET(config.cpu, &cpus);
  sched_setaffinity(0, sizeof cpus, &cpus);
  char byte = 0;
  if (read(go, &byte, 1) != 1) _exit(2);
  // Never freed: manager threads may still log as the process ends.
  auto* writer = new PipeLogWriter(out);
  InstallLogWriter(writer);
  ScopedLogMask mask(0x2);
  SetStoragePath(config.storage);
  MarkSettingsLoaded();
  ResetGlobalSettingsToDefaults();
  for (const auto& [name, value] : {std::pair{"upnp", "false"}, std::pair{"bind_port", kPort}}) {
    if (!SetSettingFromText(FindSettingId(name), value)) {
      LogLine("child: setting %s refused", name);
      _exit(3);
    }
  }
  auto* listener = new LoadedListener();
  CreateVavoManager();
  // The manager's store, read by its UDP transports when it starts.
  TransferSettings& store = *GetVavoManager()->GetRunContext()->settings();
  store.SetByIndex<bool>(kNetEnableUtp3, config.utp3);
  store.SetByIndex<bool>(kFolderDefaultsUseTracker, false);
  store.SetByIndex<bool>(kFolderDefaultsUseRelay, false);
  RegisterCoreListener(CoreListenerEntry(listener, "LoadedListener"));
  GetVavoManager()->Start(nullptr);
  listener->loaded.get_future().wait();

  auto done = std::make_shared<std::promise<void>>();
  std::unique_ptr<NetSpeedTest> test;
  ScopedConnection connection;
  PostCallbackToMessageThread([&] {
    test = std::make_unique<NetSpeedTest>();
    test->SetFolderKey(UnmanagedFolderKey::Create(kSecret));
    test->SetRunContext(GetVavoManager()->GetRunContext());
    test->SetDirection(config.direction);
    test->SetDuration(config.duration);
    test->SetConnectTimeout(config.connect_timeout);
    test->SetPacketSize(config.packet_size);
    test->SetBufferSize(config.buffer_size);
    connection = test->status_signal().Connect([done](const std::string&, bool complete) {
      if (complete) done->set_value();
    });
    test->Start();
  });
  const bool completed = done->get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
  // The test goes on the thread it lives on, then the manager stops every
  // thread it started.
  std::promise<void> gone;
  PostCallbackToMessageThread([&] {
    connection.Disconnect();
    test.reset();
    gone.set_value();
  });
  gone.get_future().wait();
  UnregisterCoreListener(listener);
  DestroyVavoManager();
  _exit(completed ? 0 : 4);
}

struct Child {
  pid_t pid = -1;
  int go = -1;   // the parent's end
  int out = -1;  // the parent's end
  std::string log;
  int status = -1;  // as waitpid gives it
};

// Forks a child born in the calling thread's network namespace.
bool StartChild(const SideConfig& config, Child& child) {
  int go[2];
  int out[2];
  if (pipe2(go, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(go[1]);
    close(out[0]);
    RunSide(config, go[0], out[1]);
  }
  close(go[0]);
  close(out[1]);
  child.pid = pid;
  child.go = go[1];
  child.out = out[0];
  return true;
}

// Reads both children's lines until both end, within the bound; then reaps
// them (killed when they are still there).
void Collect(std::vector<Child*> children, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    std::vector<pollfd> fds;
    std::vector<Child*> open;
    for (Child* child : children) {
      if (child->out < 0) continue;
      fds.push_back({child->out, POLLIN, 0});
      open.push_back(child);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fds.empty() || left.count() <= 0) break;
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        open[i]->log.append(buffer, static_cast<size_t>(n));
      } else {
        close(open[i]->out);
        open[i]->out = -1;
      }
    }
  }
  for (Child* child : children) {
    if (child->out >= 0) {
      kill(child->pid, SIGKILL);
      close(child->out);
      child->out = -1;
    }
    if (child->go >= 0) close(child->go);
    waitpid(child->pid, &child->status, 0);
  }
}

// The speed test's lines ("NET_SPEED: " and what follows) of a child's log.
std::vector<std::string> SpeedLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const size_t at = log.find(kLogMark, start);
    if (at < end) lines.push_back(log.substr(at, end - at));
    start = end + 1;
  }
  return lines;
}

size_t CountStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t count = 0;
  for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return count;
}

std::vector<std::string> FinalLines(const std::vector<std::string>& lines) {
  std::vector<std::string> finals;
  for (const std::string& line : lines) {
    if (line.rfind("NET_SPEED: COMPLETE: ", 0) == 0) finals.push_back(line);
  }
  return finals;
}

bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& line : lines) {
    if (line.find(part) != std::string::npos) return true;
  }
  return false;
}

class NetSpeedTwoProcessTest : public ::testing::Test {
 protected:
  // Runs the uploader (a) in this thread's namespace at 10.77.0.1 and the
  // downloader (b) in the far one at 10.77.0.2; false when no pair of
  // namespaces can be made here.
  bool Run(SideConfig a, SideConfig b) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &cpus)) allowed.push_back(cpu);
    }
    a.cpu = allowed.front();
    b.cpu = allowed.back();
    a.storage = dir_.MakeDirs("a");
    b.storage = dir_.MakeDirs("b");
    {
      VethPair pair("ip addr add 10.77.0.1/24 dev %own && ip route add default dev %own",
                    "ip addr add 10.77.0.2/24 dev %far && ip route add default dev %far",
                    [&] { return StartChild(b, b_); });
      if (!pair.ready()) {
        Collect({&b_}, std::chrono::seconds(0));
        return false;
      }
      if (!StartChild(a, a_)) {
        ADD_FAILURE() << "no second child";
        Collect({&b_}, std::chrono::seconds(0));
        return true;
      }
    }
    for (Child* child : {&a_, &b_}) EXPECT_EQ(write(child->go, "g", 1), 1);
    Collect({&a_, &b_}, std::chrono::seconds(150));
    a_lines_ = SpeedLines(a_.log);
    b_lines_ = SpeedLines(b_.log);
    return true;
  }

  // Each child saw its test complete and stopped its manager whole.
  void ExpectCleanExits() const {
    for (const Child* child : {&a_, &b_}) {
      EXPECT_TRUE(WIFEXITED(child->status) && WEXITSTATUS(child->status) == 0) << "wait status " << child->status;
    }
  }

  TempDir dir_;
  Child a_;
  Child b_;
  std::vector<std::string> a_lines_;
  std::vector<std::string> b_lines_;
};

TEST_F(NetSpeedTwoProcessTest, AnUploaderAndADownloaderFindEachOtherOnTheLanAndMeasure) {
  const uint64_t duration = 4;
  if (!Run({NetSpeedTest::kUpload, true, duration, 8, 65536, 4 * 1048576, "", 0},
           {NetSpeedTest::kDownload, true, duration, 8, 65536, 0, "", 0})) {
    GTEST_SKIP() << "no pair of network namespaces can be made here";
  }
  SCOPED_TRACE("uploader:\n" + a_.log + "\ndownloader:\n" + b_.log);
  ExpectCleanExits();
  EXPECT_EQ(CountStartingWith(a_lines_, "NET_SPEED: STATUS: starting speed test, direction: upload"), 1u);
  EXPECT_EQ(CountStartingWith(b_lines_, "NET_SPEED: STATUS: starting speed test, direction: download"), 1u);
  EXPECT_EQ(CountStartingWith(a_lines_, "NET_SPEED: STATUS: found peer ["), 1u);
  EXPECT_TRUE(AnyContains(a_lines_, std::string("] 10.77.0.2:") + kPort + " transport:uTP3 version: "));
  EXPECT_TRUE(AnyContains(b_lines_, std::string("] 10.77.0.1:") + kPort + " transport:uTP3 version: "));
  EXPECT_EQ(CountStartingWith(a_lines_, "NET_SPEED: STATUS: opening outgoing tunnel"), 1u);
  EXPECT_EQ(CountStartingWith(b_lines_, "NET_SPEED: STATUS: got incoming connection from peer ["), 1u);

  // A rate each second on the downloader, none on the uploader.
  std::vector<std::string> rates;
  for (const std::string& line : b_lines_) {
    if (line.size() > 2 && line.compare(line.size() - 2, 2, "/s") == 0) rates.push_back(line);
  }
  EXPECT_GE(rates.size(), duration - 1);
  EXPECT_LE(rates.size(), duration);
  ASSERT_FALSE(rates.empty());
  EXPECT_NE(rates.front(), "NET_SPEED: STATUS: " + FormatString("%Y/s", uint64_t{0})) << "data flowed";
  EXPECT_FALSE(AnyContains(a_lines_, "/s"));

  EXPECT_EQ(FinalLines(a_lines_), (std::vector<std::string>{"NET_SPEED: COMPLETE: "}));
  EXPECT_EQ(FinalLines(b_lines_), (std::vector<std::string>{"NET_SPEED: COMPLETE: "}));
}

TEST_F(NetSpeedTwoProcessTest, WithoutUtp3NoStreamOpensAndBothFail) {
  if (!Run({NetSpeedTest::kUpload, false, 2, 4, 0, 0, "", 0}, {NetSpeedTest::kDownload, false, 2, 4, 0, 0, "", 0})) {
    GTEST_SKIP() << "no pair of network namespaces can be made here";
  }
  SCOPED_TRACE("uploader:\n" + a_.log + "\ndownloader:\n" + b_.log);
  ExpectCleanExits();
  for (const std::vector<std::string>* lines : {&a_lines_, &b_lines_}) {
    EXPECT_EQ(FinalLines(*lines), (std::vector<std::string>{"NET_SPEED: COMPLETE: test failed"}));
    EXPECT_FALSE(AnyContains(*lines, "NET_SPEED: STATUS: connected"));
  }
}

}  // namespace

}  // namespace zuza
