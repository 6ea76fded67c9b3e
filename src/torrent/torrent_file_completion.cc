// A torrent file's post-download work: the optional verification of the
// downloaded file from disk, then the close of its download file and the
// hand-over of the finished file to the files controller.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "base/log.h"
#include "core/core_sequence.h"
#include "entry_errors/file_entry_error.h"
#include "files_controller/vavo_files_controller.h"
#include "files/vavo_handle.h"
#include "fs_probes/fs_bridge.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"
#include "torrent/file_storage.h"
#include "torrent/suffix_closures.h"
#include "torrent/torrent_fc_job.h"
#include "torrent/torrent_file.h"

namespace zuza {

bool TorrentFile::IsComplete() const {
  return have_count == piece_count && ((flags & kHasMetadata) != 0 || !hash_required);
}

void TorrentFile::SetupPostDownloadWork(bool skip_verification) {
  ZUZA_DCHECK_CORE_LOCKED();
  SetState(State::kPostDownloadWork);
  const FSBridgeImplBase* bridge = controller ? controller->GetFSBridge().get() : nullptr;
  // Reading a cloud folder's file back would download it again.
  const bool verify = !skip_verification && hash_required && settings &&
                      settings->Get<bool>(kTransferJobVerifyDownloadedFiles) && !(bridge && bridge->IsCloud());
  if (verify) {
    Log("will verify downloaded file");
    QueueSuffixFlush(*this, [this] { OnPostDownloadFlushed(); });
    return;
  }
  QueueSuffixClose(*this, [this] { FinishPostDownloadWork(); });
}

void TorrentFile::OnPostDownloadFlushed() {
  if (flush_failed) {
    if (!error) {
      SetFileEntryErrorInternal(
          std::make_shared<FileEntryError>(FileEntryErrorKind::kFixSuffixFile, static_cast<int32_t>(flush_error)));
    }
    flush_failed = false;
  }
  if (error) return;
  // The pass over the download file alone decides what is present: every
  // piece whose data on disk matches its hash.
  rescan = RescanState();
  recheck_result.suffix_size = storage->file_size;
  ResetPieces();
  rescan.on_done = [this](State next) { OnVerificationDone(next); };
  StartFullRescan();
}

void TorrentFile::OnVerificationDone(State /*next*/) {
  rescan = RescanState();
  if (removed || error) return;
  if (IsComplete()) {
    Log("successfully verified downloaded file");
    SetupPostDownloadWork(true);
    return;
  }
  Log("file verification failed, have %z of %z pieces", have_count.load(), piece_count);
  if (!error) SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kBadFileHash, 2));
  // What was found present is kept, so that a later transfer resumes from
  // it; the torrent stays in POST_DOWNLOAD_WORK with its error.
  if (VavoFileEntry* live = entry_ref.Resolve()) {
    const uint32_t previous = HaveCountOf(*live);
    live->UpdateHavePieces(0, std::nullopt);
    live->UpdateHavePieces(static_cast<uint32_t>(have_count), std::span<const uint8_t>(have_bits));
    NotifyPiecesChanged(live, previous);
  }
}

void TorrentFile::FinishPostDownloadWork() {
  if (error) {
    Log("error occurred during DoPostDownloadWork - tf error: %s, tf has pieces: %d, tf was deleted: %d",
        error->GetDescription().c_str(), IsComplete() ? 1 : 0, removed ? 1 : 0);
    return;
  }
  // Only a complete file is set up for this step, but a piece may have been
  // dropped while the close ran (a peer's bad-piece report): that file is
  // not handed over, and the process goes on.
  if (!IsComplete()) {
    LogAssertFailed(kSourceName, __LINE__);
    return;
  }
  Remove("work complete");
  VavoFileEntry* live = entry_ref.Resolve();
  if (!live) return;
  if (live->file_hash.IsEmpty() && !file_hash.empty() && controller) {
    // The entry gets the hash through the controller's own jobs: the check
    // waits for them in the controller's job order.
    controller->QueueJobNormal(
        VavoFilesController::EntryJobPtr(new FCJob(this, nullptr, [this] { CheckOwnerAndFinish(); })));
    return;
  }
  CheckOwnerAndFinish();
}

std::shared_ptr<VavoHandle> TorrentFile::GetStorageHandle(uint32_t* error) {
  // An in-place download writes its final object through the suffix handle;
  // opening it anew would start another upload.
  if (!storage || !storage->suffix || !storage->suffix->IsOpen()) return nullptr;
  return storage->GetHandle(FileStorageFileType::kSuffix, OpenMode::kReadWriteExisting, error);
}

void TorrentFile::CloseStorageHandle() {
  if (storage) storage->CloseSuffix();
}

void TorrentFile::CheckOwnerAndFinish() {
  VavoFileEntry* live = entry_ref.Resolve();
  if (!live || !controller) return;
  if (controller->ShouldOwnerHashFile(live)) {
    Log("tried to complete file with empty hash which is required");
    if (!error) SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kBadFileHash, 0));
    return;
  }
  controller->OnTorrentFinished(live, this, GetKind());
}

}  // namespace zuza
