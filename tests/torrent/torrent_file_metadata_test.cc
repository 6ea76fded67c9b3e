// A torrent file's metadata from peers: the announced size and its limit,
// the blocks picked, taken and refused, their reassembly into a buffer that
// parses as {"info": metadata}, and what the torrent does once every block
// is in (applied and acted on, or discarded for another source).

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/message_thread.h"
#include "entries/vavo_file_entry.h"
#include "files/path_vector.h"
#include "hashing/torrent_hasher.h"
#include "settings/settings_values.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/metadata_loaded_message.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

constexpr uint64_t kBlock = TorrentFile::kMetadataBlockSize;

// A bencoded dictionary {"x": filler} of exactly size bytes (size >= 8).
ByteVector MetaTestInfoOfSize(uint64_t size) {
  for (uint64_t digits = 1; digits < 20; ++digits) {
    const uint64_t payload = size - 6 - digits;
    if (std::to_string(payload).size() != digits) continue;
    std::string text = "d1:x" + std::to_string(payload) + ":";
    for (uint64_t i = 0; i < payload; ++i) text.push_back(static_cast<char>('a' + i % 26));
    text += "e";
    return ByteVector(text.data(), text.size());
  }
  ADD_FAILURE() << "no dictionary of " << size << " bytes";
  return ByteVector();
}

// Block k of the metadata, as a peer sends it.
std::span<const uint8_t> MetaTestBlock(const ByteVector& info, uint64_t block) {
  const uint64_t begin = block * kBlock;
  const uint64_t end = std::min<uint64_t>(begin + kBlock, info.size());
  return std::span<const uint8_t>(info.data() + begin, end - begin);
}

// The hasher's metadata of a file, the "info" value of it that peers
// exchange, and each piece's hash.
struct MetaTestFile {
  ByteVector metadata;
  ByteVector info;
  ByteVector file_hash;
  std::vector<ByteVector> piece_hashes;
};

class TorrentFileMetadataTest : public TorrentFileTest {
 protected:
  // The advanced setting at its default of 128 MiB.
  // The texts of failed parses are read from the string table.
  TorrentFileMetadataTest() {
    g_main_settings.max_torrent_metadata_size.store(128);
    LocalizedTextTable::BuildDefaultStrings();
  }
  ~TorrentFileMetadataTest() override {
    g_main_settings.max_torrent_metadata_size.store(saved_limit_);
    LocalizedTextTable::BuildDefaultStrings();
    DropQueuedNotices();
  }

  MetaTestFile BuildFile(uint64_t size, uint64_t piece_length) {
    ByteVector bytes(size);
    for (uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + 5);
    TorrentHasher hasher(settings_, controller_->GetFolderKey(), size, piece_length);
    EXPECT_TRUE(hasher.HashChunk(std::span<uint8_t>(bytes.data(), bytes.size()), 0));
    MetaTestFile built;
    EXPECT_TRUE(hasher.BuildPieceDictionary(&built.metadata, &built.file_hash));
    BencEntity parsed;
    BencSpan span;
    const uint8_t* end = built.metadata.data() + built.metadata.size();
    EXPECT_EQ(ParseBencodedWithSpan(built.metadata.data(), &parsed, end, "info", &span), end);
    if (span.begin) built.info = ByteVector(span.begin, static_cast<size_t>(span.end - span.begin));
    const BencodedDict* info = parsed.IsDict() ? parsed.AsDict()->GetDictConst("info") : nullptr;
    const ByteVector hashes = info ? info->GetBytes("pieces") : ByteVector();
    const uint64_t count = hasher.GetPieceCount();
    for (uint64_t i = 0; count != 0 && i < count; ++i) {
      const size_t each = hashes.size() / count;
      built.piece_hashes.emplace_back(hashes.data() + i * each, each);
    }
    return built;
  }

  // A created file whose entry carries hash (none when empty).
  VavoFileEntry* AddHashedFile(const std::string& path, int64_t size, uint32_t pieces, const ByteVector& hash) {
    VavoFileEntry made = VavoFileEntry::ConstructForPathWithContent(
        *controller_->GetFolderKey(), PathVector(path), controller_->GetRootPath(),
        std::span<const uint8_t>(hash.data(), hash.size()), pieces, size, EntryType::kFile);
    made.state = EntryState::kCreated;
    return controller_->InsertEntry(made);
  }

  // As the torrent starts without metadata in store: the empty buffer
  // applied, then waiting for peers.
  std::unique_ptr<TestTorrentFile> MakeWaiting(VavoFileEntry* tree_entry) {
    std::unique_ptr<TestTorrentFile> torrent = MakeTorrent(tree_entry);
    EXPECT_TRUE(torrent->ApplyMetadata());
    torrent->ChangeState(State::kRecMetadata);
    return torrent;
  }

  // Whether the core thread takes posted messages: once a test of the binary
  // has stopped it, posting destroys a message at once, unrun.
  static bool PostsAreKept() { return !GetVavoMessageThread()->IsStopped(); }

  // Announces the size and hands over every block, then drops the loaded
  // notice; true when the last block posted it (holding a use count).
  static bool Deliver(TorrentFile& torrent, const ByteVector& info) {
    EXPECT_TRUE(torrent.SetMetadataSize(info.size()));
    uint64_t picked[64];
    const size_t count = torrent.PickMetadataBlocks(picked);
    EXPECT_EQ(count, TorrentFile::MetadataBlockCount(info.size()));
    for (size_t i = 0; i < count; ++i) {
      EXPECT_EQ(torrent.GetRefCount(), 0);
      torrent.OnMetadataBlock(picked[i], MetaTestBlock(info, picked[i]));
    }
    const bool posted = !PostsAreKept() || torrent.GetRefCount() == 1;
    DropQueuedNotices();
    EXPECT_EQ(torrent.GetRefCount(), 0);
    return posted;
  }

  ScopedLogMask mask_{0xFFFFFFFF};
  const int32_t saved_limit_ = g_main_settings.max_torrent_metadata_size.load();
};

TEST_F(TorrentFileMetadataTest, EmptyBufferLeavesTorrentWaiting) {
  const struct {
    const char* name;
    bool hash_required;
    bool hashless;  // lazily indexed
    bool wanted;
  } cases[] = {
      {"hash required", true, false, true},
      {"hash not required", false, false, false},
      {"lazily indexed", true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeTorrent(AddFile(c.name, 4096, 4, 0, std::nullopt, c.hashless));
    ASSERT_EQ(torrent->lazy_indexing, c.hashless);
    torrent->hash_required = c.hash_required;
    EXPECT_TRUE(torrent->ApplyMetadata());
    EXPECT_EQ(torrent->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_EQ((torrent->flags & TorrentFile::kMetadataWanted) != 0, c.wanted);
    EXPECT_EQ(torrent->state, State::kLoaded);
  }
}

TEST_F(TorrentFileMetadataTest, AnnouncedSizeIsLimitedAndNeverReplaced) {
  const struct {
    const char* name;
    bool hashless;
    uint64_t first;
    std::optional<uint64_t> second;
    bool answer;      // to the last announcement
    uint64_t stored;  // the size known afterwards
    bool wanted;
    const char* line;
  } cases[] = {
      {"the limit itself", false, 134217728, std::nullopt, true, 134217728, true,
       "]: got metadata size 134217728, pieces 8192"},
      {"one byte above", false, 134217729, std::nullopt, false, 0, false,
       "]: Got metadata with too large size 134217729"},
      {"hashless: not verifiable, not wanted", true, 40000, std::nullopt, true, 40000, false,
       "]: got metadata size 40000, pieces 3"},
      {"same size again", false, 40000, 40000, true, 40000, true, nullptr},
      {"another size while wanted", false, 40000, 50000, false, 40000, true,
       "]: got metadata size 50000 when I already thought it was 40000"},
      {"another size while not wanted", true, 40000, 50000, true, 40000, false,
       "]: got metadata size 50000 when I already thought it was 40000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeWaiting(AddFile(c.name, 4096, 4, 0, std::nullopt, c.hashless));
    torrent->flags = 0;
    CaptureLog log;
    bool answer = torrent->SetMetadataSize(c.first);
    if (c.second) answer = torrent->SetMetadataSize(*c.second);
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(torrent->info_length, c.stored);
    EXPECT_EQ((torrent->flags & TorrentFile::kMetadataWanted) != 0, c.wanted);
    if (c.line) {
      EXPECT_EQ(log.CountLines(c.line), 1u);
    }
  }
}

TEST_F(TorrentFileMetadataTest, PicksLowestBlocksNotYetAsked) {
  auto torrent = MakeWaiting(AddFile("a", 4096, 4));
  uint64_t out[8] = {};
  // Size unknown: block 0 once, whose answer tells the size.
  EXPECT_EQ(torrent->PickMetadataBlocks(out), 1u);
  EXPECT_EQ(out[0], 0u);
  EXPECT_EQ(torrent->PickMetadataBlocks(out), 0u);

  ASSERT_TRUE(torrent->SetMetadataSize(5 * kBlock + 1));  // six blocks
  torrent->metadata_requests = {{0, true}, {1, false}, {3, false}};
  EXPECT_EQ(torrent->PickMetadataBlocks(std::span<uint64_t>(out, 1)), 1u);
  EXPECT_EQ(out[0], 2u);
  EXPECT_EQ(torrent->PickMetadataBlocks(std::span<uint64_t>(out, 1)), 1u);
  EXPECT_EQ(out[0], 4u);
  EXPECT_EQ(torrent->PickMetadataBlocks(out), 1u);
  EXPECT_EQ(out[0], 5u);
  EXPECT_EQ(torrent->PickMetadataBlocks(out), 0u);
  std::vector<uint64_t> recorded;
  for (const MetadataRequest& r : torrent->metadata_requests) recorded.push_back(r.block);
  EXPECT_EQ(recorded, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));

  // A dropped request is picked again; dropping a block not recorded, or
  // one received already, touches nothing.
  torrent->DropMetadataRequest(3);
  torrent->DropMetadataRequest(9);
  torrent->DropMetadataRequest(0);
  EXPECT_EQ(torrent->metadata_requests.size(), 5u);
  EXPECT_EQ(torrent->PickMetadataBlocks(out), 1u);
  EXPECT_EQ(out[0], 3u);
}

TEST_F(TorrentFileMetadataTest, BlocksReassembleIntoInfoDictionary) {
  const struct {
    uint64_t size;
    uint64_t blocks;
    uint64_t last_block_bytes;
  } cases[] = {
      {16384, 1, 16384},
      {16385, 2, 1},
      {3 * 16384 + 100, 4, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const ByteVector info = MetaTestInfoOfSize(c.size);
    ASSERT_EQ(info.size(), c.size);
    auto torrent = MakeWaiting(AddFile("f" + std::to_string(c.size), 4096, 4));
    ASSERT_TRUE(torrent->SetMetadataSize(c.size));
    EXPECT_EQ(TorrentFile::MetadataBlockCount(c.size), c.blocks);
    EXPECT_EQ(MetaTestBlock(info, c.blocks - 1).size(), c.last_block_bytes);
    uint64_t picked[8] = {};
    ASSERT_EQ(torrent->PickMetadataBlocks(picked), c.blocks);
    // Out of order: the last block first, block 0 (which writes the frame)
    // last.
    for (uint64_t i = c.blocks; i-- > 0;) {
      EXPECT_EQ(torrent->GetRefCount(), 0);
      torrent->OnMetadataBlock(picked[i], MetaTestBlock(info, picked[i]));
    }
    EXPECT_EQ(torrent->metadata_blocks_received, c.blocks);
    // Every block in: the loaded notice is posted, holding a use count.
    if (PostsAreKept()) {
      EXPECT_EQ(torrent->GetRefCount(), 1);
    }
    DropQueuedNotices();
    EXPECT_EQ(torrent->GetRefCount(), 0);

    ASSERT_EQ(torrent->metadata.size(), c.size + 8);
    BencEntity whole;
    BencSpan span;
    const uint8_t* begin = torrent->metadata.data();
    const uint8_t* end = begin + torrent->metadata.size();
    EXPECT_EQ(ParseBencodedWithSpan(begin, &whole, end, "info", &span), end);
    ASSERT_NE(span.begin, nullptr);
    EXPECT_EQ(ByteVector(span.begin, static_cast<size_t>(span.end - span.begin)), info);
  }
}

TEST_F(TorrentFileMetadataTest, UntakenBlocksLeaveBufferAlone) {
  enum class Then { kDropped, kKept, kNoRecord };
  const struct {
    const char* name;
    uint64_t size;
    uint64_t block;
    int64_t length;  // -1: no data
    bool received_before;
    bool has_metadata;
    Then record;
  } cases[] = {
      {"longer than a block", 2 * kBlock, 0, 16385, false, false, Then::kDropped},
      {"no data", 2 * kBlock, 1, -1, false, false, Then::kDropped},
      {"last block past the size", kBlock + 1, 1, 2, false, false, Then::kDropped},
      {"full block past a short last block", kBlock + 1, 1, 16384, false, false, Then::kDropped},
      {"block not asked for", 2 * kBlock, 5, 100, false, false, Then::kNoRecord},
      {"second copy of a received block", 2 * kBlock, 0, 16384, true, false, Then::kKept},
      {"overlong second copy of a received block", 2 * kBlock, 0, 16385, true, false, Then::kKept},
      {"metadata held already", 2 * kBlock, 0, 16384, false, true, Then::kKept},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeWaiting(AddFile(c.name, 4096, 4));
    ASSERT_TRUE(torrent->SetMetadataSize(c.size));
    uint64_t picked[4] = {};
    ASSERT_EQ(torrent->PickMetadataBlocks(picked), TorrentFile::MetadataBlockCount(c.size));
    const ByteVector first(kBlock, 0x11);
    if (c.received_before) torrent->OnMetadataBlock(c.block, first);
    if (c.has_metadata) torrent->flags |= TorrentFile::kHasMetadata;
    const ByteVector before = torrent->metadata;
    const uint64_t received = torrent->metadata_blocks_received;
    const size_t records = torrent->metadata_requests.size();

    const ByteVector data(c.length < 0 ? 0 : static_cast<size_t>(c.length), 0x77);
    torrent->OnMetadataBlock(c.block, c.length < 0 ? std::nullopt
                                                   : std::optional<std::span<const uint8_t>>(data));
    EXPECT_EQ(torrent->metadata, before);
    EXPECT_EQ(torrent->metadata_blocks_received, received);
    const size_t expected_records = c.record == Then::kDropped ? records - 1 : records;
    EXPECT_EQ(torrent->metadata_requests.size(), expected_records);
    if (c.record == Then::kDropped) {
      // Asked again.
      torrent->flags &= static_cast<uint8_t>(~TorrentFile::kHasMetadata);
      EXPECT_EQ(torrent->PickMetadataBlocks(picked), 1u);
      EXPECT_EQ(picked[0], c.block);
    }
    EXPECT_EQ(torrent->GetRefCount(), 0);
  }
}

TEST_F(TorrentFileMetadataTest, ReceivedMetadataIsAppliedAndActedOn) {
  const struct {
    const char* name;
    bool lazy;
    uint64_t present;     // pieces present of 5, the first ones
    int64_t wrong_piece;  // its local hash disagrees; -1: none
    State state;
    uint64_t have_after;
  } cases[] = {
      {"entry had a hash: initial recheck", false, 0, -1, State::kRecheck, 0},
      {"lazy, all present, hashes match", true, 5, -1, State::kPostDownloadWork, 5},
      {"lazy, all present, one hash wrong", true, 5, 1, State::kDownload, 4},
      {"lazy, some present", true, 3, -1, State::kDownload, 3},
  };
  const MetaTestFile file = BuildFile(5000, 1024);
  ASSERT_EQ(file.piece_hashes.size(), 5u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry* tree_entry = AddHashedFile(c.name, 5000, 5, c.lazy ? ByteVector() : file.file_hash);
    auto torrent = MakeWaiting(tree_entry);
    ASSERT_EQ(torrent->lazy_indexing, c.lazy);
    if (c.lazy) {
      // The hash came with a peer's entry; the pieces were hashed here.
      torrent->entry.file_hash.Assign(file.file_hash);
      for (uint64_t i = 0; i < c.present; ++i) {
        torrent->SetHave(i);
        torrent->pieces.records[i].local_hash = file.piece_hashes[i];
      }
      if (c.wrong_piece >= 0) torrent->pieces.records[c.wrong_piece].local_hash = ByteVector(20, 0xEE);
    }
    torrent->unload_when_idle = true;
    ASSERT_TRUE(Deliver(*torrent, file.info));

    CaptureLog log;
    MetadataLoadedMessage(torrent.get()).Run();
    EXPECT_EQ(torrent->GetRefCount(), 0);
    EXPECT_EQ(torrent->state, c.state);
    EXPECT_EQ(torrent->have_count, c.have_after);
    EXPECT_NE(torrent->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_EQ(torrent->flags & TorrentFile::kMetadataWanted, 0);
    EXPECT_TRUE(torrent->metadata_requests.empty());
    EXPECT_EQ(torrent->metadata_blocks_received, 1u);
    EXPECT_EQ(torrent->file_hash, file.file_hash);
    // The reassembled buffer is the metadata as the hasher wrote it.
    EXPECT_EQ(torrent->metadata, file.metadata);
    EXPECT_FALSE(torrent->lazy_indexing);
    EXPECT_EQ(torrent->pieces.records[4].hash, file.piece_hashes[4]);
    EXPECT_EQ(log.CountLines("]: finished receiving metadata"), 1u);
    EXPECT_EQ(log.CountLines("]: metadata loaded for file \"" +
                                  torrent->storage->GetPath(FileStorageFileType::kOriginal) +
                                  "\", setting up download type"),
              1u);
    EXPECT_EQ(log.CountLines("]: wrong hash of piece 1, EEEEEEEE"), c.wrong_piece == 1 ? 1u : 0u);
    EXPECT_EQ(torrent->unload_when_idle, c.lazy);
  }
}

TEST_F(TorrentFileMetadataTest, MetadataThatFailsIsDiscardedForAnotherSource) {
  const MetaTestFile file = BuildFile(5000, 1024);
  const MetaTestFile other = BuildFile(6000, 1024);
  const struct {
    const char* name;
    bool source_chosen;
    bool garbage;  // else another file's metadata
    const char* error;
  } cases[] = {
      {"not bencoding, no source chosen", false, true, "torrent is not valid bencoding"},
      {"not bencoding, source chosen", true, true, "torrent is not valid bencoding"},
      {"another file's metadata", true, false, "Failed to verify metadata hash"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeWaiting(AddHashedFile(c.name, 5000, 5, file.file_hash));
    if (c.source_chosen) torrent->ChooseMetadataSource(false);
    ByteVector served = c.garbage ? ByteVector(300, 'x') : other.info;
    ASSERT_TRUE(Deliver(*torrent, served));

    CaptureLog log;
    MetadataLoadedMessage(torrent.get()).Run();
    EXPECT_EQ(log.CountLines("]: unable to parse meta of size " + std::to_string(served.size() + 8) +
                                  ", err: " + c.error),
              1u);
    EXPECT_EQ(log.CountLines("]: Metadata could not be loaded!"), 1u);
    EXPECT_EQ(log.CountLines("]: BAN peer: Responsible for metadata not being loaded!"),
              c.source_chosen ? 1u : 0u);
    EXPECT_FALSE(log.Contains("finished receiving metadata"));
    EXPECT_EQ(torrent->state, State::kRecMetadata);
    EXPECT_EQ(torrent->flags & TorrentFile::kHasMetadata, 0);
    EXPECT_NE(torrent->flags & TorrentFile::kMetadataWanted, 0);
    EXPECT_NE(torrent->flags & TorrentFile::kMetadataSourceChosen, 0);
    EXPECT_TRUE(torrent->metadata_requests.empty());
    EXPECT_TRUE(torrent->metadata.empty());
    EXPECT_EQ(torrent->info_length, 0u);
    EXPECT_EQ(torrent->metadata_blocks_received, 0u);

    // The cycle starts again with the next size announced, and the right
    // metadata then loads.
    ASSERT_TRUE(Deliver(*torrent, file.info));
    MetadataLoadedMessage(torrent.get()).Run();
    EXPECT_NE(torrent->flags & TorrentFile::kHasMetadata, 0);
    // Nothing of the longer buffer before is left behind the new one.
    EXPECT_EQ(torrent->metadata, file.metadata);
    EXPECT_EQ(torrent->state, State::kRecheck);
  }
}

TEST_F(TorrentFileMetadataTest, LoadedNoticeDoesNothingOnceRemoved) {
  const MetaTestFile file = BuildFile(5000, 1024);
  auto torrent = MakeWaiting(AddHashedFile("r", 5000, 5, file.file_hash));
  ASSERT_TRUE(Deliver(*torrent, file.info));
  torrent->Remove("test");
  {
    CaptureLog log;
    MetadataLoadedMessage message(torrent.get());
    EXPECT_EQ(torrent->GetRefCount(), 1);
    message.Run();
    EXPECT_TRUE(log.Lines().empty());
  }
  EXPECT_EQ(torrent->GetRefCount(), 0);
  EXPECT_EQ(torrent->flags & TorrentFile::kHasMetadata, 0);
  EXPECT_EQ(torrent->state, State::kRecMetadata);
}

}  // namespace
}  // namespace zuza
