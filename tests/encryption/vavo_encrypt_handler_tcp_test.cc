#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "encryption/srp_handler_harness.h"
#include "encryption/vavo_encrypt_handler.h"
#include "platform/unique_fd.h"

namespace zuza {

namespace {

// One end of the connection: its handler's output queued for the socket.
struct SrpTcpEnd {
  UniqueFd fd;
  VavoEncryptHandler* handler = nullptr;
  SrpRecordingPipe* pipe = nullptr;
  size_t taken = 0;
  ByteVector pending;
  size_t pending_at = 0;

  bool Wants() const { return pending_at < pending.size() || taken < pipe->sent.size(); }

  // Writes what the socket takes; false on a socket error.
  bool Flush() {
    if (taken < pipe->sent.size()) {
      pending.erase(pending.begin(), pending.begin() + ptrdiff_t(pending_at));
      pending_at = 0;
      ByteVector more = pipe->SentFrom(taken);
      pending.Append(more.data(), more.size());
      taken = pipe->sent.size();
    }
    while (pending_at < pending.size()) {
      ssize_t n = send(fd.Get(), pending.data() + pending_at, pending.size() - pending_at, MSG_NOSIGNAL);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      pending_at += size_t(n);
    }
    return true;
  }

  // Reads what has arrived into the handler; false on a socket error or end.
  bool Read() {
    uint8_t buffer[70000];
    for (;;) {
      ssize_t n = recv(fd.Get(), buffer, sizeof buffer, 0);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      if (n == 0) return false;
      uint64_t delivered = 0;
      handler->Decrypt(std::span<const uint8_t>(buffer, size_t(n)), delivered, *pipe);
    }
  }
};

bool SrpTcpSetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

ByteVector SrpTcpPattern(size_t size, uint8_t seed) {
  ByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 131 + seed + (i >> 9));
  return bytes;
}

// A pair over a real loopback TCP connection: whatever segments the kernel
// makes, the handshake completes and a mebibyte each way arrives whole and
// in order, with the accepting side's early bytes and the connecting side's
// handshake-time bytes first.
TEST(VavoEncryptHandlerTcp, PairOverLoopback) {
  std::shared_ptr<FolderKey> folder = SrpNewFolderKey();
  ASSERT_TRUE(folder);
  SrpRegisteredFolder registered(folder);
  SrpHandlerPair pair(SrpConnectingKey(folder, 0));

  UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.Get(), 1), 0);
  ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  SrpTcpEnd client;
  client.fd = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  client.handler = &pair.client;
  client.pipe = &pair.client_pipe;
  ASSERT_TRUE(client.fd);
  ASSERT_EQ(connect(client.fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  SrpTcpEnd server;
  server.fd = UniqueFd(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  server.handler = &pair.server;
  server.pipe = &pair.server_pipe;
  ASSERT_TRUE(server.fd);
  ASSERT_TRUE(SrpTcpSetNonBlocking(client.fd.Get()) && SrpTcpSetNonBlocking(server.fd.Get()));

  const ByteVector up = SrpTcpPattern(1 << 20, 1);
  const ByteVector down = SrpTcpPattern((1 << 20) + 333, 2);
  pair.server.Encrypt(std::span<const uint8_t>(down.data(), 1000), pair.server_pipe);
  pair.client.Encrypt(std::span<const uint8_t>(up.data(), 5000), pair.client_pipe);
  bool rest_written = false;

  for (int round = 0; round < 100000; ++round) {
    if (pair.server_pipe.plain.size() == up.size() && pair.client_pipe.plain.size() == down.size()) break;
    if (!rest_written && pair.Established()) {
      pair.client.Encrypt(std::span<const uint8_t>(up.data() + 5000, up.size() - 5000), pair.client_pipe);
      pair.server.Encrypt(std::span<const uint8_t>(down.data() + 1000, down.size() - 1000), pair.server_pipe);
      rest_written = true;
    }
    ASSERT_TRUE(client.Flush() && server.Flush());
    pollfd fds[2] = {{client.fd.Get(), short(POLLIN | (client.Wants() ? POLLOUT : 0)), 0},
                     {server.fd.Get(), short(POLLIN | (server.Wants() ? POLLOUT : 0)), 0}};
    ASSERT_GT(poll(fds, 2, 20000), 0) << "no progress";
    ASSERT_TRUE(client.Read() && server.Read());
    ASSERT_EQ(pair.client.GetError().code, VAVO_ERROR::SE_NO_ERROR);
    ASSERT_EQ(pair.server.GetError().code, VAVO_ERROR::SE_NO_ERROR);
  }
  EXPECT_EQ(pair.server_pipe.plain, up);
  EXPECT_EQ(pair.client_pipe.plain, down);
}

}  // namespace

}  // namespace zuza
