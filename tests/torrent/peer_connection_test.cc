// The peer wire connection over a real tunnel: the login bytes each peer
// version gets, logins of either form read by their header, the refusals
// with their reasons, and the framing of messages after the handshake.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "identity/managed_key_double.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {
namespace {

class PeerConnectionTest : public PeerWireTest {
 protected:
  std::shared_ptr<PeerConnection> OutgoingOf(TestTorrentFile* torrent) {
    std::shared_ptr<PeerConnection> connection;
    OnCore([&] {
      if (!torrent->connections.empty()) connection = torrent->connections.front();
    });
    return connection;
  }

  ScopedLogMask mask_{~0u};
};

TEST_F(PeerConnectionTest, OutgoingLoginFollowsThePeerVersion) {
  struct Case {
    uint32_t version;
    const char* form;
  };
  const Case cases[] = {{kVersionV2WithIds, "v2 with ids"}, {kVersionV2, "v2"}, {kVersionClassic, "classic"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    ConnectDevices(c.version);
    TestTorrentFile* torrent =
        AddTorrent("out" + std::to_string(n++) + ".bin", BaseTorrentFile::State::kDownload);
    const std::string expected = c.version == kVersionClassic
                                     ? ExpectedClassicLogin(*torrent)
                                     : ExpectedV2Login(*torrent, c.version == kVersionV2WithIds);
    if (c.version == kVersionClassic) {
      ASSERT_EQ(expected.size(), 68u);
    }
    std::shared_ptr<TunnelledSocket> raw = ConnectFromB(torrent);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(TakeBytes(*raw, expected.size()), expected);
    std::shared_ptr<PeerConnection> connection = OutgoingOf(torrent);
    ASSERT_NE(connection, nullptr);
    OnCore([&] {
      EXPECT_EQ(connection->state, PeerConnection::kOutgoingLoginSent);
      EXPECT_EQ(raw->receive_queue().bytes(), 0u);
    });
    OnCore([&] { torrent->KillPeers(""); });
    Disconnect();
  }
}

TEST_F(PeerConnectionTest, LongInfoHashGetsTheBencodedLoginWhateverTheVersion) {
  // The classic login has room for 20 bytes only.
  ConnectDevices(kVersionClassic);
  TestTorrentFile* torrent = AddTorrent("long.bin", BaseTorrentFile::State::kDownload);
  OnCore([&] {
    const std::vector<uint8_t> long_hash(32, 0x5C);
    torrent->entry.info_hash.Assign(long_hash);
  });
  const std::string expected = ExpectedV2Login(*torrent, true);
  ASSERT_NE(expected.find("1:i32:"), std::string::npos);
  std::shared_ptr<TunnelledSocket> raw = ConnectFromB(torrent);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(TakeBytes(*raw, expected.size()), expected);
}

TEST_F(PeerConnectionTest, OutgoingTakesTheReplyInEitherForm) {
  // Each side reads by the header it receives; the peer's login is not
  // compared with anything on this side.
  struct Case {
    uint32_t version;
    bool reply_v2;
  };
  const Case cases[] = {{kVersionV2, false}, {kVersionClassic, true}, {kVersionV2WithIds, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ConnectDevices(c.version);
    TestTorrentFile* torrent =
        AddTorrent("reply" + std::to_string(n++) + ".bin", BaseTorrentFile::State::kSeed);
    std::shared_ptr<TunnelledSocket> raw = ConnectFromB(torrent);
    ASSERT_NE(raw, nullptr);
    std::shared_ptr<PeerConnection> connection = OutgoingOf(torrent);
    ASSERT_TRUE(WaitFor(
        connection, [](const PeerConnection& p) { return p.state == PeerConnection::kOutgoingLoginSent; }));
    const std::string reply = c.reply_v2 ? V2Login("d1:f5:other1:i20:" + std::string(20, 'z') + "e")
                                         : ClassicLoginWithHash(std::string(20, 'y'));
    SendFromA(*raw, reply);
    EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsLoggedIn(); }));
    OnCore([&] {
      EXPECT_EQ(connection->state, PeerConnection::kBetweenFrames);
      EXPECT_EQ(connection->login_v2, c.reply_v2);
    });
    OnCore([&] { torrent->KillPeers(""); });
    Disconnect();
  }
}

TEST_F(PeerConnectionTest, IncomingLoginOfEitherFormGetsTheOwnForm) {
  struct Case {
    bool login_v2;
    uint32_t version_of_a;
  };
  const Case cases[] = {
      {true, kVersionClassic}, {false, kVersionV2WithIds}, {false, kVersionClassic}, {true, kVersionV2}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    ConnectDevices(c.version_of_a);
    TestTorrentFile* torrent =
        AddTorrent("in" + std::to_string(n++) + ".bin", BaseTorrentFile::State::kDownload);
    std::shared_ptr<TunnelledSocket> raw =
        OpenRawFromA(c.login_v2 ? V2LoginFor(*torrent) : ClassicLoginFor(*torrent));
    std::shared_ptr<PeerConnection> connection = WaitIncoming();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsLoggedIn() || p.IsClosed(); }));
    const std::string expected = c.version_of_a == kVersionClassic
                                     ? ExpectedClassicLogin(*torrent)
                                     : ExpectedV2Login(*torrent, c.version_of_a == kVersionV2WithIds);
    EXPECT_EQ(TakeBytes(*raw, expected.size()), expected);
    OnCore([&] {
      EXPECT_FALSE(connection->IsClosed());
      EXPECT_EQ(connection->state, PeerConnection::kBetweenFrames);
      EXPECT_EQ(connection->torrent, torrent);
      EXPECT_EQ(connection->piece_count, 4u);
      EXPECT_EQ(connection->peer_bits.size(), 4u);
      ASSERT_EQ(torrent->connections.size(), 1u);
      EXPECT_EQ(torrent->connections.front(), connection);
      EXPECT_TRUE(torrent->unload_when_idle);
      torrent->KillPeers("");
    });
    OnCore([&] { incoming_.clear(); });
    Disconnect();
  }
}

TEST_F(PeerConnectionTest, RefusedLoginsEndWithTheirReason) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("known.bin", BaseTorrentFile::State::kDownload);
  std::string path;
  OnCore([&] { path = torrent->path.ToSlashString(); });
  const std::string v2 =
      "\x13"
      "Fernwicket proto v2";
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"other header", std::string(20, '\x01') + "rest",
       "Wrong ident 0101010101010101010101010101010101010101"},
      {"direct header",
       "\x13"
       "Fernwicket proto v3",
       "Wrong ident 134665726E7769636B65742070726F746F207633"},
      {"no f", V2Login("d1:i20:" + std::string(20, 'x') + "e"), "Invalid header v2 (incoming)"},
      {"no i", V2Login("d1:f5:a.bine"), "Invalid header v2 (incoming)"},
      {"a list", V2Login("l1:f1:ie"), "Invalid header v2 (incoming)"},
      {"broken bencoding", V2Login("d1:f9:a"), "Invalid header v2 (incoming)"},
      // Only the header and the length: refused before any body arrives.
      {"body above 1 MiB", v2 + BigEndian32(1048577), "Invalid header v2 (incoming)"},
      {"unknown path", V2Login("d1:f7:nothere1:i20:" + std::string(20, 'x') + "e"), "No such torrent"},
      {"wrong info hash", V2Login("d1:f" + BencBytes(path) + "1:i20:" + std::string(20, 'x') + "e"),
       "No such torrent"},
      {"unknown classic hash", ClassicLoginWithHash(std::string(20, 'q')), "No such torrent"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    CaptureLog log;
    OpenRawFromA(c.bytes);
    std::shared_ptr<PeerConnection> connection = WaitIncoming(i);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
    EXPECT_TRUE(log.Contains("disconnect - reason: \"" + c.reason + "\", error: "));
    OnCore([&] {
      EXPECT_EQ(connection->torrent, nullptr);
      EXPECT_TRUE(torrent->connections.empty());
    });
  }
}

TEST_F(PeerConnectionTest, TorrentRefusedWhileTheFolderHasCriticalErrors) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("held.bin", BaseTorrentFile::State::kDownload);
  OnCore([&] { owner_.free_of_errors = false; });
  CaptureLog log;
  OpenRawFromA(V2LoginFor(*torrent));
  std::shared_ptr<PeerConnection> connection = WaitIncoming();
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("disconnect - reason: \"No such torrent\""));

  OnCore([&] {
    owner_.free_of_errors = true;
    owner_.files.reset();
  });
  OpenRawFromA(ClassicLoginFor(*torrent));
  connection = WaitIncoming(1);
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("load torrent failed: share has no fc"));
}

TEST_F(PeerConnectionTest, ManagedFolderWithoutAccessForThePeerRefuses) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("managed.bin", BaseTorrentFile::State::kDownload);
  OnCore([&] {
    // A certificate-managed key without an access list grants nobody.
    torrent->key = std::make_shared<ManagedKeyDouble>(ByteVector(32, 0x4D));
    torrent->unload_when_idle = false;
  });
  CaptureLog log;
  OpenRawFromA(V2LoginFor(*torrent));
  std::shared_ptr<PeerConnection> connection = WaitIncoming();
  ASSERT_NE(connection, nullptr);
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("disconnect - reason: \"No such torrent\", error: "));
  OnCore([&] {
    EXPECT_TRUE(torrent->unload_when_idle);
    EXPECT_TRUE(torrent->connections.empty());
    EXPECT_TRUE(torrent->pending_connections.empty());
  });
}

TEST_F(PeerConnectionTest, LoginWrittenByteByByteGetsThrough) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("slow.bin", BaseTorrentFile::State::kDownload);
  const std::string login = V2LoginFor(*torrent);
  std::shared_ptr<TunnelledSocket> raw = OpenRawFromA(login.substr(0, 1));
  std::shared_ptr<PeerConnection> connection = WaitIncoming();
  ASSERT_NE(connection, nullptr);
  for (size_t i = 1; i < login.size(); ++i) {
    OnCore([&] { EXPECT_FALSE(connection->IsLoggedIn()); });
    SendFromA(*raw, login.substr(i, 1));
  }
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsLoggedIn(); }));
  const std::string expected = ExpectedV2Login(*torrent, false);
  EXPECT_EQ(TakeBytes(*raw, expected.size()), expected);
  // A frame written byte by byte too.
  const std::string frame = BigEndian32(5) + std::string("\x04\x00\x00\x00\x01", 5);
  for (char byte : frame) SendFromA(*raw, std::string(1, byte));
  EXPECT_TRUE(WaitOnCore([&] {
    return connection->state == PeerConnection::kBetweenFrames && raw->attached() &&
           connection->socket->receive_queue().bytes() == 0;
  }));
  OnCore([&] { EXPECT_FALSE(connection->IsClosed()); });
}

TEST_F(PeerConnectionTest, FrameLengthsAtTheLimits) {
  struct Case {
    const char* name;
    uint32_t length;
    std::string reason;  // empty: taken, waiting for the body
  };
  const Case cases[] = {{"zero", 0, "Invalid packet length 0"},
                        {"one past the largest", 134218753, "Invalid packet length 134218753"},
                        {"the largest word", 0xFFFFFFFF, "Invalid packet length 4294967295"},
                        {"the largest", 134218752, ""}};
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("frames.bin", BaseTorrentFile::State::kDownload);
  ForEachLoggedIn<Case>(torrent, cases, [&](const Case& c, const std::shared_ptr<PeerConnection>& connection,
                                              const std::shared_ptr<TunnelledSocket>& raw, const CaptureLog& log) {
    SendFromA(*raw, BigEndian32(c.length) + "\x07");
    if (c.reason.empty()) {
      EXPECT_TRUE(WaitFor(
          connection, [](const PeerConnection& p) { return p.state == PeerConnection::kFrameLengthKnown; }));
      OnCore([&] {
        EXPECT_FALSE(connection->IsClosed());
        EXPECT_EQ(connection->frame_length, c.length);
      });
    } else {
      EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
      EXPECT_TRUE(log.Contains("disconnect - reason: \"" + c.reason + "\", error: "));
      // A length no peer sends: the tunnel under the stream is out of step.
      EXPECT_TRUE(log.Contains(": invalid frame length " + std::to_string(c.length)));
      EXPECT_TRUE(log.Contains("]: closing tunnel: stream "));
    }
    OnCore([&] {
      EXPECT_EQ(b_.tunnel->state(), c.reason.empty() ? DataPipe::State::kConnected : DataPipe::State::kFailed);
      torrent->KillPeers("");
      incoming_.clear();
    });
  });
}

TEST_F(PeerConnectionTest, FramesTheMessageTableRefuses) {
  struct Case {
    const char* name;
    std::string body;  // id and payload
  };
  const std::vector<Case> cases = {
      {"unknown id 10", std::string("\x0A", 1)},
      {"unknown id 24", std::string("\x18", 1)},
      {"choke with payload", std::string("\x00\x00", 2)},
      {"have of 3 bytes", std::string("\x04\x00\x00\x01", 4)},
      {"bitfield of the wrong size", std::string("\x05\xFF\xFF", 3)},
      {"request of 8 bytes", std::string("\x06", 1) + std::string(8, '\0')},
      {"piece without begin", std::string("\x07", 1) + std::string(7, '\0')},
      {"extended without payload", std::string("\x14", 1)},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("table.bin", BaseTorrentFile::State::kDownload);
  ForEachLoggedIn<Case>(torrent, cases, [&](const Case& c, const std::shared_ptr<PeerConnection>& connection,
                                              const std::shared_ptr<TunnelledSocket>& raw, const CaptureLog& log) {
    uint32_t stream = 0;
    OnCore([&] { stream = connection->socket->connection_id(); });
    SendFromA(*raw, Frame(c.body));
    EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
    EXPECT_TRUE(log.Contains("disconnect - reason: \"Bad Packet\", error: "));
    // The tunnel goes too, with the cause.
    EXPECT_TRUE(log.Contains("]: closing tunnel: stream " + std::to_string(stream) + ": peer wire "));
    EXPECT_TRUE(log.Contains(": a frame of an unknown kind or of the wrong length for its kind"));
    OnCore([&] {
      EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kFailed);
      EXPECT_EQ(b_.tunnel->error().code, VAVO_ERROR::SE_NET_STREAM_ERROR);
      torrent->KillPeers("");
      incoming_.clear();
    });
  });
}

TEST_F(PeerConnectionTest, SeveralFramesInOneReadAndOneSplitAcrossReads) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("stream.bin", BaseTorrentFile::State::kDownload);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  // Four pieces: a bitfield is one byte. Well-formed frames of every size
  // class, in one delivery.
  const std::string frames = Frame(std::string("\x01", 1)) + Frame(std::string("\x04\x00\x00\x00\x02", 5)) +
                             Frame(std::string("\x05\xF0", 2)) + Frame(std::string("\x09\x1A\xE1", 3)) +
                             Frame(std::string("\x07", 1) + std::string(8, '\0') + "block") +
                             Frame(std::string("\x0E", 1));
  OnCore([&] {
    Feed(*connection->socket, frames);
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_EQ(connection->state, PeerConnection::kBetweenFrames);
    EXPECT_EQ(connection->socket->receive_queue().bytes(), 0u);
  });
  // A frame split across three reads waits with its length known.
  const std::string have = Frame(std::string("\x04\x00\x00\x00\x03", 5));
  OnCore([&] {
    Feed(*connection->socket, have.substr(0, 2));
    EXPECT_EQ(connection->state, PeerConnection::kBetweenFrames);
    Feed(*connection->socket, have.substr(2, 4));
    EXPECT_EQ(connection->state, PeerConnection::kFrameLengthKnown);
    EXPECT_EQ(connection->frame_length, 5u);
    EXPECT_EQ(connection->socket->receive_queue().bytes(), 2u);
    Feed(*connection->socket, have.substr(6));
    EXPECT_EQ(connection->state, PeerConnection::kBetweenFrames);
    EXPECT_EQ(connection->socket->receive_queue().bytes(), 0u);
    EXPECT_FALSE(connection->IsClosed());
  });
}

TEST_F(PeerConnectionTest, ClosedSocketEndsTheConnection) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("closing.bin", BaseTorrentFile::State::kDownload);
  CaptureLog log;
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  OnCore([&] { raw->Close(); });
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("disconnect - reason: \"closed virtual socket\", error: "));
}

TEST_F(PeerConnectionTest, ConnectionDroppedWhileOpenDisconnectsFirst) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("dropped.bin", BaseTorrentFile::State::kDownload);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  CaptureLog log;
  OnCore([&] {
    // The torrent's list and the test's were the last references; the
    // socket's listener slot holds none.
    torrent->connections.clear();
    incoming_.clear();
    connection.reset();
  });
  EXPECT_TRUE(log.Contains("disconnect - reason: \"~PeerConnection\", error: "));
  EXPECT_TRUE(log.Contains("] deleted"));
  SyncWithMessageThread();
  // The stream is closed at A's end too.
  EXPECT_TRUE(WaitOnCore([&] { return raw->state() == DataPipe::State::kClosed; }));
}

}  // namespace
}  // namespace zuza
