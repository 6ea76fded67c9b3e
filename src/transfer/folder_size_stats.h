#pragma once
// FolderSizeStats: how large a folder is in seven senses, each a byte total
// and a file count: the whole tree, what is created and not ignored, what is
// selected for download, what is on disk (with the downloaded share of files
// still arriving), what is fully present, what no peer holds yet, and what
// has ever had a copy on a peer.
//
// The folder transfer owns the record: it rebuilds it from the entry tree in
// its peer statistics pass, adjusts it as entries change and pieces arrive,
// and saves it under "size" (and a second one under "size_accum") of the
// folder's record. Saved form: fourteen integer keys, "<counter>_size" then
// "<counter>_files" for each counter in the order of the accessors, not
// sorted.
//
// Threads: the core message thread, under the core lock; no lock of its own.

#include <array>
#include <cstdint>
#include <optional>

namespace zuza {

class BencodedDict;
class VavoFileEntry;
class VavoSerializer;

class FolderSizeCounter {
 public:
  uint64_t GetSize() const { return size_; }
  uint32_t GetFiles() const { return files_; }
  bool operator==(const FolderSizeCounter&) const = default;

 private:
  friend class FolderSizeStats;

  uint64_t size_ = 0;
  uint32_t files_ = 0;
};

class FolderSizeStats {
 public:
  const FolderSizeCounter& TreeSize() const { return counters_[kTreeSize]; }
  const FolderSizeCounter& TotalFolderSize() const { return counters_[kTotalFolderSize]; }
  const FolderSizeCounter& SelectedSizeOnPeer() const { return counters_[kSelectedSizeOnPeer]; }
  const FolderSizeCounter& CurrentSizeOnDisk() const { return counters_[kCurrentSizeOnDisk]; }
  const FolderSizeCounter& PayloadSizeOnDisk() const { return counters_[kPayloadSizeOnDisk]; }
  const FolderSizeCounter& UnsyncedSizeOnPeer() const { return counters_[kUnsyncedSizeOnPeer]; }
  const FolderSizeCounter& EverSyncedSizeOnPeer() const { return counters_[kEverSyncedSizeOnPeer]; }
  bool operator==(const FolderSizeStats&) const = default;

  // Replaces every counter from its keys; a missing or non-integer value
  // gives 0, and a file count keeps the low 32 bits of the stored number.
  void Load(const BencodedDict& saved);
  // The fourteen pairs, into a dictionary the caller opens and closes.
  void Save(VavoSerializer& out) const;

  // Counts the entry; true when it is a file or an empty file, created under
  // a live parent chain and not ignored. skip_selection leaves the selected
  // and on-disk counters alone; held_by_peer keeps a present file out of the
  // unsynced counter.
  bool AddEntry(const VavoFileEntry& entry, bool skip_selection, bool held_by_peer);
  // Moves the entry's downloaded share from the old held count (nullopt:
  // unknown) to its current one, and counts a file that became complete or
  // stopped being so. True when the counters were adjusted.
  bool UpdateHavePieces(const VavoFileEntry& entry, std::optional<uint32_t> old_have);
  // Adds each of the other record's counters to this one's (totals over
  // several folders).
  void Add(const FolderSizeStats& other);
  // A transfer job's finished round joins the accumulated record: every
  // counter but the tree's, which describes only the current tree.
  void AddRound(const FolderSizeStats& round);
  // A receiver's record of what the source's earlier rounds moved: the
  // created, selected, on-disk and present counters take the totals.
  void SetRoundTotals(uint64_t size, uint32_t files);

 private:
  // Also the saving order.
  enum Counter {
    kTreeSize,
    kTotalFolderSize,
    kSelectedSizeOnPeer,
    kCurrentSizeOnDisk,
    kPayloadSizeOnDisk,
    kUnsyncedSizeOnPeer,
    kEverSyncedSizeOnPeer,
    kCounterCount,
  };

  static void Count(FolderSizeCounter& counter, uint64_t size);

  std::array<FolderSizeCounter, kCounterCount> counters_{};
};

}  // namespace zuza
