// Two engines on 127.0.0.1 UDP sockets, through the lossy forwarder, on the
// real clock: a long stream arrives whole and in order.
#include <gtest/gtest.h>

#include "utp3_loopback/stream_through_forwarder.h"
#include "utp3_loopback/utp_loopback_end.h"

namespace zuza {
namespace {

TEST(UtpOverUdp, SixtyFourMebibytesThroughTheLossyForwarder) {
  StreamThroughForwarder<UtpLoopbackEngine>(64ull << 20, {.drop = 0.005, .duplicate = 0.005, .reorder = 0.005}, 5);
}

}  // namespace
}  // namespace zuza
