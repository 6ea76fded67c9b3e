#pragma once
// FilesControllerListener: the only way a files controller reaches the owner
// of its folder (the folder transfer and its kinds). The controller, its
// strategies, its jobs, the folder's torrents and the peer wire code tell the
// owner what happened to the folder's files through it, and ask it the few
// questions below. The owner decides what to do; the controller only reports.
//
// Threads: every operation is called on the core message thread under the core
// lock, and none may block; an owner with work to do elsewhere posts it.
//
// Ownership: the controller keeps a plain pointer and owns nothing. The owner
// attaches itself after the controller is made and detaches (the stub takes
// its place) before it goes away. Owners are never destroyed through this
// interface, hence the protected, non-virtual destructor.
//
// An entry pointer is valid during the call only; an owner that keeps an entry
// keeps a VavoFileEntryRef. A reference passed in may already be stale
// (resolve to null).

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "entries/vavo_file_entry_ref.h"
#include "identity/peer_id.h"

namespace zuza {

class BaseFileEntryError;
class ByteVector;
class VavoFileEntry;
class VavoFilesController;
// The folder transfer's record of a peer.
class VavoPeer;
// A torrent of one file, from the piece-transfer engine.
class BaseTorrentFile;
// What a torrent's connection to a peer reports when it ends or its interest
// changes; peer_connection_change.h.
struct PeerConnectionChange;

class FilesControllerListener {
 public:
  // The answer of GetPriorityIndex when no owner is attached.
  static constexpr uint32_t kNoPriorityIndex = 0xFFFFFFFF;

  // Once, when initialisation has completed, after the lock states of the
  // entries it reported.
  virtual void OnFilesControllerInitialized(VavoFilesController* controller) = 0;
  // A file-system event named the folder's root: the folder may have moved.
  virtual void OnRootFolderEvent() = 0;
  // A new local entry, where no live entry was.
  virtual void OnLocalFileAdded(VavoFileEntry* entry) = 0;
  // The live entry that a newer local version is about to overwrite; followed
  // by OnLocalFileChanged with the new version.
  virtual void OnLocalFileReplaced(VavoFileEntry* entry) = 0;
  virtual void OnLocalFileChanged(VavoFileEntry* entry) = 0;
  // A local entry that was on disk has been marked deleted.
  virtual void OnLocalFileRemoved(VavoFileEntry* entry) = 0;
  // A selective folder removed the local copy of a selected file.
  virtual void OnSelectedFileRemoved(VavoFileEntry* entry) = 0;
  virtual void OnLocalFileRenamed(VavoFileEntry* destination, VavoFileEntry* source) = 0;
  // An entry that a peer sent with file data was inserted.
  virtual void OnPeerFileEntryInserted(VavoFileEntry* entry) = 0;
  // Sent only when the count of pieces on disk differs from previous_have:
  // 0 for an entry without a pieces bitfield, none when it is not known.
  virtual void OnEntryPiecesChanged(VavoFileEntry* entry, std::optional<uint32_t> previous_have) = 0;
  // The file needs fetching (again); null asks to re-evaluate every file.
  virtual void OnFileWantsDownload(VavoFileEntry* entry) = 0;
  // A peer's version of a file with content is in the tree now, before the
  // disk step of its file-entry job: none of its content is held here yet,
  // and what the sending peer (and the owner) hold of it is recorded in the
  // availability table. OnFileWantsDownload follows once the job ends.
  virtual void OnRemoteVersionInserted(VavoFileEntry* entry) = 0;
  // The file became complete: transferred is false when it was completed
  // without a transfer.
  virtual void OnFileDownloaded(VavoFileEntry* entry, bool transferred) = 0;
  // The entry has no name on disk, or one that differs from its name.
  virtual void OnConflictNameAssigned(VavoFileEntry* entry) = 0;
  // A file on disk does not carry exactly the entry's path; final_name is
  // its name on disk.
  virtual void OnEntryPathConflict(VavoFileEntry* entry, std::string_view final_name) = 0;
  // A file with a known hash was moved into the folder archive; path is the
  // archived copy's, relative to the folder root, and value the one the
  // archiving was given.
  virtual void OnFileArchived(std::string_view path, const ByteVector& hash, uint64_t value) = 0;
  // The archive no longer holds a copy with this hash.
  virtual void OnArchiveFileRemoved(const ByteVector& hash) = 0;
  virtual void OnPeriodicScanStarted(bool initial) = 0;
  virtual void OnPeriodicScanFinished() = 0;
  // A peer's version was applied. Added: only the new version is present
  // locally; changed: both are; removed: only the previous one was.
  virtual void OnRemoteFileAdded(VavoFileEntry* entry) = 0;
  virtual void OnRemoteFileChanged(VavoFileEntry* entry) = 0;
  virtual void OnRemoteFileRemoved(VavoFileEntry* entry) = 0;
  // Entries from a peer were inserted into the tree.
  virtual void OnGotNewFilesFromRemote(VavoFileEntry* entry) = 0;
  // Never called by the files controller; the owner gives it its meaning.
  virtual void OnFolderEvent() = 0;
  // No file-entry job and no batch of a peer's entries is left.
  virtual void OnRemoteIndexingFinished() = 0;
  // A path was removed from this device, and from all devices with from_all.
  virtual void OnPathRemoved(std::string_view path, bool from_all) = 0;
  // The entry's error and lock flag bits changed from previous_flags.
  virtual void OnEntryLockStateChanged(VavoFileEntry* entry, uint8_t previous_flags) = 0;
  // A read-only folder set or cleared the entry's invalidated mark.
  virtual void OnEntryInvalidated(VavoFileEntry* entry) = 0;
  // The invalidated mark was cleared before the file is read again.
  virtual void OnInvalidatedEntryCleared(VavoFileEntry* entry) = 0;
  virtual void OnInvalidatedFileCountChanged(int32_t invalidated_files) = 0;
  virtual void OnPeerConnectionChanged(VavoFileEntryRef entry, const PeerID& peer,
                                       const PeerConnectionChange& change) = 0;
  // A peer sent the peers it knows for the file.
  virtual void OnPeersListReceived(VavoFileEntryRef entry, const PeerID& sender,
                                   std::span<const PeerID> peers) = 0;
  // True while the folder is being deleted: it then gets no disk-worker pool
  // and its torrents no traffic counting.
  virtual bool IsDeletePending() const = 0;
  // manual is the switching caller's flag, passed through.
  virtual void OnSelectiveVavoModeChanged(bool selective, bool manual) = 0;
  // A file could not be added or indexed by its path, or a record of synced
  // files could not be processed.
  virtual void OnFileOperationFailed(std::string_view path, int32_t error_code, std::string_view message) = 0;
  // The file's torrent was unloaded; error may hold no error, and entry is
  // null when the file has gone from the tree.
  virtual void OnTorrentUnloaded(VavoFileEntry* entry, const std::shared_ptr<BaseFileEntryError>& error) = 0;
  virtual void OnTorrentError(BaseTorrentFile* torrent, const std::shared_ptr<BaseFileEntryError>& error) = 0;
  // Loading the file's torrent was refused: unwritten bytes do not fit.
  virtual void OnNotEnoughDiskSpace(VavoFileEntry* entry, uint64_t unwritten) = 0;
  // Once per peer that offered an entry whose signature failed.
  virtual void OnBadFileSignature(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& entry) = 0;
  // A peer's view of a file: how many pieces it has and, when it sent one,
  // its bitfield.
  virtual void UpdatePeerFileInfo(const VavoPeer& peer, VavoFileEntry& entry, int32_t have,
                                  std::optional<std::span<const uint8_t>> bits) = 0;
  // Read once by a direct torrent when it starts.
  virtual uint32_t GetPriorityIndex() const = 0;
  // Empty when the owner has no record of the peer.
  virtual std::shared_ptr<VavoPeer> FindPeer(const PeerID& id) const = 0;

 protected:
  ~FilesControllerListener() = default;
};

}  // namespace zuza
