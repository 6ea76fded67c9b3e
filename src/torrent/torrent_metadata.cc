// A torrent's metadata: loading it from the folder's metadata store (in
// memory, or through a LoadMetadataJob from the folder's database), the
// files controller's verdict on what was loaded, whether this device may
// build the metadata itself, and the parse that verifies a metadata buffer
// and fills the piece table.
//
// Threads: everything here runs on the core message thread under the core
// lock; the job reads the database on a disk worker and hands the bytes back
// through the shared buffer.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "base/byte_copy.h"
#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "base/log.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/core_sequence.h"
#include "crypto/aes.h"
#include "crypto/hash.h"
#include "database/vavo_db.h"
#include "file_jobs/load_metadata_job.h"
#include "file_jobs/queue_options.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_key.h"
#include "identity/hash_provider.h"
#include "identity/vavo_secret.h"
#include "torrent/base_torrent_file.h"

namespace zuza {

namespace {

constexpr char kBaseTorrentSourceName[] = "torrent/BaseTorrent";

// Rows of the localisable string table.
constexpr int kNotBencodingText = 168;
constexpr int kNoPieceHashesText = 169;
constexpr int kUnsupportedPieceSizeText = 170;

constexpr int64_t kMinMetadataPieceLength = 1024;
constexpr uint64_t kMetadataPieceLengthSpan = 33554432 - 1024;
constexpr size_t kMinPieceHashSize = 20;
constexpr size_t kIvSize = 16;
constexpr size_t kContentKeySize = 16;

// The metadata job's hold on the torrent; the torrent cannot be deleted
// before the job is.
class TorrentMetadataRequester final : public LoadMetadataJob::Requester {
 public:
  explicit TorrentMetadataRequester(BaseTorrentFile* torrent) : torrent_(torrent) {}
  void AddRef() override { torrent_->AddRef(); }
  void Release() override { torrent_->Release(); }

 private:
  BaseTorrentFile* const torrent_;
};

// What follows once the bytes are in hand; bytes gets the torrent's previous
// contents.
void FinishMetadataLoad(BaseTorrentFile& torrent, ByteVector& bytes) {
  if (torrent.removed) return;
  if (torrent.entry.file_hash.IsEmpty()) {
    std::swap(torrent.partial_metadata, bytes);
  } else {
    std::swap(torrent.metadata, bytes);
  }
  const bool applied = torrent.ApplyMetadata();
  VavoFilesController* files = torrent.controller.get();
  if (files &&
      files->OnEntryMetadataLoaded(torrent.entry_ref.Resolve(), !torrent.metadata.empty(), applied)) {
    torrent.OnMetadataLoaded();
  } else {
    torrent.Remove("metadata not loaded");
  }
}

}  // namespace

void BaseTorrentFile::LoadMetadata() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (state != State::kLoad) SetState(State::kLoad);
  auto holder = std::make_shared<ByteVector>();
  const bool partial = entry.file_hash.IsEmpty();
  VavoDb* db = controller ? controller->GetDatabase() : nullptr;
  if (db) {
    ByteVector lookup = partial ? entry.GetPathHash() : entry.file_hash.ToBytes();
    PendingMetaLookup found =
        partial ? db->GetPendingPartialMeta(lookup, entry.GetSig()) : db->GetPendingMeta(lookup);
    if (found.missing) {
      ByteVector ident = partial ? ByteVector(entry.GetSig().begin(), entry.GetSig().end()) : ByteVector();
      auto job = std::make_unique<LoadMetadataJob>(std::make_unique<TorrentMetadataRequester>(this),
                                                   std::move(lookup), std::move(ident), partial, holder,
                                                   [this, holder] { FinishMetadataLoad(*this, *holder); });
      QueueOptions options;
      options.drive = controller->GetDiskDriveId();
      controller->QueueJobNormal(VavoFilesController::EntryJobPtr(job.release()), options);
      return;
    }
    *holder = std::move(found.data);
  }
  // Without a database nothing is stored: the verdict sees no metadata.
  FinishMetadataLoad(*this, *holder);
}

bool BaseTorrentFile::CanCreateMetadata() {
  ZUZA_DCHECK_CORE_LOCKED();
  if (!entry.IsPresentLocally(true)) FatalAssert(kBaseTorrentSourceName, __LINE__);
  if (!key || !entry.IsOwner(*key)) {
    Log("won't create metadata as we're not a file owner");
    return false;
  }
  if (controller && !controller->IsContinuousFileTransfer() && !hash_required &&
      !controller->ShouldOwnerHashFile(&entry)) {
    Log("won't create metadata in non-continuous transfer for file, no hash required");
    return false;
  }
  return true;
}

bool BaseTorrentFile::ParseMetadataBuffer(std::span<const uint8_t> data, BencEntity* out,
                                          std::string* error) {
  return ParseMetadataBufferFor(entry, data, out, error);
}

bool BaseTorrentFile::ParseMetadataBufferFor(const VavoFileEntry& against, std::span<const uint8_t> data,
                                             BencEntity* out, std::string* error) {
  const auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (against.file_hash.IsEmpty() || !key) {
    LogAssertFailed(kBaseTorrentSourceName, __LINE__);
    return false;
  }
  out->Reset();
  BencSpan span;
  const uint8_t* after =
      data.empty() ? nullptr
                   : ParseBencodedWithSpan(data.data(), out, data.data() + data.size(), "info", &span);
  if (!after || !span.begin || !out->IsDict()) return fail(LocalizedTextTable::Get(kNotBencodingText));
  info_offset = static_cast<uint64_t>(span.begin - data.data());
  info_length = static_cast<uint64_t>(span.end - span.begin);
  if (removed) return false;
  // Every check below divides by the piece count; a file without pieces
  // has nothing to verify.
  if (piece_count == 0) return false;
  const BencodedDict* info = out->AsDict()->GetDictConst("info");
  if (!info) return false;

  const int64_t pl = info->GetInt("piece length");
  if (static_cast<uint64_t>(pl - kMinMetadataPieceLength) > kMetadataPieceLengthSpan) {
    return fail(FormatString(LocalizedTextTable::Get(kUnsupportedPieceSizeText), static_cast<uint64_t>(pl)));
  }
  if ((piece_count > 1 && static_cast<uint64_t>(pl) != piece_length) ||
      (piece_count == 1 && pl < against.size)) {
    Log("unexpected piece size: %z, local: %z", static_cast<uint64_t>(pl), piece_length);
    return fail("wrong piece length");
  }

  const uint64_t n = piece_count;
  const BencEntity* plain_pieces = info->Find("pieces");
  if (key->IsEncrypted()) {
    const BencEntity* epieces = info->Find("epieces");
    ByteVector encrypted = epieces ? epieces->GetBytes() : ByteVector();
    if (encrypted.size() <= kIvSize) return fail(LocalizedTextTable::Get(kNoPieceHashesText));
    ByteVector iv(encrypted.data(), kIvSize);
    ByteVector hashes(encrypted.data() + kIvSize, encrypted.size() - kIvSize);
    const std::shared_ptr<VavoSecret> secret = key->GetSecret();
    const ByteVector content_key = secret ? secret->GetContentKey() : ByteVector();
    if (content_key.size() != kContentKeySize || !AesCbcDecrypt(hashes, content_key.data(), iv) ||
        !RemovePkcs7Padding(hashes)) {
      return false;
    }
    if (hashes.size() % n != 0 || hashes.size() / n < kMinPieceHashSize) return fail("wrong epieces size");
    const size_t size = hashes.size() / n;
    for (uint64_t i = 0; i < n; ++i) pieces.SetPiece(i, ByteVector(hashes.data() + i * size, size), 0);
  } else {
    if (!plain_pieces || !plain_pieces->IsString()) return fail(LocalizedTextTable::Get(kNoPieceHashesText));
    size_t length = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(plain_pieces->GetStringPtr(&length));
    Log("parse meta - piece hash size = %z", static_cast<uint64_t>(length / n));
    if (length % n != 0 || length / n < kMinPieceHashSize) return fail("wrong pieces size");
    const size_t size = length / n;
    size_t rp_length = 0;
    const BencEntity* rp = info->Find("rp");
    const char* rp_text = rp ? rp->GetStringPtr(&rp_length) : nullptr;
    const auto* rollsums =
        rp_text && rp_length == 4 * n ? reinterpret_cast<const uint8_t*>(rp_text) : nullptr;
    for (uint64_t i = 0; i < n; ++i) {
      pieces.SetPiece(i, ByteVector(bytes + i * size, size),
                      rollsums ? ReadBigEndian32(rollsums + 4 * i) : 0);
    }
  }

  std::unique_ptr<BaseHash> digest = key->GetHashProvider().NewMetadataHasher();
  if (key->IsEncrypted()) {
    digest->Update(data.data(), data.size());
  } else {
    size_t length = 0;
    const char* bytes = plain_pieces->GetStringPtr(&length);
    digest->Update(bytes, length);
  }
  const ByteVector file_hash = digest->Final();
  if (!against.file_hash.EqualsBytes(file_hash)) {
    LogAssertFailed(kBaseTorrentSourceName, __LINE__);
    return fail("Failed to verify metadata hash");
  }
  return true;
}

}  // namespace zuza
