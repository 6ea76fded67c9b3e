#pragma once
// VavoFileEntry: the record of one item of a synchronised folder (a file, a
// folder, a symbolic link, an empty file or a named stream of a file): the
// version metadata that peers exchange, the local piece state, the selection
// and placeholder state, the flags the files controller and the transfer
// engine set, and an extra record (Extra, entry_extra.h) for the rarely needed
// parts, made on first need.
//
// An entry lives in a folder's tree, one per node (`node`; its name and place
// come from the node), or stands free while a record is parsed or copied (its
// path then lives in its location record, Location). Entries of a tree are
// made and destroyed by their node; a free-standing entry belongs to whoever
// made it. The entry owns its extra and location records; `node` and
// `encrypted_node` are not owned.
//
// Threads: none of its own. Each tree is used by one thread at a time, and
// that thread alone touches the tree's entries.
//
// The fields are public for the readers of stored and received entries, which
// fill a fresh entry whole. A change to an entry in a tree goes through the
// setters: they set `changed` and mark the node so that the tree's hashes and
// the folder's saver see it. Limits that the setters check are preconditions
// (fatal when broken): callers check values from peers and files first.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "entries/entry_hash.h"
#include "files/path_vector.h"
#include "files/vavo_file_info.h"
#include "identity/peer_id.h"
#include "permissions/fs_acl.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class HashProvider;
struct PVTolerances;
class TransferSettings;
class VavoHandle;
class VavoNode;
class VavoSecret;

// The low nibble of the state/type byte. Values other than these may come
// from a record; they read as "unknown".
enum class EntryState : uint8_t {
  kInvalid = 0,  // also: a parsed entry that was refused
  kCreated = 1,
  kDeleted = 2,
};

// The high nibble of the state/type byte; the numbers are those of
// FileEntryType and VavoHandleKind.
enum class EntryType : uint8_t {
  kUnknown = 0,
  kFile = 1,
  kFolder = 2,
  kSymlink = 3,
  kEmpty = 4,   // a regular file of size 0
  kStream = 5,  // a named stream of the file that is its parent
};

// The `fs_error_type` bits: the results of the disk operations.
enum FsErrorType : uint8_t {
  kFsErrorLocked = 1,        // the item is locked by another program
  kFsErrorAccessDenied = 2,  // EACCES
  kFsErrorAcl = 4,           // an ACL could not be applied
  // The file's ACL or attributes could not be read.
  kFsErrorAclUnreadable = 8,
  kFsErrorAttributes = 16,  // any other failure while writing attributes
  kFsErrorNameInvalid = 32,  // a name the storage cannot hold
  // The file on disk does not carry exactly the entry's path (a case or
  // Unicode normalisation difference).
  kFsErrorPathConflict = 64,
};

// Exactly ".zelv", the default placeholder extension.
bool IsDefaultPhExtText(std::string_view text);

// The error code that the locked-file check records in file information.
constexpr int kFileLockedError = 300;

class VavoFileEntry {
 public:
  class PVInfo;  // pv_info.h
  struct Extra;     // entry_extra.h
  struct Location;  // entry_extra.h

  // `flags` bits; the database record keeps the whole word.
  static constexpr uint32_t kDlFailed = 0x1;               // dl_failed
  static constexpr uint32_t kInvalidated = 0x2;            // invalidated
  static constexpr uint32_t kChanged = 0x4;                // changed since loaded or saved
  static constexpr uint32_t kSelectedForDl = 0x8;          // selected_for_dl
  static constexpr uint32_t kSelectChildrenForDl = 0x10;   // select_children_for_dl
  static constexpr uint32_t kIgnored = 0x20;               // ignored
  static constexpr uint32_t kPendingDiskOperation = 0x40;  // pending_disk_operation
  static constexpr uint32_t kForceUpdate = 0x80;           // force_update
  static constexpr uint32_t kSuffixOnStream = 0x100;       // suffix_on_stream
  static constexpr uint32_t kPlaceholder = 0x200;          // placeholder
  static constexpr uint32_t kDirectTransfer = 0x400;       // direct_transfer
  static constexpr uint32_t kHasRemoteCopy = 0x800;        // has_remote_copy
  static constexpr uint32_t kWaitingFullIndexFromRemote = 0x1000;
  static constexpr uint32_t kExistsOnDisk = 0x2000;           // exists_on_disk
  static constexpr uint32_t kAddedWithAbsolutePath = 0x4000;  // added_with_absolute_path
  // A change on disk that the folder ignores (ignore_modified_files).
  static constexpr uint32_t kModificationIgnored = 0x8000;
  static constexpr uint32_t kEverHadRemoteCopy = 0x10000;     // ever_had_remote_copy

  // `owner_write_times`.
  static constexpr uint8_t kOwnerWriteTimesUnset = 0;
  static constexpr uint8_t kOwnerWriteTimesNo = 1;
  static constexpr uint8_t kOwnerWriteTimesYes = 2;

  static constexpr char kDefaultPhExt[] = ".zelv";
  static constexpr size_t kMaxPhExtLength = 7;
  static constexpr size_t kUserKeySize = 32;
  static constexpr size_t kSignatureSize = 64;
  // The symlink entry that stands for the folder root's access data.
  static constexpr char kRootAclEntryName[] = "root_acl_entry";
  static constexpr char kTempDownloadSuffix[] = ".!vavo";
  static constexpr char kStreamsFolderName[] = "Streams";

  // Invalid, unknown type, no node, `time` now, the other times unset, flags
  // changed and selected_for_dl.
  VavoFileEntry();
  // A new local version of the item at path in the folder rooted at
  // root_path, free-standing, owned as the key says, with its info hash
  // (entry_construction.cc).
  static VavoFileEntry ConstructForPath(const FolderKey& key, PathVector path, std::string_view root_path,
                                        EntryType type);
  // The same with its content (a hash of 0, 20 or 32 bytes); the info hash
  // covers the content.
  static VavoFileEntry ConstructForPathWithContent(const FolderKey& key, PathVector path,
                                                   std::string_view root_path,
                                                   std::span<const uint8_t> content_hash,
                                                   uint32_t piece_count, int64_t content_size,
                                                   EntryType type);
  // Created, of the type, in the node, owned as the key says.
  VavoFileEntry(VavoNode* node, const FolderKey& key, EntryType type);
  // A copy of other in the node (in no tree when node is null).
  VavoFileEntry(VavoNode* node, const VavoFileEntry& other);
  // A free-standing copy: it takes other's path as stored components.
  VavoFileEntry(const VavoFileEntry& other);
  // What the copy would be, with other's records taken over instead of
  // copied when other stands free; other is then left a valid free-standing
  // entry without a location or records (its path and extras empty, its
  // other fields as they were). An entry of a tree stays whole: its node
  // keeps it. Assignment from a temporary copies.
  VavoFileEntry(VavoFileEntry&& other) noexcept;
  VavoFileEntry& operator=(const VavoFileEntry& other);
  // Out of line for Extra. A tree's entry is destroyed by its node, which
  // tells the tree's liveness record (vavo_file_entry_ref.h).
  ~VavoFileEntry();

  // Copying (entry_copy.cc). CopyFrom takes everything but the nodes, the
  // serial, direct_transfer and added_with_absolute_path; an entry without a
  // node takes other's location as stored components.
  void CopyFrom(const VavoFileEntry& other);
  void Assign(const VavoFileEntry& other) { CopyFrom(other); }

  // The extra record.
  Extra* GetExtra() { return extra_.get(); }
  const Extra* GetExtra() const { return extra_.get(); }
  Extra& GetOrCreateExtra();
  // Where a free-standing entry lies; none for an entry of a tree.
  const Location* GetLocation() const { return location_.get(); }
  Location& GetOrCreateLocation();
  // The record of the version on disk (GetPVInfo), made on first need.
  PVInfo& GetOrCreatePVInfo();
  // Drops the record of a tree-bound entry once nothing in it is needed.
  void FreeExtraIfEmpty();
  // Binds the entry to a tree node: a stored name on disk moves onto the
  // node, the stored path is dropped.
  void AttachToNode(VavoNode* new_node);

  // State and type.
  bool IsFileOrStream() const { return type == EntryType::kFile || type == EntryType::kStream; }
  // A file or stream with content.
  bool HasContent() const { return IsFileOrStream() && size > 0; }
  const char* GetStateName() const;
  const char* GetTypeName() const;
  // The own state; with check_parents, deleted when a created entry lies
  // under a created non-folder (a stream under its file aside), or the state
  // of the first ancestor that is not created.
  EntryState GetLiveState(bool check_parents) const;
  bool IsCreated(bool check_parents) const;
  bool HasLocalData() const;
  bool IsPresentLocally(bool check_parents) const;
  bool IsSelectedForDownload() const;
  bool IsSelectChildrenInherited() const;
  bool IsWantedForDownload() const;
  bool IsPlaceholder(bool check_parents) const;

  // Flags without side effects.
  bool HasFlag(uint32_t bit) const { return (flags & bit) != 0; }
  void SetFlag(uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

  // Setters (vavo_file_entry.cc). Unless said otherwise each stores its value,
  // sets `changed` and marks the nodes (MarkNodesChanged).
  void SetTime(int64_t value);  // nothing when equal
  void SetMTime(int64_t value);
  void SetCTime(int64_t value);
  void SetPerm(uint32_t value);
  // The ordinal stamp: the value of the device's persistent counter, which
  // the caller takes from the core manager.
  void StampOtime(int64_t value);
  // Neither sets `changed` nor marks.
  void SetDlFailed(bool on) { SetFlag(kDlFailed, on); }
  void SetDirectTransfer(bool on) { SetFlag(kDirectTransfer, on); }
  // These three set `changed` only on a change and mark nothing.
  void SetSuffixOnStream(bool on);
  // Returns the old value.
  uint8_t SetFsErrorType(uint8_t value);
  // At most kMaxPhExtLength characters (fatal otherwise).
  void SetPhExt(std::string_view text);
  void SetSelectChildrenForDownload(bool on);
  void CopySelectChildren(const VavoFileEntry& other);
  // Marks the node subtree-changed when the selection changes; selecting
  // clears `placeholder`, deselecting clears select_children_for_dl.
  void SetSelectedForDownload(bool on);
  // Un-ignoring an item without content that is live schedules a disk
  // operation for it.
  void SetIgnored(bool on);
  // Setting it deselects the entry.
  void SetPlaceholder(bool on);
  // `owner` = PeerIdOrLocal of the key, `user` = the key's user key (zero for
  // a secret-based key); nothing when both are equal already.
  void SetOwnerFromKey(const FolderKey& key);
  // An empty user key zeroes `user`; else it must hold 32 bytes (fatal).
  void SetOwnerAndUser(const PeerID& new_owner, std::span<const uint8_t> user_key);
  // A creation or change made on this device.
  void MarkCreated(const FolderKey& key);
  // None of these sets `changed` or marks.
  void SetFileId(const VavoFileInfo::FileID& id) { file_id = id; }
  void SetFileIdFrom(const VavoFileInfo& info) { file_id = info.GetFileID(); }
  // A stream keeps its id.
  void ResetFileId();
  // The placeholder suffix for the folder, stored as SetPhExt does.
  void UpdatePhExt();

  // Queries.
  VavoFileEntry* GetParent() const;
  // Nodes from the entry's up to the root, both counted; 0 without a node.
  int GetDepth() const;
  bool IsOwner(const FolderKey& key) const;
  // Now, or one past `time` when another device owns a version stamped in
  // the future: a local change always sorts after the version it replaces.
  int64_t NextVersionTime(const FolderKey& key) const;
  int64_t GetRealMTime() const { return GetRMTime() != -1 ? GetRMTime() : mtime; }
  int64_t GetRealCTime() const { return GetRCTime() != -1 ? GetRCTime() : ctime; }
  bool UsesOwnerWriteTimes() const;
  bool HasEtag() const { return !GetEtag().empty(); }
  const std::string& GetEtag() const;
  const std::string& GetLinkContent() const;
  ByteVector GetUserBytes() const { return ByteVector(GetUser().begin(), GetUser().end()); }
  bool HasFsErrorType(uint8_t bits) const { return (fs_error_type & bits) != 0; }
  bool IsDefaultPhExt() const { return IsDefaultPhExtText(GetPhExt()); }
  // Bytes 12 to 19 of `owner`, the stamp a VavoFileEntryRef keeps.
  uint64_t GetOwnerTail() const;

  // The fields that most entries leave at their default. Each setter is a
  // plain store, as an assignment to a public field: it neither sets
  // `changed` nor marks.
  // The owner's user key in a managed folder; all zero otherwise.
  std::span<const uint8_t, kUserKeySize> GetUser() const {
    return optional_ ? optional_->user : kNoOptionalFields.user;
  }
  void SetUser(std::span<const uint8_t, kUserKeySize> value);
  // The signature of the version by that user; all zero = none.
  std::span<const uint8_t, kSignatureSize> GetSig() const { return sig_; }
  bool HasSig() const;
  void SetSig(std::span<const uint8_t, kSignatureSize> value);
  // The modification and change times the disk holds when it took other
  // ones than the version's; -1 = the same as `mtime` / `ctime`.
  int64_t GetRMTime() const { return optional_ ? optional_->rmtime : -1; }
  int64_t GetRCTime() const { return optional_ ? optional_->rctime : -1; }
  void SetRMTime(int64_t value);
  void SetRCTime(int64_t value);

  // Tree marks, which tell the tree's hashes and the savers what changed
  // (fs/tree). Each acts on `node` and `encrypted_node` when present.
  void MarkNodesChanged();
  // The node's hash-dirty bit; true without a node.
  bool IsNodeHashDirty() const;
  bool IsEncryptedNodeHashDirty() const;
  void MarkNodeChanged();
  void MarkEncryptedNodeChanged();
  // Clears the hash-dirty bit first, so the mark runs up to the root even when
  // the node was marked already.
  void ForceMarkNodeChanged();
  void ForceMarkEncryptedNodeChanged();
  // The node and its ancestors changed in what this device holds or wants.
  void SetNodesChanged();

  // Names and paths (entry_paths.cc). The path in the folder is the chain of
  // node names (or the stored `path`); the path on disk uses names on disk
  // and may be absolute.
  std::string GetName() const;
  std::string GetDiskName() const;
  // The name on disk where it differs from the name; empty otherwise. A
  // free-standing entry bound to an absolute path gives that whole path.
  std::string GetNameOnDisk() const;
  // An empty text resets the name on disk.
  void SetNameOnDisk(std::string_view text);
  void ResetNameOnDisk();
  // A move within the folder: the stored components become the new path; a
  // name on disk that differs from the name stays, under the new directory.
  void SetPath(const FolderKey& key, PathVector new_path);
  bool HasAbsoluteDiskPath() const;
  bool HasNameOnDisk() const;
  // Components joined with the tree's separator, no leading separator.
  std::string GetPath() const;
  PathVector GetPathVector() const;
  // SHA-1 over the components, each followed by a zero byte.
  ByteVector GetPathHash() const;
  // 40 upper-case hexadecimal digits.
  std::string GetPathHashText() const;
  // The stored on-disk components of a free-standing entry; null without a
  // location record.
  const PathVector* GetDiskPathVector() const;
  std::string GetDiskPath() const;
  std::string GetRootDiskPath() const;
  // The disk path below the folder root; an absolute location whole.
  std::string GetRootRelativeDiskPath() const;
  bool IsMissingOnDisk() const;
  bool IsSameDiskPath(const VavoFileEntry& other) const;
  // The content's place in a hash-named store: the first byte of file_hash in
  // two hexadecimal digits, the separator, the whole hash.
  std::string GetHashPath(char separator) const;
  std::string GetPhExt() const { return std::string(optional_ ? optional_->ph_ext.data() : kDefaultPhExt); }
  std::string AppendPhExt(std::string_view text) const;
  std::string GetPlaceholderPath() const;
  // The placeholder path for a placeholder, else the disk path.
  std::string GetPathOnDisk() const;
  // Beside the file for an absolute location, else in the root's state
  // folder under the path hash.
  std::string GetTempPath(std::string_view state_folder, std::string_view suffix) const;
  std::string GetTempDownloadPath(char separator, std::string_view state_folder) const;
  std::string GetStreamsPath(char separator, std::string_view state_folder) const;
  bool IsRootAclEntry() const;

  // Local-copy record and disk (entry_disk.cc).
  const PVInfo& GetPVInfo() const;
  // Empties a record of a type other than 0, marks and logs.
  void ResetPVInfo();
  void MergeAcls(const AclMap& acls);
  // Whether the file's ACLs, read with the mode, differ from the entry's;
  // false in mode kOff.
  bool CheckAclsChanged(const VavoFileInfo& info, PosixAclMode mode) const;
  // A closed handle of the entry's kind for its disk path; a symlink handle is
  // given the link target first. Null where no handle can be made.
  std::shared_ptr<VavoHandle> OpenHandle() const;
  // Each returns 0 or the fs_error_type bit of the failure. The holder's
  // handle is opened for the path when the holder has none.
  uint8_t ApplyTimes(std::shared_ptr<VavoHandle>& holder, const std::string& path, int64_t new_mtime,
                     int64_t new_ctime);
  uint8_t ApplyAcl(const std::shared_ptr<VavoHandle>& holder, const std::string& path) const;
  // Gives a file or empty file on disk the execute bits its permissions ask
  // for; the other bits and other kinds are left as they are.
  uint8_t ApplyPermissions(const std::shared_ptr<VavoHandle>& holder, const std::string& path) const;
  // Stores the times the file system really holds in rmtime and rctime.
  uint8_t ReadDiskTimes(const std::string& path);

  // The peer dictionary (entry_peer_dict.cc): what devices exchange about an
  // entry, plain or, for an encrypted folder, with enciphered names and the
  // private fields in an encrypted part ("epart"). Equal entries give
  // byte-identical dictionaries on every device that holds the key.
  // Fills out with the "main" keys. The secret is read only when encrypt is
  // set; without a content key the names are empty and no part is written.
  void ToDict(BencodedDict& out, bool encrypt, const VavoSecret* secret) const;
  // ToDict with the key's secret when encrypt is set.
  void ToDictWithKey(BencodedDict& out, bool encrypt, const FolderKey& key) const;
  // "main", then "sig" and "have" when set.
  void ToPeerDict(BencodedDict& out, bool encrypt, const FolderKey& key) const;
  // Fills a freshly constructed entry from a peer's dictionary. Never throws:
  // a refused dictionary is logged once (category 2) and leaves state 0.
  // Keys it does not read travel on in the extra record's passthrough.
  void ParseDict(const FolderKey& key, const BencodedDict& dict, PosixAclMode mode, char separator);
  // A free-standing entry under the root; callers keep it only when its
  // state is not kInvalid.
  static VavoFileEntry ConstructFromPeerDict(const FolderKey& key, std::string_view root_path,
                                             const BencodedDict& dict, PosixAclMode mode, char separator);
  // The same under a root that the caller's other entries share.
  static VavoFileEntry ConstructFromPeerDict(const FolderKey& key, std::shared_ptr<const std::string> root_path,
                                             const BencodedDict& dict, PosixAclMode mode, char separator);

  // Identity and version order (entry_identity.cc).
  // info_hash: the key id, the path (enciphered in an encrypted folder) and
  // the content. Left unchanged, and logged, in an encrypted folder whose
  // secret cannot encipher the path of an entry that holds no received part.
  void CalcInfoHash(const FolderKey& key);
  // hash: 0, 20 or 32 bytes (fatal otherwise). Recomputes info_hash, marks.
  void SetContent(const FolderKey& key, std::span<const uint8_t> hash, int64_t new_size,
                  uint32_t new_total_pieces);
  // Digests of the bencoded "main" dictionary, plain or encrypted.
  ByteVector DigestMainDict(const HashProvider& provider) const;
  ByteVector DigestEncryptedMainDict(const VavoSecret& secret, const HashProvider& provider) const;
  // Whether this version wins over other's; every device picks the same
  // winner. encrypted: break ties on the encrypted form (encrypted folders).
  bool IsNewerThan(const VavoFileEntry& other, const FolderKey& key, bool encrypted) const;
  // The path's components, root first, enciphered as one chain.
  void GetEncryptedPath(TokenVector& out, const VavoSecret& secret) const;
  // The database record (entry_db_record.cc): the entry's stored fields, its
  // path and the hashes of its nodes as a tagged binary record
  // (files/binary_serializer.h). Serialize replaces out's content with it.
  void Serialize(ByteVector* out) const;
  // Fills a freshly constructed entry from a record read back from storage.
  // False refuses the record (logged once, except a record that is no tagged
  // binary record at all): the entry is then partly filled and is dropped.
  // A record without a path is refused. The hashes stored for the entry's
  // nodes come back in node_hash and encrypted_node_hash, empty where the
  // record holds none or none of a hash's length; the caller restores only a
  // non-empty one. mode is the folder's posix_fs_acl_mode.
  bool Construct(std::span<const uint8_t> record, EntryHash* node_hash, EntryHash* encrypted_node_hash,
                 PosixAclMode mode);
  // Replaces the stored path (and disk path) by the components of a nested
  // path record; false, logged, when it is no record or holds another tag.
  bool ConstructPath(std::span<const uint8_t> data);

  // Local changes (entry_local_updates.cc).
  // A deletion made on this device: the version time moves on, the local
  // pieces and record go, and every type but a stream forgets its file id.
  void MarkDeleted(const FolderKey& key);
  void SetLinkContent(std::string_view text);
  // Times, permissions, file id, link target and etag from the file. With a
  // mode other than kOff, the file's ACLs replace the entry's: false when
  // none could be read (owner_write_times then stays). Streams are left alone.
  bool UpdateFromFileInfo(const VavoFileInfo& info, PosixAclMode mode, bool write_times);
  // Nothing when the record is the same already; else stores it, forgets the
  // times read back from disk, marks and logs.
  void SetPVInfo(const PVInfo& record);
  // Whether the item on disk no longer matches what this version expects.
  bool IsUpdatedOnDisk(const VavoFileInfo& info, const FolderKey& key, const PVTolerances& tolerances,
                       PosixAclMode mode) const;
  // For a new version of previous's item: takes over the local facts
  // previous held (record, pieces, name on disk, file id, selection and
  // local-state flags).
  void AdoptLocalState(const VavoFileEntry& previous);

  // Piece state (entry_download_state.cc). `have_bitfield` holds whole 32-bit words,
  // piece i in bit i % 8 of byte i / 8; empty while no piece or every piece
  // is held, or the pieces of a partial count were not recorded.
  // Stores a new held count; false when refused (logged: a non-zero count
  // for an item that is not live and selected) or unchanged. Bitfield bytes
  // beyond those given read as not held.
  bool UpdateHavePieces(uint32_t count, std::optional<std::span<const uint8_t>> bitfield);
  // Stores the count with its time (now without one); neither sets `changed`
  // nor touches the bitfield. False when the count is unchanged.
  bool SetHavePiecesAt(uint32_t count, std::optional<int64_t> at);
  // An item with content holds all its pieces or none; others store the flag.
  void SetExistsOnDisk(bool exists);
  void OnDownloadFinished();
  // Invalidating an item with content drops its pieces and local record.
  void Invalidate(bool on);
  bool IsIncomplete() const { return HasContent() && have_pieces < total_pieces; }
  bool HasPiece(uint32_t index) const;
  // What a download still has to write, estimated from the held count or
  // the highest held piece; 0 for an item that needs none.
  int64_t GetUnwrittenBytes() const;
  // The download waits for the content hash (the settings tell whether a
  // local copy is checked first or fetched from peers).
  bool IsDownloadDeferred(const TransferSettings& settings) const;
  bool IsReadyForDownload(const TransferSettings& settings) const;
  // A file (streams do not count) that is deferred, or ready and incomplete.
  bool NeedsDownload(const TransferSettings& settings) const;
  // A file (streams do not count) still wanted under the settings and
  // lacking pieces.
  bool IsAvailableFrom(const TransferSettings& settings) const;
  // An item with content but no content hash yet that the settings let
  // count as held: its download does not wait for the hash.
  bool IsEmptyHashAllowed(const TransferSettings& settings) const;

  // Printing (entry_dump.cc): printable objects for "%O", and the readable
  // dump (empty while the debug log mask is 0).
  std::unique_ptr<StringSerializable> GetAllFmt() const;
  std::unique_ptr<StringSerializable> GetPathFmt() const;
  std::unique_ptr<StringSerializable> GetFullPathFmt() const;
  std::string DumpDict() const;

  // Ordered so that the fields leave no padding: a folder holds one entry
  // per item in its tree's pool.
  int32_t serial = -1;  // given by the tree; -1 outside one
  uint32_t perm = 0;
  uint32_t total_pieces = 0;
  uint32_t have_pieces = 0;
  int64_t have_time = 0;  // when have_pieces last changed; 0 = never
  VavoNode* encrypted_node = nullptr;
  VavoNode* node = nullptr;
  int64_t size = 0;
  int64_t otime = 0;  // ordinal stamp of the version; 0 = never stamped
  int64_t time;       // version time, Unix seconds
  int64_t mtime = -1;
  int64_t ctime = -1;
  EntryState state = EntryState::kInvalid;
  EntryType type = EntryType::kUnknown;
  uint8_t fs_error_type = 0;
  uint8_t owner_write_times = kOwnerWriteTimesUnset;
  uint32_t flags = kChanged | kSelectedForDl;
  PeerID owner;
  EntryHash info_hash;
  EntryHash file_hash;
  // Set while a completed download waits for its post-download step. A mark
  // of this object alone: no record stores it and no copy takes it.
  bool post_download_pending = false;
  VavoFileInfo::FileID file_id;

 private:
  // The fields of the accessors above but the signature, and the placeholder
  // extension, held apart so that an entry that keeps every default carries
  // a pointer instead of them. Whole folders set them or none: a managed
  // folder names the user of every version, and a folder that does not write
  // file times keeps the disk's for every file, so they do not go into Extra,
  // which is far larger.
  // The record of the version on disk is held from here too: every file
  // this device downloaded keeps one, and in Extra it would bring all of
  // Extra with it.
  struct OptionalFields {
    ~OptionalFields();  // out of line for PVInfo

    std::array<uint8_t, kUserKeySize> user{};
    int64_t rmtime = -1;
    int64_t rctime = -1;
    std::array<char, kMaxPhExtLength + 1> ph_ext{'.', 'z', 'e', 'l', 'v'};
    std::unique_ptr<PVInfo> pvi;  // none: the empty record

    bool IsDefault() const;
  };
  // What an entry without the record reads.
  static const OptionalFields kNoOptionalFields;

  // A free-standing new local version (ConstructForPath).
  struct Content {
    std::span<const uint8_t> hash;
    uint32_t total_pieces;
    int64_t size;
  };
  VavoFileEntry(const FolderKey& key, PathVector path, std::string_view root_path, EntryType type,
                const std::optional<Content>& content);

  // The nearest ancestor that is not a stream, or the entry itself.
  const VavoFileEntry& OwningItem() const;
  // No piece held any more: count, time, bitfield and local record.
  void DropLocalPieces();
  void StorePhExt(std::string_view text);
  // The fields a copy and a move take as they are (the own flags stay).
  void CopyPlainFieldsFrom(const VavoFileEntry& other);
  // The record for a value other than the default; FreeOptionalIfDefault
  // drops it again once every field in it is back at its default.
  OptionalFields& GetOrCreateOptional();
  void FreeOptionalIfDefault();

  // Every version of a folder whose key signs carries one, received or
  // made here: held apart, it brought a record of 144 bytes with its heap
  // header to each entry of the tree and to each waiting to be applied.
  std::array<uint8_t, kSignatureSize> sig_{};
  std::unique_ptr<Extra> extra_;
  // Apart from Extra: every entry of a peer's batch and every job's copy of
  // one stands free, and a state sync of a million entries holds most of
  // them at once; in Extra each brought all of Extra's rarely set fields.
  std::unique_ptr<Location> location_;
  std::unique_ptr<OptionalFields> optional_;
};

// Process-wide, off at start: a failed time write reads back the times the
// file keeps (rmtime, rctime) and counts as done instead of failing.
extern std::atomic<bool> ReadBackTimesAfterFailedWrite;

// The non-empty texts joined with "/".
std::string JoinPathParts(std::string_view first, std::string_view second, std::string_view third);
// kFsErrorAccessDenied for EACCES, kFsErrorLocked for kFileLockedError, else
// the default.
uint8_t FsErrorTypeFromErrno(int error, uint8_t default_type);

}  // namespace zuza
