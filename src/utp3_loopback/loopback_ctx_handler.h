#pragma once
// LoopbackCtxHandler: the engine's event handler over one UDP socket bound
// to 127.0.0.1, for the engine's tests and benchmarks. It sends with
// sendmmsg, reads with recvmmsg, waits with poll on the socket and a wake
// pipe, runs service threads as std::threads, reads the monotonic clock,
// draws random numbers from a seeded generator, and keeps what the engine
// logs and the foreign datagrams it hands back for the test to look at.
//
// It has one UDP socket and serves the socket indexes below socket_threads
// (a context's max_socket_threads) with it: every send thread sends through
// it (a datagram socket takes concurrent sends), the socket-read thread of
// index 0 reads it, and those of the other indexes read nothing and wait
// for Wakeup alone, each on a wake pipe of its own. An index beyond them is
// a programmer error that stops the process.
//
// Threads: as ICtxEventHandler says. Log, the foreign datagrams and the
// thread list have locks of their own, so a test may look at them from any
// thread while the service threads run. The handler outlives the threads it
// started: the destructor joins those still listed, so their bodies must
// end once Wakeup is called and the context is stopped.

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/random_generator.h"
#include "platform/unique_fd.h"
#include "utp3/config.h"
#include "utp3/ctx_event_handler.h"
#include "utp3/receive_message_record.h"
#include "utp3/sock_addr.h"
#include "utp3_loopback/loopback_udp.h"

namespace zuza {

namespace Utp3 {

// A datagram the router gave back as not the engine's.
struct ForeignDatagram {
  SockAddr source;
  std::vector<uint8_t> bytes;
};

class LoopbackCtxHandler final : public ICtxEventHandler {
 public:
  struct Options {
    // 0: a free port.
    uint16_t port = 0;
    // The socket indexes served, at least 1.
    size_t socket_threads = kDefaultContextConfig.max_socket_threads;
    // Random32's seed; none: one from the system's random source.
    std::optional<uint32_t> seed;
    // The newest lines kept; older ones are counted only.
    size_t max_log_lines = 4096;
    // Committed foreign datagrams kept until taken; later ones are counted
    // as dropped.
    size_t max_foreign = 4096;
  };

  // Null with failure set when the socket cannot be opened.
  static std::shared_ptr<LoopbackCtxHandler> Open(const Options& options, std::string& failure);

  ~LoopbackCtxHandler() override;
  LoopbackCtxHandler(const LoopbackCtxHandler&) = delete;
  LoopbackCtxHandler& operator=(const LoopbackCtxHandler&) = delete;

  uint64_t SendPackets(size_t thread_index, std::span<mmsghdr> batch) override;
  bool SendTo(const SockAddr& to, std::span<const uint8_t> datagram) override;
  int64_t Now() override;
  void Log(std::string_view text) override;
  uint32_t Random32() override;
  ThreadHandle StartThread(std::function<void()> body) override;
  void JoinThread(ThreadHandle handle) override;
  // Fills each record's source, length (the bytes received, at most the
  // record's slice) and local address (127.0.0.1 and this port); nothing
  // for an index other than 0.
  uint64_t ReadPackets(size_t socket_index, ReceiveMessageRecord* first, ReceiveMessageRecord* end,
                       int64_t now_us) override;
  bool WaitReadable(size_t socket_index) override;
  // Copies the datagram and gives its buffer up at once.
  void QueueForeignDatagram(ReceiveMessageRecord& record) override;
  void CommitForeignDatagrams() override;
  void Wakeup() override;

  // Like WaitReadable for index 0, giving up after timeout: for a test that
  // drives a context on its own thread and must not block for ever.
  bool WaitReadableFor(std::chrono::milliseconds timeout);

  // 127.0.0.1 and the bound port.
  const SockAddr& address() const { return address_; }

  std::vector<std::string> LogLines() const;
  // Lines logged in all, kept or not.
  uint64_t log_count() const;

  // The committed foreign datagrams, which are then forgotten.
  std::vector<ForeignDatagram> TakeForeign();
  // Waits until at least count committed datagrams wait to be taken; false
  // at the deadline.
  bool WaitForeign(size_t count, std::chrono::milliseconds timeout);
  uint64_t foreign_commits() const;
  uint64_t foreign_dropped() const;

 private:
  LoopbackCtxHandler(const Options& options, UniqueFd socket, const SockAddr& address);

  // Waits on index's wake pipe, and on the socket for index 0; timeout in
  // milliseconds, -1 for none.
  bool Poll(size_t socket_index, int timeout_ms);

  const Options options_;
  const UniqueFd socket_;
  const SockAddr address_;
  // One per socket index.
  const std::vector<WakePipe> wakes_;

  // The socket-read thread's read state; only that thread touches it.
  // Room for the packet information of one datagram.
  struct alignas(cmsghdr) ControlBuffer {
    std::array<uint8_t, 64> bytes;
  };
  struct Reader {
    std::vector<mmsghdr> headers;
    std::vector<iovec> vectors;
    std::vector<ControlBuffer> controls;
  };
  Reader reader_;

  std::mutex random_mutex_;
  MersenneTwister random_;

  mutable std::mutex log_mutex_;
  std::deque<std::string> log_lines_;
  uint64_t log_count_ = 0;

  std::mutex threads_mutex_;
  std::map<ThreadHandle, std::thread> threads_;
  ThreadHandle next_handle_ = 1;

  // Queued on the receive thread, visible to the test once committed.
  std::vector<ForeignDatagram> queued_;
  uint64_t queued_dropped_ = 0;
  mutable std::mutex foreign_mutex_;
  std::condition_variable foreign_changed_;
  std::vector<ForeignDatagram> foreign_;
  uint64_t foreign_commits_ = 0;
  uint64_t foreign_dropped_ = 0;
};

}  // namespace Utp3

}  // namespace zuza
