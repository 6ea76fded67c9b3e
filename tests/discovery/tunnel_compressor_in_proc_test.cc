// Two tunnels, each over its own compressing layer, joined by a pair of
// in-process pipes on the real core message thread, with a real worker
// pool of four threads doing the compression.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/in_proc_tunnel_fixture.h"

namespace zuza {
namespace {

class CompressedTunnelTest : public InProcTunnelTest {
 protected:
  CompressedTunnelTest() : InProcTunnelTest(true) {}
};

TEST_F(CompressedTunnelTest, FiftyMegabytesArriveUnchanged) {
  ConnectEnds();
  // Text-like bytes that compress, with enough variety to keep deflate busy.
  std::string sent(50u * 1000 * 1000, '\0');
  uint32_t x = 99;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i % 16 == 0) x = x * 1664525u + 1013904223u;
    sent[i] = static_cast<char>(' ' + ((x >> (i % 16)) & 63));
  }
  OnCore([&] { OpenSocket(a_); });
  // Written in several core passes, so batches go out by size and by time.
  constexpr size_t kPerPass = 4u << 20;
  for (size_t pass_at = 0; pass_at < sent.size(); pass_at += kPerPass) {
    OnCore([&] { SendBytes(a_, std::string_view(sent).substr(pass_at, kPerPass)); });
  }
  ASSERT_TRUE(WaitOnCore([&] { return b_.listener.received.size() >= sent.size(); }));
  OnCore([&] {
    EXPECT_TRUE(b_.listener.received == sent) << "the received bytes differ";
    SendBytes(b_, "reply");
  });
  ASSERT_TRUE(WaitOnCore([&] { return a_.listener.received == "reply"; }));

  // The close travels behind the data in both compressing layers.
  OnCore([&] { a_.socket->Close(); });
  ASSERT_TRUE(WaitOnCore([&] { return !b_.listener.states.empty(); }));
  OnCore([&] { EXPECT_EQ(b_.listener.states, std::vector<int>{3}); });
}

}  // namespace
}  // namespace zuza
