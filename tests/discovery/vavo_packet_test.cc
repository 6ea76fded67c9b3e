// Recognising and reading discovery datagrams, and the list of handlers
// every decoded packet is offered to.

#include "net/vavo_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "discovery/vavo_packet_handler_list.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using namespace std::string_literals;

TEST(VavoPacketTest, OnlyAFullMagicMakesAPacket) {
  struct Case {
    std::string bytes;
    VavoPacketCheck expected;
  };
  const Case cases[] = {
      {"", VavoPacketCheck::kTooShort},
      // Four bytes of a magic cannot be told apart from a foreign datagram.
      {"DRUM", VavoPacketCheck::kTooShort},
      {"VELK", VavoPacketCheck::kTooShort},
      {"DRUMO", VavoPacketCheck::kPacket},
      {"VELKA", VavoPacketCheck::kPacket},
      {"DRUMO\0d1:ai1ee"s, VavoPacketCheck::kPacket},
      {"VELKAxanything", VavoPacketCheck::kPacket},
      {"drumo\0d1:ai1ee"s, VavoPacketCheck::kNotPacket},
      {"DRUMX\0d1:ai1ee"s, VavoPacketCheck::kNotPacket},
      {"d1:ai1ee", VavoPacketCheck::kNotPacket},
      {"\0\0\0\0\0"s, VavoPacketCheck::kNotPacket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(IsVavoPacket(TextBytes(c.bytes)), c.expected);
  }
}

TEST(VavoPacketTest, TheBodyMustBeOneDictionary) {
  struct Case {
    std::string bytes;
    bool parses;
  };
  const Case cases[] = {
      {"DRUMO\0d1:ai7ee"s, true},
      // The sixth byte is not looked at.
      {"VELKA~d1:ai7ee"s, true},
      // What follows a complete dictionary is not examined.
      {"DRUMO\0d1:ai7eetrailing"s, true},
      {"DRUMO\0"s, false},
      {"DRUMO", false},
      {"DRUMO\0li7ee"s, false},
      {"DRUMO\0i7e"s, false},
      {"DRUMO\0003:abc"s, false},
      {"DRUMO\0d1:ai7e"s, false},
      {"DRUMO\0d1:a"s, false},
      {"DRUMO\0garbage"s, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    BencEntity out = BencEntity::MakeText("left from before");
    EXPECT_EQ(ParseVavoPacket(TextBytes(c.bytes), out), c.parses);
    if (c.parses) {
      ASSERT_TRUE(out.IsDict());
      EXPECT_EQ(out.AsDict()->GetInt("a"), 7);
    } else {
      EXPECT_EQ(out.type(), kBencNone);
    }
  }
}

// Records the packets it is offered as "<name>:<a>" and answers as told; may
// run an action on its first packet.
class RecordingHandler : public VavoPacketHandler {
 public:
  RecordingHandler(std::string name, bool answer, std::vector<std::string>* log)
      : name_(std::move(name)), answer_(answer), log_(log) {}

  bool OnVavoPacket(const BencodedDict& packet, const SockAddr& source) override {
    log_->push_back(name_ + ":" + std::to_string(packet.GetInt("a")) + "@" + std::to_string(source.port));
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
    SockAddr source;
    source.SetIPv4(0x7f000001, 4000);
    return list_.Dispatch(packet, source);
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
