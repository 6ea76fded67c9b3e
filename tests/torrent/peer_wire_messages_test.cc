// The messages after the login, over a real tunnel with A as a raw peer:
// which frames are taken, the pieces each side announces and how the peer's
// count in the torrent's availability, and the blocks B serves from its
// real file on the real disk threads.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/no_destructor.h"
#include "base/sockaddr.h"
#include "base/transport.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/profiler.h"
#include "core/profiler_message.h"
#include "core/profiler_signal_sample.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "disk_cache/disk_io_cache.h"
#include "entries/entry_signature.h"
#include "entries/vavo_file_entry.h"
#include "identity/folder_key.h"
#include "identity/unmanaged_folder_key.h"
#include "identity/vavo_secret.h"
#include "peers/vavo_peer.h"
#include "platform/clock_cache.h"
#include "platform/whole_file.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_request.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {
namespace {

constexpr char kHaveNoneFrame[] = {0, 0, 0, 1, 15};
constexpr char kHaveAllFrame[] = {0, 0, 0, 1, 14};
// A read-write secret of an encrypted folder: its key signs entries and
// holds a content key.
constexpr char kEncryptedFolderSecret[] = "DCEMB6JRNGQ5UESKQK5PGK3DTPKAYRD4W";

// A block the raw peer asks B for.
struct AskedBlock {
  uint32_t piece;
  uint32_t begin;
  uint32_t length;
};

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
  static std::string RequestFrames(const std::vector<AskedBlock>& asked) {
    std::string frames;
    for (const AskedBlock& a : asked) frames += Triple(6, a.piece, a.begin, a.length);
    return frames;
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

  // The next n frames, sorted: disk reads on several threads finish in any
  // order.
  std::vector<std::string> TakeFramesSorted(TunnelledSocket& socket, size_t n) {
    std::vector<std::string> frames;
    for (size_t i = 0; i < n; ++i) frames.push_back(TakeFrame(socket));
    std::sort(frames.begin(), frames.end());
    return frames;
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
      {"extended handshake", Frame(std::string("\x14\x00", 2) + "de"), true},
      {"extended handshake without a dictionary", Frame(std::string("\x14\x00", 2)), false},
      {"extended with a dictionary", Frame(std::string("\x14\x01", 2) + "d1:ai1ee"), true},
      {"extended without payload", Frame("\x14"), false},
      // Off in this fixture, and without a "peers" list it would be refused
      // anyway.
      {"peer exchange",
       Frame("\x16"
             "de"),
       false},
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
  ForEachLoggedIn<Case>(torrent, cases, [&](const Case& c, const std::shared_ptr<PeerConnection>& connection,
                                              const std::shared_ptr<TunnelledSocket>& raw, const CaptureLog& log) {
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
  });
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
    const std::string expected = ExpectedExtensionHandshake(*torrent) + c.expected;
    EXPECT_EQ(TakeBytes(*raw, expected.size()), expected);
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
  EXPECT_EQ(TakeFrame(*raw), Block(2, begin, content.substr(2 * piece_length + begin, 100)));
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
  ForEachLoggedIn<Refused>(torrent, refused,
                           [&](const Refused& r, const std::shared_ptr<PeerConnection>& refused_connection,
                               const std::shared_ptr<TunnelledSocket>& other, const CaptureLog& log) {
    EXPECT_EQ(TakeBytes(*other, 5), std::string(kHaveAllFrame, 5));
    SendFromA(*other, r.frame);
    EXPECT_TRUE(WaitFor(refused_connection, [](const PeerConnection& p) { return p.IsClosed(); }));
    EXPECT_TRUE(log.Contains("disconnect - reason: \"Bad Packet\", error: "));
    DropConnections(torrent);
  });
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
  // A well-formed frame that is refused ends the stream alone.
  OnCore([&] { EXPECT_EQ(b_.tunnel->state(), DataPipe::State::kConnected); });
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

TEST_F(WireMessagesTest, DiskReadsForThePeerStayWithinTheQueueLimitAndAllAreAnswered) {
  // However many blocks the peer asks for at once, the bytes read for it and
  // not yet sent stay within peer_max_queue; a single request larger than
  // the limit is still read, alone. Each answer lets the next reads out.
  struct Case {
    const char* name;
    int32_t max_queue;
    std::vector<AskedBlock> asked;
    size_t read_at_once;
  };
  const std::vector<Case> cases = {
      {"four halves of a limit: two", 16384, {{0, 0, 8192}, {0, 8192, 8192}, {1, 0, 8192}, {1, 8192, 8192}}, 2},
      {"the next does not fit: stop there", 16384, {{0, 0, 4096}, {1, 0, 8192}, {2, 0, 8192}, {2, 8192, 4096}}, 2},
      {"one larger than the limit runs alone", 4096, {{0, 0, 16384}, {1, 0, 16}, {2, 0, 16}}, 1},
      {"no limit at all still reads one", 0, {{3, 0, 100}, {3, 100, 100}}, 1},
      {"room for all", 1 << 20, {{0, 0, 16384}, {1, 0, 16384}, {2, 0, 16384}, {3, 0, 16384}}, 4},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("bounded.bin", BaseTorrentFile::State::kSeed, 4, true);
  const std::string content = WriteOriginal(torrent);
  uint64_t pl = 0;
  OnCore([&] { pl = torrent->piece_length; });
  ASSERT_EQ(pl, 16384u);
  const int32_t saved_max_queue = g_main_settings.peer_max_queue.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_main_settings.peer_max_queue.store(c.max_queue);
    std::shared_ptr<TunnelledSocket> raw;
    std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
    std::vector<std::string> expected;
    for (const AskedBlock& a : c.asked) {
      expected.push_back(Block(a.piece, a.begin, content.substr(a.piece * pl + a.begin, a.length)));
    }
    std::sort(expected.begin(), expected.end());
    // One delivery: no read can complete before the count, which runs on
    // the core thread that completes them.
    OnCore([&] {
      Feed(*connection->socket, RequestFrames(c.asked));
      ASSERT_EQ(connection->peer_requests.size(), c.asked.size());
      size_t issued = 0;
      for (const std::shared_ptr<PeerRequest>& request : connection->peer_requests) {
        if (request->read_issued) ++issued;
      }
      EXPECT_EQ(issued, c.read_at_once);
      // In order: the issued ones are the first.
      for (size_t i = 0; i < c.asked.size(); ++i) EXPECT_EQ(connection->peer_requests[i]->read_issued, i < issued);
    });
    EXPECT_EQ(TakeFramesSorted(*raw, c.asked.size()), expected);
    OnCore([&] {
      EXPECT_TRUE(connection->peer_requests.empty());
      EXPECT_FALSE(connection->IsClosed());
    });
    OnCore([&] { connection->Disconnect("case over", false); });
  }
  g_main_settings.peer_max_queue.store(saved_max_queue);
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, CancelDuringAReadIsRejectedAndTheBlockStillSent) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("cancel.bin", BaseTorrentFile::State::kSeed, 4, true);
  const std::string content = WriteOriginal(torrent);
  uint64_t piece_length = 0;
  OnCore([&] { piece_length = torrent->piece_length; });
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
  CaptureLog log;
  // One delivery: the read is issued by the request and still on a disk
  // thread when the cancel is handled.
  OnCore([&] {
    Feed(*connection->socket, Triple(6, 1, 32, 48) + Triple(8, 1, 32, 48) + Triple(8, 1, 0, 48));
    EXPECT_TRUE(connection->peer_requests.empty());
  });
  EXPECT_EQ(TakeFrame(*raw), Triple(16, 1, 32, 48));
  EXPECT_EQ(TakeFrame(*raw), Block(1, 32, content.substr(piece_length + 32, 48)));
  EXPECT_TRUE(log.Contains("Got Cancel: 1:32->48"));
  EXPECT_TRUE(log.Contains("Got Cancel Unrequested: 1:0->48"));
  EXPECT_TRUE(log.Contains("Sending Piece 1:32->48"));
  OnCore([&] {
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_EQ(torrent->bytes_uploaded, 48u);
  });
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

// Requests that get no answer within the stream's timeout, or the
// connection's inactivity timeout, mean the tunnel under the stream lost its
// place: the tunnel is closed with the cause. A connection with nothing asked
// of the peer only idles, and its stream ends alone.
TEST_F(WireMessagesTest, RequestsWithoutAnAnswerCloseTheTunnelAtTheTimeout) {
  struct Case {
    const char* name;
    bool requests_out;
    bool stream_timeout;  // else the torrent's tick finds the connection inactive
    const char* cause;    // after the stream's id in the line; empty: the tunnel stays
  };
  const Case cases[] = {
      {"the stream times out with requests out", true, true, "no answer within 300 s"},
      {"the stream times out with nothing asked", false, true, ""},
      {"the connection is inactive with requests out", true, false, "peer wire "},
      {"the connection is inactive with nothing asked", false, false, ""},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("waiting.bin", BaseTorrentFile::State::kDownload, 4, false);
  ForEachLoggedIn<Case>(torrent, cases, [&](const Case& c, const std::shared_ptr<PeerConnection>& connection,
                                              const std::shared_ptr<TunnelledSocket>&, const CaptureLog& log) {
    uint32_t stream = 0;
    OnCore([&] {
      stream = connection->socket->connection_id();
      // Pending by hand: nothing picks blocks here.
      if (c.requests_out) connection->pending.push_back(ChunkID{0, 0, 0, 16, 0, 0});
      EXPECT_EQ(connection->AwaitsAnswer(*connection->socket), c.requests_out);
      if (c.stream_timeout) {
        connection->socket->OnTimer();
      } else {
        connection->last_activity = CachedNow() - 301;
        torrent->Tick();
      }
      EXPECT_TRUE(connection->IsClosed());
      EXPECT_EQ(b_.tunnel->state(), *c.cause ? DataPipe::State::kFailed : DataPipe::State::kConnected);
    });
    const std::string closing = "]: closing tunnel: stream " + std::to_string(stream) + ": ";
    if (*c.cause) {
      EXPECT_TRUE(log.Contains(closing + c.cause));
      EXPECT_EQ(log.Contains(": no answer to requests within 300 s"), !c.stream_timeout);
      OnCore([&] { EXPECT_EQ(b_.tunnel->error().code, VAVO_ERROR::SE_NET_TIMEOUT); });
    } else {
      EXPECT_FALSE(log.Contains(closing));
    }
    DropConnections(torrent);
  });
}

// A distinct byte pattern, unlike the file's, so a block from the cache
// cannot pass for one read from disk.
std::string CachePattern(uint64_t size) {
  std::string bytes(size, '\0');
  for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0xFF - (i * 7 & 0xFF));
  return bytes;
}

TEST_F(WireMessagesTest, BlocksServedFromTheFileAndFromTheDiskCacheCarryTheirBytes) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("blocks.bin", BaseTorrentFile::State::kSeed, 3, true, 40000);
  const std::string content = WriteOriginal(torrent);
  uint64_t pl = 0, last = 0;
  OnCore([&] {
    pl = torrent->piece_length;
    last = torrent->storage->GetPieceLength(2);
  });
  ASSERT_GT(pl, 64u);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
  OnCore([&] { EXPECT_FALSE(connection->socket->upload_flag()); });

  const std::vector<AskedBlock> from_disk = {
      {0, 0, static_cast<uint32_t>(pl)},
      {1, 7, 100},
      {1, static_cast<uint32_t>(pl - 16), 16},
      {2, 0, static_cast<uint32_t>(last)},
      {2, static_cast<uint32_t>(last - 1), 1},
  };
  std::vector<std::string> expected;
  uint64_t total = 0;
  for (const AskedBlock& a : from_disk) {
    expected.push_back(Block(a.piece, a.begin, content.substr(a.piece * pl + a.begin, a.length)));
    total += a.length;
  }
  std::sort(expected.begin(), expected.end());
  SendFromA(*raw, RequestFrames(from_disk));
  EXPECT_EQ(TakeFramesSorted(*raw, from_disk.size()), expected);
  OnCore([&] {
    EXPECT_FALSE(connection->IsClosed());
    EXPECT_TRUE(connection->socket->upload_flag());
    EXPECT_EQ(torrent->bytes_uploaded, total);
    EXPECT_EQ(torrent->bytes_uploaded_from_cache, 0u);
  });

  // Piece 1 whole in the cache: answered from there at once, without a read.
  const std::string cached = CachePattern(pl);
  CaptureLog log;
  OnCore([&] {
    std::shared_ptr<CachePiece> piece = torrent->disk_cache->GetOrCreate(static_cast<TorrentFile*>(torrent), 1, pl);
    ASSERT_NE(piece, nullptr);
    piece->Write(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(cached.data()), cached.size()));
    Feed(*connection->socket, RequestFrames({{1, 32, 64}}));
    EXPECT_TRUE(connection->peer_requests.empty());
    EXPECT_EQ(torrent->bytes_uploaded_from_cache, 64u);
  });
  EXPECT_EQ(TakeFrame(*raw), Block(1, 32, cached.substr(32, 64)));
  EXPECT_TRUE(log.Contains("Got request I have in cache: 1:32->64"));
  OnCore([&] {
    EXPECT_EQ(torrent->bytes_uploaded, total + 64);
    torrent->disk_cache->RemoveAll(static_cast<TorrentFile*>(torrent));
  });
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, BlocksToAnEncryptedPeerAreEncipheredWithTheKeyOfTheirPiece) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("sealed.bin", BaseTorrentFile::State::kSeed, 3, true, 40000);
  const std::string content = WriteOriginal(torrent);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));

  const std::shared_ptr<VavoSecret> secret = VavoSecret::Create(kEncryptedFolderSecret);
  ASSERT_NE(secret, nullptr);
  const ByteVector key = secret->GetContentKey();
  ASSERT_EQ(key.size(), 16u);
  uint64_t pl = 0, last = 0;
  std::vector<ByteVector> piece_hashes;
  // From here B's folder is an encrypted one and A holds only its
  // encrypted form.
  OnCore([&] {
    pl = torrent->piece_length;
    last = torrent->storage->GetPieceLength(2);
    torrent->key = UnmanagedFolderKey::Create(kEncryptedFolderSecret);
    torrent->pieces.Resize(torrent->piece_count);
    for (uint64_t piece = 0; piece < torrent->piece_count; ++piece) {
      ByteVector hash(20, static_cast<uint8_t>(0x30 + piece));
      hash[0] = static_cast<uint8_t>(piece * 11);
      torrent->pieces.records[piece].hash = hash;
      piece_hashes.push_back(hash);
    }
    b_.peer->UpdateFound(SockAddr(), TRANSPORT::UNKNOWN, b_.peer->GetVersion(), ByteVector(), true);
  });
  // Enciphered here from the key, the piece's hash and its offset alone.
  auto sealed = [&](const AskedBlock& a, std::string plain) {
    const uint64_t piece_offset = a.piece * pl;
    uint8_t offset_bytes[8];
    for (int i = 0; i < 8; ++i) offset_bytes[i] = static_cast<uint8_t>(piece_offset >> (8 * i));
    Sha1 sha1;
    sha1.Update(key.data(), key.size());
    sha1.Update(piece_hashes[a.piece]);
    sha1.Update(offset_bytes, sizeof(offset_bytes));
    const ByteVector digest = sha1.Final();
    EXPECT_TRUE(AesCtrCrypt(reinterpret_cast<uint8_t*>(plain.data()), plain.size(), key.data(),
                            piece_offset + a.begin, digest.data()));
    return Block(a.piece, a.begin, plain);
  };

  const std::vector<AskedBlock> from_disk = {
      {0, 0, 4096},
      {1, 48, static_cast<uint32_t>(pl - 48)},
      {2, 16, static_cast<uint32_t>(last - 16)},
  };
  std::vector<std::string> expected;
  for (const AskedBlock& a : from_disk) expected.push_back(sealed(a, content.substr(a.piece * pl + a.begin, a.length)));
  std::sort(expected.begin(), expected.end());
  SendFromA(*raw, RequestFrames(from_disk));
  EXPECT_EQ(TakeFramesSorted(*raw, from_disk.size()), expected);

  // From the cache: enciphered on the way out, the cached bytes stay plain.
  const std::string cached = CachePattern(pl);
  const AskedBlock from_cache{1, 32, 1000};
  OnCore([&] {
    std::shared_ptr<CachePiece> piece = torrent->disk_cache->GetOrCreate(static_cast<TorrentFile*>(torrent), 1, pl);
    ASSERT_NE(piece, nullptr);
    piece->Write(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(cached.data()), cached.size()));
    Feed(*connection->socket, RequestFrames({from_cache}));
  });
  EXPECT_EQ(TakeFrame(*raw), sealed(from_cache, cached.substr(32, 1000)));
  OnCore([&] {
    std::shared_ptr<CachePiece> piece = torrent->disk_cache->Find(static_cast<TorrentFile*>(torrent), 1);
    ASSERT_NE(piece, nullptr);
    const uint8_t* bytes = piece->GetReadPtr(0, pl);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), pl), cached);
    torrent->disk_cache->RemoveAll(static_cast<TorrentFile*>(torrent));
    EXPECT_FALSE(connection->IsClosed());
  });
  DropConnections(torrent);
}

TEST_F(WireMessagesTest, FileEntrySentIsThePeerDictionaryWithTheMetadataSizeAndTakenBack) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("entry.bin", BaseTorrentFile::State::kSeed, 4, true);
  WriteOriginal(torrent);
  // The file's version as this device signed it, in a folder whose key
  // signs (and enciphers).
  OnCore([&] {
    torrent->key = UnmanagedFolderKey::Create(kEncryptedFolderSecret);
    torrent->entry.mtime = 1700000000;
    torrent->entry.have_pieces = 4;
    SignableFileEntry signable(torrent->entry, [] { return int64_t{1}; });
    EXPECT_TRUE(torrent->key->SignEntry(signable, false));
  });
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeBytes(*raw, 5), std::string(kHaveAllFrame, 5));
  OnCore([&] {
    torrent->info_length = 1234;
    connection->SendFileEntry();
  });
  const std::string frame = TakeFrame(*raw);
  ASSERT_GT(frame.size(), 5u);
  EXPECT_EQ(frame[4], 23);
  const std::string payload = frame.substr(5);
  BencEntity value;
  ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), &value));
  const BencodedDict* dict = value.AsDict();
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(dict->GetInt64("info_size", -1), 1234);
  EXPECT_EQ(dict->GetInt64("have", -1), 4);
  OnCore([&] {
    EXPECT_EQ(dict->GetBytes("sig"),
              ByteVector(torrent->entry.GetSig().data(), torrent->entry.GetSig().size()));
    ASSERT_NE(dict->GetDictConst("main"), nullptr);
    // A's reading of the entry is the file B holds.
    const VavoFileEntry read =
        VavoFileEntry::ConstructFromPeerDict(*torrent->key, files_->GetRootPath(), *dict,
                                             files_->GetPosixAclMode(), files_->GetPathSeparator());
    EXPECT_NE(read.state, EntryState::kInvalid);
    EXPECT_EQ(read.size, torrent->entry.size);
    EXPECT_EQ(read.file_hash, torrent->entry.file_hash);
    EXPECT_TRUE(std::ranges::equal(read.GetSig(), torrent->entry.GetSig()));
  });

  // A peer holding only the encrypted form gets the entry in that form.
  OnCore([&] {
    b_.peer->UpdateFound(SockAddr(), TRANSPORT::UNKNOWN, b_.peer->GetVersion(), ByteVector(), true);
    connection->SendFileEntry();
  });
  const std::string sealed_frame = TakeFrame(*raw);
  ASSERT_GT(sealed_frame.size(), 5u);
  EXPECT_EQ(sealed_frame[4], 23);
  BencEntity sealed_value;
  ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(sealed_frame.data()) + 5, sealed_frame.size() - 5,
                                 &sealed_value));
  const BencodedDict* sealed = sealed_value.AsDict();
  ASSERT_NE(sealed, nullptr);
  EXPECT_EQ(sealed->GetInt64("info_size", -1), 1234);
  OnCore([&] {
    BencodedDict expected;
    torrent->entry.ToPeerDict(expected, true, *torrent->key);
    ASSERT_NE(sealed->GetDictConst("main"), nullptr);
    EXPECT_EQ(sealed->GetDictConst("main")->Encode(), expected.GetDictConst("main")->Encode());
    EXPECT_NE(sealed->GetDictConst("main")->Encode(), dict->GetDictConst("main")->Encode());
    b_.peer->UpdateFound(SockAddr(), TRANSPORT::UNKNOWN, b_.peer->GetVersion(), ByteVector(), false);
  });
  DropConnections(torrent);

  // The plain bytes, sent back on a new connection to the file, are taken;
  // with the signature altered they are refused.
  std::string forged = frame;
  const size_t sig_at = forged.find("3:sig64:");
  ASSERT_NE(sig_at, std::string::npos);
  forged[sig_at + 8] = static_cast<char>(forged[sig_at + 8] ^ 0x01);
  struct Back {
    const char* name;
    std::string frame;
    bool taken;
  };
  for (const Back& b : {Back{"as sent", frame, true}, Back{"signature altered", forged, false}}) {
    SCOPED_TRACE(b.name);
    CaptureLog log;
    std::shared_ptr<TunnelledSocket> other;
    std::shared_ptr<PeerConnection> second = LogIn(torrent, &other);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(TakeBytes(*other, 5), std::string(kHaveAllFrame, 5));
    SendFromA(*other, b.frame);
    EXPECT_TRUE(WaitFor(second, [](const PeerConnection& c) {
      return (c.flags & PeerConnection::kCanServeMetadata) != 0 || c.IsClosed();
    }));
    SyncWithMessageThread();
    OnCore([&] {
      EXPECT_NE(second->flags & PeerConnection::kCanServeMetadata, 0);
      EXPECT_EQ(second->IsClosed(), !b.taken);
      EXPECT_EQ(torrent->info_length, 1234u);
    });
    EXPECT_EQ(log.Contains("local one is up to date"), b.taken);
    EXPECT_EQ(log.Contains("disconnect - reason: \"Bad Packet\""), !b.taken);
    DropConnections(torrent);
  }
}

// The profiler's storage folder for one test, restored after, and a settings
// record of the test's own handed to the profiler meanwhile. The record is
// never freed: the network thread may still be reading it through the
// profiler when the test hands the profiler back.
class ScopedWireProfiler {
 public:
  ScopedWireProfiler() : saved_path_(GetStoragePath()) {
    SetStoragePath(dir_.path());
    SetProfilerSettings(SettingsView(Settings()));
  }
  ~ScopedWireProfiler() {
    SetProfilerSettings(std::nullopt);
    Enable(false);
    SetStoragePath(saved_path_);
  }
  ScopedWireProfiler(const ScopedWireProfiler&) = delete;
  ScopedWireProfiler& operator=(const ScopedWireProfiler&) = delete;

  // The writer runs until everything queued so far is in profiler.dat.
  void Enable(bool on) { Settings().profiler_enabled.store(on ? 1 : 0); }

  std::string WriteAndRead() {
    Profiler* profiler = GetProfiler();
    if (!profiler->StartWriter()) return "<no writer>";
    auto mark = std::make_shared<SignalSample>(1);
    profiler->Queue(mark);
    profiler->Wake();
    const bool written = mark->WaitFormatted();
    profiler->StopWriter();
    if (!written) return "<not written>";
    std::optional<ByteVector> bytes = ReadWholeFile(dir_.Path("profiler.dat").c_str(), kNoSizeCap);
    if (!bytes) return "<missing>";
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  }

 private:
  static MainSettings& Settings() {
    static NoDestructor<MainSettings> settings;
    return *settings;
  }

  TempDir dir_;
  std::string saved_path_;
};

TEST_F(WireMessagesTest, TickSamplesTheQueuedPeerRequestsAndThePendingRequests) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("tick.bin", BaseTorrentFile::State::kSeed, 4, true);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  ScopedWireProfiler profiler;
  OnCore([&] {
    // Reads issued already: the tick leaves them queued.
    for (uint64_t i = 0; i < 3; ++i) {
      auto request = std::make_shared<PeerRequest>();
      request->begin = i * 16;
      request->length = 16;
      request->read_issued = true;
      connection->peer_requests.push_back(request);
    }
    connection->pending = {ChunkID{0, 0, 0, 16, 0, 0}, ChunkID{1, 0, 0, 16, 0, 0}};
    profiler.Enable(true);
    connection->OnTick();
    profiler.Enable(false);
    connection->peer_requests.clear();
    connection->pending.clear();
  });
  // Lines are "start end amount kind".
  const std::string text = profiler.WriteAndRead();
  EXPECT_NE(text.find(" 3 12\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" 2 14\r\n"), std::string::npos) << text;
  DropConnections(torrent);
}

}  // namespace
}  // namespace zuza
