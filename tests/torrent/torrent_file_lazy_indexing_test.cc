// Lazy indexing while serving, on device B of the wire fixture with real
// files, disk threads and worker pool: reads at the start of an unindexed
// block of the file read it whole and hash it, other reads of it wait for
// that read, and the last one hashed publishes the content hash. Also the
// kept hashes of an earlier torrent, checked when the torrent loads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "crypto/hash.h"
#include "entries/vavo_file_entry.h"
#include "files/disk_buffer.h"
#include "files/path_vector.h"
#include "hashing/torrent_hasher.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/peer_connection.h"
#include "torrent/peer_wire_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

struct LazyAsk {
  uint32_t piece;
  uint32_t begin;
  uint32_t length;
};

// What one direct read saw.
struct LazyReadOutcome {
  std::optional<uint32_t> result;
  ChunkRead read;
};

class LazyIndexingTest : public PeerWireTest {
 protected:
  // Every request of a test is read at once, however little the peer's
  // queue would otherwise let out before the first answer.
  void SetUp() override {
    g_main_settings.peer_max_queue.store(1 << 20);
    PeerWireTest::SetUp();
  }
  void TearDown() override {
    PeerWireTest::TearDown();
    g_main_settings.peer_max_queue.store(saved_max_queue_);
  }

  // A file of B without a content hash, owned by B. present: B holds it
  // whole (and hashes it lazily while serving), else B downloads it and
  // holds the pieces of have_mask. blob: the hashes kept from an earlier
  // torrent, applied as the torrent's load applies them.
  TestTorrentFile* AddLazyTorrent(const std::string& path, bool present, std::optional<ByteVector> blob = {},
                                  uint32_t have_mask = 0, uint32_t pieces = 4, int64_t size = 65536) {
    content_.assign(static_cast<size_t>(size), '\0');
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>((i * 29 + i / 251) & 0xFF);
    TestTorrentFile* made = nullptr;
    OnCore([&] {
      // With the folder's own lazy indexing on, a peer asking for a file
      // without content hash makes the folder hash it instead of reaching
      // the torrent; the torrent's indexing is what is looked at here.
      settings_->SetByIndex(kLazyIndexing, false);
      VavoFileEntry entry = VavoFileEntry::ConstructForPathWithContent(
          *files_->GetFolderKey(), PathVector(path), files_->GetRootPath(), {}, pieces, size, EntryType::kFile);
      entry.state = EntryState::kCreated;
      VavoFileEntry* inserted = files_->InsertEntry(entry);
      ASSERT_NE(inserted, nullptr);
      if (present) {
        inserted->UpdateHavePieces(pieces, std::nullopt);
      } else if (have_mask != 0) {
        const uint8_t bits[4] = {static_cast<uint8_t>(have_mask), 0, 0, 0};
        inserted->UpdateHavePieces(static_cast<uint32_t>(__builtin_popcount(have_mask)), bits);
      }
      auto torrent = std::make_unique<TestTorrentFile>(settings_, *files_->GetRunContext());
      // Set up before the state is taken: a working state would publish
      // the empty bitmap the set-up starts from.
      const State state = present ? State::kSeed : State::kDownload;
      torrent->InitDownload(inserted, files_, nullptr, nullptr);
      if (present) {
        std::ofstream(torrent->storage->GetPath(FileStorageFileType::kOriginal), std::ios::binary)
            .write(content_.data(), static_cast<std::streamsize>(content_.size()));
      }
      if (blob) torrent->partial_metadata = *blob;
      ASSERT_TRUE(torrent->ApplyMetadata());
      torrent->SetState(state);
      made = torrent.get();
      torrents_->AddTorrent(std::move(torrent));
    });
    return made;
  }

  std::string PieceBytes(TestTorrentFile* torrent, uint64_t piece) {
    uint64_t pl = 0;
    OnCore([&] { pl = torrent->piece_length; });
    return content_.substr(piece * pl, pl);
  }
  ByteVector Digest(const std::string& bytes) {
    ByteVector digest;
    OnCore([&] {
      digest = files_->GetFolderKey()->GetHashProvider().NewPieceHasher()->Update(bytes.data(), bytes.size()).Final();
    });
    return digest;
  }
  // A kept-hashes blob with the real hashes of the pieces in known_mask and
  // zeros elsewhere.
  ByteVector Blob(TestTorrentFile* torrent, uint32_t known_mask) {
    uint64_t count = 0;
    OnCore([&] { count = torrent->piece_count; });
    ByteVector blob;
    for (uint64_t piece = 0; piece < count; ++piece) {
      const ByteVector digest = Digest(PieceBytes(torrent, piece));
      const ByteVector slot = (known_mask >> piece & 1) ? digest : ByteVector(digest.size(), 0);
      blob.Append(slot.data(), slot.size());
    }
    return blob;
  }
  std::vector<int32_t> States(TestTorrentFile* torrent) {
    std::vector<int32_t> states;
    OnCore([&] {
      for (const PieceInfo& info : torrent->pieces.records) states.push_back(info.state);
    });
    return states;
  }

  static std::string Requests(const std::vector<LazyAsk>& asks) {
    std::string frames;
    for (const LazyAsk& a : asks) {
      frames += Frame(std::string("\x06", 1) + BigEndian32(a.piece) + BigEndian32(a.begin) + BigEndian32(a.length));
    }
    return frames;
  }
  std::string Block(const LazyAsk& a, uint64_t piece_length) {
    return Frame(std::string("\x07", 1) + BigEndian32(a.piece) + BigEndian32(a.begin) +
                 content_.substr(a.piece * piece_length + a.begin, a.length));
  }
  // The next frame B sent with this message id; others before it (the
  // pieces B announces) are passed over.
  std::string TakeFrameWithId(TunnelledSocket& socket, uint8_t id) {
    for (int i = 0; i < 16; ++i) {
      const std::string head = TakeBytes(socket, 4);
      if (head.size() != 4) return {};
      const uint32_t length = static_cast<uint32_t>(static_cast<uint8_t>(head[0])) << 24 |
                              static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 16 |
                              static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 8 |
                              static_cast<uint8_t>(head[3]);
      const std::string body = TakeBytes(socket, length);
      if (!body.empty() && static_cast<uint8_t>(body[0]) == id) return head + body;
    }
    return {};
  }
  std::vector<std::string> TakeBlocksSorted(TunnelledSocket& socket, size_t n) {
    std::vector<std::string> frames;
    for (size_t i = 0; i < n; ++i) frames.push_back(TakeFrameWithId(socket, 7));
    std::sort(frames.begin(), frames.end());
    return frames;
  }
  std::vector<std::string> ExpectedBlocks(const std::vector<LazyAsk>& asks, uint64_t piece_length) {
    std::vector<std::string> frames;
    for (const LazyAsk& a : asks) frames.push_back(Block(a, piece_length));
    std::sort(frames.begin(), frames.end());
    return frames;
  }

  std::string content_;
  ScopedLogMask mask_{~0u};
  const int32_t saved_max_queue_ = g_main_settings.peer_max_queue.load();
};

TEST_F(LazyIndexingTest, TwoRequestsInsideOneUnindexedBlockShareOneWholeRead) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddLazyTorrent("lazy.bin", true);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  uint64_t pl = 0;
  const std::vector<LazyAsk> asks = {{1, 0, 4096}, {1, 8192, 100}};
  OnCore([&] {
    pl = torrent->piece_length;
    ASSERT_TRUE(torrent->lazy_indexing);
    ASSERT_NE(torrent->indexing_job, nullptr);
    const int32_t held = torrent->GetRefCount();
    Feed(*connection->socket, Requests(asks));
    // One disk job holds the torrent: the second request waits for the
    // first one's read of the whole block.
    EXPECT_EQ(torrent->GetRefCount(), held + 1);
    ASSERT_EQ(torrent->pending_reads.size(), 1u);
    const PendingPieceRead& pending = torrent->pending_reads.begin()->second;
    EXPECT_EQ(torrent->pending_reads.begin()->first, 1u);
    EXPECT_EQ(pending.waiters.size(), 2u);
    EXPECT_EQ(pending.buffer->size(), pl);
    EXPECT_EQ(torrent->pieces.records[1].state, 1);
  });
  EXPECT_EQ(TakeBlocksSorted(*raw, asks.size()), ExpectedBlocks(asks, pl));
  ASSERT_TRUE(WaitOnCore([&] { return torrent->pieces.records[1].state == 3 && torrent->GetRefCount() == 0; }));
  const ByteVector expected = Digest(PieceBytes(torrent, 1));
  OnCore([&] {
    EXPECT_EQ(torrent->indexed_count, 1u);
    EXPECT_TRUE(torrent->pending_reads.empty());
    const ByteVector& digests = torrent->indexing_job->GetPieceDigests();
    const size_t d = expected.size();
    ASSERT_EQ(digests.size(), 4 * d);
    // The hash of the whole block, and no other block hashed.
    EXPECT_EQ(ByteVector(digests.data() + d, d), expected);
    EXPECT_EQ(ByteVector(digests.data(), d), ByteVector(d, 0));
    EXPECT_EQ(ByteVector(digests.data() + 2 * d, 2 * d), ByteVector(2 * d, 0));
    EXPECT_TRUE(torrent->lazy_indexing);
  });
}

TEST_F(LazyIndexingTest, UnalignedRequestsAreServedWithoutIndexing) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddLazyTorrent("unaligned.bin", true);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  uint64_t pl = 0;
  OnCore([&] { pl = torrent->piece_length; });
  const std::vector<LazyAsk> asks = {
      {0, 1, 100},
      {2, 4096, 4096},
      {3, static_cast<uint32_t>(pl - 16), 16},
  };
  SendFromA(*raw, Requests(asks));
  EXPECT_EQ(TakeBlocksSorted(*raw, asks.size()), ExpectedBlocks(asks, pl));
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  EXPECT_EQ(States(torrent), std::vector<int32_t>(4, 0));
  OnCore([&] {
    EXPECT_EQ(torrent->indexed_count, 0u);
    EXPECT_TRUE(torrent->pending_reads.empty());
    EXPECT_EQ(torrent->indexing_job->GetPiecesHashed(), 0u);
  });
}

TEST_F(LazyIndexingTest, TheLastBlockIndexedPublishesTheContentHashOnce) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddLazyTorrent("published.bin", true);
  std::shared_ptr<TunnelledSocket> raw;
  std::shared_ptr<PeerConnection> connection = LogIn(torrent, &raw);
  ASSERT_NE(connection, nullptr);
  uint64_t pl = 0, last = 0;
  OnCore([&] {
    pl = torrent->piece_length;
    last = torrent->storage->GetPieceLength(3);
    EXPECT_TRUE(torrent->entry.file_hash.IsEmpty());
  });
  CaptureLog log;
  const std::vector<LazyAsk> asks = {
      {0, 0, static_cast<uint32_t>(pl)}, {1, 0, 16}, {2, 0, 4096}, {3, 0, static_cast<uint32_t>(last)}};
  SendFromA(*raw, Requests(asks));
  EXPECT_EQ(TakeBlocksSorted(*raw, asks.size()), ExpectedBlocks(asks, pl));

  // Message 23 carries the entry with its new content hash.
  const std::string frame = TakeFrameWithId(*raw, 23);
  ASSERT_GT(frame.size(), 5u);
  BencEntity value;
  ASSERT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(frame.data()) + 5, frame.size() - 5, &value));
  const BencodedDict* dict = value.AsDict();
  ASSERT_NE(dict, nullptr);
  ASSERT_TRUE(WaitOnCore([&] { return !torrent->lazy_indexing && torrent->GetRefCount() == 0; }));

  // The content hash, made here from the block hashes as the folder's
  // metadata hash covers them.
  ByteVector hashes;
  for (uint64_t piece = 0; piece < 4; ++piece) {
    const ByteVector digest = Digest(PieceBytes(torrent, piece));
    hashes.Append(digest.data(), digest.size());
  }
  EXPECT_EQ(States(torrent), std::vector<int32_t>(4, 3));
  OnCore([&] {
    EXPECT_EQ(torrent->indexed_count, 4u);
    std::unique_ptr<BaseHash> metadata_hash = torrent->key->GetHashProvider().NewMetadataHasher();
    metadata_hash->Update(hashes);
    const ByteVector content_hash = metadata_hash->Final();
    EXPECT_EQ(torrent->entry.file_hash.ToBytes(), content_hash);
    EXPECT_EQ(torrent->file_hash, content_hash);
    EXPECT_NE(torrent->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_GT(torrent->info_length, 0u);
    const size_t d = hashes.size() / 4;
    for (uint64_t piece = 0; piece < 4; ++piece) {
      EXPECT_EQ(torrent->pieces.records[piece].hash, ByteVector(hashes.data() + piece * d, d)) << piece;
    }
    // The entry A was sent is the torrent's new copy, with the content hash.
    const BencodedDict* main = dict->GetDictConst("main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GetBytes("hash"), content_hash);
    EXPECT_EQ(main->GetInt64("npieces", -1), 4);
    BencodedDict sent;
    torrent->entry.ToPeerDict(sent, false, *torrent->key);
    EXPECT_EQ(main->Encode(), sent.GetDictConst("main")->Encode());
    EXPECT_EQ(dict->GetInt64("info_size", -1), static_cast<int64_t>(torrent->info_length));
  });
  // The folder tree takes the entry through a files-controller job.
  EXPECT_TRUE(WaitOnCore([&] {
    const VavoFileEntry* tree = torrent->entry_ref.Resolve();
    return tree && !tree->file_hash.IsEmpty();
  }));
  OnCore([&] { EXPECT_EQ(torrent->entry_ref.Resolve()->file_hash, torrent->entry.file_hash); });

  // Reads from now on are plain ones, and nothing is published again.
  const std::vector<LazyAsk> again = {{0, 0, 64}};
  SendFromA(*raw, Requests(again));
  EXPECT_EQ(TakeBlocksSorted(*raw, 1), ExpectedBlocks(again, pl));
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  EXPECT_EQ(log.CountLines("]: last piece indexed"), 1u);
  OnCore([&] { EXPECT_FALSE(connection->IsClosed()); });
}

TEST_F(LazyIndexingTest, AFailedIndexingReadAnswersEveryWaiterAndALaterReadRetries) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddLazyTorrent("short.bin", true);
  uint64_t pl = 0;
  std::string path;
  OnCore([&] {
    pl = torrent->piece_length;
    path = torrent->storage->GetPath(FileStorageFileType::kOriginal);
  });
  // The file lost its tail behind the torrent's back: block 1 reads short.
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(content_.data(), static_cast<std::streamsize>(pl + 100));
  LazyReadOutcome first, second;
  CaptureLog log;
  OnCore([&] {
    first.read = torrent->ReadChunk(pl, 16, [&](uint32_t result) { first.result = result; });
    second.read = torrent->ReadChunk(pl + 64, 32, [&](uint32_t result) { second.result = result; });
    EXPECT_EQ(second.read.holder, first.read.holder);
    EXPECT_EQ(second.read.data, first.read.data + 64);
  });
  ASSERT_TRUE(WaitOnCore([&] { return first.result && second.result; }));
  EXPECT_NE(*first.result, 0u);
  EXPECT_EQ(second.result, first.result);
  EXPECT_TRUE(log.Contains("]: ReadFile"));
  OnCore([&] {
    EXPECT_EQ(torrent->pieces.records[1].state, 0);
    EXPECT_TRUE(torrent->pending_reads.empty());
    EXPECT_EQ(torrent->GetErrorName(), "ERROR_NO_ERROR");
    EXPECT_EQ(torrent->indexed_count, 0u);
  });

  // Whole again: the next read at the block's start indexes it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content_.data(), static_cast<std::streamsize>(content_.size()));
  LazyReadOutcome retry;
  OnCore([&] {
    retry.read = torrent->ReadChunk(pl, 16, [&](uint32_t result) { retry.result = result; });
    EXPECT_EQ(torrent->pieces.records[1].state, 1);
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->pieces.records[1].state == 3 && torrent->GetRefCount() == 0; }));
  EXPECT_EQ(retry.result, 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(retry.read.data), 16), content_.substr(pl, 16));
  OnCore([&] { EXPECT_EQ(torrent->indexed_count, 1u); });
}

TEST_F(LazyIndexingTest, AFileRemovedWhileItsIndexingReadRunsCallsNoWaiter) {
  ConnectDevices(kVersionV2);
  TestTorrentFile* torrent = AddLazyTorrent("removed.bin", true);
  bool called = false;
  OnCore([&] {
    const uint64_t pl = torrent->piece_length;
    torrent->ReadChunk(2 * pl, 16, [&](uint32_t) { called = true; });
    torrent->ReadChunk(2 * pl + 32, 16, [&](uint32_t) { called = true; });
    ASSERT_EQ(torrent->pending_reads.size(), 1u);
    EXPECT_EQ(torrent->pending_reads.begin()->second.waiters.size(), 2u);
    torrent->Remove("test");
  });
  ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; }));
  OnCore([&] {
    EXPECT_FALSE(called);
    EXPECT_EQ(torrent->indexed_count, 0u);
  });
}

TEST_F(LazyIndexingTest, KeptHashesOfAPresentFileIndexTheirBlocksWhenTheirSizeIsRight) {
  // Made once to learn the layout and the hashes; each case then loads a
  // torrent of its own file with a blob.
  TestTorrentFile* probe = AddLazyTorrent("probe.bin", true);
  const ByteVector two_known = Blob(probe, 0b0101);
  const ByteVector all_known = Blob(probe, 0b1111);
  const size_t expected_size = all_known.size();
  ASSERT_EQ(expected_size % 4, 0u);
  const struct {
    const char* name;
    ByteVector blob;
    std::vector<int32_t> states;
    const char* log_text;
  } cases[] = {
      {"none kept", ByteVector(), {0, 0, 0, 0}, "]: partial meta not found or out of date"},
      {"one byte short", ByteVector(all_known.data(), expected_size - 1), {0, 0, 0, 0}, nullptr},
      {"two known", two_known, {3, 0, 3, 0}, nullptr},
      {"all known", all_known, {3, 3, 3, 3}, "]: last piece indexed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    CaptureLog log;
    TestTorrentFile* torrent = AddLazyTorrent("kept" + std::to_string(n++) + ".bin", true, c.blob);
    EXPECT_EQ(States(torrent), c.states) << c.name;
    if (c.log_text) {
      EXPECT_TRUE(log.WaitFor(c.log_text)) << c.name;
    }
    if (c.blob.size() == expected_size - 1) {
      EXPECT_TRUE(log.Contains("]: invalid partial meta, wrong size: " + std::to_string(expected_size - 1) +
                               " != " + std::to_string(expected_size)))
          << c.name;
    }
    const uint64_t known = static_cast<uint64_t>(std::count(c.states.begin(), c.states.end(), 3));
    ASSERT_TRUE(WaitOnCore([&] { return torrent->GetRefCount() == 0; })) << c.name;
    OnCore([&] {
      EXPECT_EQ(torrent->indexed_count, known) << c.name;
      ASSERT_NE(torrent->indexing_job, nullptr) << c.name;
      EXPECT_EQ(torrent->indexing_job->GetPiecesHashed(), known) << c.name;
      if (known != 0) {
        EXPECT_EQ(torrent->indexing_job->GetPieceDigests(), c.blob) << c.name;
      }
      // Every block known: the metadata was made at once.
      EXPECT_EQ(torrent->lazy_indexing, known != 4) << c.name;
    });
  }
}

TEST_F(LazyIndexingTest, KeptHashesOfADownloadMustMatchTheBlocksTheEntryHolds) {
  // The layout and hashes, from a present file of the same content.
  TestTorrentFile* probe = AddLazyTorrent("layout.bin", true);
  const ByteVector matching = Blob(probe, 0b0011);
  const ByteVector disagreeing = Blob(probe, 0b0101);
  const size_t d = matching.size() / 4;

  {
    TestTorrentFile* torrent = AddLazyTorrent("fetch-ok.bin", false, matching, 0b0011);
    OnCore([&] {
      ASSERT_TRUE(torrent->lazy_indexing);
      EXPECT_EQ(torrent->indexing_job, nullptr);
      EXPECT_EQ(torrent->have_count, 2u);
      EXPECT_EQ(torrent->pieces.records[0].local_hash, ByteVector(matching.data(), d));
      EXPECT_EQ(torrent->pieces.records[1].local_hash, ByteVector(matching.data() + d, d));
      EXPECT_TRUE(torrent->pieces.records[2].local_hash.empty());
    });
  }
  const struct {
    const char* name;
    ByteVector blob;
    const char* log_text;
  } refused[] = {
      {"a block the entry lacks is known", disagreeing, "]: invalid partial meta, wrong state of piece 1, 1 "},
      {"wrong size", ByteVector(matching.data(), matching.size() - 1), "]: invalid partial meta, wrong size: "},
      {"none kept", ByteVector(), "]: partial meta not found or out of date"},
  };
  int n = 0;
  for (const auto& c : refused) {
    CaptureLog log;
    TestTorrentFile* torrent = AddLazyTorrent("fetch-bad" + std::to_string(n++) + ".bin", false, c.blob, 0b0011);
    EXPECT_TRUE(log.Contains(c.log_text)) << c.name;
    // The entry's blocks could not be checked: they are forgotten.
    OnCore([&] {
      EXPECT_EQ(torrent->have_count, 0u) << c.name;
      EXPECT_EQ(torrent->entry_ref.Resolve()->have_pieces, 0u) << c.name;
      for (const PieceInfo& info : torrent->pieces.records) EXPECT_TRUE(info.local_hash.empty()) << c.name;
    });
  }
}

}  // namespace
}  // namespace zuza
