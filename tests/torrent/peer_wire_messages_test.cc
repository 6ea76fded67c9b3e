// The messages after the login, over a real tunnel with A as a raw peer:
// which frames are taken, the pieces each side announces and how the peer's
// count in the torrent's availability, and the blocks B serves from its
// real file on the real disk threads.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {
namespace {

constexpr char kHaveNoneFrame[] = {0, 0, 0, 1, 15};
constexpr char kHaveAllFrame[] = {0, 0, 0, 1, 14};

class WireMessagesTest : public PeerWireTest {
 protected:
  void DropConnections(TestTorrentFile* torrent) {
    OnCore([&] {
      torrent->KillPeers("");
      for (const auto& connection : incoming_) connection->Disconnect("", false);
      incoming_.clear();
    });
  }

  // The frame of a message with three 32-bit numbers.
  static std::string Triple(uint8_t id, uint32_t a, uint32_t b, uint32_t c) {
    return Frame(std::string(1, static_cast<char>(id)) + BigEndian32(a) + BigEndian32(b) + BigEndian32(c));
  }
  static std::string Have(uint32_t piece) { return Frame(std::string("\x04", 1) + BigEndian32(piece)); }
  static std::string Block(uint32_t piece, uint32_t begin, const std::string& data) {
    return Frame(std::string("\x07", 1) + BigEndian32(piece) + BigEndian32(begin) + data);
  }

  // The torrent's file with content, written where a seed reads it, and
  // every piece held.
  std::string WriteOriginal(TestTorrentFile* torrent) {
    std::string path;
    uint64_t size = 0;
    OnCore([&] {
      for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
        if (!TestPieceBit(torrent->have_bits, piece)) torrent->SetHave(piece);
      }
      path = torrent->storage->GetPath(FileStorageFileType::kOriginal);
      size = static_cast<uint64_t>(torrent->entry.size);
    });
    std::string content(size, '\0');
    for (uint64_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return content;
  }

  std::vector<uint16_t> Availability(TestTorrentFile* torrent) {
    std::vector<uint16_t> out;
    OnCore([&] {
      for (const PieceState& state : torrent->piece_states) out.push_back(state.availability);
    });
    return out;
  }

  ScopedLogMask mask_{~0u};
};

TEST_F(WireMessagesTest, MessageTableTakesOrRefusesEachIdAndLength) {
  struct Case {
    const char* name;
    std::string frames;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"choke", Frame(std::string("\x00", 1)), true},
      {"unchoke", Frame("\x01"), true},
      {"interested", Frame("\x02"), true},
      {"not interested", Frame("\x03"), true},
      {"choke with payload", Frame(std::string("\x00\x00", 2)), false},
      {"have", Have(1), true},
      {"have of 3 bytes", Frame(std::string("\x04\x00\x00\x01", 4)), false},
      {"have beyond the piece count", Have(4), false},
      {"bitfield", Frame("\x05\x40"), true},
      {"bitfield too long", Frame(std::string("\x05\x40\x00", 3)), false},
      {"piece without a block", Frame(std::string("\x07", 1) + std::string(8, '\0')), true},
      {"piece without begin", Frame(std::string("\x07", 1) + std::string(7, '\0')), false},
      {"cancel of nothing", Triple(8, 0, 0, 16), true},
      {"cancel of 8 bytes", Frame(std::string("\x08", 1) + std::string(8, '\0')), false},
      // The port's length is whatever L says: the next frame still parses.
      {"port of 2 bytes", Frame(std::string("\x09\x1A\xE1", 3)), true},
      {"port without payload", Frame("\x09"), true},
      {"port of 5 bytes", Frame(std::string("\x09\x00\x00\x00\x04\x00", 6)), true},
      {"have all", Frame("\x0E"), true},
      {"have none", Frame("\x0F"), true},
      {"have none with payload", Frame(std::string("\x0F\x00", 2)), false},
      {"reject of nothing requested", Triple(16, 0, 0, 16), false},
      {"extended", Frame(std::string("\x14\x00", 2)), true},
      {"extended with a dictionary", Frame(std::string("\x14\x01", 2) + "d1:ai1ee"), true},
      {"extended without payload", Frame("\x14"), false},
      {"peer exchange",
       Frame("\x16"
             "de"),
       true},
      {"peer exchange without payload", Frame("\x16"), false},
      {"bad piece beyond the piece count", Frame(std::string("\x15", 1) + BigEndian32(4)), false},
      {"file entry that is no dictionary",
       Frame("\x17"
             "i1e"),
       false},
      {"file entry without payload", Frame("\x17"), false},
      {"unknown id 10", Frame("\x0A"), false},
      {"unknown id 13", Frame("\x0D"), false},
      {"unknown id 17", Frame("\x11"), false},
      {"unknown id 19", Frame("\x13"), false},
      {"unknown id 24", Frame("\x18"), false},
      {"unknown id 255", Frame("\xFF"), false},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("table.bin", BaseTorrentFile::State::kDownload, 4, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    std::shared_ptr<TunnelledSocket> raw;
    std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
    ASSERT_NE(connection, nullptr);
    // A have of piece 3 after the case shows the stream still in step.
    SendFromA(*raw, c.frames + Have(3));
    if (c.taken) {
      EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) {
        return p.IsClosed() || (!p.peer_bits.empty() && (p.peer_bits[0] & 0x08) != 0);
      }));
      OnCore([&] { EXPECT_FALSE(connection->IsClosed()); });
    } else {
      EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
      EXPECT_TRUE(log.Contains("disconnect - reason: \"Bad Packet\", error: "));
    }
    DropConnections(torrent);
  }
}

TEST_F(WireMessagesTest, ReceivedBitfieldIsMostSignificantBitFirstWithSpareBitsCleared) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("bits.bin", BaseTorrentFile::State::kDownload, 10, false);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveNoneFrame, 5));
  // Pieces 0, 8 and 9, and every spare bit of the second byte set.
  SendFromA(*raw, Frame("\x05\x80\xFF"));
  EXPECT_TRUE(
      WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 3 || p.IsClosed(); }));
  OnCore([&] {
    EXPECT_FALSE(connection->IsClosed());
    ASSERT_GE(connection->peer_bits.size(), 2u);
    EXPECT_EQ(connection->peer_bits[0], 0x01);
    EXPECT_EQ(connection->peer_bits[1], 0x03);
  });
  EXPECT_EQ(Availability(torrent), (std::vector<uint16_t>{1, 0, 0, 0, 0, 0, 0, 0, 1, 1}));

  // A second have of a piece changes nothing; a new one counts once and is
  // remembered as recent.
  CaptureLog log;
  SendFromA(*raw, Have(0) + Have(5));
  EXPECT_TRUE(
      WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 4 || p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("Got Bad Have 0"));
  EXPECT_EQ(Availability(torrent), (std::vector<uint16_t>{1, 0, 0, 0, 0, 1, 0, 0, 1, 1}));
  OnCore([&] {
    EXPECT_EQ(std::vector<uint64_t>(connection->recent_haves.begin(), connection->recent_haves.end()),
              std::vector<uint64_t>{5});
  });

  // A bitfield replaces the peer's pieces in the availability; have-all and
  // have-none likewise.
  SendFromA(*raw, Frame(std::string("\x05\x00\x40", 3)));
  EXPECT_TRUE(
      WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 1 || p.IsClosed(); }));
  EXPECT_EQ(Availability(torrent), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  SendFromA(*raw, Frame("\x0E"));
  EXPECT_TRUE(
      WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 10 || p.IsClosed(); }));
  EXPECT_EQ(Availability(torrent), std::vector<uint16_t>(10, 1));
  OnCore([&] {
    EXPECT_EQ(connection->peer_bits[1], 0x03);
    EXPECT_NE(connection->conn_flags & PeerConnection::kPeerHasAll, 0);
    // The peer has pieces this download still asks for.
    EXPECT_NE(connection->flags & PeerConnection::kInterested, 0);
  });
  SendFromA(*raw, Frame("\x0F"));
  EXPECT_TRUE(
      WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 0 || p.IsClosed(); }));
  EXPECT_EQ(Availability(torrent), std::vector<uint16_t>(10, 0));
  OnCore([&] {
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_EQ(connection->flags & PeerConnection::kInterested, 0);
  });
  // A disconnect takes the peer's pieces out again.
  SendFromA(*raw, Have(2));
  EXPECT_TRUE(
      WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 1 || p.IsClosed(); }));
  DropConnections(torrent);
  EXPECT_EQ(Availability(torrent), std::vector<uint16_t>(10, 0));
}

TEST_F(WireMessagesTest, PieceStateSentAfterTheLogin) {
  struct Case {
    const char* name;
    std::vector<uint64_t> present;  // of 10 pieces
    bool seed_partial;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"none", {}, true, std::string(kHaveNoneFrame, 5)},
      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, true, std::string(kHaveAllFrame, 5)},
      {"all, partial files not seeded", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false, std::string(kHaveAllFrame, 5)},
      // Piece 0 is the top bit of byte 0; the spare bits after piece 9 stay
      // clear.
      {"some", {0, 9}, true, Frame(std::string("\x05\x80\x40", 3))},
      {"some, partial files not seeded", {0, 9}, false, std::string(kHaveNoneFrame, 5)},
  };
  ConnectDevices(kVersionV2);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnCore([&] { settings_->SetByIndex(kSeedPartiallyCompletedFiles, c.seed_partial); });
    TestTorrentFile* torrent =
        AddTorrent("state" + std::to_string(n++) + ".bin", BaseTorrentFile::State::kDownload, 10, false);
    OnCore([&] {
      for (const uint64_t piece : c.present) torrent->SetHave(piece);
    });
    // B connects out: the files controller serves no incoming peer a
    // partial file that is not seeded.
    std::shared_ptr<TunnelledSocket> raw = ConnectFromB(torrent);
    ASSERT_NE(raw, nullptr);
    const std::string login = ExpectedV2Login(*torrent, false);
    EXPECT_EQ(TakeBytes(*raw, login.size()), login);
    SendFromA(*raw, V2LoginFor(*torrent));
    std::shared_ptr<PeerConnection> connection;
    OnCore([&] { connection = torrent->connections.front(); });
    EXPECT_EQ(TakeBytes(*raw, c.expected.size()), c.expected);
    // A have goes out once per piece, and only while partial files are
    // seeded.
    OnCore([&] {
      connection->SendHave(3);
      connection->SendHave(3);
      connection->SendHave(4);
    });
    if (c.seed_partial) {
      EXPECT_EQ(TakeBytes(*raw, 18), Have(3) + Have(4));
    }
    SyncWithMessageThread();
    OnCore([&] { EXPECT_EQ(raw->receive_queue().bytes(), 0u); });
    DropConnections(torrent);
  }
}

TEST_F(WireMessagesTest, RequestsToTheShortLastPieceEndTakenAndRefusedPastIt) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("serve.bin", BaseTorrentFile::State::kSeed, 3, true, 40000);
  const std::string content = WriteOriginal(torrent);
  uint64_t piece_length = 0, last_length = 0;
  OnCore([&] {
    piece_length = torrent->piece_length;
    last_length = torrent->storage->GetPieceLength(2);
  });
  ASSERT_GT(piece_length, last_length);
  ASSERT_EQ(2 * piece_length + last_length, content.size());
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
  const uint32_t begin = static_cast<uint32_t>(last_length - 100);
  // Ending exactly at the short last piece's end: queued for its read.
  OnCore([&] {
    Feed(*connection->socket, Triple(6, 2, begin, 100));
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_EQ(connection->peer_requests.size(), 1u);
  });
  DropConnections(torrent);

  struct Refused {
    const char* name;
    std::string frame;
  };
  const std::vector<Refused> refused = {
      {"one byte past the last piece", Triple(6, 2, begin, 101)},
      {"begin at the piece end", Triple(6, 2, static_cast<uint32_t>(last_length), 1)},
      {"empty", Triple(6, 0, 0, 0)},
      {"beyond the piece count", Triple(6, 3, 0, 16)},
      {"longer than 128 MiB", Triple(6, 0, 0, 134217729)},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    CaptureLog log;
    std::shared_ptr<TunnelledSocket> other;
    std::shared_ptr<PeerConnection> refused_connection = LogIn(torrent, &other);
    ASSERT_NE(refused_connection, nullptr);
    EXPECT_EQ(TakeBytes(*other, 5), std::string(kHaveAllFrame, 5));
    SendFromA(*other, r.frame);
    EXPECT_TRUE(WaitFor(refused_connection, [](const PeerConnection& p) { return p.IsClosed(); }));
    EXPECT_TRUE(log.Contains("disconnect - reason: \"Bad Packet\", error: "));
    DropConnections(torrent);
  }
}

TEST_F(WireMessagesTest, RequestForAPieceNotHeldIsRejectedOnlyWhenAnnounced) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("lost.bin", BaseTorrentFile::State::kDownload, 4, false);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveNoneFrame, 5));
  // Announced, then lost: the peer asks in good faith.
  OnCore([&] { connection->SendHave(1); });
  EXPECT_EQ(TakeBytes(*raw, 9), Have(1));
  SendFromA(*raw, Triple(6, 1, 0, 16));
  EXPECT_EQ(TakeBytes(*raw, 17), Triple(16, 1, 0, 16));
  OnCore([&] { EXPECT_FALSE(connection->IsClosed()); });
  // Never announced: refused.
  CaptureLog log;
  SendFromA(*raw, Triple(6, 2, 0, 16));
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("Got request I don't have: 2:0->16"));
  EXPECT_TRUE(log.Contains("disconnect - reason: \"Bad Packet\", error: "));
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, TheRequestPastAFullQueueIsRejectedAndTheConnectionKept) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("queue.bin", BaseTorrentFile::State::kSeed, 4, true);
  const std::string content = WriteOriginal(torrent);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
  // All 1025 arrive in one delivery, so none is answered before the last.
  std::string frames;
  for (uint32_t i = 0; i <= PeerConnection::kMaxPeerRequests; ++i) frames += Triple(6, 0, i * 8, 8);
  OnCore([&] {
    Feed(*connection->socket, frames);
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_EQ(connection->rejected_requests, 1u);
    EXPECT_EQ(connection->peer_requests.size(), PeerConnection::kMaxPeerRequests);
  });
  EXPECT_EQ(TakeBytes(*raw, 17), Triple(16, 0, PeerConnection::kMaxPeerRequests * 8, 8));
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, CancelDuringAReadIsRejected) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("cancel.bin", BaseTorrentFile::State::kSeed, 4, true);
  const std::string content = WriteOriginal(torrent);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
  CaptureLog log;
  OnCore([&] {
    Feed(*connection->socket, Triple(6, 1, 32, 48) + Triple(8, 1, 32, 48) + Triple(8, 1, 0, 48));
    EXPECT_TRUE(connection->peer_requests.empty());
  });
  EXPECT_EQ(TakeBytes(*raw, 17), Triple(16, 1, 32, 48));
  EXPECT_TRUE(log.Contains("Got Cancel: 1:32->48"));
  EXPECT_TRUE(log.Contains("Got Cancel Unrequested: 1:0->48"));
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, ReadsFinishingAfterADisconnectSendNothing) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("late.bin", BaseTorrentFile::State::kSeed, 4, true);
  WriteOriginal(torrent);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  CaptureLog log;
  OnCore([&] {
    Feed(*connection->socket, Triple(6, 0, 0, 64) + Triple(6, 1, 0, 64));
    connection->Disconnect("test over", false);
  });
  EXPECT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  SyncWithMessageThread();
  EXPECT_FALSE(log.Contains("Sending Piece"));
  OnCore([&] { EXPECT_EQ(torrent->bytes_uploaded, 0u); });
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, RejectsAndBlocksNobodyAskedFor) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("asked.bin", BaseTorrentFile::State::kDownload, 4, false);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  CaptureLog log;
  // Pending by hand: nothing picks blocks yet. A block answering it, for a
  // piece with no download, is dropped with its bytes; an unrequested one
  // skipped; a reject for a pending request releases it.
  OnCore([&] {
    connection->pending.push_back(ChunkID{0, 0, 0, 16, 0, 0});
    connection->pending.push_back(ChunkID{1, 0, 0, 16, 0, 0});
    connection->pending_bytes = 32;
  });
  SendFromA(*raw,
            Block(0, 0, std::string(16, 'x')) + Block(2, 0, std::string(16, 'y')) + Triple(16, 1, 0, 16));
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.pending.empty() || p.IsClosed(); }));
  OnCore([&] {
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_EQ(connection->pending_bytes, 0);
    EXPECT_TRUE(connection->unwritten.empty());
    EXPECT_EQ(connection->total_received, 16u);
  });
  EXPECT_TRUE(log.Contains("Got unwanted piece 0:0->16 (dp==null)"));
  EXPECT_TRUE(log.Contains("Got unrequested piece : 2:0->16"));
  EXPECT_TRUE(log.Contains("Got Reject: 1:0->16"));
  // A second reject of the same block is one nobody asked for.
  SendFromA(*raw, Triple(16, 1, 0, 16));
  EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
  EXPECT_TRUE(log.Contains("Got Reject Unrequested!: 1:0->16"));
  DropConnections(torrent);
}

}  // namespace
}  // namespace zuza
