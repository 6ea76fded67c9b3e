// A direct torrent's payloads: built on the seeding side from the file read
// into memory, checked on the downloading side, and the verified file handed
// to the files controller.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/core_sequence.h"
#include "core/run_context.h"
#include "crypto/hash.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/traffic_stat_listener.h"
#include "files/disk_buffer.h"
#include "files_controller/vavo_files_controller.h"
#include "hashing/torrent_hasher.h"
#include "hashing/torrent_layout.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "jobs/worker_pool.h"
#include "torrent/direct_torrent.h"
#include "torrent/torrent_fc_job.h"

namespace zuza {

namespace {

constexpr const char* kSourceName = "torrent/DirectTorrent";

void AppendBigEndian32(ByteVector& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

// What the two halves of the second form's build share.
struct DirectTorrent_v2::SharedInfo {
  // Read on the core thread before the work is queued.
  bool may_create_metadata = false;
  VavoFileEntry entry;
  ByteVector metadata;
  // The payload message; empty until built.
  ByteVector payload;
  // The payload carries a re-signed entry, the one in entry.
  bool entry_updated = false;
};

bool DirectTorrent::ReadFailed(int32_t error_code, const DiskBuffer* buffer) {
  if (error_code == 0 && buffer != nullptr) return false;
  if (!error)
    SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kDirectReadFailed, error_code));
  KillPeers("read file error");
  return true;
}

void DirectTorrent::OnDoneReadingFromFile(int32_t error_code, std::shared_ptr<DiskBuffer> buffer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (removed || ReadFailed(error_code, buffer.get())) return;
  controller->ClearEntryLock(entry_ref);
  const std::span<const uint8_t> data = buffer->Payload();
  payload_length = data.size();
  ByteVector payload;
  payload.reserve(kHeaderSize + metadata.size() + data.size());
  AppendBigEndian32(payload, static_cast<uint32_t>(metadata.size()));
  AppendBigEndian32(payload, static_cast<uint32_t>(data.size()));
  payload.Append(metadata.data(), metadata.size());
  payload.Append(data.data(), data.size());
  outgoing_payload = std::move(payload);
  SendPayload();
}

void DirectTorrent::CheckPieces(std::span<const uint8_t> data, const VavoFileEntry& checked) {
  BencEntity parsed;
  std::string parse_error;
  if (!ParseMetadataBufferFor(checked, metadata, &parsed, &parse_error)) {
    Log("unable to parse metadata, err: %s", parse_error.empty() ? "none" : parse_error.c_str());
    verify_failed = true;
    return;
  }
  const uint64_t size = static_cast<uint64_t>(std::max<int64_t>(checked.size, 0));
  // The receipt and the second form's unpacking hold the data to the
  // entry's size; a table that does not fit it is refused, not over-read.
  if (data.size() < size || piece_count == 0 || piece_length * (piece_count - 1) >= std::max<uint64_t>(size, 1)) {
    Log("unable to parse metadata, err: %s", "wrong piece layout");
    verify_failed = true;
    return;
  }
  const HashProvider& provider = key->GetHashProvider();
  for (uint64_t i = 0; i < piece_count; ++i) {
    const uint64_t offset = i * piece_length;
    const uint64_t length = i + 1 == piece_count ? size - offset : piece_length;
    std::unique_ptr<BaseHash> digest = provider.NewPieceHasher();
    digest->Update(data.data() + offset, length);
    const ByteVector computed = digest->Final();
    const ByteVector& expected = pieces.records[i].hash;
    if (computed.size() != expected.size() || computed != expected) {
      Log("wrong piece %d hash: %O != %O", static_cast<int32_t>(i), &computed, &expected);
      verify_failed = true;
      return;
    }
  }
}

void DirectTorrent::VerifyPayload() {
  if (metadata.empty() && meta_length > 0 && meta_length <= received_payload.size()) {
    metadata = ByteVector(received_payload.data(), meta_length);
  }
  const std::optional<std::span<const uint8_t>> data = GetInMemoryData();
  CheckPieces(data.value_or(std::span<const uint8_t>()), entry);
}

void DirectTorrent::OnFileVerified() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (verify_failed) {
    verify_failed = false;
    if (!error) SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, 0));
  }
  Release();
  if (error) {
    KillPeers("data verification failed");
    return;
  }
  VavoFileEntry* tree_entry = entry_ref.Resolve();
  if (!tree_entry) {
    KillPeers("entry changed");
    return;
  }
  if (received_entry) {
    controller->ApplyEntryMetadata(entry, &*received_entry);
    entry.Assign(*received_entry);
    received_entry.reset();
  }
  if (traffic_listener) traffic_listener->OnBytesReceived(static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)));
  const auto finish = [this](VavoFileEntry* live) {
    SetState(State::kPostDownloadWork);
    Remove("work complete");
    if (!metadata.empty() && !entry.file_hash.IsEmpty()) controller->StoreEntryMetadata(entry, metadata);
    controller->OnTorrentFinished(live, this, GetKind());
  };
  if (tree_entry->file_hash.IsEmpty() && !entry.file_hash.IsEmpty()) {
    // The payload brought a newer signed entry: it goes into the tree first.
    auto insert = [this, finish] {
      if (!InsertFileEntryFromPeer(peer, static_cast<uint32_t>(piece_count))) return;
      if (VavoFileEntry* live = entry_ref.Resolve()) finish(live);
    };
    controller->QueueJobNormal(VavoFilesController::EntryJobPtr(new FCJob(this, nullptr, std::move(insert))));
    return;
  }
  finish(tree_entry);
}

bool DirectTorrent_v2::CanCreateMetadata() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!metadata.empty()) return false;
  return BaseTorrentFile::CanCreateMetadata();
}

std::optional<std::span<const uint8_t>> DirectTorrent_v2::GetInMemoryData() const {
  if (outgoing_payload.empty()) return std::nullopt;
  return std::span<const uint8_t>(outgoing_payload);
}

void DirectTorrent_v2::OnDoneReadingFromFile(int32_t error_code, std::shared_ptr<DiskBuffer> buffer) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (removed || ReadFailed(error_code, buffer.get())) return;
  const std::shared_ptr<WorkerPool> pool = controller->GetRunContext()->worker_pool();
  if (!LOG_ASSERT(pool)) return;
  auto info = std::make_shared<SharedInfo>();
  info->may_create_metadata = metadata.empty() && CanCreateMetadata();
  // The pool works on copies: the core thread keeps reading the torrent's
  // own while the build runs.
  info->entry = entry;
  info->metadata = metadata;
  AddRef();
  pool->RunAsync([this, buffer, info] { BuildPayload(*buffer, *info); },
                 [this, buffer, info] { OnPayloadBuilt(buffer->size(), *info); });
}

void DirectTorrent_v2::BuildPayload(const DiskBuffer& buffer, SharedInfo& info) {
  const std::span<const uint8_t> data = buffer.Payload();
  BencodedDict dict;
  if (info.may_create_metadata && !data.empty()) {
    // The piece length by the folder's rule, as indexing chose it: an
    // unchanged file hashes to its own file hash again.
    auto hasher = std::make_shared<TorrentHasher>(settings, key, data.size(), 0);
    // An encrypted folder's hasher encrypts the pieces in place; the data
    // sent stays the plain file.
    std::span<uint8_t> chunk = buffer.Payload();
    ByteVector scratch;
    if (key->IsEncrypted()) {
      scratch = ByteVector(data.data(), data.size());
      chunk = scratch;
    }
    ByteVector file_hash;
    if (hasher->HashChunk(chunk, 0) && hasher->BuildPieceDictionary(&info.metadata, &file_hash) &&
        !info.entry.file_hash.EqualsBytes(file_hash)) {
      info.entry.SetContent(*key, file_hash, info.entry.size, static_cast<uint32_t>(hasher->GetPieceCount()));
      controller->SignEntry(&info.entry, true);
      info.entry.ToPeerDict(*dict.AddDict("entry"), false, *key);
      info.entry_updated = true;
    }
  }
  if (!info.metadata.empty()) dict.SetBytes("meta", info.metadata);
  dict.SetString("data", data.data(), static_cast<ptrdiff_t>(data.size()));
  const ByteVector body = dict.Encode();
  info.payload.reserve(4 + body.size());
  AppendBigEndian32(info.payload, static_cast<uint32_t>(body.size()));
  info.payload.Append(body.data(), body.size());
}

void DirectTorrent_v2::OnPayloadBuilt(uint64_t data_size, SharedInfo& info) {
  Release();
  if (removed) return;
  if (!entry_ref.Resolve()) {
    KillPeers("entry changed");
    return;
  }
  if (info.metadata.empty() && info.may_create_metadata) {
    if (!error) SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, 0));
    KillPeers("hash file error");
    return;
  }
  metadata = std::move(info.metadata);
  if (info.entry_updated) entry.Assign(info.entry);
  payload_length = data_size;
  outgoing_payload = std::move(info.payload);
  SendPayload();
  if (info.entry_updated) UpdateVavoTreeFileEntry(nullptr, entry.total_pieces);
}

void DirectTorrent_v2::ReceivePayload(SpanViewQueue& queue) {
  if (payload_length == 0) {
    if (queue.bytes() <= 3) return FailReceipt("unexpected data size");
    uint8_t length[4];
    queue.Read(length, sizeof(length));
    const uint64_t announced = static_cast<uint64_t>(length[0]) << 24 | static_cast<uint64_t>(length[1]) << 16 |
                               static_cast<uint64_t>(length[2]) << 8 | length[3];
    // The dictionary holds the entry's data and, besides it, no more than
    // metadata may take (the metadata, a signed entry, the keys).
    if (announced > static_cast<uint64_t>(std::max<int64_t>(entry.size, 0)) + MaxMetadataSize()) {
      return FailReceipt("unexpected payload size");
    }
    payload_length = announced;
  }
  if (!GatherBody(queue)) return;
  if (payload_length == 0) {
    // Nothing to keep: the check refuses the empty payload.
  } else if (arriving_body.count() == 1) {
    received_payload = arriving_body.entries().front();
    arriving_body.Drop(payload_length);
  } else {
    ArenaSpan body = ArenaSpan::NewHeap(payload_length);
    arriving_body.Read(body.data(), payload_length);
    received_payload = ArenaSpanView(std::move(body));
  }
  OnPayloadComplete(payload_length + 4);
}

void DirectTorrent_v2::VerifyPayload() {
  BencEntity parsed;
  const bool whole = ParseBencodedWhole(received_payload.data(), received_payload.size(), &parsed);
  received_payload = ArenaSpanView();
  const BencodedDict* dict = whole && parsed.IsDict() ? parsed.AsDict() : nullptr;
  if (!dict) {
    Log("unable to parse payload");
    LogAssertFailed(kSourceName, __LINE__);
    verify_failed = true;
    return;
  }
  metadata = dict->GetBytes("meta");
  const BencEntity* data = dict->Find("data");
  outgoing_payload = data && data->IsString() ? data->GetBytes() : ByteVector();

  const BencodedDict* sent_entry = dict->GetDictConst("entry");
  if (sent_entry) {
    bool bad = false;
    VavoFileEntry built = ConstructSignedEntryFromDict(*sent_entry, &bad);
    if (bad) {
      verify_failed = true;
      return;
    }
    built.UpdateHavePieces(0, std::nullopt);
    received_entry = std::move(built);
    piece_count = received_entry->total_pieces;
    piece_length = piece_count == 0 ? 1024 : PieceLengthFromCount(static_cast<uint64_t>(received_entry->size), piece_count);
    pieces.Resize(piece_count);
  } else if (entry.file_hash.IsEmpty()) {
    if (hash_required) {
      Log("missing file entry in responce while meta hash is unknown");
      LogAssertFailed(kSourceName, __LINE__);
      verify_failed = true;
    }
    // Without a hash to check against, the data is taken as it is, but
    // never of a size the post-download job would read past.
    if (outgoing_payload.size() != static_cast<uint64_t>(entry.size)) verify_failed = true;
    return;
  }
  const VavoFileEntry& checked = received_entry ? *received_entry : entry;
  // The check and the post-download job read the entry's size from the data.
  if (outgoing_payload.size() != static_cast<uint64_t>(std::max<int64_t>(checked.size, 0))) {
    Log("unexpected data size %z, want %z", static_cast<uint64_t>(outgoing_payload.size()),
        static_cast<uint64_t>(std::max<int64_t>(checked.size, 0)));
    verify_failed = true;
    return;
  }
  if (hash_required) CheckPieces(outgoing_payload, checked);
}

}  // namespace zuza
