#pragma once
// VostrelCpuVavoFolder: the synchronised folder (folder type 3) the agent's
// command processor makes to send or receive a workflow's files. Besides
// the folder it keeps the tree hash it last handed out, and hands a new one
// out only once the folder has settled: indexed (for sending) or received
// (for receiving). It lists the files still waiting for data.
//
// Threads: the core message thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "transfer/vavo_folder.h"

namespace zuza {

class VostrelCpuVavoFolder : public VavoFolder {
 public:
  static constexpr int32_t kFolderType = 3;

  // Why a tree hash is not handed out yet.
  enum class Busy { kIndexing, kReceiving };
  // "busy indexing folder", "busy receiving data": the command processor's
  // reply.
  static std::string_view BusyText(Busy busy);
  // The hash, or why there is none yet.
  struct TreeHashAnswer {
    ByteVector hash;
    std::optional<Busy> busy;
  };

  explicit VostrelCpuVavoFolder(const RunContext& creator);

  // The copy kept from the last update; empty until one (not saved).
  const ByteVector& GetTreeHash() const { return tree_hash_; }
  // The entry tree's hash, kept; the kept one without a files controller.
  const ByteVector& UpdateTreeHash();
  // Once the controller has scanned, no indexing job is alive, no scan is
  // pending and no trash scan runs; else kIndexing and the kept hash stays.
  TreeHashAnswer GetIndexedTreeHash();
  // Once nothing is in flight, no peer can give missing data and no file
  // waits for data; else kReceiving and the kept hash stays.
  TreeHashAnswer GetReceivedTreeHash();
  // A peer whose last statistics pass found data it can give.
  bool PeersHaveMissingData() const;
  // An entry that still has to receive data.
  bool HasIncompleteFiles() const;
  // The paths below the folder's root (an absolute location whole), in tree
  // order, of the files and streams of non-zero size with fewer pieces
  // present than they have (deleted ones too); empty without a files
  // controller.
  std::vector<std::string> GetMissingFiles() const;

 private:
  ByteVector tree_hash_;
};

}  // namespace zuza
