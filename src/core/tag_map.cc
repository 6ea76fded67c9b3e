#include "core/tag_map.h"

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/vavo_serializer.h"
#include "platform/clock_cache.h"

namespace zuza {

void TagMap::Set(const Tag& tag) {
  auto at = records_.find(tag.name);
  if (at != records_.end()) {
    if (at->second.value == tag.value) return;
    records_.erase(at);
  }
  records_.emplace(tag.name, tag);
}

void TagMap::MergeNewValues(const TagMap& values) {
  for (const auto& [name, tag] : values) {
    Tag stamped = tag;
    if (stamped.modified <= 0) stamped.modified = CachedWallClockSeconds.load();
    Set(stamped);
  }
}

bool TagMap::Equals(const TagMap& other) const {
  if (records_.size() != other.records_.size()) return false;
  for (auto mine = records_.begin(), theirs = other.records_.begin(); mine != records_.end(); ++mine, ++theirs) {
    if (mine->first != theirs->first || mine->second.value != theirs->second.value) return false;
  }
  return true;
}

const Tag& TagMap::Find(std::string_view name) const {
  static const Tag kEmpty;
  auto at = records_.find(name);
  if (at != records_.end()) return at->second;
  LogLine("Not found tag %s", std::string(name).c_str());
  return kEmpty;
}

std::optional<Tag> TagFromBencodedDict(const BencodedDict& dict) {
  Tag tag{dict.GetString("name"), dict.GetString("value"), dict.GetInt64("modified", 0)};
  if (tag.name.empty() || tag.value.empty()) return std::nullopt;
  return tag;
}

std::optional<TagMap> TagsFromBencodedList(const BencodedList& list) {
  TagMap tags;
  for (size_t i = 0; i < list.Size(); ++i) {
    const BencodedDict* dict = list.GetDictConst(i);
    if (!dict) return std::nullopt;
    std::optional<Tag> tag = TagFromBencodedDict(*dict);
    if (!tag) return std::nullopt;
    tags.Set(*tag);
  }
  return tags;
}

BencodedList TagsToBencodedList(const TagMap& tags) {
  BencodedList list;
  for (const auto& [name, tag] : tags) {
    BencodedDict* dict = list.AddDict();
    dict->SetStringObj("name", tag.name);
    dict->SetStringObj("value", tag.value);
    dict->SetInt64("modified", tag.modified);
  }
  return list;
}

std::string TagsToText(const TagMap& tags) {
  const ByteVector bytes = TagsToBencodedList(tags).Encode();
  return std::string(bytes.begin(), bytes.end());
}

void SerializeTags(VavoSerializer* out, const TagMap& tags) {
  out->AppendString("tags").AppendRaw("l");
  for (const auto& [name, tag] : tags) {
    out->AppendRaw("d");
    out->AppendString("name").AppendUtf8(tag.name);
    out->AppendString("value").AppendUtf8(tag.value);
    out->AppendString("modified").AppendUInt(static_cast<uint32_t>(tag.modified));
    out->AppendRaw("e");
  }
  out->AppendRaw("e");
}

}  // namespace zuza
