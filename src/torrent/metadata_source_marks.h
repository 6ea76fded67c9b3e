#pragma once
// MetadataSourceMarks: what the choice of a metadata source reads and sets
// of one peer connection of a torrent file. A connection holds its marks;
// the torrent hands the choice non-owning pointers to the marks of its
// connections, valid for the call.
//
// Threads: the core message thread, under the core lock.

#include <span>

namespace zuza {

struct MetadataSourceMarks {
  bool logged_in = false;
  // The peer announced that it can serve metadata.
  bool has_metadata = false;
  // The connection fetches the metadata now.
  bool metadata_source = false;
  bool tried_as_metadata_source = false;
};

// Marks one logged-in connection that has metadata, at random among those
// not tried yet (all of them again once every one was tried), as the source
// and tried; null when none has metadata. reset: every such connection first
// loses its source mark.
MetadataSourceMarks* PickMetadataSource(std::span<MetadataSourceMarks* const> connections, bool reset);

}  // namespace zuza
