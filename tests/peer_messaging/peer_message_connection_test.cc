#include "peer_messaging/peer_message_connection.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "codec/zlib_stream.h"
#include "discovery/collecting_listener.h"
#include "peer_messaging/peer_message_fixture.h"
#include "platform/clock_cache.h"
#include "platform/monotonic_clock.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"

namespace zuza {
namespace {

BencodedDict Dict(const std::string& key, const std::string& value) {
  BencodedDict dict;
  dict.SetStringObj(key.c_str(), value);
  return dict;
}

std::string Bencode(const BencodedDict& dict) {
  std::string bytes;
  BencodeWrite(bytes, BencView(dict));
  return bytes;
}

std::string LogPrefix(const PeerMessageConnection& connection) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "PeerMsgConn[%08X]: ", connection.log_id());
  return prefix;
}

// A zlib stream of size zero bytes, made without holding them all.
std::string CompressedZeros(size_t size) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, Z_DEFAULT_COMPRESSION), Z_OK);
  const std::string chunk(1 << 20, '\0');
  std::string out;
  char buffer[65536];
  size_t left = size;
  int status = Z_OK;
  do {
    const size_t n = std::min(left, chunk.size());
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
    z.avail_in = static_cast<uInt>(n);
    left -= n;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      status = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  } while (left > 0);
  EXPECT_EQ(status, Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

class PeerMessageConnectionTest : public PeerMessageTest {
 protected:
  // B keeps every stream A opens without a connection on it, reading its
  // bytes raw.
  void CollectRawOnB() {
    OnCore([&] {
      b_.tunnel->SetIncomingSocketCallback([this](TunnelConnection*, TunnelledSocket* socket) {
        raw_sockets_.push_back(socket->shared_from_this());
        socket->SetListener(&raw_);
        raw_.OnData(socket);
      });
    });
  }
  // B keeps every stream A opens untouched: its bytes queue up.
  void HoldStreamsOnB() {
    OnCore([&] {
      b_.tunnel->SetIncomingSocketCallback(
          [this](TunnelConnection*, TunnelledSocket* socket) { raw_sockets_.push_back(socket->shared_from_this()); });
    });
  }

  void TearDown() override {
    OnCore([&] {
      for (const auto& socket : raw_sockets_) socket->Close();
      raw_sockets_.clear();
    });
    PeerMessageTest::TearDown();
  }

  // B's connection on the stream A opened last.
  std::shared_ptr<PeerMessageConnection> AcceptedOnB() {
    std::shared_ptr<PeerMessageConnection> accepted;
    OnCore([&] { accepted = b_.connections.back(); });
    return accepted;
  }

  // What a closed connection looks like from outside, and that its peer
  // record let go of it.
  void ExpectClosed(MessageDevice& device, const std::shared_ptr<PeerMessageConnection>& connection) {
    OnCore([&] {
      EXPECT_EQ(connection->socket(), nullptr);
      EXPECT_EQ(connection->callback(), nullptr);
      EXPECT_EQ(connection->peer(), nullptr);
      for (const auto& listed : device.peer->GetMessageConnections()) EXPECT_NE(listed, connection);
    });
  }

  CollectingListener raw_;
  std::vector<std::shared_ptr<TunnelledSocket>> raw_sockets_;
};

TEST_F(PeerMessageConnectionTest, TheSenderCompressesOnlyForNewerPeersAndOnlyWhenShorter) {
  Connect(kPeerVersionPlainOnly, kPeerVersionCompressing);
  CollectRawOnB();
  const BencodedDict small = Dict("a", "b");
  const BencodedDict repetitive = Dict("path", std::string(2000, 'x'));
  struct Case {
    uint32_t version;
    const BencodedDict* message;
    bool compressed;
  };
  const std::vector<Case> cases = {
      {0x01040019, &repetitive, false}, {kPeerVersionPlainOnly, &repetitive, false},
      {kPeerVersionCompressing, &repetitive, true}, {kPeerVersionCompressing, &small, false},
      {0x03010002, &repetitive, true},  {0x03010002, &small, false},
  };
  for (const Case& c : cases) {
    OnCore([&] { SetPeerVersion(*a_.peer, c.version); });
    std::shared_ptr<PeerMessageConnection> connection = OpenFromAUnaccepted();
    OnCore([&] {
      raw_.received.clear();
      connection->SendMessage(*c.message);
    });
    const std::string plain = Bencode(*c.message);
    ASSERT_TRUE(WaitOnCore([&] {
      if (raw_.received.size() < 4) return false;
      const size_t length = static_cast<uint8_t>(raw_.received[2]) << 8 | static_cast<uint8_t>(raw_.received[3]);
      return raw_.received.size() >= 4 + length;
    })) << std::hex << c.version;
    std::string wire;
    OnCore([&] { wire = raw_.received; });
    const std::string body = wire.substr(4);
    EXPECT_EQ(wire.substr(0, 4), PeerMessageTest::BigEndian32(static_cast<uint32_t>(body.size())));
    if (c.compressed) {
      ASSERT_GE(body.size(), 3u);
      EXPECT_EQ(body.substr(0, 2), "\x78\x9C");
      EXPECT_LT(body.size(), plain.size());
      EXPECT_EQ(ZlibInflate(body, 1 << 20, 1 << 20).bytes, plain);
    } else {
      EXPECT_EQ(body, plain) << std::hex << c.version;
    }
    OnCore([&] { connection->Close(); });
  }
}

TEST_F(PeerMessageConnectionTest, MessagesCrossTheTunnelBothWaysInOrder) {
  Connect(kPeerVersionCompressing, kPeerVersionPlainOnly);
  CaptureLog log;
  ScopedLogMask mask(0x8000);
  std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
  std::shared_ptr<PeerMessageConnection> incoming = AcceptedOnB();
  // Text that compresses to well under a megabyte but inflates to 3 MiB,
  // so the receiver's output has to grow several times.
  std::string big;
  for (int line = 0; big.size() < (3u << 20); ++line) big += "line " + std::to_string(line) + " of the state\n";
  const std::vector<BencodedDict> sent = {Dict("n", "1"), Dict("data", big), Dict("n", "3")};
  ASSERT_LT(ZlibCompress(Bencode(sent[1])).bytes.size(), size_t{1} << 20);
  OnCore([&] {
    for (const BencodedDict& message : sent) outgoing->SendMessage(message);
  });
  ASSERT_TRUE(WaitOnCore([&] { return b_.callback.messages.size() == sent.size(); }));
  OnCore([&] {
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(b_.callback.messages[i] == Bencode(sent[i])) << i;
    // The greeting came first.
    EXPECT_EQ(incoming->messages_received(), 4u);
    EXPECT_TRUE(incoming->attached());
    EXPECT_FALSE(outgoing->attached());
    // B's record of A is older: the reply goes plain.
    incoming->SendMessage(Dict("reply", std::string(1000, 'r')));
  });
  ASSERT_TRUE(WaitOnCore([&] { return a_.callback.messages.size() == 1; }));
  OnCore([&] {
    EXPECT_EQ(a_.callback.messages[0], Bencode(Dict("reply", std::string(1000, 'r'))));
    EXPECT_EQ(b_.callback.connected_calls, 0);
  });
  const std::string prefix = LogPrefix(*outgoing);
  EXPECT_TRUE(log.Contains(prefix + "created outgoing merge"));
  EXPECT_TRUE(log.Contains(prefix + "state changed outgoing merge 1"));
  EXPECT_TRUE(log.Contains(LogPrefix(*incoming) + "created incoming merge"));

  // Closing one end ends the other with the empty dictionary.
  OnCore([&] { outgoing->Close(); });
  ASSERT_TRUE(WaitOnCore([&] { return b_.callback.messages.size() == 4; }));
  OnCore([&] { EXPECT_EQ(b_.callback.messages.back(), "de"); });
  ExpectClosed(b_, incoming);
  ExpectClosed(a_, outgoing);
  const std::string incoming_prefix = LogPrefix(*incoming);
  OnCore([&] {
    b_.connections.clear();
    incoming.reset();
  });
  EXPECT_TRUE(log.Contains(incoming_prefix + "destroyed incoming merge cnt=4"));
}

// Frames fed to B's connection in chosen slices; after each slice the
// number of dictionaries delivered so far.
TEST_F(PeerMessageConnectionTest, FramesAreDeliveredOnceWhateverTheSlicing) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  const std::string first = Bencode(Dict("first", "1"));
  const std::string second = Bencode(Dict("second", std::string(500, 's')));
  const std::string second_packed = ZlibCompress(second).bytes;
  const std::string two = Frame(first) + Frame(second);
  struct Slicing {
    const char* what;
    std::vector<std::string> slices;
    std::vector<size_t> delivered;
  };
  std::vector<Slicing> cases = {
      {"two frames at once", {two}, {2}},
      {"split length word", {two.substr(0, 2), two.substr(2, 3), two.substr(5)}, {0, 0, 2}},
      {"last byte alone", {two.substr(0, two.size() - 1), two.substr(two.size() - 1)}, {1, 2}},
      {"zero-length frame between", {Frame(first) + Frame("") + Frame(second)}, {2}},
      {"zero-length frame alone", {Frame(first), Frame(""), Frame(second)}, {1, 1, 2}},
      {"compressed body in two", {Frame(first) + Frame(second_packed).substr(0, 10), Frame(second_packed).substr(10)},
       {1, 2}},
      {"trailing bytes after the dictionary", {Frame(first + "junk") + Frame(second)}, {2}},
  };
  Slicing bytewise{"byte by byte", {}, {}};
  for (size_t i = 0; i < two.size(); ++i) {
    bytewise.slices.push_back(two.substr(i, 1));
    bytewise.delivered.push_back(i + 1 < 4 + first.size() ? 0 : i + 1 < two.size() ? 1 : 2);
  }
  cases.push_back(bytewise);

  for (const Slicing& c : cases) {
    std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
    std::shared_ptr<PeerMessageConnection> incoming = AcceptedOnB();
    OnCore([&] {
      b_.callback.messages.clear();
      for (size_t i = 0; i < c.slices.size(); ++i) {
        Feed(*incoming->socket(), c.slices[i]);
        EXPECT_EQ(b_.callback.messages.size(), c.delivered[i]) << c.what << " after slice " << i;
      }
      ASSERT_EQ(b_.callback.messages.size(), 2u) << c.what;
      EXPECT_EQ(b_.callback.messages[0], first) << c.what;
      EXPECT_EQ(b_.callback.messages[1], second) << c.what;
      EXPECT_NE(incoming->callback(), nullptr) << c.what;
      outgoing->Close();
      incoming->Close();
    });
  }
}

// Bytes that are no message mean the tunnel under the stream is out of step
// or damaged: the tunnel is closed with the cause, and every stream on it
// ends. (The in-process pipes under these tunnels do not pass a close to the
// other end, as a real connection does.)
TEST_F(PeerMessageConnectionTest, ABadBodyClosesTheTunnelWithItsCauseAndTellsThePeerOnce) {
  CaptureLog log;
  ScopedLogMask mask(0xFFFFFFFF);
  const std::string bad_stream("\x78\x9C" "not deflate at all", 20);
  std::string cut_stream = ZlibCompress(Bencode(Dict("k", std::string(300, 'v')))).bytes;
  cut_stream.resize(cut_stream.size() - 6);
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
    std::string cause;
  };
  const std::string no_dictionary = "a message that is no bencoded dictionary";
  const std::string no_inflate = "a message that does not inflate";
  const std::vector<Case> cases = {
      {"a list", Frame("li1ei2ee"), {"received an invalid benc-packet"}, no_dictionary},
      {"an integer", Frame("i42e"), {"received an invalid benc-packet"}, no_dictionary},
      {"the two bytes 78 9C", Frame(std::string("\x78\x9C", 2)), {"received an invalid benc-packet"}, no_dictionary},
      {"not bencoding", Frame("hello"), {"received an invalid benc-packet"}, no_dictionary},
      {"a damaged zlib stream", Frame(bad_stream),
       {"Unable to uncompress incoming data, err = -3", "error during decompression"}, no_inflate},
      {"a zlib stream cut short", Frame(cut_stream),
       {"Unable to uncompress incoming data, err = -3", "error during decompression"}, no_inflate},
      {"a length word over the cap", PeerMessageTest::BigEndian32(PeerMessageConnection::kMaxBodyLength + 1),
       {"received an invalid benc-packet"},
       "message length " + std::to_string(PeerMessageConnection::kMaxBodyLength + 1) + " past its bound"},
      {"the largest length word", PeerMessageTest::BigEndian32(0xFFFFFFFF), {"received an invalid benc-packet"},
       "message length 4294967295 past its bound"},
  };
  for (const Case& c : cases) {
    Connect(kPeerVersionCompressing, kPeerVersionCompressing);
    std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
    std::shared_ptr<PeerMessageConnection> incoming = AcceptedOnB();
    // Another exchange on the same tunnel, still waiting.
    std::shared_ptr<PeerMessageConnection> bystander = OpenFromA("state notify");
    std::string cause;
    log.Clear();
    OnCore([&] {
      a_.callback.messages.clear();
      b_.callback.messages.clear();
      cause = "stream " + std::to_string(incoming->socket()->connection_id()) + ": incoming merge: " + c.cause;
      // A frame before the bad one is still delivered.
      Feed(*incoming->socket(), Frame("d2:ok1:ye") + c.bytes);
      // The bystander's end on B is told too, after the bad stream.
      EXPECT_EQ(b_.callback.messages, (std::vector<std::string>{"d2:ok1:ye", "de", "de"})) << c.what;
      EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kFailed) << c.what;
      EXPECT_EQ(b_.tunnel->error().code, VAVO_ERROR::SE_NET_STREAM_ERROR) << c.what;
      EXPECT_EQ(b_.tunnel->error().message, cause) << c.what;
    });
    for (const std::string& line : c.lines) EXPECT_TRUE(log.Contains(LogPrefix(*incoming) + line)) << c.what << line;
    EXPECT_TRUE(log.Contains("]: closing tunnel: " + cause)) << c.what;
    ExpectClosed(b_, incoming);
    OnCore([&] {
      // The peer was told already: put back in its list, the connection
      // stays there through further closes.
      b_.peer->AddMessageConnection(incoming);
      incoming->Close();
      incoming->Abort();
      EXPECT_EQ(b_.peer->GetMessageConnections().back(), incoming) << c.what;
      EXPECT_EQ(b_.callback.messages.size(), 3u) << c.what;
      b_.peer->RemoveMessageConnection(incoming.get());
    });
    Disconnect();
  }
}

TEST_F(PeerMessageConnectionTest, ABodyInflatingPastTheCapAborts) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  CaptureLog log;
  ScopedLogMask mask(0x8000);
  {
    // A length word at the cap itself is fine: the body is awaited.
    std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
    std::shared_ptr<PeerMessageConnection> incoming = AcceptedOnB();
    OnCore([&] {
      Feed(*incoming->socket(), PeerMessageTest::BigEndian32(PeerMessageConnection::kMaxBodyLength) + "d1:a");
      EXPECT_TRUE(b_.callback.messages.empty());
      EXPECT_NE(incoming->callback(), nullptr);
      outgoing->Close();
      incoming->Close();
    });
  }
  const std::string over = CompressedZeros(size_t{PeerMessageConnection::kMaxBodyLength} + 1);
  std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
  std::shared_ptr<PeerMessageConnection> incoming = AcceptedOnB();
  OnCore([&] {
    b_.callback.messages.clear();
    Feed(*incoming->socket(), Frame(over));
    EXPECT_EQ(b_.callback.messages, std::vector<std::string>{"de"});
  });
  EXPECT_TRUE(log.Contains(LogPrefix(*incoming) + "Unable to uncompress incoming data, err = -5"));
  EXPECT_TRUE(log.Contains(LogPrefix(*incoming) + "error during decompression"));
  ExpectClosed(b_, incoming);
}

TEST_F(PeerMessageConnectionTest, ASocketEndingBeforeItConnectsAbortsWithoutOnOpen) {
  struct Case {
    const char* what;
    int state;
  };
  for (const Case& c : {Case{"the tunnel closes", 3}, Case{"the tunnel fails", 2}}) {
    Connect(kPeerVersionCompressing, kPeerVersionCompressing);
    CaptureLog log;
    ScopedLogMask mask(0x8000);
    std::shared_ptr<PeerMessageConnection> connection;
    bool opened = false;
    OnCore([&] {
      a_.callback.messages.clear();
      connection = NewConnection(a_, "outgoing invite request");
      ASSERT_TRUE(connection->Open(a_, [&opened](PeerMessageConnection*) { opened = true; }));
      ASSERT_EQ(connection->socket()->state(), DataPipe::State::kNotConnected);
      // The accept from B can only come in a later task.
      if (c.state == 3) {
        a_.tunnel->Close();
      } else {
        // A header no tunnel writes: the protocol error ends the tunnel.
        a_.tunnel->DataPipeOnData(a_.tunnel->lower(), SpanOf(std::string(64, '\xEE')));
      }
      EXPECT_EQ(a_.callback.messages, std::vector<std::string>{"de"}) << c.what;
    });
    ExpectClosed(a_, connection);
    OnCore([&] { EXPECT_FALSE(opened) << c.what; });
    EXPECT_TRUE(log.Contains(LogPrefix(*connection) + "state changed outgoing invite request " + std::to_string(c.state)))
        << c.what;
    Disconnect();
  }
}

TEST_F(PeerMessageConnectionTest, OpenWithoutATunnelToThePeerKeepsNothing) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  CaptureLog log;
  ScopedLogMask mask(0x8000);
  OnCore([&] {
    auto stranger = std::make_shared<VavoPeer>(a_.context->settings(),
                                               PeerID::FromString("3000000000000000000000000000000000000003"),
                                               0, nullptr, SettingsView(g_main_settings));
    auto connection = std::make_shared<PeerMessageConnection>(stranger, &a_.callback, "secret transfer");
    EXPECT_FALSE(connection->Open(a_, nullptr));
    EXPECT_EQ(a_.open_calls, 1);
    EXPECT_EQ(connection->socket(), nullptr);
    EXPECT_NE(connection->callback(), nullptr);
    EXPECT_EQ(a_.tunnel->socket_count(), 0u);
    // Nothing to send on: logged and dropped.
    connection->SendMessage(Dict("k", "v"));
    EXPECT_TRUE(log.Contains(LogPrefix(*connection) + "no socket, message dropped"));
  });
}

TEST_F(PeerMessageConnectionTest, WithoutOnOpenTheCallbackHearsOfTheConnect) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  std::shared_ptr<PeerMessageConnection> connection;
  OnCore([&] {
    connection = NewConnection(a_, "state notify");
    a_.callback.on_connected = [](PeerMessageConnection* opened) { opened->SendMessage(Dict("hello", "b")); };
    ASSERT_TRUE(connection->Open(a_, nullptr));
  });
  ASSERT_TRUE(WaitOnCore([&] { return b_.callback.messages.size() == 1; }));
  OnCore([&] {
    EXPECT_EQ(a_.callback.connected_calls, 1);
    EXPECT_EQ(b_.callback.messages[0], Bencode(Dict("hello", "b")));
  });
}

TEST_F(PeerMessageConnectionTest, AttachSocketReadsWhatTheStreamAlreadyHolds) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  HoldStreamsOnB();
  std::shared_ptr<PeerMessageConnection> outgoing = OpenFromAUnaccepted();
  const std::string first = Bencode(Dict("one", "1"));
  const std::string second = Bencode(Dict("two", std::string(400, '2')));
  OnCore([&] {
    outgoing->SendMessage(Dict("one", "1"));
    outgoing->SendMessage(Dict("two", std::string(400, '2')));
  });
  ASSERT_TRUE(WaitOnCore([&] {
    return !raw_sockets_.empty() && raw_sockets_[0]->receive_queue().bytes() >= 8 + first.size();
  }));
  ASSERT_TRUE(WaitOnCore([&] {
    // The second body went compressed; wait for both frames whole.
    const uint64_t queued = raw_sockets_[0]->receive_queue().bytes();
    return queued == 8 + first.size() + ZlibCompress(second).bytes.size();
  }));
  OnCore([&] {
    std::shared_ptr<PeerMessageConnection> incoming = NewConnection(b_, "incoming invite request");
    incoming->AttachSocket(raw_sockets_[0]);
    EXPECT_EQ(b_.callback.messages, (std::vector<std::string>{first, second}));
    EXPECT_NE(incoming->socket(), nullptr);
  });

  // A stream that ended before the attach ends the connection at once.
  std::shared_ptr<PeerMessageConnection> second_outgoing = OpenFromAUnaccepted();
  OnCore([&] {
    second_outgoing->SendMessage(Dict("gone", "soon"));
    second_outgoing->Close();
  });
  ASSERT_TRUE(
      WaitOnCore([&] { return raw_sockets_.size() == 2 && raw_sockets_[1]->state() == DataPipe::State::kClosed; }));
  std::shared_ptr<PeerMessageConnection> late;
  OnCore([&] {
    b_.callback.messages.clear();
    late = NewConnection(b_, "incoming invite request");
    late->AttachSocket(raw_sockets_[1]);
    EXPECT_EQ(b_.callback.messages, std::vector<std::string>{"de"});
  });
  ExpectClosed(b_, late);
}

TEST_F(PeerMessageConnectionTest, AnOwnerMayLetGoOfTheConnectionInsideTheCallback) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  CaptureLog log;
  ScopedLogMask mask(0x8000);
  std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
  std::shared_ptr<TunnelledSocket> socket;
  std::string prefix;
  OnCore([&] {
    socket = b_.connections.back()->socket();
    prefix = LogPrefix(*b_.connections.back());
  });
  OnCore([&] {
    // The owner's reference is the last once the peer forgot the
    // connection: dropping it inside the call must not free the connection
    // under the frame loop (no reference, not even a weak one, is kept
    // here, so its memory really goes).
    b_.callback.on_message = [this](PeerMessageConnection* connection, const BencodedDict&) {
      connection->Close();
      b_.connections.clear();
    };
    Feed(*socket, Frame("d1:ai1ee") + Frame("d1:bi2ee"));
    EXPECT_EQ(b_.callback.messages, std::vector<std::string>{"d1:ai1ee"});
  });
  EXPECT_TRUE(log.Contains(prefix + "destroyed incoming merge cnt=2"));
}

TEST_F(PeerMessageConnectionTest, OpeningAgainEndsTheStreamHeldBefore) {
  Connect(kPeerVersionCompressing, kPeerVersionCompressing);
  std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
  std::shared_ptr<PeerMessageConnection> first_incoming = AcceptedOnB();
  auto reopened = std::make_shared<bool>(false);
  OnCore([&] {
    ASSERT_TRUE(outgoing->Open(a_, [reopened](PeerMessageConnection*) { *reopened = true; }));
    // The stream dropped here would otherwise still call this connection,
    // even after it is gone.
    outgoing->SendMessage(Dict("again", "1"));
  });
  ASSERT_TRUE(WaitOnCore([&] { return *reopened && b_.connections.size() == 2 && !first_incoming->callback(); }));
  OnCore([&] {
    EXPECT_EQ(b_.callback.messages, (std::vector<std::string>{"de", Bencode(Dict("again", "1"))}));
    EXPECT_TRUE(a_.callback.messages.empty());
    EXPECT_NE(b_.connections.back()->socket(), nullptr);
  });
}

// The same tunnels on a fake clock, which the core thread's timers read.
class PeerMessageTimeoutTest : public PeerMessageConnectionTest {
 protected:
  PeerMessageTimeoutTest() { RefreshClockCache(); }

  void Advance(uint64_t seconds) { AdvanceClock(clock_, seconds); }

  FakeClock clock_{GetMonotonicMicroseconds() * 1000};
};

// An exchange that gets no answer within the stream's timeout means the
// tunnel lost its place: the tunnel closes with the cause. A connection that
// owes the answer itself only idles, and its stream ends alone.
TEST_F(PeerMessageTimeoutTest, AnExchangeWithoutAnAnswerClosesItsTunnelAtTheTimeout) {
  struct Case {
    const char* what;
    int32_t a_timeout;  // A sends and waits for B
    int32_t b_timeout;  // B got A's message and owes the answer
    bool tunnel_closes;
  };
  const std::vector<Case> cases = {
      {"the asking side times out", 20, 25, true},
      {"the side that owes the answer times out", 25, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CaptureLog log;
    ScopedLogMask mask(0xFFFFFFFF);
    Connect(kPeerVersionCompressing, kPeerVersionCompressing);
    OnCore([&] {
      ASSERT_TRUE(a_.context->settings()->SetByIndex<int32_t>(kNetTunnelTimeout, c.a_timeout));
      ASSERT_TRUE(b_.context->settings()->SetByIndex<int32_t>(kNetTunnelTimeout, c.b_timeout));
    });
    std::shared_ptr<PeerMessageConnection> outgoing = OpenFromA();
    std::shared_ptr<PeerMessageConnection> incoming = AcceptedOnB();
    uint32_t stream = 0;
    OnCore([&] {
      stream = outgoing->socket()->connection_id();
      EXPECT_TRUE(outgoing->AwaitsAnswer(*outgoing->socket()));
      EXPECT_FALSE(incoming->AwaitsAnswer(*incoming->socket()));
    });
    Advance(19);
    OnCore([&] {
      EXPECT_TRUE(a_.callback.messages.empty());
      EXPECT_TRUE(b_.callback.messages.empty());
    });
    Advance(1);
    ASSERT_TRUE(WaitOnCore([&] { return a_.callback.messages == std::vector<std::string>{"de"}; }));
    ExpectClosed(a_, outgoing);
    if (!c.tunnel_closes) {
      // The stream's close reached A; the in-process pipes would not pass on
      // a tunnel's end.
      ASSERT_TRUE(WaitOnCore([&] { return b_.callback.messages == std::vector<std::string>{"de"}; }));
      ExpectClosed(b_, incoming);
    }
    const std::string cause = "stream " + std::to_string(stream) + ": no answer within 20 s";
    OnCore([&] {
      if (c.tunnel_closes) {
        EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kFailed);
        EXPECT_EQ(a_.tunnel->error().code, VAVO_ERROR::SE_NET_TIMEOUT);
        EXPECT_EQ(a_.tunnel->error().message, cause);
      } else {
        EXPECT_EQ(a_.tunnel->state(), DataPipe::State::kConnected);
        EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected);
      }
    });
    EXPECT_EQ(log.Contains("]: closing tunnel: " + cause), c.tunnel_closes);
    Disconnect();
  }
}

}  // namespace
}  // namespace zuza
