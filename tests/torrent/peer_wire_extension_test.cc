// The extension messages over a real tunnel with A as a raw peer: the
// extension handshake each side sends and what B takes from A's, the
// metadata blocks B serves and fetches, and the peers B lists to A and
// hands on to its folder transfer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "identity/peer_id.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"
#include "torrent/peers_list_message.h"

namespace zuza {
namespace {

constexpr uint64_t kExtMetadataSize = 40000;

class WireExtensionTest : public PeerWireTest {
 protected:
  // The advanced setting at its default of 128 MiB.
  WireExtensionTest() { g_main_settings.max_torrent_metadata_size.store(128); }
  ~WireExtensionTest() override { g_main_settings.max_torrent_metadata_size.store(saved_metadata_limit_); }

  // Message 20 with the extended id.
  static std::string Extended(uint8_t extended_id, const std::string& body) {
    return Frame(std::string("\x14", 1) + static_cast<char>(extended_id) + body);
  }
  static std::string HaveMarker(uint32_t piece) { return Frame(std::string("\x04", 1) + BigEndian32(piece)); }
  // A's request for a metadata block, to B's metadata id 2.
  static std::string AskMetadata(uint32_t piece) {
    return Extended(2, "d8:msg_typei0e5:piecei" + std::to_string(piece) + "ee");
  }
  static std::string MetadataData(uint32_t piece, uint64_t total, const std::string& data) {
    return Extended(2, "d8:msg_typei1e5:piecei" + std::to_string(piece) + "e10:total_sizei" + std::to_string(total) +
                           "ee" + data);
  }
  static std::string MetadataReject(uint32_t piece) {
    return Extended(2, "d8:msg_typei2e5:piecei" + std::to_string(piece) + "ee");
  }

  // Metadata bytes as a torrent holds them; their content is not read here.
  static std::string ExtInfo() {
    std::string info(kExtMetadataSize, '\0');
    for (uint64_t i = 0; i < info.size(); ++i) info[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return info;
  }

  // The torrent holds the metadata, as loaded from the folder's store.
  void HoldMetadata(TestTorrentFile* torrent, const std::string& info) {
    OnCore([&] {
      const std::string buffer = "d4:info" + info + "e";
      torrent->metadata = ByteVector(buffer.data(), buffer.size());
      torrent->info_offset = 7;
      torrent->info_length = info.size();
      torrent->flags = TorrentFile::kHasMetadata;
    });
  }
  // The torrent lacks its metadata and wants it; known_size 0: the size is
  // unknown too.
  void WantMetadata(TestTorrentFile* torrent, uint64_t known_size) {
    OnCore([&] {
      torrent->metadata.clear();
      torrent->info_offset = 0;
      torrent->info_length = 0;
      torrent->flags = TorrentFile::kMetadataWanted;
      if (known_size != 0) {
        EXPECT_TRUE(torrent->SetMetadataSize(known_size));
      }
    });
  }

  // Sends the frames and then a have of piece marker_piece, and waits until
  // B took the have or closed the connection: every frame before it has
  // been handled.
  bool SendAndSettle(TunnelledSocket& raw, const std::shared_ptr<PeerConnection>& connection,
                     const std::string& frames, uint32_t marker_piece) {
    SendFromA(raw, frames + HaveMarker(marker_piece));
    return WaitFor(connection, [marker_piece](const PeerConnection& p) {
      return p.IsClosed() ||
             (marker_piece / 8 < p.peer_bits.size() && (p.peer_bits[marker_piece / 8] >> (marker_piece % 8)) & 1);
    });
  }

  std::vector<uint64_t> TorrentMetadataRequests(TestTorrentFile* torrent) {
    std::vector<uint64_t> blocks;
    OnCore([&] {
      for (const MetadataRequest& request : torrent->metadata_requests) blocks.push_back(request.block);
    });
    return blocks;
  }

  ScopedLogMask ext_mask_{~0u};
  const int32_t saved_metadata_limit_ = g_main_settings.max_torrent_metadata_size.load();
};

TEST_F(WireExtensionTest, HandshakeAnnouncesMetadataSizeOnlyWhileTheMetadataIsHeld) {
  struct Case {
    const char* name;
    bool held;
    std::string expected;  // the dictionary after the extended id 0
  };
  const Case cases[] = {
      {"held", true, "d1:md11:ut_metadatai2ee13:metadata_sizei40000e4:reqqi1024e7:max_reqi134217728ee"},
      {"wanted", false, "d1:md11:ut_metadatai2ee4:reqqi1024e7:max_reqi134217728ee"},
  };
  ConnectDevices(kVersionV2);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestTorrentFile* torrent = AddTorrent("hs" + std::to_string(n++) + ".bin", BaseTorrentFile::State::kDownload);
    if (c.held) {
      HoldMetadata(torrent, ExtInfo());
    } else {
      WantMetadata(torrent, 0);
    }
    std::shared_ptr<TunnelledSocket> raw = OpenRawFromA(V2LoginFor(*torrent));
    std::shared_ptr<PeerConnection> connection = WaitIncoming(static_cast<size_t>(n - 1));
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsLoggedIn() || p.IsClosed(); }));
    const std::string login = ExpectedV2Login(*torrent, false);
    EXPECT_EQ(TakeBytes(*raw, login.size()), login);
    const std::string expected = BigEndian32(static_cast<uint32_t>(c.expected.size() + 2)) +
                                 std::string("\x14\x00", 2) + c.expected;
    EXPECT_EQ(TakeBytes(*raw, expected.size()), expected);
  }
}

TEST_F(WireExtensionTest, PeerHandshakeSetsQueueLengthLargestRequestAndMetadataId) {
  struct Case {
    const char* name;
    std::string dict;
    int32_t reqq;
    int64_t max_req;
    uint8_t metadata_id;
  };
  // Each connection starts with a queue length of 77, so that "kept" shows.
  const Case cases[] = {
      {"nothing announced", "de", 77, 32768, 0},
      {"metadata id, no queue length", "d1:md11:ut_metadatai3eee", 77, 32768, 3},
      {"queue length 0", "d4:reqqi0ee", 1, 32768, 0},
      {"negative queue length", "d4:reqqi-5ee", 1, 32768, 0},
      {"queue length 5000", "d4:reqqi5000ee", 1024, 32768, 0},
      {"keys out of order", "d7:max_reqi65536e4:reqqi300e1:md11:ut_metadatai9eee", 300, 65536, 9},
      {"negative metadata id", "d1:md11:ut_metadatai-1eee", 77, 32768, 0},
      {"queue length as text", "d4:reqq3:300e", 77, 32768, 0},
      {"request length 0", "d7:max_reqi0ee", 77, 32768, 0},
      {"request length below a block", "d7:max_reqi1000ee", 77, 32768, 0},
      {"request length above the largest", "d7:max_reqi200000000ee", 77, 134217728, 0},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("limits.bin", BaseTorrentFile::State::kDownload, 4, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<TunnelledSocket> raw;
    std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
    ASSERT_NE(connection, nullptr);
    OnCore([&] {
      connection->peer_reqq = 77;
      EXPECT_EQ(connection->peer_max_req, 0);
    });
    ASSERT_TRUE(SendAndSettle(*raw, connection, Extended(0, c.dict), 3));
    OnCore([&] {
      EXPECT_FALSE(connection->IsClosed());
      EXPECT_EQ(connection->peer_reqq, c.reqq);
      EXPECT_EQ(connection->peer_max_req, c.max_req);
      EXPECT_EQ(connection->peer_metadata_id, c.metadata_id);
      EXPECT_EQ(connection->flags & PeerConnection::kCanServeMetadata, 0);
      // One connection per peer and file: the next case needs this one gone.
      connection->Disconnect("", false);
    });
  }
}

TEST_F(WireExtensionTest, ExtendedMessagesAreTakenOrEndTheConnection) {
  struct Case {
    const char* name;
    std::string frame;
    bool taken;
    bool can_serve;  // bit 5 afterwards
  };
  const Case cases[] = {
      {"id 1", Extended(1, "d1:xi1ee"), true, false},
      {"id 5", Extended(5, "de"), true, false},
      {"id 6", Extended(6, "de"), true, false},
      {"id 3", Extended(3, "de"), false, false},
      {"id 4", Extended(4, "de"), false, false},
      {"id 7", Extended(7, "de"), false, false},
      {"handshake that is a list", Extended(0, "li1ee"), false, false},
      {"handshake with bytes after it", Extended(0, "dex"), false, false},
      {"handshake cut short", Extended(0, "d4:reqqi1"), false, false},
      {"metadata message that is no dictionary", Extended(2, "i1e"), false, false},
      {"metadata message with bytes after it", Extended(2, "d8:msg_typei9eexyz"), true, false},
      {"the known metadata size", Extended(0, "d13:metadata_sizei40000ee"), true, true},
      {"a zero metadata size", Extended(0, "d13:metadata_sizei0ee"), true, false},
      {"another metadata size", Extended(0, "d13:metadata_sizei50000ee"), false, false},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("ext.bin", BaseTorrentFile::State::kDownload, 4, false);
  WantMetadata(torrent, kExtMetadataSize);
  ForEachLoggedIn<Case>(torrent, cases, [&](const Case& c, const std::shared_ptr<PeerConnection>& connection,
                                              const std::shared_ptr<TunnelledSocket>& raw, const CaptureLog& log) {
    ASSERT_TRUE(SendAndSettle(*raw, connection, c.frame, 3));
    OnCore([&] {
      EXPECT_EQ(connection->IsClosed(), !c.taken);
      if (c.taken) {
        EXPECT_EQ((connection->flags & PeerConnection::kCanServeMetadata) != 0, c.can_serve);
      }
      // A differing size never replaces the one being fetched.
      EXPECT_EQ(torrent->info_length, kExtMetadataSize);
    });
    EXPECT_EQ(log.Contains("disconnect - reason: \"Bad Packet\""), !c.taken);
    OnCore([&] { connection->Disconnect("", false); });
  });
}

TEST_F(WireExtensionTest, ServesMetadataBlocksItHoldsAndRejectsTheRest) {
  const std::string info = ExtInfo();
  ConnectDevices(kVersionV2);
  TestTorrentFile* held = AddTorrent("held.bin", BaseTorrentFile::State::kDownload, 4, false);
  HoldMetadata(held, info);
  CaptureLog log;
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(held, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeFrame(*raw), Frame("\x0F"));

  // Before A announced its metadata id, a request is ignored, not refused.
  SendFromA(*raw, AskMetadata(0));
  ASSERT_TRUE(log.WaitFor("received metadata message from peer that didn't advertise support"));
  SendFromA(*raw, Extended(0, "d1:md11:ut_metadatai3eee"));

  struct Case {
    uint32_t piece;
    std::string answer;
  };
  const Case cases[] = {
      {2, Extended(3, "d8:msg_typei1e5:piecei2e10:total_sizei40000ee" + info.substr(32768))},
      {0, Extended(3, "d8:msg_typei1e5:piecei0e10:total_sizei40000ee" + info.substr(0, 16384))},
      {1, Extended(3, "d8:msg_typei1e5:piecei1e10:total_sizei40000ee" + info.substr(16384, 16384))},
      {3, Extended(3, "d8:msg_typei2e5:piecei3e10:total_sizei40000ee")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    SendFromA(*raw, AskMetadata(c.piece));
    // The first request drew no answer: this is the next frame.
    EXPECT_EQ(TakeFrame(*raw), c.answer);
  }
  EXPECT_EQ(info.size() - 32768, 7232u);
  EXPECT_TRUE(log.Contains("] Got request for metadata which I have 2/3"));
  EXPECT_TRUE(log.Contains("] Got request for metadata which I do not have 1 3/3"));
  OnCore([&] { EXPECT_FALSE(connection->IsClosed()); });

  // A torrent that lacks the metadata says so, with the size it knows.
  TestTorrentFile* lacking = AddTorrent("lacking.bin", BaseTorrentFile::State::kDownload, 4, false);
  WantMetadata(lacking, 0);
  std::shared_ptr<TunnelledSocket> other;
  ASSERT_NE(LogIn(lacking, &other), nullptr);
  EXPECT_EQ(TakeFrame(*other), Frame("\x0F"));
  SendFromA(*other, Extended(0, "d1:md11:ut_metadatai3eee") + AskMetadata(0));
  EXPECT_EQ(TakeFrame(*other), Extended(3, "d8:msg_typei2e5:piecei0e10:total_sizei0ee"));
}

TEST_F(WireExtensionTest, FetchesMetadataTwoBlocksAtATimeAndHandsBackWhatThePeerCannotServe) {
  const std::string info = ExtInfo();
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("fetch.bin", BaseTorrentFile::State::kDownload, 4, false);
  WantMetadata(torrent, 0);
  CaptureLog log;
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeFrame(*raw), Frame("\x0F"));
  const auto request_of = [](uint32_t piece) {
    return Extended(3, "d8:msg_typei0e5:piecei" + std::to_string(piece) + "ee");
  };
  const auto connection_requests = [&] {
    std::vector<uint64_t> blocks;
    OnCore([&] { blocks = connection->metadata_requests; });
    return blocks;
  };
  const auto can_serve = [&] {
    bool set = false;
    OnCore([&] { set = (connection->flags & PeerConnection::kCanServeMetadata) != 0; });
    return set;
  };

  // The size and the id announced: two blocks are asked for at once.
  SendFromA(*raw, Extended(0, "d1:md11:ut_metadatai3ee13:metadata_sizei40000ee"));
  EXPECT_EQ(TakeFrame(*raw), request_of(0));
  EXPECT_EQ(TakeFrame(*raw), request_of(1));
  EXPECT_TRUE(log.Contains("] Requesting metadata 1/3"));
  EXPECT_EQ(connection_requests(), (std::vector<uint64_t>{0, 1}));

  // A block in: the next one is asked for.
  SendFromA(*raw, MetadataData(0, kExtMetadataSize, info.substr(0, 16384)));
  EXPECT_EQ(TakeFrame(*raw), request_of(2));
  EXPECT_TRUE(log.Contains("] Got metadata 0/3"));
  EXPECT_EQ(connection_requests(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(TorrentMetadataRequests(torrent), (std::vector<uint64_t>{0, 1, 2}));

  // A reject: that block goes back and the peer is asked no more.
  ASSERT_TRUE(SendAndSettle(*raw, connection, MetadataReject(1), 0));
  EXPECT_TRUE(log.Contains("] Got reject for metadata 1 1/3"));
  EXPECT_FALSE(can_serve());
  EXPECT_EQ(connection_requests(), (std::vector<uint64_t>{2}));
  EXPECT_EQ(TorrentMetadataRequests(torrent), (std::vector<uint64_t>{0, 2}));

  // Data nobody asked for: everything outstanding goes back.
  ASSERT_TRUE(SendAndSettle(*raw, connection, MetadataData(1, kExtMetadataSize, info.substr(16384, 16384)), 1));
  EXPECT_TRUE(log.Contains("] Got unrequested or cancelled metadata! 0 1 1/3"));
  EXPECT_TRUE(connection_requests().empty());
  EXPECT_EQ(TorrentMetadataRequests(torrent), (std::vector<uint64_t>{0}));

  // Announced again; then a zero size hands both requests back.
  SendFromA(*raw, Extended(0, "d13:metadata_sizei40000ee"));
  EXPECT_EQ(TakeFrame(*raw), request_of(1));
  EXPECT_EQ(TakeFrame(*raw), request_of(2));
  ASSERT_TRUE(SendAndSettle(*raw, connection, MetadataData(1, 0, info.substr(16384, 16384)), 2));
  EXPECT_TRUE(log.Contains("] Got zero metadata size. 1/3"));
  EXPECT_FALSE(can_serve());
  EXPECT_TRUE(connection_requests().empty());
  EXPECT_EQ(TorrentMetadataRequests(torrent), (std::vector<uint64_t>{0}));
  OnCore([&] {
    EXPECT_EQ(connection->last_metadata_time, 0);
    EXPECT_FALSE(connection->IsClosed());
  });
}

TEST_F(WireExtensionTest, SilentPeerLosesItsOldestMetadataRequestAfterTheDataTimeout) {
  FakeClock clock;
  RefreshClockCache();
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("slow.bin", BaseTorrentFile::State::kDownload, 4, false);
  WantMetadata(torrent, 0);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  SendFromA(*raw, Extended(0, "d1:md11:ut_metadatai3ee13:metadata_sizei40000ee"));
  ASSERT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.metadata_requests.size() == 2; }));
  int64_t timeout = 0;
  int64_t asked_at = 0;
  OnCore([&] {
    timeout = torrent->settings->Get<int32_t>(kPeerDataTimeout);
    asked_at = connection->last_metadata_time;
    EXPECT_EQ(asked_at, CachedNowSeconds.load());
  });
  ASSERT_GT(timeout, 0);

  // The clock moves and the ticks run in one task of the core thread: the
  // tunnel's own idle timers, which the jump also trips, are heard of only
  // after it.
  std::vector<uint64_t> torrent_after;
  OnCore([&] {
    // Exactly the time-out: still waiting.
    clock.AdvanceSeconds(static_cast<uint64_t>(timeout));
    RefreshClockCache();
    connection->OnTick();
    EXPECT_EQ(connection->metadata_requests, (std::vector<uint64_t>{0, 1}));
    // One second more: the oldest goes back to the torrent.
    clock.AdvanceSeconds(1);
    RefreshClockCache();
    connection->OnTick();
    EXPECT_EQ(connection->metadata_requests, (std::vector<uint64_t>{1}));
    EXPECT_EQ(connection->last_metadata_time, CachedNowSeconds.load());
    EXPECT_FALSE(connection->IsClosed());
    for (const MetadataRequest& request : torrent->metadata_requests) torrent_after.push_back(request.block);
    // The next tick asks for it again; then a stamp ahead of the clock (it
    // went back) restarts the wait and drops nothing.
    connection->OnTick();
    EXPECT_EQ(connection->metadata_requests, (std::vector<uint64_t>{1, 0}));
    connection->last_metadata_time = CachedNowSeconds.load() + 5000;
    connection->OnTick();
    EXPECT_EQ(connection->last_metadata_time, CachedNowSeconds.load());
    EXPECT_EQ(connection->metadata_requests.size(), 2u);
  });
  EXPECT_EQ(torrent_after, (std::vector<uint64_t>{1}));
}

TEST_F(WireExtensionTest, ArrivingMetadataKeepsThePeersPiecesAndAnnouncesTheSize) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("arrive.bin", BaseTorrentFile::State::kDownload, 4, false);
  WantMetadata(torrent, 0);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(TakeFrame(*raw), Frame("\x0F"));
  // A has every piece, announced before B holds the metadata.
  SendFromA(*raw, Frame("\x0E"));
  ASSERT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.peer_piece_count == 4 || p.IsClosed(); }));
  HoldMetadata(torrent, ExtInfo());
  OnCore([&] {
    connection->OnMetadataLoaded();
    EXPECT_FALSE(connection->IsClosed());
    ASSERT_EQ(connection->peer_bits.size(), 4u);
    EXPECT_EQ(connection->peer_bits[0], 0x0F);
    EXPECT_EQ(connection->peer_piece_count, 4u);
    // Counted once, not again on top of the have-all.
    for (const PieceState& state : torrent->piece_states) EXPECT_EQ(state.availability, 1);
  });
  EXPECT_EQ(TakeFrame(*raw),
            Extended(0, "d1:md11:ut_metadatai2ee13:metadata_sizei40000e4:reqqi1024e7:max_reqi134217728ee"));
}

TEST_F(WireExtensionTest, AcceptingSideListsUpToTenOtherPeersOfTheFile) {
  g_main_settings.pex.store(1);
  struct Case {
    size_t others;
    size_t listed;
  };
  ConnectDevices(kVersionV2);
  int n = 0;
  for (const Case& c : {Case{3, 3}, Case{11, 10}, Case{0, 0}}) {
    SCOPED_TRACE(c.others);
    TestTorrentFile* torrent =
        AddTorrent("pex" + std::to_string(n++) + ".bin", BaseTorrentFile::State::kDownload, 4, false);
    std::vector<PeerID> others;
    OnCore([&] {
      for (size_t i = 0; i < c.others; ++i) {
        // Connections of the file to other devices, as the torrent lists them.
        auto other = std::make_shared<PeerConnection>(settings_, torrent->main_settings);
        other->peer_id = PeerID::FromString("40000000000000000000000000000000000000" +
                                            std::string(1, static_cast<char>('A' + i / 10)) +
                                            std::string(1, static_cast<char>('0' + i % 10)));
        others.push_back(other->peer_id);
        torrent->connections.push_back(other);
      }
    });
    std::shared_ptr<TunnelledSocket> raw;
    std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(TakeFrame(*raw), Frame("\x0F"));
    if (c.listed == 0) {
      // Nothing is listed: the next frame answers A's request.
      SendFromA(*raw, Extended(0, "d1:md11:ut_metadatai3eee") + AskMetadata(0));
      EXPECT_EQ(TakeFrame(*raw), Extended(3, "d8:msg_typei2e5:piecei0e10:total_sizei0ee"));
      continue;
    }
    const std::string frame = TakeFrame(*raw);
    ASSERT_GT(frame.size(), 5u);
    EXPECT_EQ(frame[4], '\x16');
    BencEntity value;
    ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(frame.data()) + 5, frame.size() - 5, &value));
    ASSERT_NE(value.AsDict(), nullptr);
    EXPECT_EQ(value.AsDict()->Size(), 1u);
    const BencodedList* listed = value.AsDict()->GetListConst("peers");
    ASSERT_NE(listed, nullptr);
    ASSERT_EQ(listed->Size(), c.listed);
    std::vector<PeerID> got;
    for (size_t i = 0; i < listed->Size(); ++i) {
      size_t length = 0;
      const char* bytes = listed->At(i)->GetStringPtr(&length);
      ASSERT_EQ(length, 20u);
      got.push_back(PeerID::FromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes), length)));
    }
    if (c.listed == c.others) {
      EXPECT_EQ(got, others);
    } else {
      // A sample: distinct, each one of the others.
      std::set<std::string> distinct;
      for (const PeerID& id : got) distinct.insert(id.Format());
      EXPECT_EQ(distinct.size(), got.size());
      for (const PeerID& id : got) EXPECT_NE(std::find(others.begin(), others.end(), id), others.end());
    }
  }
}

TEST_F(WireExtensionTest, ListedPeersReachTheFolderTransferWhilePeerExchangeIsOn) {
  const PeerID first = PeerID::FromString("5000000000000000000000000000000000000001");
  const PeerID second = PeerID::FromString("5000000000000000000000000000000000000002");
  const auto bytes_of = [](const PeerID& id) { return std::string(id.bytes().begin(), id.bytes().end()); };
  const std::string listing = "d5:peersl20:" + bytes_of(first) + "19:" + std::string(19, 'x') + "20:" +
                              bytes_of(second) + "i7eee";
  struct Case {
    const char* name;
    bool pex;
    std::string payload;
    bool taken;
  };
  const Case cases[] = {
      {"listing", true, listing, true},
      {"peer exchange off", false, listing, false},
      {"no peers list", true, "d5:peersi1ee", false},
      {"bytes after the dictionary", true, "d5:peerslee" + std::string("x"), false},
      {"not a dictionary", true, "le", false},
  };
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("told.bin", BaseTorrentFile::State::kSeed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_main_settings.pex.store(c.pex ? 1 : 0);
    CaptureLog log;
    std::shared_ptr<TunnelledSocket> raw;
    std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
    ASSERT_NE(connection, nullptr);
    OnCore([&] { fc_owner_.calls.clear(); });
    SendFromA(*raw, Frame("\x16" + c.payload));
    if (c.taken) {
      const std::string expected =
          "OnPeersListReceived told.bin " + id_a_.Format() + " " + first.Format() + " " + second.Format();
      EXPECT_TRUE(WaitOnCore([&] {
        return std::find(fc_owner_.calls.begin(), fc_owner_.calls.end(), expected) != fc_owner_.calls.end();
      }));
      EXPECT_TRUE(log.Contains("] Got PEX message with 2 peers"));
      OnCore([&] { EXPECT_FALSE(connection->IsClosed()); });
    } else {
      EXPECT_TRUE(WaitFor(connection, [](const PeerConnection& p) { return p.IsClosed(); }));
      EXPECT_TRUE(log.Contains("disconnect - reason: \"Bad Packet\""));
      EXPECT_EQ(log.Contains("] got PEX message while it's disabled locally"), !c.pex);
    }
    OnCore([&] { connection->Disconnect("", false); });
  }
}

TEST_F(WireExtensionTest, PeersListMessageDoesNothingOnceThePeerOrTheFilesControllerIsGone) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddTorrent("gone.bin", BaseTorrentFile::State::kSeed);
  const std::vector<PeerID> listed = {PeerID::FromString("6000000000000000000000000000000000000001")};
  OnCore([&] {
    fc_owner_.calls.clear();
    PeersListMessage(b_.peer, nullptr, torrent->entry_ref, listed).Run();
    PeersListMessage(nullptr, files_, torrent->entry_ref, listed).Run();
    EXPECT_TRUE(fc_owner_.calls.empty());
    PeersListMessage(b_.peer, files_, torrent->entry_ref, listed).Run();
    ASSERT_EQ(fc_owner_.calls.size(), 1u);
    EXPECT_EQ(fc_owner_.calls[0], "OnPeersListReceived gone.bin " + id_a_.Format() + " " + listed[0].Format());
  });
}

}  // namespace
}  // namespace zuza
