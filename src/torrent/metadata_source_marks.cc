// The random choice of a metadata source among a torrent's connections.

#include "torrent/metadata_source_marks.h"

#include <cstdint>
#include <vector>

#include "base/random_generator.h"

namespace zuza {

namespace {

bool CanServeMetadata(const MetadataSourceMarks& marks) { return marks.logged_in && marks.has_metadata; }

std::vector<MetadataSourceMarks*> UntriedSources(std::span<MetadataSourceMarks* const> connections,
                                                 bool reset) {
  std::vector<MetadataSourceMarks*> candidates;
  for (MetadataSourceMarks* marks : connections) {
    if (!CanServeMetadata(*marks)) continue;
    if (reset) marks->metadata_source = false;
    if (!marks->tried_as_metadata_source) candidates.push_back(marks);
  }
  return candidates;
}

}  // namespace

MetadataSourceMarks* PickMetadataSource(std::span<MetadataSourceMarks* const> connections, bool reset) {
  std::vector<MetadataSourceMarks*> candidates = UntriedSources(connections, reset);
  if (candidates.empty()) {
    // Every peer was tried once: each gets another turn.
    for (MetadataSourceMarks* marks : connections) {
      if (CanServeMetadata(*marks)) marks->tried_as_metadata_source = false;
    }
    candidates = UntriedSources(connections, reset);
  }
  if (candidates.empty()) return nullptr;
  MetadataSourceMarks* chosen = candidates[RandomUInt32() % candidates.size()];
  chosen->metadata_source = true;
  chosen->tried_as_metadata_source = true;
  return chosen;
}

}  // namespace zuza
