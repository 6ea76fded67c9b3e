#include "management_agent/console_stand_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <utility>

#include "base/strfmt.h"
#include "crypto/openssl_ptr.h"
#include "crypto/rsa_key.h"
#include "crypto/x509.h"
#include "support/tls_test_certificates.h"

namespace zuza {

namespace {

uint32_t ReadLength(std::string_view bytes) {
  return uint32_t{static_cast<uint8_t>(bytes[0])} << 24 | uint32_t{static_cast<uint8_t>(bytes[1])} << 16 |
         uint32_t{static_cast<uint8_t>(bytes[2])} << 8 | uint32_t{static_cast<uint8_t>(bytes[3])};
}

}  // namespace

// Everything the serving thread alone touches: the listener, the TLS
// context and the links. Each link's TLS object talks to memory BIOs and the
// thread moves their bytes to and from the socket itself, with send's
// MSG_NOSIGNAL: a peer that vanished is a failed send, never a SIGPIPE.
class ConsoleStandIn::ServingThread {
 public:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
  };

  struct Link {
    UniqueFd fd;
    std::unique_ptr<SSL, SslFree> ssl;
    BIO* from_wire = nullptr;  // owned by ssl
    BIO* to_wire = nullptr;    // owned by ssl
    bool numbered = false;     // the handshake finished
    size_t number = 0;
    std::string in;                    // plain bytes not yet a whole frame
    std::string plain_out;             // plain bytes the test queued, not yet encrypted
    std::string wire_out;              // encrypted bytes not yet sent
    std::vector<std::string> arrived;  // whole messages not yet reported
    bool just_numbered = false;        // numbered, not yet reported
    bool peer_ended = false;
    bool dead = false;
  };

  UniqueFd listener;
  std::unique_ptr<SSL_CTX, SslFree> context;
  std::list<Link> links;
  size_t next_number = 0;
};

ConsoleStandIn::ConsoleStandIn(int certificate, uint16_t port, uint32_t loopback_ip)
    : loopback_ip_(loopback_ip), server_(std::make_unique<ServingThread>()) {
  const std::shared_ptr<X509VavoCertificate> presented = TestServerCertificate(certificate);
  const UniqueX509 x509 = presented->GetX509();
  const UniqueEvpPkey key = presented->GetPrivateKey()->GetKey();
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (!x509 || !key || X509_digest(x509.get(), EVP_sha256(), digest, &digest_length) != 1) {
    ADD_FAILURE() << "the console's certificate is not usable";
    return;
  }
  fingerprint_ = ByteVector(digest, digest_length);

  server_->context.reset(SSL_CTX_new(TLS_server_method()));
  if (!server_->context || SSL_CTX_use_certificate(server_->context.get(), x509.get()) != 1 ||
      SSL_CTX_use_PrivateKey(server_->context.get(), key.get()) != 1) {
    ADD_FAILURE() << "the console's TLS context cannot be made";
    return;
  }

  server_->listener.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // A console started again at the port of one just stopped binds at once.
  const int on = 1;
  setsockopt(server_->listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(loopback_ip_);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  int wake[2];
  if (bind(server_->listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(server_->listener.Get(), 16) != 0 ||
      getsockname(server_->listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    ADD_FAILURE() << "the console cannot listen at port " << port << ": " << strerror(errno);
    return;
  }
  wake_read_.Reset(wake[0]);
  wake_write_.Reset(wake[1]);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Run(); });
}

ConsoleStandIn::~ConsoleStandIn() {
  Stop();
}

std::string ConsoleStandIn::Frame(std::string_view json) {
  const auto length = static_cast<uint32_t>(json.size());
  std::string framed = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                        static_cast<char>(length >> 8), static_cast<char>(length)};
  framed.append(json);
  return framed;
}

std::string ConsoleStandIn::address() const {
  return FormatString("%u.%u.%u.%u:%d", loopback_ip_ >> 24, (loopback_ip_ >> 16) & 0xff, (loopback_ip_ >> 8) & 0xff,
                      loopback_ip_ & 0xff, static_cast<int>(port_));
}

size_t ConsoleStandIn::attempts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return attempts_;
}

size_t ConsoleStandIn::connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.size();
}

bool ConsoleStandIn::IsOpen(size_t c) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return c < open_.size() && open_[c];
}

std::vector<ConsoleStandIn::Message> ConsoleStandIn::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void ConsoleStandIn::SetObserver(std::function<void(const Message&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

bool ConsoleStandIn::WaitLocked(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done) {
  return changed_.wait_for(lock, kWaitLimit, done);
}

bool ConsoleStandIn::WaitForConnections(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitLocked(lock, [&] { return open_.size() >= n; });
}

bool ConsoleStandIn::WaitForMessages(size_t n) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitLocked(lock, [&] { return messages_.size() >= n; });
}

bool ConsoleStandIn::WaitForClosed(size_t c) {
  std::unique_lock<std::mutex> lock(mutex_);
  return WaitLocked(lock, [&] { return c < open_.size() && !open_[c]; });
}

bool ConsoleStandIn::WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const uint64_t seen = changes_;
    lock.unlock();
    if (condition()) return true;
    lock.lock();
    // A change between the look and the lock is not missed: it moved changes_.
    if (!changed_.wait_until(lock, deadline, [&] { return changes_ != seen; })) return false;
  }
}

bool ConsoleStandIn::NewestOpen(size_t* c) const {
  for (size_t i = open_.size(); i > 0; --i) {
    if (open_[i - 1]) {
      *c = i - 1;
      return true;
    }
  }
  return false;
}

bool ConsoleStandIn::Queue(size_t c, std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (c >= open_.size() || !open_[c]) return false;
    outgoing_[c] += bytes;
  }
  Wake();
  return true;
}

bool ConsoleStandIn::Send(std::string_view json) {
  size_t c = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!NewestOpen(&c)) return false;
  }
  return Send(c, json);
}

bool ConsoleStandIn::Send(size_t c, std::string_view json) {
  return Queue(c, Frame(json));
}

bool ConsoleStandIn::SendRaw(std::string_view bytes) {
  size_t c = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!NewestOpen(&c)) return false;
  }
  return SendRaw(c, bytes);
}

bool ConsoleStandIn::SendRaw(size_t c, std::string_view bytes) {
  return Queue(c, std::string(bytes));
}

void ConsoleStandIn::CloseAll() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopped_ || !thread_.joinable()) return;
  const uint64_t request = ++close_requests_;
  lock.unlock();
  Wake();
  lock.lock();
  EXPECT_TRUE(WaitLocked(lock, [&] { return closes_done_ >= request || stopped_; }))
      << "the console did not close its connections in time";
}

void ConsoleStandIn::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (!thread_.joinable()) return;
  Wake();
  thread_.join();
}

void ConsoleStandIn::Wake() const {
  const char byte = 0;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const ssize_t written = write(wake_write_.Get(), &byte, 1);
}

void ConsoleStandIn::Run() {
  ServingThread& server = *server_;
  uint64_t closes_taken = 0;

  // Moves the encrypted output to the socket as far as it takes it.
  const auto flush = [](ServingThread::Link& link) {
    char buffer[16384];
    for (;;) {
      const int n = BIO_read(link.to_wire, buffer, sizeof buffer);
      if (n <= 0) break;
      link.wire_out.append(buffer, static_cast<size_t>(n));
    }
    while (!link.wire_out.empty()) {
      const ssize_t sent = send(link.fd.Get(), link.wire_out.data(), link.wire_out.size(), MSG_NOSIGNAL);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) link.dead = true;
        return;
      }
      link.wire_out.erase(0, static_cast<size_t>(sent));
    }
  };
  // A clean end from this side: close_notify, sent if the socket takes it.
  const auto end = [&](ServingThread::Link& link) {
    if (link.numbered) SSL_shutdown(link.ssl.get());
    flush(link);
    link.dead = true;
  };
  // The link's TLS work on what came in and what was queued. A finished
  // handshake numbers the link; whole frames go to link.arrived.
  const auto serve = [&](ServingThread::Link& link) {
    if (link.dead) return;
    if (!link.numbered) {
      const int result = SSL_do_handshake(link.ssl.get());
      if (result != 1) {
        const int error = SSL_get_error(link.ssl.get(), result);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) link.dead = true;
        flush(link);  // the handshake's own records, an alert included
        if (link.peer_ended) link.dead = true;
        return;
      }
      link.numbered = true;
      link.just_numbered = true;
      link.number = server.next_number++;
    }
    char buffer[16384];
    for (;;) {
      const int n = SSL_read(link.ssl.get(), buffer, sizeof buffer);
      if (n > 0) {
        link.in.append(buffer, static_cast<size_t>(n));
        continue;
      }
      const int error = SSL_get_error(link.ssl.get(), n);
      if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) link.dead = true;
      break;
    }
    // Whole frames, in order; a length above the limit is refused before
    // anything of that size is held.
    size_t used = 0;
    while (!link.dead && link.in.size() - used >= 4) {
      const uint32_t length = ReadLength(std::string_view(link.in).substr(used, 4));
      if (length > kMaxMessageSize) {
        end(link);
        break;
      }
      if (link.in.size() - used - 4 < length) break;
      link.arrived.push_back(link.in.substr(used + 4, length));
      used += 4 + size_t{length};
    }
    link.in.erase(0, used);
    if (!link.dead && !link.plain_out.empty()) {
      const int n = SSL_write(link.ssl.get(), link.plain_out.data(), static_cast<int>(link.plain_out.size()));
      if (n > 0) {
        link.plain_out.erase(0, static_cast<size_t>(n));
      } else {
        link.dead = true;
      }
    }
    if (!link.dead) flush(link);
    if (link.peer_ended) link.dead = true;
  };

  std::vector<Message> fresh;
  std::function<void(const Message&)> observer;
  bool stop = false;
  while (!stop) {
    std::vector<pollfd> fds = {{wake_read_.Get(), POLLIN, 0}, {server.listener.Get(), POLLIN, 0}};
    for (const ServingThread::Link& link : server.links) {
      fds.push_back({link.fd.Get(), static_cast<short>(POLLIN | (link.wire_out.empty() ? 0 : POLLOUT)), 0});
    }
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
      ADD_FAILURE() << "the console's poll failed: " << strerror(errno);
      stop = true;
    }
    char drained[64];
    while (read(wake_read_.Get(), drained, sizeof drained) > 0) {
    }

    size_t index = 2;
    for (ServingThread::Link& link : server.links) {
      const short events = fds[index++].revents;
      if (events & POLLOUT) flush(link);
      if (!(events & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      for (;;) {
        const ssize_t n = recv(link.fd.Get(), buffer, sizeof buffer, 0);
        if (n > 0) {
          BIO_write(link.from_wire, buffer, static_cast<int>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) link.peer_ended = true;
        break;
      }
    }
    size_t accepted = 0;
    if (fds[1].revents & POLLIN) {
      for (;;) {
        UniqueFd fd(accept4(server.listener.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) break;
        ServingThread::Link& link = server.links.emplace_back();
        link.fd = std::move(fd);
        link.ssl.reset(SSL_new(server.context.get()));
        link.from_wire = BIO_new(BIO_s_mem());
        link.to_wire = BIO_new(BIO_s_mem());
        BIO_set_mem_eof_return(link.from_wire, -1);
        SSL_set_bio(link.ssl.get(), link.from_wire, link.to_wire);
        SSL_set_accept_state(link.ssl.get());
        ++accepted;
      }
    }

    // What the test asked for since the last round.
    bool close_all = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop = stop || stopping_;
      close_all = stop || close_requests_ != closes_taken;
      closes_taken = close_requests_;
      for (ServingThread::Link& link : server.links) {
        if (link.numbered) link.plain_out += std::exchange(outgoing_[link.number], std::string());
      }
    }
    for (ServingThread::Link& link : server.links) {
      serve(link);
      if (close_all && !link.dead) end(link);
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      attempts_ += accepted;
      for (ServingThread::Link& link : server.links) {
        if (link.just_numbered) {
          open_.push_back(true);
          outgoing_.emplace_back();
          link.just_numbered = false;
        }
        for (std::string& json : link.arrived) {
          messages_.push_back(Message{link.number, std::move(json)});
          if (observer_) fresh.push_back(messages_.back());
        }
        link.arrived.clear();
        if (link.dead && link.numbered) open_[link.number] = false;
      }
      closes_done_ = closes_taken;
      stopped_ = stop;
      observer = observer_;
      ++changes_;
    }
    // Without the lock, so that the observer may send; the change counted
    // after it wakes the waits that looked before it was done.
    if (!fresh.empty()) {
      for (const Message& message : fresh) observer(message);
      fresh.clear();
      std::lock_guard<std::mutex> lock(mutex_);
      ++changes_;
    }
    server.links.remove_if([](const ServingThread::Link& link) { return link.dead; });
    changed_.notify_all();
  }
  server.listener.Reset();
}

}  // namespace zuza
