#include "torrent/archive_torrent.h"

#include <utility>

#include "core/core_sequence.h"
#include "entries/pv_info.h"
#include "entry_errors/file_entry_error.h"
#include "file_jobs/files_controller_listener.h"
#include "files/vavo_file_info.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

ArchiveTorrent::ArchiveTorrent(std::shared_ptr<TransferSettings> settings, SettingsView main_settings)
    : BaseTorrentFile(std::move(settings), main_settings) {}

ArchiveTorrent::~ArchiveTorrent() {
  if (archive_record) {
    const VavoTrashFolder::TrashedFile lease{archive_path, archived_mtime, archived_size, archive_record};
    // An archive replaced since the lease took its records with it.
    if (VavoTrashFolder* archive = LeasingArchive()) {
      if (WasRestored()) {
        // The copy's file left the archive. The record goes while still
        // leased: a lease given back first would let the archive's expiry
        // drop the record in between.
        const ByteVector hash = entry.file_hash.ToBytes();
        archive->ForgetDeletedFile(hash, lease);
        if (FilesControllerListener* listener = controller->GetListener()) listener->OnArchiveFileRemoved(hash);
      } else {
        archive->ReleaseDeletedFile(lease);
      }
    }
    archive_record = nullptr;
  }
}

void ArchiveTorrent::Load() { OnMetadataLoaded(); }

void ArchiveTorrent::OnMetadataLoaded() {
  ZUZA_DCHECK_CORE_LOCKED();
  VavoTrashFolder* archive = controller ? controller->GetArchive() : nullptr;
  const VavoTrashFolder::TrashedFile found =
      archive ? archive->ClaimDeletedFile(entry.file_hash.ToBytes()) : VavoTrashFolder::TrashedFile{};
  archive_path = found.path;
  archived_mtime = found.mtime;
  archived_size = found.size;
  archive_record = found.record;
  if (!archive_record) {
    Remove("invalid deleted file");
    return;
  }
  leased_from_ = archive;
  SetState(State::kRecheck);
  QueueAnonJob([this] { CheckArchivedCopy(); }, [this] { OnCheckDone(); }, false);
}

void ArchiveTorrent::CheckArchivedCopy() {
  const VavoFileInfo info = GetVavoFileInfo(archive_path, 0);
  if (info.GetError() != 0) {
    Log("unable to obtain file \"%s\" stat, error %u", archive_path.c_str(), static_cast<uint32_t>(info.GetError()));
    check_error = info.GetError();
    check_failed = true;
    return;
  }
  // ACLs are not part of what the archive recorded of the copy.
  const VavoFileEntry::PVInfo found = VavoFileEntry::PVInfo::FromFileInfo(info, PosixAclMode::kOff);
  const VavoFileEntry::PVInfo expected(EntryType::kFile, static_cast<uint64_t>(archived_size), archived_mtime);
  if (!found.Equals(expected, 0, PVTimeMode::kWithinTolerance, PVTimeMode::kWithinTolerance)) {
    Log("file \"%s\" was modified, %O != %O", archive_path.c_str(), &found, &expected);
    check_error = 0;
    check_failed = true;
  }
}

void ArchiveTorrent::OnCheckDone() {
  if (check_failed) {
    if (!error)
      SetFileEntryErrorInternal(std::make_shared<FileEntryError>(FileEntryErrorKind::kNoError, check_error));
    check_failed = false;
  } else if (VavoFileEntry* live = entry_ref.Resolve()) {
    SetState(State::kPostDownloadWork);
    controller->OnTorrentFinished(live, this, GetKind());
  } else {
    Log("Won't move file from archive, entry has changed");
  }
  Remove("work complete");
}

void ArchiveTorrent::Remove(std::string_view reason) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::string text(reason);
  Log("removing archive torrent for file: %s, io: %d", text.c_str(), GetRefCount());
  removed = true;
}

void ArchiveTorrent::PrintState() {
  ZUZA_DCHECK_CORE_LOCKED();
  Log("state: '%S' error: '%s', refs: %d, %s", StateName(state), GetErrorName().c_str(), GetRefCount(),
      GetLoadText().c_str());
}

VavoTrashFolder* ArchiveTorrent::LeasingArchive() const {
  VavoTrashFolder* current = controller ? controller->GetArchive() : nullptr;
  return current && current == leased_from_ ? current : nullptr;
}

bool ArchiveTorrent::WasRestored() const {
  if (state != State::kPostDownloadWork || post_download_error != 0) return false;
  const VavoFileEntry* live = entry_ref.Resolve();
  return live && live->IsPresentLocally(true);
}

}  // namespace zuza
