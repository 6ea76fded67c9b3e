#pragma once
// TorrentFile: the many-peer kind of torrent. It fetches one file of a folder
// in pieces from any number of peers, serves its pieces to them and reuses
// data already on the device.
//
// Piece state: three bitmaps (have_bitmap.h) and one PieceState per piece.
// What must hold after every operation: have_count is the number of bits set
// in have_bits, have_bytes the sum of their piece lengths (never above the
// file size), and a piece in have_bits is in neither requestable_bits nor
// unstarted_bits. The state is allocated once, by InitDownload; later
// changes go only through the operations below.
//
// Ranges: with range_span above 1, pieces are written, cached and requested
// in ranges of range_span pieces starting at multiples of it (the last range
// ends at the piece count); range_span 0 means ranges of one piece.
//
// Threads: every member is read and written on the core message thread under
// the core lock. Disk jobs read only the base's removed flag and storage.
//
// Ownership: the torrent owns storage, the bitmaps and piece_states; it
// shares global_storage and disk_cache. The torrent controller holds the
// torrent; jobs and messages hold it through the use count.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry.h"
#include "identity/peer_id.h"
#include "torrent/base_torrent_file.h"
#include "torrent/chunk_id.h"
#include "torrent/download_chunks.h"
#include "torrent/recheck_result.h"
#include "torrent/rescan_state.h"

namespace zuza {

class BencodedDict;
class CachePiece;
class DiskBuffer;
class DiskIOCache;
class FileStorage;
enum class FileStorageFileType : uint32_t;
class GlobalStorageLookup;
class PartialPieceStore;
class PeerConnection;
class PeersPolicy;
class RunContext;
class TorrentHasher;
class WorkerPool;

// One piece's download state; zero at allocation.
struct PieceState {
  // flags: the piece has a DownloadPiece.
  static constexpr uint8_t kDownloading = 0x1;
  // flags: the piece has the hash of a piece being downloaded; never
  // requested.
  static constexpr uint8_t kDuplicate = 0x2;

  // Connected peers that have the piece.
  uint16_t availability = 0;
  uint8_t flags = 0;
  // Not owned (partial_pieces owns it); null when none.
  DownloadPiece* download = nullptr;
};

// A whole-piece read in flight that hashes the piece for lazy indexing; the
// requests for other parts of the piece wait for it instead of reading.
struct PendingPieceRead {
  // Start of the piece's bytes in buffer.
  uint8_t* data = nullptr;
  std::shared_ptr<DiskBuffer> buffer;
  // The completions of every request served by this read, in call order.
  std::vector<std::function<void(uint32_t)>> waiters;
};

// Where a served read puts its bytes: data, inside holder's memory, is valid
// once the read's completion ran with 0.
struct ChunkRead {
  std::shared_ptr<DiskBuffer> holder;
  const uint8_t* data = nullptr;
};

// One 16 KiB block of metadata asked of peers.
struct MetadataRequest {
  uint64_t block = 0;
  bool received = false;
};

class TorrentFile : public BaseTorrentFile {
 public:
  // flags.
  static constexpr uint8_t kMetadataWanted = 0x1;
  static constexpr uint8_t kHasMetadata = 0x2;
  static constexpr uint8_t kMetadataSourceChosen = 0x4;

  // settings: the folder's. The disk cache comes from the context.
  TorrentFile(std::shared_ptr<TransferSettings> settings, const RunContext& context);
  ~TorrentFile() override;

  TorrentKind GetKind() const override;

  // Life cycle (torrent_file_life.cc, torrent_file_removal.cc).
  // Reads the stored metadata and starts the torrent.
  void Load() override;
  // The first working state once the metadata is loaded.
  void OnMetadataLoaded() override;
  // Drops the peers and stops new work; the handles close once no disk work
  // holds the torrent. A second call does nothing.
  void Remove(std::string_view reason) override;
  // The use count lives in storage as its fs_refs: disk jobs reach it there.
  void AddRef() override;
  // The last holder leaving a removed torrent closes its handles first.
  void Release() override;
  int32_t GetRefCount() const override;
  // The storage's open handle of an in-place download (object stores);
  // null when it is closed. Any thread.
  std::shared_ptr<VavoHandle> GetStorageHandle(uint32_t* error) override;
  void CloseStorageHandle() override;
  // Only the first error is taken: it drops the peers and makes the torrent
  // unloadable before the base keeps it.
  void SetFileEntryErrorInternal(std::shared_ptr<BaseFileEntryError> new_error) override;
  // The inactivity check, then the connections' upkeep.
  void Tick() override;
  bool WantsConnections() override;
  bool ShouldUnload() override;
  // At most the folder's torrent_inactive_timeout seconds since
  // last_activity, by the cached seconds clock.
  bool IsActive() const override;
  bool HasInactivityTimeout() const override;
  // Sets the state through the base and starts that state's work; nothing
  // once removed.
  void ChangeState(State new_state);
  // Connections whose peer record exists and is not choked.
  uint32_t CountUnchokedConnections() const;
  // RECHECK without the state's dispatch, and the initial recheck queued;
  // only before any download.
  void StartRecheck();
  // The initial recheck's result: attaches its error, or picks the next
  // state (SEED, LOOKUP_LOCAL_COPY, RECHECK or DOWNLOAD, resuming the
  // pieces in progress kept in partial_store).
  void OnRecheckCompleted(RecheckResult result);
  // A forced disk job that closes both handles of storage.
  void MakeCloseHandlesJob();

  // Serving (torrent_file_serving.cc).
  // The piece's entry in the disk cache, now its most recently used; null
  // when absent.
  std::shared_ptr<CachePiece> FindCachedPiece(uint64_t piece);
  // Reads length bytes at the file offset; the bytes are valid once done
  // ran with 0 (else a system error). done is not called once the torrent is
  // removed. A failed read attaches the error to the torrent. During lazy
  // indexing a read at the start of an unindexed piece reads the whole piece
  // and hashes it; reads of that piece meanwhile share its buffer.
  ChunkRead ReadChunk(uint64_t offset, uint64_t length, std::function<void(uint32_t)> done);
  // A piece read for indexing was hashed into indexing_job.
  void OnPieceIndexed(uint64_t piece);
  // Builds the metadata and content hash from indexing_job on the worker
  // pool, then publishes them: the entry, the folder tree and every
  // logged-in peer get the new content hash. done runs first on the core
  // thread once the build returned.
  void CompleteIndexing(std::function<void()> done);

  // Status (torrent_file_status.cc).
  void PrintState() override;
  // An estimate, for reserving disk space per drive.
  uint64_t GetUnwrittenBytes() const override;
  // have_count * 100 / piece count, truncated; 0 for a file without pieces.
  void UpdatePercentCompleted();

  // Set-up right after construction, from the folder tree's entry; the files
  // controller then loads the torrent and hands it to the torrent controller.
  // Repairs an entry whose recorded piece count disagrees with the pieces
  // found present.
  void InitDownload(VavoFileEntry* tree_entry, const std::shared_ptr<VavoFilesController>& files,
                    std::shared_ptr<GlobalStorageLookup> global, TrafficStatListener* listener);

  // Piece state. Indices below the piece count; SetHave takes a piece not
  // present, ClearHave a present one (anything else is a programming error,
  // logged and ignored).
  void AllocatePieceState();
  // From DOWNLOAD on (POST_DOWNLOAD_WORK aside) publishes the pieces, except
  // for the last piece: the completed file is published by the post-download
  // work. have_bytes above the file size stops the process.
  void SetHave(uint64_t piece);
  // Refreshes the peers' interest, drops the piece from the disk cache and
  // tells the folder of the live entry's new count.
  void ClearHave(uint64_t piece);
  void ResetPieces();
  // ResetPieces, and the live entry and the own copy lose their pieces.
  void ResetPiecesAndEntry();
  // Stores have_count and have_bits in the live entry; the folder hears the
  // count from before.
  void PublishHavePieces();
  void SetRequestable(uint64_t piece);
  void ClearRequestable(uint64_t piece);
  // Asks every logged-in connection to re-evaluate its interest in its peer.
  void UpdateInterest();

  // Peers (torrent_file_peers.cc). A connection joins connections itself
  // (PeerConnection::SetTorrent); every walk that may call into a connection
  // works on a copy or holds the connection, since it may leave meanwhile.
  // An incoming connection reaches a torrent file only through
  // AddIncomingConnection; this call is a programming error.
  void OnIncomingConnection(std::shared_ptr<PeerConnection> connection) override;
  // Opens an outgoing connection through the folder's discovery; true when
  // one is open (or was already) for the peer.
  bool ConnectPeer(const std::shared_ptr<VavoPeer>& peer, TunnelledSocketOpener& discovery) override;
  // Empties both lists, then disconnects every connection not closed yet.
  void KillPeers(std::string_view reason) override;
  std::vector<std::shared_ptr<VavoPeer>> GetConnections() const override;
  // A connection whose incoming login named this file; parked while the
  // file loads or rechecks.
  void AddIncomingConnection(const std::shared_ptr<PeerConnection>& connection);
  // Attaches or resumes every parked connection.
  void ConnectPendingPeers();
  // A connection in connections belongs to this very peer record.
  bool IsPeerConnected(const std::shared_ptr<VavoPeer>& peer) const;
  // Adds delta to the availability of every piece below the piece count
  // whose bit (least significant first) is set.
  void UpdateAvailability(std::span<const uint8_t> bits, int16_t delta);
  void IncrementAvailability(uint64_t piece);
  void AddAvailability(uint64_t piece, int16_t delta);
  // A byte per piece: min(255, availability, plus one when present here).
  std::vector<uint8_t> GetAvailabilityVector() const;

  // Block requests (torrent_file_requests.cc, torrent_file_picking.cc).
  // A connection drops a request; rejected: the peer refused it.
  void ReleaseChunkRequest(const ChunkID& chunk, bool rejected);
  // Fills out with requests for the connection within budget bytes and
  // max_count requests; the number written.
  uint64_t PickRequests(const std::shared_ptr<PeerConnection>& connection, std::span<const uint8_t> peer_bits,
                        std::span<ChunkID> out, int32_t budget, uint64_t max_count, int64_t resume_piece,
                        uint64_t max_request, uint64_t rate, std::span<const uint64_t> recent_haves);
  // A block answering one of the connection's requests; data is the
  // block's bytes, copied before the call returns.
  void GotChunk(DownloadPiece* download, const ChunkID& chunk, std::span<const uint8_t> data,
                const std::shared_ptr<PeerConnection>& connection);
  // The chunk size of one pick for pieces of piece_size bytes: max_chunk
  // (the global setting; 0 or less: the peer's limit rules) against the
  // peer's max_request and its receive rate (bytes per second). Never below
  // kDefaultChunkSize and always a multiple of it, so chunk offsets stay
  // aligned to the disk cache's blocks.
  static constexpr uint64_t kDefaultChunkSize = 32768;
  static uint64_t PickChunkSize(uint64_t piece_size, int64_t max_chunk, uint64_t max_request, uint64_t rate);
  // The piece's record; null when it has none or piece is past the count.
  DownloadPiece* GetDownloadPiece(uint64_t piece) const;
  // A started piece, appended to partial_pieces, in requestable_bits and
  // out of unstarted_bits.
  DownloadPiece* CreateDownloadPiece(uint64_t piece, uint64_t chunk_size);
  // Requests the download's unrequested chunks in order for the connection
  // into out (at most remaining), taking each length off budget; the number
  // written.
  uint64_t RequestChunks(const std::shared_ptr<PeerConnection>& connection, DownloadPiece& download,
                         std::span<ChunkID> out, int32_t& budget, uint64_t remaining);
  // Marks the other pieces with this piece's hash as never to be requested:
  // this one brings their bytes.
  void MarkDuplicatePieces(uint64_t piece);
  // The piece is present: its requests are finished and the record goes.
  void RemoveDownloadPiece(uint64_t piece);
  // Every chunk of the piece is fetched again; contributors are forgotten.
  void ResetDownloadPiece(uint64_t piece);
  // ResetDownloadPiece; in range mode for the whole range, present pieces
  // included.
  void ResetFailedPiece(uint64_t piece);
  // Disk completions of received chunks and ranges (torrent_file_chunks.cc).
  // result: 0, 2 (download file missing or broken) or a system error.
  void OnDoneWriteToDisk(uint64_t piece, uint32_t result, uint64_t chunk);
  void OnDoneWriteRangeToDisk(uint64_t first, uint32_t result);
  // The digest of a downloaded piece: present when it matches, fetched
  // again (its suppliers told) when not.
  void PieceHashed(uint64_t piece, const ByteVector& hash, uint32_t error);
  // Copies a verified piece into the unstarted pieces with the same hash
  // (torrent_file_duplicates.cc).
  void CheckDuplicatePieces(uint64_t piece);
  // Hashes length bytes at the file offset with the folder's piece hash on
  // the worker pool: from buffer when given, else read from the file first
  // (nothing happens when the torrent is removed during the read). done runs
  // on the core thread with the digest, 0 or the read's error, and the
  // buffer; an empty digest with an error.
  using HashCompletion = std::function<void(const ByteVector& hash, uint32_t error, std::shared_ptr<DiskBuffer>)>;
  void QueueHashJob(uint64_t offset, uint64_t length, std::shared_ptr<DiskBuffer> buffer, FileStorageFileType type,
                    HashCompletion done);
  // The piece is present and verified: the bitmaps, the peers and the
  // percentage follow. completion_check: the last piece present finishes
  // the file.
  void HavePiece(uint64_t piece, bool completion_check);
  // The peer reports that a piece it got from this side failed its check.
  void OnBadPieceFromPeer(const std::shared_ptr<PeerConnection>& connection, uint64_t piece);

  // Ranges. first is the first piece of a range. Range mode: range_span is
  // not 0 (a span of 1 too is cached as a reserved range).
  bool InRangeMode() const { return range_span != 0; }
  // i - i % span, span being range_span or 1.
  uint64_t RangeStart(uint64_t piece) const;
  // min(first + span, piece count).
  uint64_t RangeEnd(uint64_t first) const;
  // The sum of the lengths of the range's pieces.
  uint64_t RangeBytes(uint64_t first) const;
  // Every piece of the range is set in bits.
  bool IsRangeSet(std::span<const uint8_t> bits, uint64_t first) const;
  // Every piece of the range is being fetched with nothing of it requested
  // or received.
  bool IsRangeIdle(uint64_t first) const;
  // Every piece of the range is in the disk cache (which makes them its most
  // recently used).
  bool IsRangeCached(uint64_t first) const;

  // Full rescan of the local file (torrent_file_rescan.cc). A pass hashes
  // one window at a time on the worker pool and searches the original file
  // for moved pieces there too; everything else runs on the core thread.
  // Entering RECHECK: every piece missing, then a pass over the chosen file.
  void BeginRecheck();
  // Sets the end of the pass for rescan.source and starts its first window.
  // A pass over the original file needs recheck_result.original_exists.
  void StartFullRescan();
  // Ends the pass (through rescan.on_done) or starts the next window.
  void CheckNextPiece();
  // A window's hash job completed; result: 0 or the read's system error.
  // A window of the suffix file is a piece in place; one of the original
  // file supplies every unstarted piece it matches, and with rolling
  // checksums the bytes between it and the window before are searched.
  void OnDoneChecking(uint64_t offset, const ByteVector& hash, uint32_t result, std::shared_ptr<DiskBuffer> buffer);
  // Takes an unstarted piece out of the pieces to fetch and writes data,
  // its bytes, into the suffix file at its place; a job of the window.
  void WriteRescanPiece(uint64_t piece, std::shared_ptr<DiskBuffer> data);
  // The write of a piece the pass found completed; result: 0 or an error.
  void OnRescanPieceWritten(uint64_t piece, uint32_t result);
  // Searches every window that starts inside previous (a whole window) and
  // ends inside current (which starts at offset) on the worker pool, the
  // torrent held meanwhile; a job of the window.
  void StartRollingSearch(std::shared_ptr<DiskBuffer> previous, std::shared_ptr<DiskBuffer> current,
                          uint64_t offset);
  // The body of a rolling search, on a worker thread: it reads only the
  // piece table, the two windows and unstarted (a copy of unstarted_bits)
  // and writes only shared.
  void SearchMovedPieces(const DiskBuffer& previous, const DiskBuffer& current, uint64_t offset,
                         std::span<const uint8_t> unstarted, RescanState::SharedState& shared) const;
  // A rolling search's completion: the pieces still unstarted are written.
  void OnRollingSearchDone(const RescanState::SharedState& shared);
  // The on_done of a recheck: the next pass, or the state that follows.
  void OnRescanDone(State next);
  // CheckRangeConsistency, when ranges span two pieces or more and some but
  // not all pieces are present.
  void MaybeCheckRangeConsistency();
  // Clears the present pieces of every range that is not wholly present.
  void CheckRangeConsistency();

  // Download completion (torrent_file_completion.cc). Enters
  // POST_DOWNLOAD_WORK; verifies the file from disk first when the folder
  // asks for it (and skip_verification is clear), then closes the download
  // file and hands it to the files controller.
  void SetupPostDownloadWork(bool skip_verification);

  // Metadata from peers, and newer entries from peers
  // (torrent_file_metadata.cc, torrent_file_entries.cc). The metadata size
  // is the base's info_length, 0 while unknown; blocks of kMetadataBlockSize
  // bytes are reassembled in the base's metadata buffer as "d4:info", the
  // metadata, "e", so the whole buffer parses as {"info": metadata}.
  static constexpr uint64_t kMetadataBlockSize = 16384;
  // The blocks of a metadata size; the last one may be short.
  static uint64_t MetadataBlockCount(uint64_t size);
  // A size a peer announced. Refused above max_torrent_metadata_size MiB,
  // and when it contradicts the known size while metadata is wanted; a
  // known size is never replaced.
  bool SetMetadataSize(uint64_t size);
  // Records up to out.size() blocks as requested and writes their numbers
  // to out; the count written. Only block 0 while the size is unknown.
  size_t PickMetadataBlocks(std::span<uint64_t> out);
  // A block asked for and not received is no longer asked of anyone; it is
  // picked again.
  void DropMetadataRequest(uint64_t block);
  // A block's data from a peer; nullopt: the peer had none. Anything longer
  // than the block's share of the size drops the request; once every block
  // is in, a MetadataLoadedMessage is posted.
  void OnMetadataBlock(uint64_t block, std::optional<std::span<const uint8_t>> data);
  // Picks the connection that serves the metadata next. reset: after
  // failed metadata, whose size and received count start again.
  void ChooseMetadataSource(bool reset);
  // Applies, stores and acts on the metadata just reassembled; run by
  // MetadataLoadedMessage. Nothing once removed.
  void OnMetadataReceived();
  // Parses the base's metadata buffer into the piece table; an empty
  // buffer leaves the torrent waiting for metadata.
  bool ApplyMetadata() override;
  // A peer's entry sent on the wire connection; false: refused.
  bool OnFileEntryMessage(const std::shared_ptr<VavoPeer>& peer, const BencodedDict& message);
  // Taken only when it gives a hash to this torrent's hashless entry and is
  // otherwise the same version.
  bool OnFileEntryFromPeer(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& new_entry) override;
  // The newer entry becomes the torrent's copy and the tree's; with every
  // piece present the torrent then asks for the metadata.
  void AdoptFileEntry(const std::shared_ptr<VavoPeer>& peer, const VavoFileEntry& new_entry);

  // Pieces in progress across unloads (torrent_file_partial.cc). Without an
  // error, the written chunks of partial_pieces go to partial_store; run by
  // the destructor.
  void StorePartialPieces();
  // Appends the pieces partial_store kept for this entry to partial_pieces,
  // their stored chunks written; the record stays.
  void LoadPartialPieces();
  // The piece hashes a lazily indexed file kept from its last torrent
  // (partial_metadata), checked against the piece count and the entry. A
  // present file gets its indexing_job with the known pieces indexed; a
  // download takes them as its pieces' own hashes, or forgets the entry's
  // pieces when the hashes disagree with them.
  void InitPartialMetadata();

  // Local copies (torrent_file_local_copy.cc). On entering
  // LOOKUP_LOCAL_COPY: asks global_storage for a complete copy of the
  // file's content, block by block, unless file_deduplication is off. The
  // torrent is held (AddRef) until the block callback answers false.
  void CheckGlobalCache();
  // One answer of the lookup; true asks for the next block.
  bool OnGlobalStorageBlock(uint64_t offset, const std::shared_ptr<DiskBuffer>& block, const ByteVector& block_hash,
                            int32_t error);
  // A copied block was written into the suffix file (result 0) or not.
  void OnLocalCopyWritten(uint64_t piece, uint64_t offset, uint64_t length, uint32_t result);

  // Data, in declaration order after the base.
  std::unique_ptr<FileStorage> storage;
  // The file entry that owns this entry when it is a named stream.
  VavoFileEntry owner_entry;
  std::shared_ptr<GlobalStorageLookup> global_storage;
  // The folder's, from its files controller; null without one.
  std::shared_ptr<PartialPieceStore> partial_store;
  // Pieces present and verified. Atomic: the storage's disk work reads it
  // (a download file is preallocated only while nothing is present).
  std::atomic<uint64_t> have_count{0};
  // Metadata blocks received; once metadata is applied, their total.
  uint64_t metadata_blocks_received = 0;
  // Present and verified.
  std::vector<uint8_t> have_bits;
  // Still has chunks to ask peers for; a change refreshes the peers' interest.
  std::vector<uint8_t> requestable_bits;
  // Not present, no DownloadPiece, no local copy being written into it.
  std::vector<uint8_t> unstarted_bits;
  // The expected content hash: empty, 20 or 32 bytes.
  ByteVector file_hash;
  std::vector<PieceState> piece_states;
  uint8_t flags = kHasMetadata;
  // have_count * 100 / piece count.
  uint64_t percent_completed = 0;
  // Until a connected peer is seen that lacks a piece.
  bool seeds_only = true;
  // The entry has no content hash yet: hashes and metadata are made while the
  // file is transferred.
  bool lazy_indexing = false;
  bool entry_has_hash = true;
  // prefer_net_over_disk_operations, taken at construction.
  bool prefer_net_over_disk = false;
  // The pieces being fetched, in the order they were started.
  std::vector<std::unique_ptr<DownloadPiece>> partial_pieces;
  // Attached connections, logged in or logging in.
  std::list<std::shared_ptr<PeerConnection>> connections;
  // Connections parked while the file is in LOAD or RECHECK.
  std::list<std::shared_ptr<PeerConnection>> pending_connections;
  // Sorted by block.
  std::vector<MetadataRequest> metadata_requests;
  // The peers that supplied chunks of a piece.
  std::map<uint64_t, std::vector<PeerID>> piece_contributors;
  uint64_t bytes_uploaded = 0;
  uint64_t bytes_downloaded = 0;
  // Bytes of pieces that failed the hash check.
  uint64_t wasted_bytes = 0;
  // The sum of the lengths of the pieces in have_bits.
  uint64_t have_bytes = 0;
  uint64_t bytes_uploaded_from_cache = 0;
  // Pieces whose hash is known during lazy indexing.
  uint64_t indexed_count = 0;
  uint64_t hash_failures = 0;
  // Monotonic seconds of the last transfer activity.
  int64_t last_activity = 0;
  // The process's disk read cache; pieces are keyed by this torrent's
  // address. Null when the process has none.
  std::shared_ptr<DiskIOCache> disk_cache;
  // Where pieces are hashed; from the context.
  std::weak_ptr<WorkerPool> worker_pool;
  // Collects the piece hashes of a present file during lazy indexing; shared
  // with the worker-pool steps that hash into it. Null outside lazy indexing.
  std::shared_ptr<TorrentHasher> indexing_job;
  // What the initial recheck found.
  RecheckResult recheck_result;
  // The full rescan in progress; idle outside a pass.
  RescanState rescan;
  // Whole-piece reads for indexing in flight, by piece.
  std::map<uint64_t, PendingPieceRead> pending_reads;
  // Pieces per range; 0: ranges of one piece.
  uint64_t range_span = 0;
  // The peer policy of files made for an incoming connection.
  std::shared_ptr<PeersPolicy> peers_policy;
  // The system error of the last failed suffix flush.
  uint32_t flush_error = 0;
  bool flush_failed = false;

 private:
  // The source name the assertion reports of these files give.
  static constexpr char kSourceName[] = "torrent/TorrentFile";

  // RECHECK when the original file exists and disk work is not to be
  // avoided, else DOWNLOAD.
  void ChangeStateAfterLocalCopy();
  // "TF[%O] [%p]: " lines, without the file name.
  void LogShort(const char* format, ...) const;
  // The pass over started pieces the peer has, in index order; true when
  // the count or the budget is used up.
  bool RequestFromStartedPieces(const std::shared_ptr<PeerConnection>& connection,
                                std::span<const uint8_t> peer_bits, std::span<ChunkID> out, uint64_t& count,
                                int32_t& budget, uint64_t max_count);
  // Releases the record of a piece that was never received: the piece is
  // unstarted again.
  void FreeDownloadPiece(uint64_t piece);
  // Reserves the range's buffer in the disk cache; false when refused.
  bool ReserveRange(uint64_t first);
  // The chunk's bytes are in the disk cache (or a buffer of their own) and
  // on their way to disk.
  void StoreChunk(DownloadPiece& download, const ChunkID& chunk, std::span<const uint8_t> data,
                  const std::shared_ptr<PeerConnection>& connection);
  // A buffer viewing the piece's length bytes in its cache entry when all
  // of them are there; null otherwise. holder keeps the memory alive.
  std::shared_ptr<DiskBuffer> ViewCachedPiece(uint64_t piece, uint64_t length, std::shared_ptr<CachePiece>* holder);
  // Queues the write of a received range once its last chunk is in.
  void StoreRangeChunk(DownloadPiece& download, const ChunkID& chunk, std::span<const uint8_t> data);
  // The attached error for a failed write of the pieces, unless one is
  // attached; a missing download file (2) is also reported to the folder.
  void OnWriteFailed(std::span<const uint64_t> failed, uint32_t result, const char* where);
  // A WritePieceFileEntryError naming the pieces with the system error,
  // unless an error is attached already.
  void SetWritePieceError(std::span<const uint64_t> pieces, uint32_t result);
  // "dl:%d t:%d c:%d" and each chunk's supplier and time.
  std::string DownloadStatsText(const DownloadPiece& download) const;
  // DOWNLOAD or later, but not POST_DOWNLOAD_WORK.
  bool PublishesPieces() const;
  // The bytes of pieces written to the folder's drive at once: the setting,
  // raised to what the folder's storage needs of its uploaded parts.
  uint64_t WriteAggregation() const;
  bool HasOpenHandle() const;
  // A served read finished; piece is the piece it indexes, none for a plain
  // read answering done alone.
  void OnChunkRead(uint32_t result, std::optional<uint64_t> indexed_piece, const std::shared_ptr<DiskBuffer>& buffer,
                   const std::function<void(uint32_t)>& done);
  // Sends the entry copy to every logged-in connection.
  void SendFileEntryToPeers();
  // The locally computed hashes of a lazily indexed file, stored for its next
  // torrent.
  void SavePartialMetadata();
  // Tells the folder's owner that the live entry's pieces changed.
  void NotifyPiecesChanged(VavoFileEntry* live, uint32_t previous_have) const;
  // The entry's held pieces: 0 unless it is a file or stream with content.
  static uint32_t HaveCountOf(const VavoFileEntry& entry);

  // Every piece present, and the metadata present or not required.
  bool IsComplete() const;
  // The steps of the post-download work, on the core thread.
  void OnPostDownloadFlushed();
  void OnVerificationDone(State next);
  void FinishPostDownloadWork();
  // Refuses a file the owner must hash and has not; else the files
  // controller takes the finished file.
  void CheckOwnerAndFinish();

  // Each connection sizes its peer's piece bitfield to the piece count.
  void TellConnectionsMetadataLoaded();
  // Each connection asks its peer for the metadata.
  void AskConnectionsForMetadata();
};

}  // namespace zuza
