#include "discovery/peers_policy.h"

#include <algorithm>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"

namespace zuza {

namespace {

// Empty texts in the console's lists are faults of the sender: reported
// under this module's name, and the rest of the input is still applied.
constexpr const char* kAssertSource = "net/PeersPolicy";

void InsertText(PeersPolicy::Records* records, const std::string& text, int32_t prio) {
  if (text.empty()) {
    LogAssertFailed(kAssertSource, __LINE__);
    return;
  }
  records->insert(PeerPriority{PeerID::FromString(text), prio});
}

}  // namespace

bool PeersPolicy::IsListed(const PeerID& peer) const {
  return records_.empty() || records_.find(peer) != records_.end();
}

bool PeersPolicy::IsPeerAllowed(const PeerID& peer) const {
  if (records_.empty()) return true;
  const auto found = records_.find(peer);
  return found != records_.end() && found->prio >= 0;
}

void PeersPolicy::SetPeers(std::span<const std::string> texts) {
  records_.clear();
  for (const std::string& text : texts) records_.insert(PeerPriority{PeerID::FromString(text), 0});
}

bool PeersPolicy::ApplyPolicy(const BencodedDict* policy) {
  if (!policy) {
    const bool had_records = !records_.empty();
    records_.clear();
    return had_records;
  }
  Records fresh;
  if (const BencodedList* connections = policy->GetListConst("connections")) {
    for (size_t i = 0; i < connections->Size(); ++i) InsertText(&fresh, connections->GetString(i), -1);
  }
  if (const BencodedList* groups = policy->GetListConst("priority")) {
    int32_t group_number = 0;
    for (size_t i = 0; i < groups->Size(); ++i) {
      const BencodedList* group = groups->GetListConst(i);
      if (!group) {
        // A malformed group takes no number: the next list gets this one.
        LogAssertFailed(kAssertSource, __LINE__);
        continue;
      }
      for (size_t j = 0; j < group->Size(); ++j) InsertText(&fresh, group->GetString(j), group_number);
      ++group_number;
    }
  }
  // A policy sent without peers lists no real peer: it refuses everyone,
  // which an empty set (restricting nothing) would not.
  if (fresh.empty()) fresh.insert(PeerPriority{PeerID(), -1});
  if (std::equal(fresh.begin(), fresh.end(), records_.begin(), records_.end())) return false;
  records_ = std::move(fresh);
  return true;
}

void PeersPolicy::Save(VavoSerializer* out) const {
  if (records_.empty()) return;
  out->AppendString("peers_policy").AppendRaw("l");
  for (const PeerPriority& record : records_) {
    out->AppendRaw("d").AppendString("peer").AppendSized(record.peer.bytes().data(), PeerID::kSize);
    out->AppendString("prio").AppendInt(record.prio).AppendRaw("e");
  }
  out->AppendRaw("e");
}

void PeersPolicy::Load(const BencodedDict& state) {
  const BencodedList* list = state.GetListConst("peers_policy");
  if (!list) return;
  for (size_t i = 0; i < list->Size(); ++i) {
    const BencodedDict* element = list->GetDictConst(i);
    if (!element) continue;
    const uint8_t* peer = element->GetFixedBytes("peer", PeerID::kSize);
    if (!peer) continue;
    records_.insert(PeerPriority{PeerID::FromBytes({peer, PeerID::kSize}), element->GetInt("prio", 0)});
  }
}

}  // namespace zuza
