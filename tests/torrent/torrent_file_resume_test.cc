// What a torrent file does with the initial recheck's result: the error it
// attaches, or the state it goes on in; and the written chunks of its pieces
// in progress, kept in the folder's store across an unload and resumed by
// the next torrent for the same entry.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strfmt.h"
#include "core/run_context.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/partial_download_store.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "torrent/download_chunks.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/scripted_global_storage.h"
#include "torrent/torrent_file_fixture.h"

namespace zuza {
namespace {

using State = BaseTorrentFile::State;

// Writes down the paths it is asked to check on disk again.
class PathCheckController final : public VavoFilesController {
 public:
  using VavoFilesController::VavoFilesController;
  void CheckPathOnDisk(const std::string& path, uint8_t /*flags*/) override { checked_paths.push_back(path); }

  std::vector<std::string> checked_paths;
};

class TorrentResumeTest : public TorrentFileTest {
 protected:
  TorrentResumeTest() {
    controller_->SetListener(nullptr);
    RunContext context{SettingsView(g_main_settings)};
    context.set_settings(settings_);
    checks_ = std::make_shared<PathCheckController>(MakeRunContext(context));
    checks_->SetUpNew(dir_.path(), SecretKey(), false, &owner_, nullptr, {});
    controller_ = checks_;
  }
  ~TorrentResumeTest() override { DropQueuedNotices(); }

  // A piece in progress whose listed chunks are written.
  static std::unique_ptr<DownloadPiece> InProgress(uint64_t index, uint64_t length, uint64_t chunk_size,
                                                   const std::vector<uint64_t>& written) {
    auto piece = std::make_unique<DownloadPiece>();
    piece->index = index;
    piece->length = length;
    piece->block_size = chunk_size;
    piece->chunk_count = (length + chunk_size - 1) / chunk_size;
    piece->chunks.resize(piece->chunk_count);
    for (uint64_t chunk : written) {
      piece->chunks[chunk].flags = DownloadChunk::kRequested | DownloadChunk::kReceived | DownloadChunk::kWritten;
    }
    // A chunk received but not yet written is not stored.
    if (piece->chunk_count > written.size() + 1) piece->chunks.back().flags = DownloadChunk::kReceived;
    piece->unrequested = piece->chunk_count - written.size();
    piece->unwritten = piece->unrequested;
    piece->outstanding = piece->unrequested;
    return piece;
  }

  static size_t LinesWith(const CaptureLog& log, const std::string& text) {
    size_t count = 0;
    for (const std::string& line : log.Lines()) count += line.find(text) != std::string::npos;
    return count;
  }

  std::shared_ptr<PathCheckController> checks_;
};

TEST_F(TorrentResumeTest, TheRecheckResultPicksTheNextState) {
  const struct {
    const char* name;
    uint32_t have;  // of 4 pieces
    bool suffix;
    bool stored_pieces;
    State state;
    // What the chosen state logs; a rescan of an empty download file ends in
    // DOWNLOAD at once.
    const char* chosen;
  } cases[] = {
      {"present file seeds", 4, true, false, State::kSeed, "to \"SEED\""},
      {"no suffix file: local copy", 0, false, true, State::kLookupLocalCopy, "to \"LOOKUP_LOCAL_COPY\""},
      {"suffix, no pieces: rescan", 0, true, false, State::kDownload, "]: performing full rescan for file"},
      // Stored pieces are not loaded for a rescan.
      {"suffix, no pieces, stored pieces: rescan", 0, true, true, State::kDownload, "]: performing full rescan for file"},
  };
  ScopedLogMask mask(0x2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VavoFileEntry* file = AddFile(c.name, 4 * 65536, 4, c.have, std::vector<uint8_t>{0x0F});
    if (c.stored_pieces) {
      controller_->GetPartialPieceStore()->Store(file, VavoFileEntryRef(file), {{.piece = 1, .chunk_size = 16384, .chunks = {0}}});
    }
    auto torrent = MakeTorrent(file, State::kRecheck);
    auto lookup = std::make_shared<ScriptedGlobalStorage>();
    torrent->global_storage = lookup;
    RecheckResult result;
    result.suffix_exists = c.suffix;
    CaptureLog log;
    torrent->OnRecheckCompleted(std::move(result));
    EXPECT_EQ(LinesWith(log, c.chosen), 1u);
    EXPECT_EQ(torrent->state, c.state);
    EXPECT_EQ(torrent->error, nullptr);
    EXPECT_TRUE(torrent->partial_pieces.empty());
    EXPECT_EQ(lookup->lookups.size(), c.state == State::kLookupLocalCopy ? 1u : 0u);
    // The lookup holds the torrent until it is answered.
    EXPECT_EQ(torrent->GetRefCount(), c.state == State::kLookupLocalCopy ? 1 : 0);
    if (lookup->pending) {
      EXPECT_FALSE(lookup->AnswerNotFound());
    }
    EXPECT_EQ(torrent->GetRefCount(), 0);
  }
}

TEST_F(TorrentResumeTest, PiecesClaimedWithoutSuffixFileAreAnError) {
  VavoFileEntry* file = AddFile("claims", 4 * 65536, 4, 2, std::vector<uint8_t>{0x03});
  auto torrent = MakeTorrent(file, State::kRecheck);
  ASSERT_EQ(torrent->have_count, 2u);
  ScopedLogMask mask(0x2);
  CaptureLog log;
  torrent->OnRecheckCompleted(RecheckResult{});
  DropQueuedNotices();
  EXPECT_EQ(torrent->state, State::kRecheck);
  EXPECT_EQ(LinesWith(log, "]: missing or broken suffix file"), 1u);
  EXPECT_EQ(torrent->GetErrorName(), "ERROR_RECHECK");
  EXPECT_EQ(torrent->GetErrorCode(), 2);
  auto* recheck = dynamic_cast<RecheckFileEntryError*>(torrent->error.get());
  ASSERT_NE(recheck, nullptr);
  EXPECT_TRUE(recheck->use_stored_path());
  // The folder's entry no longer claims them.
  EXPECT_EQ(file->have_pieces, 0u);
}

TEST_F(TorrentResumeTest, AFailedRecheckAttachesItsError) {
  const struct {
    const char* name;
    bool own_object;
    bool earlier_error;
    const char* error_name;
    int32_t code;
  } cases[] = {
      {"the recheck's code", false, false, "ERROR_RECHECK", 5},
      {"the job's own error object", true, false, "ERROR_NO_ERROR", 13},
      {"an earlier error stays", false, true, "ERROR_WRITE_TO_DISK", 28},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto torrent = MakeTorrent(AddFile(c.name, 4 * 65536, 4), State::kRecheck);
    if (c.earlier_error) {
      torrent->SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kWriteToDisk, 28));
    }
    RecheckResult result;
    result.error = 5;
    result.suffix_exists = true;
    if (c.own_object) result.error_object = std::make_shared<FileEntryError>(13);
    torrent->OnRecheckCompleted(std::move(result));
    DropQueuedNotices();
    EXPECT_EQ(torrent->GetErrorName(), c.error_name);
    EXPECT_EQ(torrent->GetErrorCode(), c.code);
    EXPECT_EQ(torrent->state, State::kRecheck);
    if (!c.own_object && !c.earlier_error) {
      auto* recheck = dynamic_cast<RecheckFileEntryError*>(torrent->error.get());
      ASSERT_NE(recheck, nullptr);
      // Made from whether the suffix file exists.
      EXPECT_TRUE(recheck->use_stored_path());
    }
  }
}

// A rejected file: an entry flagged 0x100 loses its pieces; any other has
// its file checked on disk again.
TEST_F(TorrentResumeTest, ARejectedFileIsResetOrCheckedAgain) {
  for (const bool flagged : {true, false}) {
    SCOPED_TRACE(flagged ? "flagged" : "not flagged");
    const std::string name = flagged ? "flagged" : "plain";
    VavoFileEntry* file = AddFile(name, 4 * 65536, 4, 2, std::vector<uint8_t>{0x03});
    file->SetFlag(VavoFileEntry::kSuffixOnStream, flagged);
    auto torrent = MakeTorrent(file, State::kRecheck);
    checks_->checked_paths.clear();
    RecheckResult result;
    result.error = 1;
    result.rejected = true;
    torrent->OnRecheckCompleted(std::move(result));
    DropQueuedNotices();
    EXPECT_EQ(torrent->GetErrorName(), "ERROR_RECHECK");
    EXPECT_EQ(file->have_pieces, flagged ? 0u : 2u);
    EXPECT_EQ(checks_->checked_paths,
              flagged ? std::vector<std::string>{} : std::vector<std::string>{file->GetDiskPath()});
  }
}

// Chunks {0, 2} of piece 5 and {1} of piece 9 were written before the
// torrent went; the next torrent for the entry resumes them.
TEST_F(TorrentResumeTest, WrittenChunksSurviveAnUnload) {
  VavoFileEntry* file = AddFile("resumed", 12 * 65536, 12, 2, std::vector<uint8_t>{0x03, 0x00});
  const void* file_key = file;
  ScopedLogMask mask(0x2);
  CaptureLog log;
  {
    auto first = MakeTorrent(file);
    first->SetState(State::kDownload);
    ASSERT_EQ(first->piece_length, 65536u);
    first->partial_pieces.push_back(InProgress(5, 65536, 16384, {0, 2}));
    first->partial_pieces.push_back(InProgress(9, 65536, 16384, {1}));
    // Nothing written yet: nothing to keep.
    first->partial_pieces.push_back(InProgress(7, 65536, 16384, {}));
  }
  for (const char* line : {"storing chunk 0 of partial piece 5", "storing chunk 2 of partial piece 5",
                           "storing chunk 1 of partial piece 9"}) {
    EXPECT_EQ(LinesWith(log, FormatString("]: [%p] %s", file_key, line)), 1u) << line;
  }
  EXPECT_EQ(LinesWith(log, "storing chunk"), 3u);
  EXPECT_EQ(file->have_pieces, 2u);
  const StoredPartialFile* stored = controller_->GetPartialPieceStore()->Load(file);
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->pieces.size(), 2u);

  log.Clear();
  auto second = MakeTorrent(file, State::kRecheck);
  RecheckResult result;
  result.suffix_exists = true;
  second->OnRecheckCompleted(std::move(result));
  EXPECT_EQ(second->state, State::kDownload);
  ASSERT_EQ(second->partial_pieces.size(), 2u);
  const struct {
    uint64_t index;
    std::vector<uint64_t> stored_chunks;
  } expected[] = {{5, {0, 2}}, {9, {1}}};
  for (size_t i = 0; i < 2; ++i) {
    const DownloadPiece& piece = *second->partial_pieces[i];
    SCOPED_TRACE(piece.index);
    EXPECT_EQ(piece.index, expected[i].index);
    EXPECT_EQ(piece.length, 65536u);
    EXPECT_EQ(piece.block_size, 16384u);
    ASSERT_EQ(piece.chunk_count, 4u);
    const uint64_t left = 4 - expected[i].stored_chunks.size();
    EXPECT_EQ(piece.unrequested, left);
    EXPECT_EQ(piece.unwritten, left);
    EXPECT_EQ(piece.outstanding, left);
    EXPECT_EQ(piece.range_start, -1);
    for (uint64_t chunk = 0; chunk < 4; ++chunk) {
      const bool was_stored = std::find(expected[i].stored_chunks.begin(), expected[i].stored_chunks.end(), chunk) !=
                              expected[i].stored_chunks.end();
      EXPECT_EQ(piece.chunks[chunk].flags, was_stored ? 0x89 : 0x00) << chunk;
    }
    EXPECT_FALSE(TestPieceBit(second->unstarted_bits, piece.index));
    EXPECT_TRUE(TestPieceBit(second->requestable_bits, piece.index));
    EXPECT_EQ(second->piece_states[piece.index].download, &piece);
    EXPECT_NE(second->piece_states[piece.index].flags & PieceState::kDownloading, 0);
  }
  EXPECT_EQ(LinesWith(log, "loading chunk"), 3u);
  EXPECT_EQ(LinesWith(log, FormatString("]: [%p] loading chunk 2 of partial piece 5", file_key)), 1u);
  // The record stays for a later resume.
  EXPECT_NE(controller_->GetPartialPieceStore()->Load(file), nullptr);
  // The present pieces stay present.
  EXPECT_EQ(second->have_count, 2u);
}

TEST_F(TorrentResumeTest, AChangedEntryDropsItsStoredChunks) {
  VavoFileEntry* file = AddFile("changed", 12 * 65536, 12, 2, std::vector<uint8_t>{0x03, 0x00});
  {
    auto first = MakeTorrent(file);
    first->SetState(State::kDownload);
    first->partial_pieces.push_back(InProgress(5, 65536, 16384, {0, 2}));
  }
  ASSERT_NE(controller_->GetPartialPieceStore()->Load(file), nullptr);
  // A peer's newer version of the file.
  file->time += 10;
  ScopedLogMask mask(0x2);
  CaptureLog log;
  auto second = MakeTorrent(file, State::kRecheck);
  EXPECT_EQ(LinesWith(log, FormatString("]: [%p] unload outdated partial pieces info - entry lock failed",
                                        static_cast<const void*>(file))),
            1u);
  EXPECT_EQ(controller_->GetPartialPieceStore()->Load(file), nullptr);
  RecheckResult result;
  result.suffix_exists = true;
  second->OnRecheckCompleted(std::move(result));
  EXPECT_EQ(second->state, State::kDownload);
  EXPECT_TRUE(second->partial_pieces.empty());
  EXPECT_EQ(LinesWith(log, "loading chunk"), 0u);
}

TEST_F(TorrentResumeTest, ATorrentWithAnErrorStoresNothing) {
  VavoFileEntry* file = AddFile("failed", 12 * 65536, 12);
  {
    auto torrent = MakeTorrent(file, State::kDownload);
    torrent->partial_pieces.push_back(InProgress(5, 65536, 16384, {0, 2}));
    torrent->SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kWriteToDisk, 28));
    DropQueuedNotices();
  }
  EXPECT_EQ(controller_->GetPartialPieceStore()->Load(file), nullptr);
  EXPECT_EQ(controller_->GetPartialPieceStore()->size(), 0u);
}

}  // namespace
}  // namespace zuza
