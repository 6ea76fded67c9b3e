#pragma once
// MergeTreeWalk: the tree walk and file exchange of one folder merge. The
// master walks both trees top-down ("get_nodes"/"nodes"), asking only for
// the nodes whose hashes differ and paging large directories by "from";
// then it asks for the entries it found different ("get_files"), and each
// side offers the local versions it found newer ("files", paged by
// "get_files_next"). The merge controller owns one walk, checks role,
// access and the concurrent-merge state first, and forwards the five
// messages here.
//
// Every handler writes its reply into the dictionary given and answers
// kBadMessage for malformed or unexpected input: the controller then ends
// the merge (what was written so far is its to send or drop); received
// entries are emptied whenever a "files" message turns out bad.
//
// Entries to send are held as stamped references: a local entry replaced
// or removed between two pages is skipped, never read after it is gone.
//
// Threads: the thread owning the compared tree (the core message thread);
// no lock. The tree, the settings and the files controller belong to the
// folder and outlive the walk; the walk keeps none of their entries alive.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "entries/vavo_file_entry_ref.h"

namespace zuza {

class BencodedDict;
class FolderKey;
class TransferSettings;
class VavoFileEntry;
class VavoFileEntryTree;
class VavoFilesController;

// What the walk reads of its controller; the controller fills it once.
struct MergeWalkContext {
  // The tree compared: the main tree, or the encrypted index (second_tree).
  const VavoFileEntryTree* tree = nullptr;
  bool second_tree = false;
  std::shared_ptr<FolderKey> folder_key;
  // The peer's packed version (PeerVersion gates).
  uint32_t peer_version = 0;
  // Bytes of every node hash written (20 or 32).
  size_t node_hash_size = 20;
  // The folder's settings; the merge_max_* limits are read on each use.
  std::shared_ptr<TransferSettings> settings;
  // Root path of the folder; received entries are built under it and share
  // it (a state sync holds a million of them at a time).
  std::shared_ptr<const std::string> folder_path;
  // Entry settings (ACL mode, separator) for entries built from peers;
  // without a controller the defaults of a plain folder apply.
  std::weak_ptr<VavoFilesController> files_controller;
  // Receives each log text without the controller's line prefix.
  std::function<void(const char* text)> log;
};

// kNoReply: nothing written, the merge may end.
enum class MergeReply { kReplied, kNoReply, kBadMessage };

class MergeTreeWalk {
 public:
  explicit MergeTreeWalk(MergeWalkContext context);
  ~MergeTreeWalk();
  MergeTreeWalk(const MergeTreeWalk&) = delete;
  MergeTreeWalk& operator=(const MergeTreeWalk&) = delete;

  // The walk begins with the root pending (then WriteGetNodes).
  void StartAtRoot();
  // "get_nodes" for the pending paths; they stay pending until answered.
  void WriteGetNodes(BencodedDict* reply);

  // Slave: answers node hashes and child hashes, paged.
  MergeReply OnGetNodes(const BencodedDict& message, BencodedDict* reply);
  // Master: compares a page with the local tree and decides what next.
  MergeReply OnNodes(const BencodedDict& message, BencodedDict* reply);
  // Slave: queues the entries of the patterns and writes the first page.
  MergeReply OnGetFiles(const BencodedDict& message, BencodedDict* reply);
  // Either side: takes remote versions that win over the local ones and
  // queues the local ones that win for sending.
  MergeReply OnFiles(const BencodedDict& message, BencodedDict* reply);
  // Either side: the next page of queued entries.
  MergeReply OnGetFilesNext(BencodedDict* reply);

  // Patterns of local entries to offer the peer (root and history paths).
  void QueueFilePattern(std::string pattern);
  // Queues the entries of every pattern to offer and writes the first page.
  void SendFiles(BencodedDict* reply);

  // The remote versions accepted so far; the walk forgets them.
  std::vector<VavoFileEntry> TakeReceivedEntries();
  // Remote versions accepted over the whole merge.
  uint32_t received_count() const { return received_count_; }
  // Nodes or patterns to ask for, patterns to offer or entries queued.
  bool HasPendingWork() const;

 private:
  // One node wanted from the peer, gathered page by page.
  struct PendingNode {
    bool has_file = false;
    ByteVector file;
    std::map<std::string, ByteVector> children;
    uint32_t more = 0;
    uint32_t count = 0;  // children received so far
  };

  // Settings of 0 or below count as 1.
  uint32_t MaxFiles() const;
  uint32_t MaxNodes() const;
  uint32_t MaxRequests() const;
  bool NewNodeRequests() const;
  const char* RecursiveMarker() const;
  void Log(const char* format, ...) const;

  void WriteGetFiles(BencodedDict* reply);
  // Queues the entries the pattern names, in tree order.
  void CollectPattern(const std::string& pattern);
  void SortAndPage(BencodedDict* reply);
  void WritePage(BencodedDict* reply);
  // Compares a node fully received with the local one; false: bad message.
  // Child paths it makes pending go into *added.
  bool CompareNode(const std::string& path, const PendingNode& node, std::set<std::string>* added);
  // Whether two versions of an entry are one and the same.
  bool SameVersion(const VavoFileEntry& local, const VavoFileEntry& remote) const;
  // The local entry at the remote entry's path, in the compared tree.
  VavoFileEntry* FindLocal(const VavoFileEntry& remote) const;

  const MergeWalkContext context_;
  std::map<std::string, PendingNode> pending_;
  std::deque<std::string> paths_to_request_;
  std::vector<std::string> file_patterns_;
  std::deque<VavoFileEntryRef> entries_to_send_;
  std::vector<VavoFileEntry> received_;
  uint32_t received_count_ = 0;
};

}  // namespace zuza
