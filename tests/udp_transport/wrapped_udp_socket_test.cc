#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "base/sockaddr.h"
#include "net/socket_table.h"
#include "net/udp_log.h"
#include "net/udp_record_read.h"
#include "platform/unique_fd.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "udp_transport/wrapped_udp_socket.h"

namespace zuza {
namespace {

std::atomic<int> g_classifier_sleeps{0};
void CountClassifierSleep(std::chrono::microseconds) { g_classifier_sleeps.fetch_add(1); }

TEST(WrappedUdpSocketTest, SiblingsShareAPortOnlyWithReuseAndStayOutOfTheTable) {
  const size_t listed = SocketTable::Get().size();
  SockAddr loopback;
  loopback.SetIPv4(INADDR_LOOPBACK, 0);
  auto first = WrappedUdpSocket::Make(true);
  ASSERT_EQ(first->Bind(loopback), 0);
  const uint16_t port = first->local_address().port;
  ASSERT_NE(port, 0);
  loopback.port = port;
  auto sibling = WrappedUdpSocket::Make(true);
  EXPECT_EQ(sibling->Bind(loopback), 0);
  auto probe = WrappedUdpSocket::Make(false);
  EXPECT_EQ(probe->Bind(loopback), -1);
  EXPECT_GE(probe->fd(), 0);  // created, only the bind failed
  EXPECT_EQ(first->GetEventMask(), 0u);
  EXPECT_FALSE(first->CanDelete());
  EXPECT_EQ(SocketTable::Get().size(), listed);
  for (auto* socket : {first.get(), sibling.get(), probe.get()}) socket->Close(false);
}

TEST(RaiseSocketBufferTest, StepsDownFromTheWantedSizeUntilTheSystemGrantsIt) {
  std::ifstream limit_file("/proc/sys/net/core/rmem_max");
  int limit = 0;
  if (!(limit_file >> limit) || limit <= 0 || limit > (1 << 27)) GTEST_SKIP() << "no readable rmem_max";
  ScopedLogMask mask(kLogUdp);
  CaptureLog log;
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM, 0));
  ASSERT_GE(fd.Get(), 0);
  // The system grants min(size, rmem_max) doubled: sizes above twice the
  // limit fall short, the first at most twice the limit is granted.
  const int wanted = 4 * limit;
  RaiseSocketBuffer(fd.Get(), wanted, SO_RCVBUF, "SO_RCVBUF");
  int granted = 0;
  socklen_t length = sizeof granted;
  ASSERT_EQ(getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
  EXPECT_EQ(granted, 2 * limit);
  EXPECT_TRUE(log.Contains("UDP: UDP failed increasing SO_RCVBUF, requested=" + std::to_string(wanted)));
  EXPECT_TRUE(log.Contains("UDP: UDP increased SO_RCVBUF to " + std::to_string(2 * limit)));

  // Asking for less than the socket has changes nothing.
  RaiseSocketBuffer(fd.Get(), 1024, SO_RCVBUF, "SO_RCVBUF");
  ASSERT_EQ(getsockopt(fd.Get(), SOL_SOCKET, SO_RCVBUF, &granted, &length), 0);
  EXPECT_EQ(granted, 2 * limit);
}

TEST(ReceiveErrorTest, ClassificationRetriesStopsOrBacksOff) {
  const struct {
    int error;
    ReceiveErrorAction action;
    int sleeps;
  } cases[] = {
      {EINTR, ReceiveErrorAction::kRetry, 0},    {ECONNREFUSED, ReceiveErrorAction::kRetry, 0},
      {EMSGSIZE, ReceiveErrorAction::kRetry, 0}, {EAGAIN, ReceiveErrorAction::kStop, 0},
      {EBADF, ReceiveErrorAction::kStop, 0},     {EINVAL, ReceiveErrorAction::kStop, 0},
      {ENOTSOCK, ReceiveErrorAction::kStop, 0},  {ENOBUFS, ReceiveErrorAction::kRetry, 1},
      {ENOMEM, ReceiveErrorAction::kRetry, 1},
  };
  for (const auto& c : cases) {
    g_classifier_sleeps = 0;
    EXPECT_EQ(ClassifyReceiveError(c.error, CountClassifierSleep), c.action) << c.error;
    EXPECT_EQ(g_classifier_sleeps.load(), c.sleeps) << c.error;
  }
  FailureBackoff::Global().Reset();
}

TEST(ReceiveErrorTest, BackoffRisesFromAboutTwoSecondsTowardsTwoMinutes) {
  using std::chrono::microseconds;
  EXPECT_NEAR(FailureBackoffDelay(0).count(), 1'796'449, 1'000);
  EXPECT_NEAR(FailureBackoffDelay(15).count(), 60'500'000, 10'000);
  EXPECT_LE(FailureBackoffDelay(1000), FailureBackoff::kMaximum);
  EXPECT_LT(FailureBackoffDelay(3), FailureBackoffDelay(4));

  FailureBackoff backoff;
  EXPECT_EQ(backoff.NextDelay(), FailureBackoffDelay(0));
  EXPECT_EQ(backoff.NextDelay(), FailureBackoffDelay(1));
  backoff.Reset();
  EXPECT_EQ(backoff.NextDelay(), FailureBackoffDelay(0));
}

}  // namespace
}  // namespace zuza
