// A torrent file's metadata from peers: the announced size and its limit,
// the blocks asked of peers and their reassembly, the choice of the peer
// that serves them, and what follows once the metadata is complete; and how
// the torrent applies a metadata buffer.
//
// Threads: everything here runs on the core message thread under the core
// lock. The last block does not apply the metadata at once: a posted
// MetadataLoadedMessage does, after the peer's message handler returned.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_entity.h"
#include "core/core_sequence.h"
#include "core/message_thread.h"
#include "crypto/hash.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "torrent/file_storage.h"
#include "torrent/have_bitmap.h"
#include "torrent/metadata_loaded_message.h"
#include "torrent/metadata_source_marks.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

// "d4:info" before the metadata and "e" after it.
constexpr char kReassemblyHead[] = "d4:info";
constexpr uint64_t kReassemblyHeadSize = 7;
constexpr uint64_t kReassemblyOverhead = kReassemblyHeadSize + 1;

std::vector<MetadataRequest>::iterator FindMetadataRequest(std::vector<MetadataRequest>& requests,
                                                           uint64_t block) {
  const auto found = std::lower_bound(requests.begin(), requests.end(), block,
                                      [](const MetadataRequest& r, uint64_t b) { return r.block < b; });
  return found != requests.end() && found->block == block ? found : requests.end();
}

// The content hash of metadata that came without one: over the whole buffer
// when the folder's key covers it so (encrypted folders), else over the piece
// hashes in piece order.
ByteVector ComputeMetadataHash(const FolderKey& key, const ByteVector& buffer, const PieceTable& pieces) {
  std::unique_ptr<BaseHash> digest = key.GetHashProvider().NewMetadataHasher();
  if (key.IsEncrypted()) {
    digest->Update(buffer);
  } else {
    for (const PieceInfo& piece : pieces.records) digest->Update(piece.hash);
  }
  return digest->Final();
}

}  // namespace

uint64_t TorrentFile::MetadataBlockCount(uint64_t size) {
  return size / kMetadataBlockSize + (size % kMetadataBlockSize != 0);
}

bool TorrentFile::SetMetadataSize(uint64_t size) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (info_length != 0) {
    if (size == info_length) return true;
    Log("got metadata size %Lu when I already thought it was %Lu", size, info_length);
    // Another peer's differing size is harmless while nothing is fetched,
    // but the blocks being gathered belong to the known one.
    return (flags & kMetadataWanted) == 0;
  }
  if (size > MaxMetadataSize()) {
    Log("Got metadata with too large size %Lu", size);
    return false;
  }
  info_length = size;
  // Without a content hash the metadata could not be verified.
  if (!entry.file_hash.IsEmpty()) flags |= kMetadataWanted;
  Log("got metadata size %Lu, pieces %u", size, static_cast<uint32_t>(MetadataBlockCount(size)));
  return true;
}

size_t TorrentFile::PickMetadataBlocks(std::span<uint64_t> out) {
  if (info_length == 0) {
    // The first block's answer tells the size.
    if (!metadata_requests.empty() || out.empty()) return 0;
    metadata_requests.push_back({0, false});
    out[0] = 0;
    return 1;
  }
  const uint64_t count = MetadataBlockCount(info_length);
  size_t picked = 0;
  while (picked < out.size()) {
    // Records are sorted and unique, so the first record not holding its own
    // index marks the lowest block not recorded.
    uint64_t block = 0;
    while (block < metadata_requests.size() && metadata_requests[block].block == block) ++block;
    if (block >= count) break;
    metadata_requests.insert(metadata_requests.begin() + static_cast<std::ptrdiff_t>(block), {block, false});
    out[picked++] = block;
  }
  return picked;
}

void TorrentFile::DropMetadataRequest(uint64_t block) {
  const auto found = FindMetadataRequest(metadata_requests, block);
  // A received block stays: asked again, it would be counted twice and the
  // metadata taken as complete with another block missing.
  if (found != metadata_requests.end() && !found->received) metadata_requests.erase(found);
}

void TorrentFile::OnMetadataBlock(uint64_t block, std::optional<std::span<const uint8_t>> data) {
  ZUZA_DCHECK_CORE_LOCKED();
  const auto request = FindMetadataRequest(metadata_requests, block);
  if (request == metadata_requests.end() || (flags & kHasMetadata)) return;
  // Any further copy of a received block is ignored, a faulty one too.
  if (request->received) return;
  const uint64_t size = info_length;
  const uint64_t offset = block * kMetadataBlockSize;
  // The data must lie within the announced size, or it would be copied past
  // the reassembly buffer; the block is asked again.
  if (!data || data->size() > kMetadataBlockSize || offset >= size || data->size() > size - offset) {
    DropMetadataRequest(block);
    return;
  }
  request->received = true;
  ++metadata_blocks_received;
  if (metadata.size() < size + kReassemblyOverhead) metadata.resize(size + kReassemblyOverhead, 0);
  if (block == 0) {
    std::memcpy(metadata.data(), kReassemblyHead, kReassemblyHeadSize);
    metadata[size + kReassemblyHeadSize] = 'e';
  }
  std::copy(data->begin(), data->end(),
            metadata.begin() + static_cast<std::ptrdiff_t>(kReassemblyHeadSize + offset));
  if ((flags & kMetadataWanted) && metadata_blocks_received == MetadataBlockCount(size)) {
    PostThreadMessage(std::make_unique<MetadataLoadedMessage>(this));
  }
}

void TorrentFile::ChooseMetadataSource(bool reset) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (reset) {
    metadata_blocks_received = 0;
    info_offset = 0;
    info_length = 0;
  }
  flags |= kMetadataSourceChosen;
  // The choice works on the connections' marks, read out of their flags and
  // written back once it is made.
  std::vector<PeerConnection*> candidates;
  std::vector<MetadataSourceMarks> marks;
  for (const std::shared_ptr<PeerConnection>& connection : connections) {
    candidates.push_back(connection.get());
    marks.push_back({connection->IsLoggedIn(), (connection->flags & PeerConnection::kCanServeMetadata) != 0,
                     (connection->flags & PeerConnection::kMetadataSource) != 0,
                     (connection->flags & PeerConnection::kTriedMetadataSource) != 0});
  }
  std::vector<MetadataSourceMarks*> pointers;
  for (MetadataSourceMarks& mark : marks) pointers.push_back(&mark);
  PickMetadataSource(pointers, reset);
  for (size_t i = 0; i < candidates.size(); ++i) {
    uint8_t& bits = candidates[i]->flags;
    bits = static_cast<uint8_t>(bits &
                                ~(PeerConnection::kMetadataSource | PeerConnection::kTriedMetadataSource));
    if (marks[i].metadata_source) bits |= PeerConnection::kMetadataSource;
    if (marks[i].tried_as_metadata_source) bits |= PeerConnection::kTriedMetadataSource;
  }
}

void TorrentFile::TellConnectionsMetadataLoaded() {
  // A copy holds every connection for its call: a connection may leave the
  // list meanwhile.
  const std::vector<std::shared_ptr<PeerConnection>> walk(connections.begin(), connections.end());
  for (const std::shared_ptr<PeerConnection>& connection : walk) connection->OnMetadataLoaded();
}

void TorrentFile::OnMetadataReceived() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (removed) return;
  if (!ApplyMetadata()) {
    Log("Metadata could not be loaded!");
    if (flags & kMetadataSourceChosen) Log("BAN peer: Responsible for metadata not being loaded!");
    metadata_requests.clear();
    // Discarded whole: the next size announced starts a fresh buffer, so no
    // byte of this one can outlast it.
    metadata.clear();
    ChooseMetadataSource(true);
    return;
  }
  Log("finished receiving metadata");
  if (controller) controller->StoreMetadata(file_hash, metadata);
  metadata_requests.clear();
  flags |= kHasMetadata;
  TellConnectionsMetadataLoaded();
  Log("metadata loaded for file \"%s\", setting up download type",
      storage->GetPath(FileStorageFileType::kOriginal).c_str());
  if (entry_has_hash) {
    unload_when_idle = false;
    StartRecheck();
    return;
  }
  // The pieces were hashed locally while the file was indexed lazily; the
  // metadata now says what they must be.
  lazy_indexing = false;
  for (uint64_t piece = 0; piece < piece_count && piece < pieces.records.size(); ++piece) {
    const PieceInfo& info = pieces.records[piece];
    if (info.local_hash.empty() || info.local_hash == info.hash) continue;
    Log("wrong hash of piece %z, %O != %O", piece, &info.local_hash, &info.hash);
    if (TestPieceBit(have_bits, piece)) ClearHave(piece);
  }
  if (have_count < piece_count) {
    ChangeState(State::kDownload);
    MaybeCheckRangeConsistency();
    return;
  }
  SetupPostDownloadWork(false);
}

bool TorrentFile::ApplyMetadata() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (metadata.empty()) {
    flags &= static_cast<uint8_t>(~kHasMetadata);
    // A lazily indexed file makes its metadata itself.
    if (hash_required && !lazy_indexing) {
      flags |= kMetadataWanted;
    } else {
      flags &= static_cast<uint8_t>(~kMetadataWanted);
    }
    InitPartialMetadata();
    ChangeState(State::kLoaded);
    return true;
  }
  BencEntity parsed;
  std::string error;
  if (!ParseMetadataBuffer(metadata, &parsed, &error)) {
    Log("unable to parse meta of size %z, err: %s", static_cast<uint64_t>(metadata.size()),
        error.empty() ? "none" : error.c_str());
    LogAssertFailed(kSourceName, __LINE__);
    return false;
  }
  metadata_blocks_received = MetadataBlockCount(info_length);
  flags = static_cast<uint8_t>((flags & ~kMetadataWanted) | kHasMetadata);
  file_hash =
      entry.file_hash.IsEmpty() ? ComputeMetadataHash(*key, metadata, pieces) : entry.file_hash.ToBytes();
  if (state <= State::kLoad) ChangeState(State::kLoaded);
  return true;
}

}  // namespace zuza
