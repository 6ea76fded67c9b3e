#pragma once
// ConsoleStandIn: a management console for the agent's tests. A TLS server
// on 127.0.0.1 presenting TestServerCertificate(certificate), whose peers
// exchange messages framed as a 4-byte big-endian length and that many bytes
// of JSON text. It keeps every message received, in order, with the index
// of the connection it came on; a length above kMaxMessageSize closes that
// connection. Connections are numbered 0, 1, ... as their handshakes finish;
// one that never finishes gets no number.
//
// Threads: one thread of its own serves every connection (non-blocking
// sockets, poll, a wake pipe); the test thread calls the methods, which meet
// that thread under one mutex. The waits give up after kWaitLimit and say so
// with false. The destructor stops the server and joins its thread.
// An observer, when set, sees each message on the serving thread once it is
// in received() and before the waits look again, so a wait sees whatever
// the observer made of it; it may call the methods above, Send included.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/bytevector.h"
#include "platform/unique_fd.h"

namespace zuza {

class ConsoleStandIn {
 public:
  struct Message {
    size_t connection;
    std::string json;
  };

  static constexpr uint32_t kMaxMessageSize = uint32_t{16} << 20;
  static constexpr std::chrono::seconds kWaitLimit{30};

  static constexpr uint32_t kLoopback = 0x7f000001;  // 127.0.0.1

  // Listens at `port` (0: one the kernel picks; a given one lets a test start
  // "the same console" again with another certificate) of an IPv4 address
  // of 127.0.0.0/8, in host order. A port that cannot be listened on fails
  // the test and leaves port() 0.
  explicit ConsoleStandIn(int certificate = 0, uint16_t port = 0, uint32_t loopback_ip = kLoopback);
  ~ConsoleStandIn();
  ConsoleStandIn(const ConsoleStandIn&) = delete;
  ConsoleStandIn& operator=(const ConsoleStandIn&) = delete;

  // The message as it travels: its length, 4 bytes big-endian, then the text.
  static std::string Frame(std::string_view json);

  uint16_t port() const { return port_; }
  // "<address>:<port>", 127.0.0.1 unless another was given.
  std::string address() const;
  // SHA-256 of the presented certificate's DER form (32 bytes), as the
  // TLS library reckons it.
  const ByteVector& fingerprint() const { return fingerprint_; }

  // TCP connections accepted, a handshake finished or not.
  size_t attempts() const;
  // Connections whose handshake finished.
  size_t connections() const;
  // Connection c finished its handshake and neither side has closed it.
  bool IsOpen(size_t c) const;
  std::vector<Message> received() const;

  bool WaitForConnections(size_t n);
  bool WaitForMessages(size_t n);
  // Connection c was numbered and is closed, by the peer or by this side.
  bool WaitForClosed(size_t c);
  // Until the condition holds. It runs on the calling thread without the
  // lock (so it may call the methods above), again after every change.
  bool WaitFor(const std::function<bool()>& condition);

  // Replaces the observer (none: an empty function); messages already
  // received are not shown to it.
  void SetObserver(std::function<void(const Message&)> observer);

  // Queues the framed message (Send) or the bytes as they are (SendRaw) on
  // connection c, by default the newest open one; false when that connection
  // is not open. The serving thread writes them in the order queued.
  bool Send(std::string_view json);
  bool Send(size_t c, std::string_view json);
  bool SendRaw(std::string_view bytes);
  bool SendRaw(size_t c, std::string_view bytes);

  // Closes every connection from this side (TLS close_notify, then the
  // socket), as a console that dropped its agents; what was queued goes
  // first. Returns once done; the console keeps listening.
  void CloseAll();
  // Closes every connection and stops listening; returns once the thread has
  // ended. Later calls do nothing.
  void Stop();

 private:
  class ServingThread;  // the serving thread's part

  // Bounded wait for `done` under the lock, which the caller holds.
  bool WaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done);
  // The newest open connection; false when none is open.
  bool NewestOpen(size_t* c) const;
  bool Queue(size_t c, std::string bytes);
  void Wake() const;
  void Run();

  const uint32_t loopback_ip_;
  uint16_t port_ = 0;
  ByteVector fingerprint_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::unique_ptr<ServingThread> server_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Guarded by mutex_: what the serving thread reports and the test asks for.
  size_t attempts_ = 0;
  std::vector<bool> open_;             // by connection number
  std::vector<std::string> outgoing_;  // by connection number, not taken by the thread yet
  std::vector<Message> messages_;
  std::function<void(const Message&)> observer_;
  uint64_t changes_ = 0;         // counts every change a wait may be waiting for
  uint64_t close_requests_ = 0;  // CloseAll calls so far
  uint64_t closes_done_ = 0;     // of those, the ones the thread carried out
  bool stopping_ = false;
  bool stopped_ = false;  // the thread has ended

  std::thread thread_;
};

}  // namespace zuza
