// Tunnels between two ends on recording wires, with a fake clock.

#include "discovery/tunnel_connection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/tunnel_packet_header.h"
#include "support/capture_log.h"
#include "support/fixtures.h"
#include "support/scoped_log_mask.h"
#include "tunnel_harness.h"

namespace zuza {
namespace {

std::string HexToBytes(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string IdHex(uint32_t id) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", id);
  return text;
}

// The bytes each end of a golden exchange sends, in order.
struct GoldenStreams {
  std::string a;
  std::string b;
};

GoldenStreams ReadGolden(const std::string& name, uint32_t id) {
  const std::string text = ReadFixture("tunnel/" + name);
  EXPECT_FALSE(text.empty()) << name;
  GoldenStreams streams;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string side;
    std::string field;
    std::string hex;
    fields >> side;
    while (fields >> field) hex += field == "{id}" ? IdHex(id) : field;
    (side == "A" ? streams.a : streams.b) += HexToBytes(hex);
  }
  return streams;
}

// A packet as read back from a wire's byte stream.
struct WirePacket {
  uint8_t kind;
  uint32_t id;
  std::string payload;
};

std::vector<WirePacket> ParsePackets(const std::string& stream, bool v2) {
  std::vector<WirePacket> packets;
  size_t at = 0;
  const size_t header_size = v2 ? 10 : 8;
  while (at + header_size <= stream.size()) {
    std::array<uint8_t, TunnelPacketHeader::kMaxHeaderSize> bytes{};
    std::memcpy(bytes.data(), stream.data() + at, header_size);
    auto header = TunnelPacketHeader::FromBytes(v2, bytes);
    EXPECT_TRUE(header->IsVersionSupported());
    EXPECT_LE(at + header->GetTotalLength(), stream.size());
    packets.push_back({header->GetKind(), header->GetConnectionId(),
                       stream.substr(at + header_size, header->GetPayloadLength())});
    at += header->GetTotalLength();
  }
  EXPECT_EQ(at, stream.size());
  return packets;
}

ArenaSpan FilledSpan(TunnelledSocket& socket, const std::string& bytes) {
  ArenaSpan span = socket.AllocSpan(bytes.size());
  std::memcpy(span.data(), bytes.data(), bytes.size());
  return span;
}

std::string Header(bool v2, TunnelPacketKind kind, uint32_t id, uint32_t payload_length) {
  ByteVector bytes;
  TunnelPacketHeader::Make(v2, kind, id, payload_length)->AppendTo(bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string Packet(bool v2, TunnelPacketKind kind, uint32_t id, const std::string& payload = "") {
  return Header(v2, kind, id, static_cast<uint32_t>(payload.size())) + payload;
}

// ---- Golden exchanges ----

struct GoldenCase {
  const char* fixture;
  uint32_t version;
};

class TunnelGoldenTest : public TunnelTest, public ::testing::WithParamInterface<GoldenCase> {};

TEST_P(TunnelGoldenTest, OpenAcceptDataPingCloseMatchTheHandWrittenBytes) {
  MakePair(GetParam().version);
  auto socket = NewSocket();
  RecordingListener a_listener;
  a_listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  ASSERT_EQ(a_listener.states, std::vector<int>{1});
  EXPECT_TRUE(b_.incoming.empty()) << "the other end hears of the stream only with its first data";

  ASSERT_TRUE(socket->Send(FilledSpan(*socket, "hello")));
  Pump();
  ASSERT_EQ(b_.incoming.size(), 1u);
  RecordingListener b_listener;
  auto& remote = *b_.incoming[0];
  EXPECT_EQ(remote.receive_queue().bytes(), 5u) << "the first data is queued before the owner is told";
  b_listener.Listen(remote);
  EXPECT_FALSE(remote.IsOutgoing());
  EXPECT_TRUE(socket->IsOutgoing());
  EXPECT_EQ(remote.remote_peer_id(), peer_a_);
  ASSERT_TRUE(remote.Send(FilledSpan(remote, "hi!")));
  Pump();
  EXPECT_EQ(a_listener.received, "hi!");

  AdvanceSeconds(21);
  a_.tunnel->KeepAlive();
  socket->Close();
  Pump();
  EXPECT_EQ(b_listener.states, std::vector<int>{3});

  const GoldenStreams golden = ReadGolden(GetParam().fixture, socket->connection_id());
  EXPECT_EQ(a_.wire->stream, golden.a);
  EXPECT_EQ(b_.wire->stream, golden.b);
  EXPECT_EQ(a_.tunnel->socket_count(), 0u);
  EXPECT_EQ(b_.tunnel->socket_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Versions, TunnelGoldenTest,
                         ::testing::Values(GoldenCase{"exchange_v2.txt", kVersion312},
                                           GoldenCase{"exchange_v1.txt", kVersion25}));

// ---- Sending ----

TEST_F(TunnelTest, V1WriteOf4000BytesLeavesAsThreePacketsInOrder) {
  MakePair(kVersion25);
  auto socket = NewSocket();
  a_.tunnel->OpenSocket(socket);
  Pump();
  std::string data(4000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
  const size_t before = a_.wire->stream.size();
  ASSERT_TRUE(socket->Send(FilledSpan(*socket, data)));

  const std::vector<WirePacket> packets = ParsePackets(a_.wire->stream.substr(before), false);
  ASSERT_EQ(packets.size(), 3u);
  EXPECT_EQ(packets[0].payload.size(), 1458u);
  EXPECT_EQ(packets[1].payload.size(), 1458u);
  EXPECT_EQ(packets[2].payload.size(), 1084u);
  for (const WirePacket& packet : packets) {
    EXPECT_EQ(packet.kind, 3);
    EXPECT_EQ(packet.id, socket->connection_id());
  }
  EXPECT_EQ(packets[0].payload + packets[1].payload + packets[2].payload, data);

  Pump();
  ASSERT_EQ(b_.incoming.size(), 1u);
  RecordingListener listener;
  listener.Listen(*b_.incoming[0]);
  listener.OnData(b_.incoming[0].get());
  EXPECT_EQ(listener.received, data);
}

TEST_F(TunnelTest, V2SendFromAllocSpanGoesDownAsOneSpanWithoutCopy) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  a_.tunnel->OpenSocket(socket);
  Pump();
  for (uint64_t size : {uint64_t{1}, uint64_t{5000}, uint64_t{TunnelConnection::kMaxPayloadV2}}) {
    ArenaSpan span = socket->AllocSpan(size);
    std::memset(span.data(), 'x', size);
    const uint8_t* payload = span.data();
    a_.wire->written.clear();
    ASSERT_TRUE(socket->Send(std::move(span)));
    ASSERT_EQ(a_.wire->written.size(), 1u) << size;
    EXPECT_EQ(a_.wire->written[0].data, payload - 10) << "the header went into the room in front";
    EXPECT_EQ(a_.wire->written[0].bytes.size(), size + 10);
  }
  Pump();
}

TEST_F(TunnelTest, V2SendOf3MiBLeavesAsThree1MiBPacketsInOrder) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  a_.tunnel->OpenSocket(socket);
  Pump();
  const uint64_t mib = TunnelConnection::kMaxPayloadV2;
  std::string data(3 * mib, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i / mib + 'a');
  const size_t before = a_.wire->stream.size();
  ASSERT_TRUE(socket->Send(FilledSpan(*socket, data)));
  const std::vector<WirePacket> packets = ParsePackets(a_.wire->stream.substr(before), true);
  ASSERT_EQ(packets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(packets[i].payload, std::string(mib, static_cast<char>('a' + i)));
  Pump();
  ASSERT_EQ(b_.incoming.size(), 1u);
  listener.Listen(*b_.incoming[0]);
  b_.incoming[0]->receive_queue().Clear();
}

TEST_F(TunnelTest, SendAfterTheTunnelEndedReportsFalse) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  a_.tunnel->OpenSocket(socket);
  Pump();
  a_.wire->Fail(VAVO_ERROR::SE_NET_TCP_ERROR, "gone");
  EXPECT_FALSE(socket->Send(FilledSpan(*socket, "late")));
  EXPECT_EQ(socket->state(), DataPipe::State::kFailed);
}

// ---- Receiving ----

// Open, data and close for one stream, then open and data for a second,
// delivered in different cuts: the same packets come out.
TEST_F(TunnelTest, PacketsAreReassembledHoweverTheDeliveriesCutThem) {
  const std::string stream = Packet(true, TunnelPacketKind::kOpen, 5) + Packet(true, TunnelPacketKind::kData, 5, "abcdefghij") +
                             Packet(true, TunnelPacketKind::kData, 5, "") + Packet(true, TunnelPacketKind::kData, 5, "KLM") +
                             Packet(true, TunnelPacketKind::kClose, 5) + Packet(true, TunnelPacketKind::kPing, 0) +
                             Packet(true, TunnelPacketKind::kOpen, 6) + Packet(true, TunnelPacketKind::kData, 6, "second");
  struct Cut {
    const char* name;
    std::vector<size_t> sizes;  // the rest goes in the last delivery
  };
  const std::vector<Cut> cuts = {
      {"all in one delivery", {}},
      {"one byte at a time", std::vector<size_t>(stream.size() - 1, 1)},
      {"header split", {4, 3, 10, 2}},
      {"payload split", {20, 3, 3, 1}},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    TunnelEnd end;
    MakeEnd(end, peer_b_, peer_a_, kVersion312);
    RecordingListener first;
    RecordingListener second;
    end.tunnel->SetIncomingSocketCallback([&](TunnelConnection*, TunnelledSocket* socket) {
      end.incoming.push_back(socket->shared_from_this());
      RecordingListener& listener = end.incoming.size() == 1 ? first : second;
      listener.Listen(*socket);
      // What was queued before the listener came.
      listener.OnData(socket);
    });
    size_t at = 0;
    for (size_t size : cut.sizes) {
      Deliver(end, stream.substr(at, size));
      at += size;
    }
    Deliver(end, stream.substr(at));
    EXPECT_EQ(first.received, "abcdefghijKLM");
    EXPECT_EQ(first.states, std::vector<int>{3});
    EXPECT_EQ(second.received, "second");
    EXPECT_EQ(end.tunnel->state(), DataPipe::State::kConnected);
    EXPECT_EQ(end.tunnel->socket_count(), 1u);
    // Two accepts went back, one per open.
    EXPECT_EQ(end.wire->stream, Packet(true, TunnelPacketKind::kAccept, 5) + Packet(true, TunnelPacketKind::kAccept, 6));
    end.tunnel->Close();
    EXPECT_EQ(second.states, std::vector<int>{3});
    end.incoming.clear();
    StopStack(std::move(end.tunnel), [] {});
  }
}

TEST_F(TunnelTest, AStreamIsHandedOverWithItsFirstDataAndClosedWhenNobodyTakesIt) {
  MakeEnd(b_, peer_b_, peer_a_, kVersion312);
  Deliver(b_, Packet(true, TunnelPacketKind::kOpen, 9));
  EXPECT_EQ(b_.wire->stream, Packet(true, TunnelPacketKind::kAccept, 9)) << "accepted at once";
  EXPECT_TRUE(b_.incoming.empty());
  EXPECT_EQ(b_.tunnel->socket_count(), 1u);

  // Without a taker the stream is closed after its first data.
  b_.tunnel->SetIncomingSocketCallback(nullptr);
  b_.wire->stream.clear();
  Deliver(b_, Packet(true, TunnelPacketKind::kData, 9, "x"));
  EXPECT_EQ(b_.wire->stream, Packet(true, TunnelPacketKind::kClose, 9));
  EXPECT_EQ(b_.tunnel->socket_count(), 0u);
}

TEST_F(TunnelTest, APayloadOverThreeBuffersBecomesThreeEntriesTheLastShared) {
  MakeEnd(b_, peer_b_, peer_a_, kVersion312);
  const std::string next = Packet(true, TunnelPacketKind::kPing, 0);
  const std::string first = Packet(true, TunnelPacketKind::kOpen, 4) + Header(true, TunnelPacketKind::kData, 4, 30) + "0123456789";
  Deliver(b_, first);
  Deliver(b_, "abcdefghij");
  // The third buffer holds the payload's end and the start of the next
  // header.
  Deliver(b_, "ABCDEFGHIJ" + next.substr(0, 4));
  ASSERT_EQ(b_.incoming.size(), 1u);
  SpanViewQueue& queue = b_.incoming[0]->receive_queue();
  ASSERT_EQ(queue.count(), 3u);
  EXPECT_EQ(queue.bytes(), 30u);
  EXPECT_EQ(queue.entries()[2].size(), 10u);
  EXPECT_EQ(queue.entries()[2].holder().use_count(), 2) << "shared with the tunnel's queue";
  EXPECT_EQ(queue.entries()[0].holder().use_count(), 1);
  std::string bytes(30, '\0');
  queue.Read(reinterpret_cast<uint8_t*>(bytes.data()), 30);
  EXPECT_EQ(bytes, "0123456789abcdefghijABCDEFGHIJ");
  Deliver(b_, next.substr(4));
  EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected);
}

TEST_F(TunnelTest, AnEmptyDataPacketStillCallsOnData) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  Deliver(a_, Packet(true, TunnelPacketKind::kData, socket->connection_id(), ""));
  EXPECT_EQ(listener.data_calls, 1);
  EXPECT_EQ(listener.received, "");
}

TEST_F(TunnelTest, PacketsForARemovedStreamAreSkippedAndTheNextIsRead) {
  MakeEnd(b_, peer_b_, peer_a_, kVersion312);
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  Deliver(b_, Packet(true, TunnelPacketKind::kOpen, 7) + Packet(true, TunnelPacketKind::kData, 7, "one") +
                  Packet(true, TunnelPacketKind::kClose, 7) + Packet(true, TunnelPacketKind::kData, 7, "zzzz") +
                  Packet(true, TunnelPacketKind::kAccept, 7) + Packet(true, TunnelPacketKind::kOpen, 8) +
                  Packet(true, TunnelPacketKind::kData, 8, "two"));
  ASSERT_EQ(b_.incoming.size(), 2u);
  EXPECT_EQ(b_.incoming[0]->state(), DataPipe::State::kClosed);
  std::string bytes(3, '\0');
  ASSERT_EQ(b_.incoming[1]->receive_queue().bytes(), 3u);
  b_.incoming[1]->receive_queue().Read(reinterpret_cast<uint8_t*>(bytes.data()), 3);
  EXPECT_EQ(bytes, "two");
  EXPECT_TRUE(log.Contains("got packet 3 for unknown connection id=7"));
  EXPECT_TRUE(log.Contains("got packet 2 for unknown connection id=7"));
  EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected);
}

TEST_F(TunnelTest, AnUnexpectedKnownKindForAKnownStreamIsSkipped) {
  MakeEnd(b_, peer_b_, peer_a_, kVersion312);
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  Deliver(b_, Packet(true, TunnelPacketKind::kOpen, 7) + Packet(true, TunnelPacketKind::kData, 7, "one") +
                  Packet(true, TunnelPacketKind::kOpen, 7) + Packet(true, TunnelPacketKind::kData, 7, "two"));
  ASSERT_EQ(b_.incoming.size(), 1u);
  EXPECT_EQ(b_.incoming[0]->receive_queue().bytes(), 6u);
  EXPECT_TRUE(log.Contains("got unexpected packet 1 for existing connection id=7"));
  EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected);
}

// ---- Errors that end the tunnel ----

struct ErrorCase {
  const char* name;
  bool v2;
  std::string bytes;
  VAVO_ERROR code;
  const char* message;
  const char* log_line;
};

std::string WithByte(std::string bytes, size_t at, uint8_t value) {
  bytes[at] = static_cast<char>(value);
  return bytes;
}

TEST_F(TunnelTest, ProtocolErrorsEndTheTunnelAndTellEveryStream) {
  const std::string v2_ping = Packet(true, TunnelPacketKind::kPing, 0);
  const std::string v1_ping = Packet(false, TunnelPacketKind::kPing, 0);
  const std::vector<ErrorCase> cases = {
      {"V2 version byte 1", true, WithByte(v2_ping, 0, 1), VAVO_ERROR::SE_NET_STREAM_ERROR,
       "received packet with unsupported version", "application protocol error: unsupported packet version"},
      {"V1 version byte 2", false, WithByte(v1_ping, 2, 2), VAVO_ERROR::SE_NET_STREAM_ERROR,
       "received packet with unsupported version", "application protocol error: unsupported packet version"},
      {"V2 total length 0", true, std::string("\x02\0\0\0\0\x05\0\0\0\0", 10), VAVO_ERROR::SE_NET_STREAM_ERROR,
       "received invalid packet", "application protocol error: packet size 0"},
      {"V1 total length 0", false, WithByte(WithByte(v1_ping, 0, 0), 1, 0), VAVO_ERROR::SE_NET_STREAM_ERROR,
       "received invalid packet", "application protocol error: packet size 0"},
      {"V2 total length below the header", true, WithByte(v2_ping, 4, 9), VAVO_ERROR::SE_NET_STREAM_ERROR,
       "received invalid packet", "application protocol error: packet size 9"},
      {"V2 total length above 64 MiB", true, Header(true, TunnelPacketKind::kData, 1, 64 * 1024 * 1024),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "received invalid packet", "application protocol error: packet size"},
      {"compressed without a compressor", true, Packet(true, TunnelPacketKind::kCompressed, 0, "zz"),
       VAVO_ERROR::SE_NET_TUNNEL_COMPRESSION_MISCONFIG, "received compressed packet while compression is disabled ",
       "got compressed packet while compression is off for this tunnel"},
      {"kind 9 for an unknown id", true, Packet(true, static_cast<TunnelPacketKind>(9), 77), VAVO_ERROR::SE_NET_STREAM_ERROR,
       "recieved packet for unknown tunnel", "got unexpected packet 9 for unknown connection id=77"},
      {"kind 0 for an unknown id", false, Packet(false, static_cast<TunnelPacketKind>(0), 77),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "recieved packet for unknown tunnel",
       "got unexpected packet 0 for unknown connection id=77"},
      // No end sends these: the header was read out of step or damaged.
      {"kind 7 for a known stream", true, Packet(true, static_cast<TunnelPacketKind>(7), 3, "junk!"),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "packet of unknown kind 7 for stream 3",
       "closing tunnel: packet of unknown kind 7 for stream 3"},
      {"kind 0 for a known stream", false, Packet(false, static_cast<TunnelPacketKind>(0), 3),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "packet of unknown kind 0 for stream 3",
       "closing tunnel: packet of unknown kind 0 for stream 3"},
      // Packets for a stream never opened on this tunnel: its id was damaged.
      {"data for a stream never opened", true, Packet(true, TunnelPacketKind::kData, 4, "lost"),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "packet 3 for stream 4, never opened",
       "got packet 3 for unknown connection id=4"},
      {"an accept for a stream never opened", false, Packet(false, TunnelPacketKind::kAccept, 4),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "packet 2 for stream 4, never opened",
       "closing tunnel: packet 2 for stream 4, never opened"},
      {"a close for a stream never opened", true, Packet(true, TunnelPacketKind::kClose, 0x80000003),
       VAVO_ERROR::SE_NET_STREAM_ERROR, "packet 4 for stream 2147483651, never opened",
       "closing tunnel: packet 4 for stream 2147483651, never opened"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
    TunnelEnd end;
    MakeEnd(end, peer_b_, peer_a_, c.v2 ? kVersion312 : kVersion25);
    auto outgoing = NewSocket();
    RecordingListener out_listener;
    out_listener.Listen(*outgoing);
    end.tunnel->OpenSocket(outgoing);
    RecordingListener in_listener;
    end.tunnel->SetIncomingSocketCallback([&](TunnelConnection*, TunnelledSocket* socket) {
      end.incoming.push_back(socket->shared_from_this());
      in_listener.Listen(*socket);
    });
    Deliver(end, Packet(c.v2, TunnelPacketKind::kOpen, 3) + Packet(c.v2, TunnelPacketKind::kData, 3, "d"));
    ASSERT_EQ(end.incoming.size(), 1u);

    Deliver(end, c.bytes + Packet(c.v2, TunnelPacketKind::kData, 3, "after"));
    EXPECT_EQ(end.tunnel->state(), DataPipe::State::kFailed);
    EXPECT_EQ(end.tunnel->error().code, c.code);
    EXPECT_EQ(end.tunnel->error().message, c.message);
    EXPECT_TRUE(log.Contains(c.log_line));
    EXPECT_TRUE(log.Contains("TunnelConnection error: " + std::string(c.message)));
    EXPECT_EQ(end.wire->state(), DataPipe::State::kFailed) << "the error went down the stack";
    for (RecordingListener* listener : {&out_listener, &in_listener}) {
      EXPECT_EQ(listener->states.back(), 2);
      EXPECT_EQ(listener->last_error.code, c.code);
      EXPECT_EQ(listener->last_error.message, c.message);
    }
    EXPECT_EQ(in_listener.received, "") << "nothing after the bad packet";
    EXPECT_EQ(end.closed_calls, 1);
    EXPECT_EQ(end.tunnel->socket_count(), 0u);
    EXPECT_FALSE(outgoing->attached());
    end.incoming.clear();
    StopStack(std::move(end.tunnel), [] {});
  }
}

TEST_F(TunnelTest, TheLowerStackFailingEndsTheTunnelWithItsError) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  a_.wire->Fail(VAVO_ERROR::SE_NET_TCP_ERROR, "reset by peer");
  EXPECT_EQ(listener.states, (std::vector<int>{1, 2}));
  EXPECT_EQ(listener.last_error.code, VAVO_ERROR::SE_NET_TCP_ERROR);
  EXPECT_EQ(listener.last_error.message, "reset by peer");
  EXPECT_EQ(a_.closed_calls, 1);
  EXPECT_EQ(a_.tunnel->socket_count(), 0u);
}

TEST_F(TunnelTest, CloseEndsEveryStreamWithoutCallingTheOwner) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  a_.tunnel->Close();
  EXPECT_EQ(listener.states, (std::vector<int>{1, 3}));
  EXPECT_EQ(a_.closed_calls, 0);
  EXPECT_EQ(a_.wire->state(), DataPipe::State::kClosed) << "the close went down the stack";
  EXPECT_FALSE(socket->attached());
  // Nothing reported later either.
  a_.tunnel->DataPipeOnState(a_.wire, DataPipe::State::kFailed, DataPipeError());
  EXPECT_EQ(a_.closed_calls, 0);
}

TEST_F(TunnelTest, AClosedSocketHearsNothingMoreAlsoNotTheTunnelsEnd) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  const size_t before = a_.wire->stream.size();
  socket->Close();
  EXPECT_EQ(a_.wire->stream.substr(before), Packet(true, TunnelPacketKind::kClose, socket->connection_id()));
  a_.wire->Fail(VAVO_ERROR::SE_NET_TCP_ERROR, "gone");
  EXPECT_EQ(listener.states, std::vector<int>{1});
  EXPECT_EQ(socket->state(), DataPipe::State::kClosed);
}

TEST_F(TunnelTest, ATunnelDestroyedWithOpenStreamsLeavesThemUnattached) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  a_.tunnel->OpenSocket(socket);
  Pump();
  {
    CaptureLog log;
    a_.tunnel->DeleteLower();
    a_.tunnel.reset();
    EXPECT_TRUE(log.Contains("assert failed"));
  }
  EXPECT_FALSE(socket->attached());
  EXPECT_FALSE(socket->Send(SpanOf("after")));
}

// ---- Connection ids ----

TEST_F(TunnelTest, TheEndWithTheGreaterPeerIdDrawsIdsWithTheTopBit) {
  MakePair(kVersion312);
  std::vector<std::shared_ptr<TunnelledSocket>> sockets;
  for (int i = 0; i < 20; ++i) {
    for (TunnelEnd* end : {&a_, &b_}) {
      sockets.push_back(NewSocket());
      end->tunnel->OpenSocket(sockets.back());
    }
  }
  Pump();
  for (size_t i = 0; i < sockets.size(); ++i) {
    // peer_a_ (a_'s local id) compares greater than peer_b_.
    const bool from_a = i % 2 == 0;
    EXPECT_EQ((sockets[i]->connection_id() & 0x80000000u) != 0, from_a) << i;
    EXPECT_EQ(sockets[i]->state(), DataPipe::State::kConnected) << "accepted, no id clash";
  }
  EXPECT_EQ(a_.tunnel->socket_count(), 40u);
  EXPECT_EQ(b_.tunnel->socket_count(), 40u);
}

// ---- Timing ----

TEST_F(TunnelTest, KeepAlivePingsOnlyAfterMoreThan20SecondsWithoutSending) {
  MakePair(kVersion312);
  AdvanceSeconds(20);
  a_.tunnel->KeepAlive();
  EXPECT_TRUE(a_.wire->stream.empty());
  AdvanceSeconds(1);
  a_.tunnel->KeepAlive();
  EXPECT_EQ(a_.wire->stream, Packet(true, TunnelPacketKind::kPing, 0));
  EXPECT_EQ(a_.wire->idle_calls, 1) << "the idle notice went down before the ping";
  a_.tunnel->KeepAlive();
  EXPECT_EQ(a_.wire->stream.size(), 10u) << "the ping counts as sending";
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  Pump();
  EXPECT_TRUE(log.Contains("received ping"));
}

TEST_F(TunnelTest, ThirtySecondsOfSilenceEndsTheTunnelWithATimeout) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  RecordingListener listener;
  listener.Listen(*socket);
  a_.tunnel->OpenSocket(socket);
  Pump();
  // Pings keep both ends alive well past the timeout.
  for (int i = 0; i < 4; ++i) {
    AdvanceSeconds(21);
    a_.tunnel->KeepAlive();
    b_.tunnel->KeepAlive();
    Pump();
  }
  EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kConnected);
  EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected);
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  AdvanceSeconds(29);
  EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kConnected);
  AdvanceSeconds(1);
  EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kFailed);
  EXPECT_EQ(a_.tunnel->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
  EXPECT_EQ(a_.tunnel->error().message, "timeout");
  EXPECT_TRUE(log.Contains("TunnelConnection error: timeout"));
  EXPECT_EQ(listener.states.back(), 2);
  EXPECT_EQ(listener.last_error.code, VAVO_ERROR::SE_NET_TIMEOUT);
  EXPECT_EQ(a_.closed_calls, 1);
}

TEST_F(TunnelTest, AStreamIdleFor300SecondsTimesOutWhileTheTunnelLives) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  EXPECT_EQ(socket->timeout_seconds(), 300);
  RecordingListener listener;
  listener.Listen(*socket);
  // The other end's stream, made when the open arrives, waits longer, so
  // that it hears of this end's timeout.
  ASSERT_TRUE(context_->settings()->SetByIndex<int32_t>(kNetTunnelTimeout, 400));
  a_.tunnel->OpenSocket(socket);
  Pump();
  ASSERT_TRUE(socket->Send(FilledSpan(*socket, "wake")));
  Pump();
  ASSERT_EQ(b_.incoming.size(), 1u);
  RecordingListener remote_listener;
  remote_listener.Listen(*b_.incoming[0]);
  for (int second = 0; second < 299; second += 13) {
    AdvanceSeconds(13);
    a_.tunnel->KeepAlive();
    b_.tunnel->KeepAlive();
    Pump();
  }
  EXPECT_EQ(socket->state(), DataPipe::State::kConnected);  // 299 s
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  AdvanceSeconds(1);
  EXPECT_EQ(socket->state(), DataPipe::State::kFailed);
  EXPECT_EQ(socket->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
  EXPECT_EQ(socket->error().message, "timeout");
  EXPECT_TRUE(log.Contains("TunnelledSocket error: timeout"));
  EXPECT_EQ(listener.states, (std::vector<int>{1, 2}));
  Pump();
  EXPECT_EQ(remote_listener.states, std::vector<int>{3}) << "the close reached the other end";
  EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kConnected);
  EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected);
  EXPECT_EQ(a_.tunnel->socket_count(), 0u);
  EXPECT_EQ(b_.tunnel->socket_count(), 0u);
}

// ---- Streams that find the tunnel out of step ----

// A listener that says whether its stream waits for the peer.
class AwaitingListener : public RecordingListener {
 public:
  bool AwaitsAnswer(const TunnelledSocket&) const override { return awaits; }
  bool awaits = true;
};

TEST_F(TunnelTest, AStreamWaitingForAnAnswerClosesItsTunnelAtItsTimeout) {
  struct Case {
    const char* name;
    bool accepted;  // the other end took the open and the first data
  };
  // Below the tunnel's own 30 s, so that silence cannot end the tunnel first.
  ASSERT_TRUE(context_->settings()->SetByIndex<int32_t>(kNetTunnelTimeout, 20));
  for (const Case& c : {Case{"the accept never comes", false}, Case{"the answer never comes", true}}) {
    SCOPED_TRACE(c.name);
    MakePair(kVersion312);
    auto socket = NewSocket();
    AwaitingListener listener;
    listener.Listen(*socket);
    a_.tunnel->OpenSocket(socket);
    if (c.accepted) {
      Pump();
      ASSERT_TRUE(socket->Send(FilledSpan(*socket, "question")));
      Pump();
      ASSERT_EQ(b_.incoming.size(), 1u);
    }
    // A stream that only idles, whose own timeout comes 5 s later.
    AdvanceSeconds(5);
    auto other = NewSocket();
    AwaitingListener idle;
    idle.awaits = false;
    idle.Listen(*other);
    a_.tunnel->OpenSocket(other);
    if (c.accepted) Pump();
    ScopedLogMask mask(0xFFFFFFFF);
    CaptureLog log;
    AdvanceSeconds(14);
    EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kConnected);
    AdvanceSeconds(1);
    const std::string cause = "stream " + std::to_string(socket->connection_id()) + ": no answer within 20 s";
    EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kFailed);
    EXPECT_EQ(a_.tunnel->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
    EXPECT_EQ(a_.tunnel->error().message, cause);
    EXPECT_TRUE(log.Contains("TunnelConnection[") && log.Contains("]: closing tunnel: " + cause));
    EXPECT_EQ(a_.wire->state(), DataPipe::State::kFailed) << "the stack below ends with the tunnel";
    for (AwaitingListener* told : {&listener, &idle}) {
      EXPECT_EQ(told->states.back(), 2);
      EXPECT_EQ(told->last_error.message, cause);
    }
    EXPECT_EQ(a_.closed_calls, 1);
    EXPECT_EQ(a_.tunnel->socket_count(), 0u);
    b_.incoming.clear();
    for (TunnelEnd* end : {&a_, &b_}) {
      if (end->tunnel->state() <= DataPipe::State::kConnected) end->tunnel->Close();
      StopStack(std::move(end->tunnel), [] {});
      end->closed_calls = 0;
    }
  }
}

TEST_F(TunnelTest, AStreamsUserClosesTheTunnelWithItsCauseOnce) {
  MakePair(kVersion312);
  auto socket = NewSocket();
  auto other = NewSocket();
  RecordingListener listener;
  RecordingListener other_listener;
  listener.Listen(*socket);
  other_listener.Listen(*other);
  EXPECT_FALSE(socket->CloseTunnel(VAVO_ERROR::SE_NET_STREAM_ERROR, "before any tunnel"));
  a_.tunnel->OpenSocket(socket);
  a_.tunnel->OpenSocket(other);
  Pump();
  ScopedLogMask mask(0xFFFFFFFF);
  CaptureLog log;
  EXPECT_TRUE(socket->CloseTunnel(VAVO_ERROR::SE_NET_STREAM_ERROR, "bytes out of step"));
  const std::string cause = "stream " + std::to_string(socket->connection_id()) + ": bytes out of step";
  EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kFailed);
  EXPECT_EQ(a_.tunnel->error().code, VAVO_ERROR::SE_NET_STREAM_ERROR);
  EXPECT_EQ(a_.tunnel->error().message, cause);
  EXPECT_TRUE(log.Contains("closing tunnel: " + cause));
  for (RecordingListener* told : {&listener, &other_listener}) {
    EXPECT_EQ(told->states, (std::vector<int>{1, 2}));
    EXPECT_EQ(told->last_error.code, VAVO_ERROR::SE_NET_STREAM_ERROR);
  }
  EXPECT_EQ(a_.closed_calls, 1);
  // The stream has left the tunnel: nothing more happens.
  EXPECT_FALSE(other->CloseTunnel(VAVO_ERROR::SE_NET_TIMEOUT, "again"));
  a_.tunnel->CloseWithCause(VAVO_ERROR::SE_NET_TIMEOUT, "again");
  EXPECT_EQ(a_.tunnel->error().message, cause);
  EXPECT_EQ(a_.closed_calls, 1);
  EXPECT_FALSE(log.Contains("again"));
}

// ---- Ranking ----

SockAddr Ipv4(const char* text) { return SockAddr::Parse(text); }

TEST_F(TunnelTest, ConnectionTypeRanksTransportAndLocality) {
  struct TypeCase {
    TRANSPORT transport;
    const char* remote;
    bool prefer_utp2_lan;
    int type;
  };
  const std::vector<TypeCase> cases = {
      {TRANSPORT::RELAY, "8.8.8.8:1", false, 1},   {TRANSPORT::RELAY, "192.168.1.2:1", false, 1},
      {TRANSPORT::TCP, "8.8.8.8:1", false, 2},     {TRANSPORT::TCP, "192.168.1.2:1", false, 8},
      {TRANSPORT::uTP, "8.8.8.8:1", false, 3},     {TRANSPORT::uTP, "10.0.0.1:1", false, 7},
      {TRANSPORT::uTP2, "8.8.8.8:1", true, 4},     {TRANSPORT::uTP2, "10.0.0.1:1", false, 6},
      {TRANSPORT::uTP2, "10.0.0.1:1", true, 9},    {TRANSPORT::uTP3, "8.8.8.8:1", false, 5},
      {TRANSPORT::uTP3, "127.0.0.1:1", false, 10}, {TRANSPORT::UNKNOWN, "10.0.0.1:1", false, 0},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string(GetTransportName(c.transport)) + " " + c.remote);
    context_->settings()->SetByIndex<bool>(kPreferUtp2Lan, c.prefer_utp2_lan);
    TunnelEnd end;
    MakeEnd(end, peer_a_, peer_b_, kVersion312, c.transport, Ipv4(c.remote));
    EXPECT_EQ(end.tunnel->GetConnectionType(), c.type);
    StopStackAfterClose(end);
  }
  TunnelEnd inproc;
  MakeEnd(inproc, peer_a_, peer_b_, kVersion312);
  EXPECT_EQ(inproc.tunnel->GetConnectionType(), 11);
  StopStackAfterClose(inproc);
}

TEST_F(TunnelTest, CompareOrdersByTypeThenPriorityThenAddressThenOpener) {
  const SockAddr none;
  struct CompareCase {
    const char* name;
    TRANSPORT transport[2];
    int32_t priority[2];
    SockAddr peer_address[2];
    bool incoming[2];
    int sign;  // of Compare(first, second)
  };
  const std::vector<CompareCase> cases = {
      {"uTP3 beats TCP on the internet", {TRANSPORT::uTP3, TRANSPORT::TCP}, {5, 0}, {none, none}, {false, false}, 1},
      {"relay loses", {TRANSPORT::RELAY, TRANSPORT::TCP}, {0, 0}, {none, none}, {false, false}, -1},
      {"lower priority value wins", {TRANSPORT::TCP, TRANSPORT::TCP}, {1, 3}, {none, none}, {false, false}, 1},
      {"higher priority value loses", {TRANSPORT::TCP, TRANSPORT::TCP}, {3, 1}, {none, none}, {false, false}, -1},
      {"greater address wins", {TRANSPORT::TCP, TRANSPORT::TCP}, {0, 0}, {Ipv4("9.9.9.9:5"), Ipv4("8.8.8.8:5")},
       {false, false}, 1},
      {"an unset address falls through to the opener", {TRANSPORT::TCP, TRANSPORT::TCP}, {0, 0},
       {Ipv4("9.9.9.9:5"), none}, {false, true}, 1},
      {"an address of 0.0.0.0 with a port is not set", {TRANSPORT::TCP, TRANSPORT::TCP}, {0, 0},
       {Ipv4("0.0.0.0:9"), Ipv4("8.8.8.8:5")}, {false, true}, 1},
      {"same opener", {TRANSPORT::TCP, TRANSPORT::TCP}, {0, 0}, {none, none}, {false, false}, 0},
      {"opened here by the greater id wins", {TRANSPORT::TCP, TRANSPORT::TCP}, {0, 0}, {none, none}, {false, true}, 1},
      {"opened there by the smaller id loses", {TRANSPORT::TCP, TRANSPORT::TCP}, {0, 0}, {none, none}, {true, false}, -1},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    TunnelEnd first;
    TunnelEnd second;
    // peer_a_ (local) compares greater than peer_b_ (remote).
    MakeEnd(first, peer_a_, peer_b_, kVersion312, c.transport[0], Ipv4("8.8.8.8:1"), c.incoming[0], c.priority[0],
            c.peer_address[0]);
    MakeEnd(second, peer_a_, peer_b_, kVersion312, c.transport[1], Ipv4("8.8.8.8:1"), c.incoming[1], c.priority[1],
            c.peer_address[1]);
    const int order = first.tunnel->Compare(*second.tunnel);
    EXPECT_EQ((order > 0) - (order < 0), c.sign);
    const int reverse = second.tunnel->Compare(*first.tunnel);
    EXPECT_EQ((reverse > 0) - (reverse < 0), -c.sign);
    StopStackAfterClose(first);
    StopStackAfterClose(second);
  }
}

TEST_F(TunnelTest, ActivityReportsTheStreamsTransferMarks) {
  MakePair(kVersion312);
  auto up = NewSocket();
  auto down = NewSocket();
  a_.tunnel->OpenSocket(up);
  a_.tunnel->OpenSocket(down);
  EXPECT_EQ(a_.tunnel->GetActivity(), 0);
  up->set_upload_flag(true);
  EXPECT_EQ(a_.tunnel->GetActivity(), 1);
  down->set_download_flag(true);
  EXPECT_EQ(a_.tunnel->GetActivity(), 0x101);
  Pump();
}

}  // namespace
}  // namespace zuza
