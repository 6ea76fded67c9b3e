#include "torrent/metadata_loaded_message.h"

#include "torrent/torrent_file.h"

namespace zuza {

MetadataLoadedMessage::MetadataLoadedMessage(TorrentFile* torrent) : torrent_(torrent) { torrent_->AddRef(); }

MetadataLoadedMessage::~MetadataLoadedMessage() { torrent_->Release(); }

void MetadataLoadedMessage::Run() {
  if (!torrent_->removed) torrent_->OnMetadataReceived();
}

}  // namespace zuza
