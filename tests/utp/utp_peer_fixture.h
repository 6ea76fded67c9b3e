#pragma once
// A test that plays the far end of one engine by hand: it builds each
// datagram the peer sends and reads what the engine sent back.

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <vector>

#include "utp/utp_harness.h"

namespace zuza {

class UtpPeerTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kPeerSynId = 100;
  static constexpr uint16_t kPeerFirstSeq = 1000;

  UtpPeerTest() : engine(TestAddress(1, 1000)), peer(TestAddress(2, 2000)) {}

  // The peer connects; the engine accepts.
  UTPSocket* Accept() {
    engine.AcceptConnections();
    EXPECT_EQ(engine.Receive(MakeDatagram({.type = UtpPacketType::ST_SYN,
                                           .connection_id = kPeerSynId,
                                           .window = 1 << 20,
                                           .seq_nr = kPeerFirstSeq}),
                             peer),
              1);
    EXPECT_EQ(engine.accepted.size(), 1u);
    socket = engine.accepted.empty() ? nullptr : engine.accepted.back();
    next_seq = kPeerFirstSeq + 1;
    return socket;
  }

  // The engine connects; the peer acknowledges the SYN.
  UTPSocket* Connect() {
    socket = engine.Connect(peer);
    UtpHeader syn = HeaderOf(engine.sent.back().bytes);
    next_seq = 5000;
    Send(UtpPacketType::ST_STATE, next_seq, {}, {}, syn.seq_nr);
    EXPECT_EQ(socket->state, UtpSocketState::CONNECTED);
    return socket;
  }

  // A datagram from the peer on the socket's connection; it acknowledges
  // everything the engine sent unless told otherwise.
  int Send(UtpPacketType type, uint16_t seq, std::span<const uint8_t> payload = {},
           std::span<const uint8_t> extensions = {}, std::optional<uint16_t> ack = std::nullopt,
           uint32_t window = 1 << 20) {
    UtpHeader header{.type = type,
                     .extension = extensions.empty() ? UtpExtension::none : static_cast<UtpExtension>(extensions[0]),
                     .connection_id = static_cast<uint16_t>(socket->conn_id_recv),
                     .window = window,
                     .seq_nr = seq,
                     .ack_nr = ack.value_or(static_cast<uint16_t>(socket->seq_nr - 1))};
    std::vector<uint8_t> chain;
    if (!extensions.empty()) chain.assign(extensions.begin() + 1, extensions.end());
    return engine.Receive(MakeDatagram(header, chain, payload), peer);
  }

  // Runs timeout passes every 100 ms for ms milliseconds.
  void Run(uint64_t ms) {
    for (uint64_t t = 0; t < ms; t += 100) {
      engine.AdvanceMs(100);
      engine.CheckTimeouts();
    }
  }

  std::vector<SentDatagram> SentOfType(UtpPacketType type) const {
    std::vector<SentDatagram> found;
    for (const SentDatagram& datagram : engine.sent) {
      if (HeaderOf(datagram.bytes).type == type) found.push_back(datagram);
    }
    return found;
  }

  UtpHarness engine;
  UtpAddress peer;
  UTPSocket* socket = nullptr;
  uint16_t next_seq = 0;
};

}  // namespace zuza
