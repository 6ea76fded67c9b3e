// The list of handlers every decoded discovery packet is offered to.

#include "discovery/vavo_packet_handler_list.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"

namespace zuza {

namespace {

// Records the packets it is offered as "<name>:<a>" and answers as told; may
// run an action on its first packet.
class RecordingHandler : public VavoPacketHandler {
 public:
  RecordingHandler(std::string name, bool answer, std::vector<std::string>* log)
      : name_(std::move(name)), answer_(answer), log_(log) {}

  bool OnVavoPacket(const BencodedDict& packet, const VavoPacketContext& context) override {
    log_->push_back(name_ + ":" + std::to_string(packet.GetInt("a")) + "@" + std::to_string(context.source.port));
    if (on_first) std::exchange(on_first, nullptr)();
    return answer_;
  }

  std::function<void()> on_first;

 private:
  std::string name_;
  bool answer_;
  std::vector<std::string>* log_;
};

class PacketHandlerListTest : public ::testing::Test {
 protected:
  bool Dispatch(int value) {
    BencodedDict packet;
    packet.SetInt("a", value);
    VavoPacketContext context;
    context.source.SetIPv4(0x7f000001, 4000);
    return list_.Dispatch(packet, context);
  }

  VavoPacketHandlerList list_;
  std::vector<std::string> log_;
};

TEST_F(PacketHandlerListTest, EveryHandlerSeesEveryPacketInRegistrationOrder) {
  RecordingHandler first("first", true, &log_);
  RecordingHandler second("second", false, &log_);
  RecordingHandler third("third", false, &log_);
  EXPECT_FALSE(Dispatch(0)) << "nobody to take it";
  EXPECT_FALSE(list_.Register(nullptr));
  ASSERT_TRUE(list_.Register(&first));
  ASSERT_TRUE(list_.Register(&second));
  ASSERT_TRUE(list_.Register(&third));
  EXPECT_FALSE(list_.Register(&second)) << "listed once";

  // A handler that takes the packet does not keep it from the others.
  EXPECT_TRUE(Dispatch(1));
  EXPECT_EQ(log_, (std::vector<std::string>{"first:1@4000", "second:1@4000", "third:1@4000"}));

  log_.clear();
  EXPECT_TRUE(list_.Unregister(&first));
  EXPECT_FALSE(list_.Unregister(&first));
  EXPECT_FALSE(Dispatch(2)) << "the remaining handlers decline";
  EXPECT_EQ(log_, (std::vector<std::string>{"second:2@4000", "third:2@4000"}));
  EXPECT_EQ(list_.Size(), 2u);
}

TEST_F(PacketHandlerListTest, HandlersMayChangeTheListWhileOfferedAPacket) {
  RecordingHandler first("first", false, &log_);
  RecordingHandler second("second", false, &log_);
  RecordingHandler third("third", false, &log_);
  RecordingHandler late("late", false, &log_);
  list_.Register(&first);
  list_.Register(&second);
  list_.Register(&third);
  // The second handler leaves and takes the third with it, then brings in
  // a new one: the third is offered nothing more, the new one waits for
  // the next packet.
  second.on_first = [&] {
    EXPECT_TRUE(list_.Unregister(&second));
    EXPECT_TRUE(list_.Unregister(&third));
    EXPECT_TRUE(list_.Register(&late));
  };
  Dispatch(1);
  EXPECT_EQ(log_, (std::vector<std::string>{"first:1@4000", "second:1@4000"}));
  EXPECT_EQ(list_.Size(), 2u);

  log_.clear();
  Dispatch(2);
  EXPECT_EQ(log_, (std::vector<std::string>{"first:2@4000", "late:2@4000"}));
  EXPECT_TRUE(list_.Register(&second)) << "a handler gone during a walk can come back";
}

}  // namespace

}  // namespace zuza
