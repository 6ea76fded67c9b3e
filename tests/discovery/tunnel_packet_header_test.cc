#include "discovery/tunnel_packet_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "discovery/span_view_queue.h"
#include "net/arena_span.h"

namespace zuza {
namespace {

std::string Bytes(const TunnelPacketHeader& header) {
  ByteVector out;
  header.AppendTo(out);
  return std::string(out.begin(), out.end());
}

TEST(TunnelPacketHeaderTest, BothFormsWriteAndReadTheirFields) {
  struct Case {
    bool v2;
    TunnelPacketKind kind;
    uint32_t id;
    uint32_t payload;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {false, TunnelPacketKind::kOpen, 0x80000001, 0, std::string("\x00\x08\x01\x01\x80\x00\x00\x01", 8)},
      {false, TunnelPacketKind::kData, 0x01020304, 1458, std::string("\x05\xba\x01\x03\x01\x02\x03\x04", 8)},
      {true, TunnelPacketKind::kPing, 0, 0, std::string("\x02\x00\x00\x00\x0a\x05\x00\x00\x00\x00", 10)},
      {true, TunnelPacketKind::kData, 0x7fffffff, 0x100000,
       std::string("\x02\x00\x10\x00\x0a\x03\x7f\xff\xff\xff", 10)},
      {true, TunnelPacketKind::kCompressed, 0, 3, std::string("\x02\x00\x00\x00\x0d\x06\x00\x00\x00\x00", 10)},
  };
  for (const Case& c : cases) {
    auto header = TunnelPacketHeader::Make(c.v2, c.kind, c.id, c.payload);
    EXPECT_EQ(Bytes(*header), c.bytes);
    EXPECT_EQ(header->GetHeaderSize(), c.v2 ? 10u : 8u);
    EXPECT_EQ(header->GetKind(), static_cast<uint8_t>(c.kind));
    EXPECT_EQ(header->GetConnectionId(), c.id);
    EXPECT_EQ(header->GetPayloadLength(), c.payload);
    EXPECT_EQ(header->GetTotalLength(), c.payload + header->GetHeaderSize());
    EXPECT_TRUE(header->IsVersionSupported());

    std::array<uint8_t, TunnelPacketHeader::kMaxHeaderSize> raw{};
    std::memcpy(raw.data(), c.bytes.data(), c.bytes.size());
    auto read = TunnelPacketHeader::FromBytes(c.v2, raw);
    EXPECT_EQ(Bytes(*read), c.bytes);
    ArenaSpan span = read->ToSpan();
    EXPECT_EQ(std::string(reinterpret_cast<char*>(span.data()), span.size()), c.bytes);
  }
}

TEST(TunnelPacketHeaderTest, PayloadLengthWrapsBelowTheHeaderSize) {
  std::array<uint8_t, TunnelPacketHeader::kMaxHeaderSize> raw = {0x00, 0x03, 0x01, 0x03};
  auto header = TunnelPacketHeader::FromBytes(false, raw);
  EXPECT_EQ(header->GetTotalLength(), 3u);
  EXPECT_EQ(header->GetPayloadLength(), 0xFFFFFFFBu);
}

TEST(TunnelPacketHeaderTest, PrependToNeedsRoomInFrontAndANonEmptySpan) {
  auto header = TunnelPacketHeader::Make(true, TunnelPacketKind::kData, 9, 4);
  ArenaSpan roomy = ArenaSpan::NewHeap(14);
  std::memcpy(roomy.data() + 10, "data", 4);
  roomy.Consume(10);
  ASSERT_TRUE(header->PrependTo(roomy));
  EXPECT_EQ(roomy.size(), 14u);
  EXPECT_EQ(roomy.data(), roomy.buffer());
  EXPECT_EQ(std::string(reinterpret_cast<char*>(roomy.data()), 14), Bytes(*header) + "data");

  ArenaSpan tight = ArenaSpan::NewHeap(13);
  tight.Consume(9);
  uint8_t* const before = tight.data();
  EXPECT_FALSE(header->PrependTo(tight));
  EXPECT_EQ(tight.data(), before);
  EXPECT_EQ(tight.size(), 4u);

  ArenaSpan empty;
  EXPECT_FALSE(header->PrependTo(empty));
}

TEST(TunnelPacketHeaderTest, WriteToStopsAtTheSpansLength) {
  auto header = TunnelPacketHeader::Make(false, TunnelPacketKind::kClose, 0x11223344, 0);
  ArenaSpan span = ArenaSpan::NewHeap(6);
  std::memset(span.data(), 0xEE, 6);
  ArenaSpan short_view = ArenaSpan::Borrow(span.data(), 5);
  header->WriteTo(short_view);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(span.data()), 6), std::string("\x00\x08\x01\x04\x11\xEE", 6));
}

std::string Take(SpanViewQueue& queue, uint64_t n) {
  std::string out(n, '\0');
  queue.Read(reinterpret_cast<uint8_t*>(out.data()), n);
  return out;
}

ArenaSpan SpanOfText(const std::string& text) {
  ArenaSpan span = ArenaSpan::NewHeap(text.size());
  std::memcpy(span.data(), text.data(), text.size());
  return span;
}

TEST(SpanViewQueueTest, MovingAcrossEntriesSharesOnlyThePartlyTakenOne) {
  SpanViewQueue from;
  from.Append(SpanOfText("abc"));
  from.Append(SpanOfText(""));
  from.Append(SpanOfText("defg"));
  EXPECT_EQ(from.count(), 2u) << "empty spans are not queued";
  EXPECT_EQ(from.bytes(), 7u);

  SpanViewQueue to;
  from.MoveFrontTo(to, 5);
  EXPECT_EQ(to.count(), 2u);
  EXPECT_EQ(to.bytes(), 5u);
  EXPECT_EQ(from.count(), 1u);
  EXPECT_EQ(from.bytes(), 2u);
  EXPECT_EQ(to.entries()[0].holder().use_count(), 1);
  EXPECT_EQ(to.entries()[1].holder(), from.entries()[0].holder());
  EXPECT_EQ(Take(to, 5), "abcde");
  EXPECT_EQ(Take(from, 2), "fg");
  EXPECT_TRUE(from.empty());
  EXPECT_TRUE(to.empty());

  from.Append(SpanOfText("hijk"));
  from.MoveFrontTo(to, 0);
  EXPECT_TRUE(to.empty());
  from.Drop(3);
  EXPECT_EQ(Take(from, 1), "k");
}

}  // namespace
}  // namespace zuza
