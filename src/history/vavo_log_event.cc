#include "history/vavo_log_event.h"

#include <charconv>
#include <span>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"

namespace zuza {

namespace {

uint64_t next_event_id = 1;

// An integer as it is; decimal text, as the writer stores it, read whole.
uint64_t ReadFolderId(const BencEntity* value) {
  if (!value) return 0;
  if (value->type() == kBencInt || value->type() == kBencInt64) return static_cast<uint64_t>(value->GetInt64());
  size_t length = 0;
  const char* text = value->GetStringPtr(&length);
  if (!text) return 0;
  uint64_t id = 0;
  const auto [end, error] = std::from_chars(text, text + length, id);
  return error == std::errc() && end == text + length ? id : 0;
}

}  // namespace

uint64_t TakeNextHistoryEventId() {
  return next_event_id++;
}

uint64_t ClaimHistoryEventId(uint64_t stored_id) {
  if (stored_id == 0) return TakeNextHistoryEventId();
  if (static_cast<int64_t>(stored_id) >= static_cast<int64_t>(next_event_id)) next_event_id = stored_id + 1;
  return stored_id;
}

void ResetHistoryEventIds() {
  next_event_id = 1;
}

void VavoLogEvent::ToDict(BencodedDict& dict, bool peer_id_as_text) const {
  if (folder) {
    BencodedDict* folder_dict = dict.AddDict("folder");
    folder_dict->SetStringObj("id", std::to_string(folder->folder_id));
    folder_dict->SetStringObj("name", folder->name);
  }
  dict.SetInt64("id", static_cast<int64_t>(id));
  dict.SetStringObj("msg", msg);
  if (peer) {
    BencodedDict* peer_dict = dict.AddDict("peer");
    if (peer_id_as_text) {
      peer_dict->SetStringObj("id", peer->id.ToBase32());
    } else {
      peer_dict->SetString("id", peer->id.bytes().data(), PeerID::kSize);
    }
    peer_dict->SetStringObj("name", peer->name);
  }
  dict.SetInt64("timestamp", timestamp);
  dict.SetInt("type", type);
}

VavoLogEvent VavoLogEvent::FromDict(const BencodedDict& dict) {
  VavoLogEvent event;
  event.msg = dict.GetString("msg");
  event.id = static_cast<uint64_t>(dict.GetInt64("id"));
  event.timestamp = dict.GetInt64("timestamp");
  event.type = dict.GetInt("type");
  if (const BencodedDict* folder = dict.GetDictConst("folder")) {
    event.folder = std::make_shared<const VavoLogFolderRef>(
        VavoLogFolderRef{ReadFolderId(folder->Find("id")), folder->GetString("name")});
  }
  if (const BencodedDict* peer = dict.GetDictConst("peer")) {
    size_t length = 0;
    const char* bytes = peer->GetStringPtr("id", &length);
    if (bytes && length == PeerID::kSize) {
      const PeerID id = PeerID::FromBytes(std::span(reinterpret_cast<const uint8_t*>(bytes), length));
      event.peer = std::make_shared<const VavoLogPeerRef>(VavoLogPeerRef{id, peer->GetString("name")});
    }
  }
  return event;
}

}  // namespace zuza
