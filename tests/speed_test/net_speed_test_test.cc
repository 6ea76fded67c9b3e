// The speed test over in-process tunnels on the test's own clock: the bytes
// of blocks and acknowledgements, the window, the handling of a block's
// filler, the rates and durations, who opens, the final line, and what ends
// a test early.

#include "speed_test/net_speed_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/strfmt.h"
#include "discovery/tunnelled_socket.h"
#include "identity/peer_id.h"
#include "net/data_pipe.h"
#include "platform/vavo_error.h"
#include "speed_test/speed_test_pair.h"

namespace zuza {

namespace {

std::string Rate(uint64_t bytes) { return FormatString("%Y/s", bytes); }

const SockAddr kLink = LinkPipe::Address();

// ---- Blocks, acknowledgements and the window ----

TEST_F(SpeedTestPair, AnUploaderSendsIndexedBlocksOfOneFillerValueAndOneMorePerAcknowledgement) {
  RawEnd raw(64);
  IncomingTo(b_, raw);
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
    test.SetPacketSize(64);
    test.SetBufferSize(200);  // room for 3 blocks, not 4
  });
  Found(*up.test, peer_b_);
  ASSERT_TRUE(Pump());

  EXPECT_EQ(up.Texts(false), (std::vector<std::string>{"starting speed test, direction: upload",
                                                       FormatString("found peer [0002] %A transport:uTP3 version: 3.1.2",
                                                                    &kLink),
                                                       "opening outgoing tunnel", "connected"}));
  EXPECT_EQ(raw.bytes(), 3u * 64);
  EXPECT_EQ(raw.headers, (std::vector<std::string>{Header(0, 0), Header(0, 1), Header(0, 2)}));
  EXPECT_TRUE(raw.uniform_filler);
  EXPECT_EQ(up.test->blocks_in_flight(), 3u);

  // Acknowledged out of order: each one lets exactly one new block go.
  raw.Send(Header(1, 1));
  ASSERT_TRUE(Pump());
  raw.Send(Header(1, 0) + Header(1, 2));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(raw.headers, (std::vector<std::string>{Header(0, 0), Header(0, 1), Header(0, 2), Header(0, 3),
                                                   Header(0, 4), Header(0, 5)}));
  EXPECT_TRUE(raw.uniform_filler);
  EXPECT_EQ(up.test->blocks_in_flight(), 3u);
  EXPECT_EQ(up.FinalLines(), 0u);
}

TEST_F(SpeedTestPair, TheDefaultsPutThreeHundredMebibyteBlocksInFlightThenOnePerAcknowledgement) {
  RawEnd raw(1048576);
  IncomingTo(b_, raw);
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload);
  Found(*up.test, peer_b_);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(raw.bytes(), 300u * 1048576);
  ASSERT_EQ(raw.headers.size(), 300u);
  EXPECT_EQ(raw.headers.front(), Header(0, 0));
  EXPECT_EQ(raw.headers.back(), Header(0, 299));
  EXPECT_TRUE(raw.uniform_filler);

  raw.Send(Header(1, 0));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(raw.bytes(), 301u * 1048576);
  EXPECT_EQ(raw.headers.back(), Header(0, 300));
  EXPECT_EQ(up.test->blocks_in_flight(), 300u);
}

TEST_F(SpeedTestPair, ADownloaderAcknowledgesAtTheHeaderAndDropsTheFillerOnlyOnceItIsWhole) {
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload, [](NetSpeedTest& test) { test.SetPacketSize(16); });
  IncomingTo(b_, *down.test, peer_a_);
  RawEnd raw(5);
  OpenRaw(a_, raw);
  const auto queued = [&] { return down.test->socket()->receive_queue().bytes(); };

  raw.Send(Header(0, 0) + "abcd");
  ASSERT_TRUE(Pump());
  ASSERT_NE(down.test->socket(), nullptr);
  EXPECT_EQ(raw.headers, (std::vector<std::string>{Header(1, 0)})) << "acknowledged before the filler came";
  EXPECT_EQ(queued(), 4u) << "part of a filler stays queued";
  raw.Send("efgh");
  ASSERT_TRUE(Pump());
  EXPECT_EQ(queued(), 8u);
  // The filler's last 3 bytes share a buffer with the next header's first 3.
  raw.Send(std::string("ijk") + Header(0, 1).substr(0, 3));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(queued(), 3u) << "only the filler went";
  raw.Send(Header(0, 1).substr(3, 1));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(queued(), 4u) << "4 bytes are no header yet";
  EXPECT_EQ(raw.headers.size(), 1u);
  raw.Send(Header(0, 1).substr(4, 1) + std::string(11, 'x'));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(raw.headers, (std::vector<std::string>{Header(1, 0), Header(1, 1)}));
  EXPECT_EQ(queued(), 0u);

  AdvanceSeconds(1);
  EXPECT_EQ(down.Texts(false).back(), Rate(32)) << "each block counts its whole packet size";
  AdvanceSeconds(1);
  EXPECT_EQ(down.Texts(false).back(), Rate(0)) << "the count restarts each second";
}

TEST_F(SpeedTestPair, BlocksOfFiveBytesAreOnlyHeaders) {
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload, [](NetSpeedTest& test) { test.SetPacketSize(5); });
  IncomingTo(b_, *down.test, peer_a_);
  RawEnd raw(5);
  OpenRaw(a_, raw);
  raw.Send(Header(0, 7) + Header(0, 8) + Header(0, 9));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(raw.headers, (std::vector<std::string>{Header(1, 7), Header(1, 8), Header(1, 9)}));
  EXPECT_EQ(down.test->socket()->receive_queue().bytes(), 0u);
  AdvanceSeconds(1);
  EXPECT_EQ(down.Texts(false).back(), Rate(15));
}

// ---- Rates, durations and who opens ----

// A stream reaches the side that did not open it with its first data, so
// a downloader whose uploader sends nothing never holds one.
TEST_F(SpeedTestPair, ABufferSmallerThanAPacketSendsNothing) {
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
    test.SetBufferSize(100);
    test.SetPacketSize(1000);
    test.SetDuration(3);
  });
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload, [](NetSpeedTest& test) {
    test.SetPacketSize(1000);
    test.SetDuration(3);
  });
  IncomingTo(b_, *down.test, peer_a_);
  Found(*down.test, peer_a_);
  Found(*up.test, peer_b_);
  ASSERT_TRUE(Pump());
  AdvanceSeconds(2);
  EXPECT_FALSE(up.test->completed());
  AdvanceSeconds(1);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(up.test->next_block_index(), 0u);
  EXPECT_EQ(up.Texts(false).back(), "connected") << "an uploader reports no rate";
  EXPECT_EQ(up.Texts(true), (std::vector<std::string>{""})) << "it ends after the duration";

  AdvanceSeconds(40 - 3);
  EXPECT_EQ(down.Texts(false), (std::vector<std::string>{"starting speed test, direction: download",
                                                         FormatString("found peer [0001] %A transport:uTP3 version: 3.1.2",
                                                                      &kLink)}));
  EXPECT_EQ(down.Texts(true), (std::vector<std::string>{"test failed"}));
}

TEST_F(SpeedTestPair, ADownloaderReportsZeroOnceDataStopsAndEndsAfterTheDuration) {
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload, [](NetSpeedTest& test) {
    test.SetPacketSize(1000);
    test.SetDuration(3);
  });
  IncomingTo(b_, *down.test, peer_a_);
  RawEnd raw(5);
  OpenRaw(a_, raw);
  raw.Send(Header(0, 0) + std::string(995, '\x7f'));
  ASSERT_TRUE(Pump());
  AdvanceSeconds(3);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(down.Texts(false), (std::vector<std::string>{"starting speed test, direction: download",
                                                         "got incoming connection from peer [0001]", Rate(1000),
                                                         Rate(0), Rate(0)}));
  EXPECT_EQ(down.Texts(true), (std::vector<std::string>{""}));
  EXPECT_EQ(raw.states.back(), DataPipe::State::kClosed);
}

TEST_F(SpeedTestPair, TwoDownloadersNeverOpenAndFailAtTheOverallTimeOut) {
  struct Case {
    uint64_t connect_timeout;  // 0 keeps the defaults
    uint64_t duration;
    uint64_t fails_after;
  };
  for (const Case& c : {Case{0, 0, 40}, Case{5, 2, 7}}) {
    SCOPED_TRACE(c.fails_after);
    sides_.clear();
    const auto configure = [&c](NetSpeedTest& test) {
      test.SetConnectTimeout(c.connect_timeout);
      test.SetDuration(c.duration);
    };
    SpeedSide& a = AddSide(a_, peer_a_, NetSpeedTest::kDownload, configure);
    SpeedSide& b = AddSide(b_, peer_b_, NetSpeedTest::kDownload, configure);
    Found(*a.test, peer_b_);
    Found(*b.test, peer_a_);
    ASSERT_TRUE(Pump());
    EXPECT_TRUE(a_.incoming.empty() && b_.incoming.empty()) << "a downloader never opens";
    AdvanceSeconds(c.fails_after - 1);
    EXPECT_EQ(a.FinalLines() + b.FinalLines(), 0u);
    AdvanceSeconds(1);
    EXPECT_EQ(a.Texts(true), (std::vector<std::string>{"test failed"}));
    EXPECT_EQ(b.Texts(true), (std::vector<std::string>{"test failed"}));
    EXPECT_EQ(a.lines.size(), 3u) << "start, found, final";
  }
}

TEST_F(SpeedTestPair, TheLongestTimeOutsDoNotWrapIntoAnEarlyFailure) {
  for (const uint64_t seconds : {uint64_t{1} << 62, ~uint64_t{0}}) {
    SCOPED_TRACE(seconds);
    sides_.clear();
    SpeedSide& side = AddSide(a_, peer_a_, NetSpeedTest::kDownload, [seconds](NetSpeedTest& test) {
      test.SetConnectTimeout(seconds);
      test.SetDuration(seconds);
    });
    AdvanceSeconds(100);
    EXPECT_EQ(side.FinalLines(), 0u);
  }
}

TEST_F(SpeedTestPair, InBothDirectionsTheGreaterIdOpensAndBothSidesSendAndReport) {
  const auto configure = [](NetSpeedTest& test) {
    test.SetPacketSize(1000);
    test.SetBufferSize(4000);
    test.SetDuration(2);
  };
  // Found in the order that would let a wrong side open first.
  SpeedSide& lesser = AddSide(b_, peer_b_, NetSpeedTest::kUploadDownload, configure);
  SpeedSide& greater = AddSide(a_, peer_a_, NetSpeedTest::kUploadDownload, configure);
  IncomingTo(b_, *lesser.test, peer_a_);
  IncomingTo(a_, *greater.test, peer_b_);
  Found(*lesser.test, peer_a_);
  Found(*greater.test, peer_b_);
  EXPECT_FALSE(lesser.test->IsInitiator());
  EXPECT_TRUE(greater.test->IsInitiator());
  EXPECT_FALSE(lesser.HasLine({"opening outgoing tunnel", false}));
  EXPECT_TRUE(greater.HasLine({"opening outgoing tunnel", false}));

  // The blocks would flow for ever: a bounded number of hand-overs.
  Pump(2000);
  EXPECT_TRUE(lesser.HasLine({"got incoming connection from peer [0001]", false}));
  EXPECT_GT(lesser.test->next_block_index(), 4u) << "acknowledged blocks were followed by more";
  EXPECT_GT(greater.test->next_block_index(), 4u);
  AdvanceSeconds(1);
  EXPECT_NE(lesser.Texts(false).back(), Rate(0));
  EXPECT_NE(greater.Texts(false).back(), Rate(0));
  Pump(2000);
  AdvanceSeconds(1);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(lesser.Texts(true), (std::vector<std::string>{""}));
  EXPECT_EQ(greater.Texts(true), (std::vector<std::string>{""}));
}

TEST_F(SpeedTestPair, DirectionPredicates) {
  struct Case {
    int32_t direction;
    bool upload;
    bool download;
    const char* text;
  };
  for (const Case& c : {Case{1, false, true, "download"}, Case{2, true, false, "upload"},
                        Case{3, true, true, "upload/download"}, Case{0, false, false, "upload/download"},
                        Case{7, false, false, "upload/download"}}) {
    SCOPED_TRACE(c.direction);
    SpeedSide& side = AddSide(a_, peer_a_, c.direction);
    EXPECT_EQ(side.test->IsUpload(), c.upload);
    EXPECT_EQ(side.test->IsDownload(), c.download);
    EXPECT_EQ(side.lines.front().text, std::string("starting speed test, direction: ") + c.text);
    Found(*side.test, peer_b_);
    EXPECT_EQ(side.test->IsInitiator(), c.direction == 2 || c.direction == 3) << "own id 20…01 is the greater";
  }
}

// ---- The final line ----

TEST_F(SpeedTestPair, AFinishedTestSignalsNoSecondFinalLine) {
  RawEnd raw(1000);
  IncomingTo(b_, raw);
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
    test.SetPacketSize(1000);
    test.SetBufferSize(1000);
    test.SetDuration(1);
  });
  Found(*up.test, peer_b_);
  ASSERT_TRUE(Pump());
  AdvanceSeconds(1);
  EXPECT_TRUE(up.test->completed()) << "a duration of 1 ends at the first tick";
  EXPECT_EQ(up.test->socket(), nullptr);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(raw.states.back(), DataPipe::State::kClosed) << "the peer's stream ends with the test";

  up.test->OnPeerLost(peer_b_);
  up.test->OnConnectionError(peer_b_, LinkPipe::Address(), TRANSPORT::uTP3, VAVO_ERROR::SE_NET_TIMEOUT, "late");
  AdvanceSeconds(60);
  EXPECT_EQ(up.Texts(true), (std::vector<std::string>{""}));
  EXPECT_TRUE(up.HasLine({FormatString("conn error [0002] %A transport:uTP3 %s (late)", &kLink,
                                       GetVavoErrorName(VAVO_ERROR::SE_NET_TIMEOUT).c_str()),
                          false}))
      << "a connection error is still reported";
}

TEST_F(SpeedTestPair, APeerFoundAfterTheTimeOutGetsNoStream) {
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
    test.SetConnectTimeout(1);
    test.SetDuration(1);
  });
  AdvanceSeconds(2);
  ASSERT_EQ(up.Texts(true), (std::vector<std::string>{"test failed"}));
  Found(*up.test, peer_b_);
  ASSERT_TRUE(Pump());
  EXPECT_FALSE(up.HasLine({"opening outgoing tunnel", false}));
  EXPECT_EQ(up.test->socket(), nullptr);
  EXPECT_TRUE(b_.incoming.empty());
  AdvanceSeconds(5);
  EXPECT_EQ(up.test->next_block_index(), 0u);
  EXPECT_EQ(up.FinalLines(), 1u);
}

TEST_F(SpeedTestPair, ATestDestroyedBeforeItCompletesSignalsNothingMore) {
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload);
  Found(*up.test, peer_b_);
  const size_t before = up.lines.size();
  std::vector<StatusLine> seen;
  {
    ScopedConnection watch = up.test->status_signal().Connect(
        [&seen](std::string text, bool complete) { seen.push_back({std::move(text), complete}); });
    up.test.reset();
  }
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(up.lines.size(), before);
  ASSERT_TRUE(Pump());
  AdvanceSeconds(60);
}

// ---- What the discovery reports ----

TEST_F(SpeedTestPair, OnlyTheFirstPeerFoundIsUsed) {
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload);
  Found(*down.test, peer_a_);
  Found(*down.test, peer_a_);
  const PeerID third = PeerID::FromString("3000000000000000000000000000000000000003");
  Found(*down.test, third);
  EXPECT_EQ(down.lines.size(), 2u) << "start and one found line";
  down.test->OnPeerLost(third);
  EXPECT_EQ(down.Texts(true), (std::vector<std::string>{"lost peer [0003]"}))
      << "a loss while a peer is held ends the test, whichever peer";
}

TEST_F(SpeedTestPair, ALossBeforeAnyPeerIsFoundIsIgnored) {
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload);
  down.test->OnPeerLost(peer_a_);
  EXPECT_FALSE(down.test->completed());
  down.test->OnConnectionError(peer_a_, LinkPipe::Address(), TRANSPORT::uTP3, VAVO_ERROR::SE_NET_TIMEOUT, "x");
  EXPECT_FALSE(down.test->completed()) << "a connection error is a status line only";
}

TEST_F(SpeedTestPair, ARefusedOpenEndsTheTest) {
  struct Case {
    bool with_opener;
    const char* why;
  };
  for (const Case& c : {Case{true, "the opener refuses"}, Case{false, "the discovery knows no such peer"}}) {
    SCOPED_TRACE(c.why);
    sides_.clear();
    SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload);
    TunnelOpener refusing(*context_->settings(), nullptr);
    up.test->SetSocketOpener(c.with_opener ? &refusing : nullptr);
    Found(*up.test, peer_b_);
    EXPECT_EQ(up.Texts(true), (std::vector<std::string>{"connect attempt failed"}));
    EXPECT_EQ(up.test->socket(), nullptr);
    AdvanceSeconds(40);
    EXPECT_EQ(up.FinalLines(), 1u);
  }
}

TEST_F(SpeedTestPair, ATestThatCannotRunFailsAtOnce) {
  struct Case {
    const char* why;
    std::function<void(NetSpeedTest&)> configure;
  };
  const std::vector<Case> cases = {
      {"no folder key", [](NetSpeedTest& test) { test.SetFolderKey(nullptr); }},
      {"no run context", [](NetSpeedTest& test) { test.SetRunContext(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    sides_.clear();
    SpeedSide& side = AddSide(a_, peer_a_, NetSpeedTest::kUpload, c.configure);
    EXPECT_EQ(side.Texts(true), (std::vector<std::string>{"test failed"}));
    EXPECT_EQ(side.test->discovery(), nullptr);
    AdvanceSeconds(41);
    EXPECT_EQ(side.FinalLines(), 1u);
  }
}

// A caller's sizes beyond what one test may allocate are refused as a
// packet without room for its header is: at once, with a line naming the
// size, before any discovery or block exists.
TEST_F(SpeedTestPair, SizesOutOfBoundsAreRefusedAtOnceWithALineThatNamesThem) {
  struct Case {
    uint64_t packet_size;
    uint64_t buffer_size;
    const char* line;
  };
  const Case cases[] = {
      {4, 1000, "packet size 4 is outside 5..67108864 bytes"},
      {NetSpeedTest::kMaxPacketSize + 1, 0, "packet size 67108865 is outside 5..67108864 bytes"},
      {UINT64_MAX, 0, "packet size 18446744073709551615 is outside 5..67108864 bytes"},
      {1000, NetSpeedTest::kMaxBufferSize + 1, "buffer size 1073741825 is above 1073741824 bytes"},
      {1000, UINT64_MAX, "buffer size 18446744073709551615 is above 1073741824 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sides_.clear();
    SpeedSide& side = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [&](NetSpeedTest& test) {
      test.SetPacketSize(c.packet_size);
      test.SetBufferSize(c.buffer_size);
    });
    EXPECT_EQ(side.Texts(false), (std::vector<std::string>{"starting speed test, direction: upload", c.line}));
    EXPECT_EQ(side.Texts(true), (std::vector<std::string>{"test failed"}));
    EXPECT_EQ(side.test->discovery(), nullptr);
    EXPECT_EQ(side.test->blocks_in_flight(), 0u);
    AdvanceSeconds(41);
    EXPECT_EQ(side.FinalLines(), 1u);
  }
  // The largest sizes are taken.
  sides_.clear();
  SpeedSide& largest = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
    test.SetPacketSize(NetSpeedTest::kMaxPacketSize);
    test.SetBufferSize(NetSpeedTest::kMaxBufferSize);
  });
  EXPECT_EQ(largest.FinalLines(), 0u);
  EXPECT_NE(largest.test->discovery(), nullptr);
}

// Blocks of a header alone in the largest buffer would be 200 million in
// flight; the window stops at its bound and still moves one block per
// acknowledgement.
TEST_F(SpeedTestPair, TheWindowHoldsAtMostItsBoundOfBlocks) {
  RawEnd raw(NetSpeedTest::kHeaderSize);
  IncomingTo(b_, raw);
  SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
    test.SetPacketSize(NetSpeedTest::kHeaderSize);
    test.SetBufferSize(NetSpeedTest::kMaxBufferSize);
  });
  Found(*up.test, peer_b_);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(up.test->blocks_in_flight(), NetSpeedTest::kMaxBlocksInFlight);
  EXPECT_EQ(raw.headers.size(), NetSpeedTest::kMaxBlocksInFlight);
  raw.Send(Header(1, 0));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(up.test->blocks_in_flight(), NetSpeedTest::kMaxBlocksInFlight);
  EXPECT_EQ(raw.headers.back(), Header(0, static_cast<uint32_t>(NetSpeedTest::kMaxBlocksInFlight)));
}

// ---- Streams the test cannot use ----

TEST_F(SpeedTestPair, AMessageThatCannotBeReadEndsTheTest) {
  struct Case {
    const char* why;
    std::string bytes;
  };
  for (const Case& c : {Case{"an unknown type", Header(2, 0)}, Case{"an acknowledgement not in flight", Header(1, 9)},
                        Case{"an acknowledgement given twice", Header(1, 0) + Header(1, 0)}}) {
    SCOPED_TRACE(c.why);
    sides_.clear();
    RawEnd raw(100);
    IncomingTo(b_, raw);
    SpeedSide& up = AddSide(a_, peer_a_, NetSpeedTest::kUpload, [](NetSpeedTest& test) {
      test.SetPacketSize(100);
      test.SetBufferSize(200);
    });
    Found(*up.test, peer_b_);
    ASSERT_TRUE(Pump());
    raw.Send(c.bytes);
    ASSERT_TRUE(Pump());
    EXPECT_EQ(up.Texts(true), (std::vector<std::string>{""}));
    EXPECT_EQ(up.test->socket(), nullptr);
    ASSERT_FALSE(raw.states.empty());
    EXPECT_EQ(raw.states.back(), DataPipe::State::kClosed);
  }
}

TEST_F(SpeedTestPair, ASecondOrLateIncomingStreamIsClosedAndTheFirstKeepsWorking) {
  SpeedSide& down = AddSide(b_, peer_b_, NetSpeedTest::kDownload, [](NetSpeedTest& test) {
    test.SetPacketSize(5);
    test.SetDuration(2);
  });
  IncomingTo(b_, *down.test, peer_a_);
  RawEnd first(5);
  OpenRaw(a_, first);
  first.Send(Header(0, 0));
  ASSERT_TRUE(Pump());
  RawEnd second(5);
  OpenRaw(a_, second);
  second.Send(Header(0, 0));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(second.states.back(), DataPipe::State::kClosed);
  EXPECT_TRUE(second.headers.empty());
  first.Send(Header(0, 1));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(first.headers, (std::vector<std::string>{Header(1, 0), Header(1, 1)}));

  AdvanceSeconds(2);
  ASSERT_TRUE(down.test->completed());
  const size_t lines = down.lines.size();
  RawEnd late(5);
  OpenRaw(a_, late);
  late.Send(Header(0, 0));
  ASSERT_TRUE(Pump());
  EXPECT_EQ(late.states.back(), DataPipe::State::kClosed);
  AdvanceSeconds(5);
  EXPECT_EQ(down.lines.size(), lines + 1) << "only the incoming line: no rate, no second final line";
  EXPECT_EQ(down.FinalLines(), 1u);
}

}  // namespace

}  // namespace zuza
