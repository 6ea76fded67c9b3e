#pragma once
// MetadataLoadedMessage: posted once the last metadata block of a torrent
// file is in, so that the metadata is applied after the peer message handler
// that delivered the block has returned.
//
// It holds one use count of the torrent from creation to destruction, so the
// torrent outlives it; run or dropped unrun, it gives the count back. Runs on
// the core message thread and does nothing once the torrent is removed.

#include "core/message_thread.h"

namespace zuza {

class TorrentFile;

class MetadataLoadedMessage final : public VavoThreadMessage {
 public:
  explicit MetadataLoadedMessage(TorrentFile* torrent);
  ~MetadataLoadedMessage() override;
  MetadataLoadedMessage(const MetadataLoadedMessage&) = delete;
  MetadataLoadedMessage& operator=(const MetadataLoadedMessage&) = delete;

  void Run() override;

 private:
  TorrentFile* const torrent_;
};

}  // namespace zuza
