#pragma once
// Agent tags: named text values that the management server, the local API
// and vavo.conf give this device. TagMap holds one record per name, in name
// order, with the wall-clock second of its last change (0 when unknown).
//
// Two bencoded forms: the list form (a list of {"name", "value", "modified"}
// dictionaries in name order), which the readers and the API exchange, and
// the direct form that SerializeTags writes into vavo.dat.
//
// No lock: the manager and the folders use tag maps under the core lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

class BencodedDict;
class BencodedList;
class VavoSerializer;

struct Tag {
  std::string name;
  std::string value;
  int64_t modified = 0;
};

class TagMap {
 public:
  using Records = std::map<std::string, Tag, std::less<>>;

  // A name already held with an equal value keeps its record (and so its
  // modified time); otherwise the tag replaces or joins.
  void Set(const Tag& tag);
  // Sets every new value, stamping one without a modified time (<= 0) with
  // the cached wall clock; names the new map lacks stay.
  void MergeNewValues(const TagMap& values);
  // The same names with the same values; modified times are not compared.
  bool Equals(const TagMap& other) const;
  // The record of the name; when absent, logs "Not found tag %s" and answers
  // a shared empty record.
  const Tag& Find(std::string_view name) const;
  bool Contains(std::string_view name) const { return records_.find(name) != records_.end(); }

  size_t Size() const { return records_.size(); }
  bool IsEmpty() const { return records_.empty(); }
  Records::const_iterator begin() const { return records_.begin(); }
  Records::const_iterator end() const { return records_.end(); }

 private:
  Records records_;
};

// A tag from one dictionary of the list form: "name" and "value" must be
// non-empty strings; "modified" is 0 when absent.
std::optional<Tag> TagFromBencodedDict(const BencodedDict& dict);
// The list form read whole: none when an element is not a dictionary or not a
// valid tag. An empty list gives an empty map.
std::optional<TagMap> TagsFromBencodedList(const BencodedList& list);
BencodedList TagsToBencodedList(const TagMap& tags);
// The list form's bencoded text, for log lines.
std::string TagsToText(const TagMap& tags);
// Appends the key "tags" and the direct form: each dictionary's keys in the
// order name, value, modified; the modified time as an unsigned 32-bit
// number.
void SerializeTags(VavoSerializer* out, const TagMap& tags);

}  // namespace zuza
