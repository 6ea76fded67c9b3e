// Two tunnels over a pair of in-process pipes on the real core message
// thread, with the default timers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/in_proc_tunnel_fixture.h"

namespace zuza {
namespace {

using TunnelInProcTest = InProcTunnelTest;

TEST_F(TunnelInProcTest, AStreamCarriesDataBothWaysAndClosesAtBothEnds) {
  ConnectEnds();
  std::string sent(300000, '\0');
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + i / 1000);
  OnCore([&] {
    OpenSocket(a_);
    // Not yet accepted, but already attached: the data follows the open.
    SendBytes(a_, sent);
  });
  ASSERT_TRUE(WaitOnCore([&] { return b_.listener.received.size() == sent.size(); }));
  OnCore([&] {
    EXPECT_EQ(b_.listener.received, sent);
    EXPECT_EQ(a_.listener.states, std::vector<int>{1});
    SendBytes(b_, "reply");
  });
  ASSERT_TRUE(WaitOnCore([&] { return a_.listener.received == "reply"; }));

  OnCore([&] { a_.socket->Close(); });
  ASSERT_TRUE(WaitOnCore([&] { return !b_.listener.states.empty(); }));
  OnCore([&] {
    EXPECT_EQ(b_.listener.states, std::vector<int>{3});
    EXPECT_EQ(a_.tunnel->socket_count(), 0u);
    EXPECT_EQ(b_.tunnel->socket_count(), 0u);
  });
}

}  // namespace
}  // namespace zuza
