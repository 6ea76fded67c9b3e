#include "codec/benc_dict.h"

#include <iterator>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_list.h"

namespace zuza {

const BencEntity* BencodedDict::Find(std::string_view key) const {
  auto found = map_.find(key);
  return found == map_.end() ? nullptr : &found->second;
}

BencEntity* BencodedDict::Find(std::string_view key) {
  return const_cast<BencEntity*>(std::as_const(*this).Find(key));
}

const BencEntity* BencodedDict::Find(const char* key) const {
  return Find(std::string_view(key ? key : ""));
}

BencEntity* BencodedDict::Find(const char* key) {
  return Find(std::string_view(key ? key : ""));
}

const BencEntity* BencodedDict::FindPath(const char* path) const {
  std::string_view rest = path ? path : "";
  const BencodedDict* dict = this;
  for (;;) {
    size_t dot = rest.find('.');
    const BencEntity* value = dict->Find(rest.substr(0, dot));
    if (dot == std::string_view::npos) return value;
    dict = value ? value->AsDict() : nullptr;
    if (!dict) return nullptr;
    rest.remove_prefix(dot + 1);
  }
}

BencodedDict* BencodedDict::GetDict(const char* key) {
  return const_cast<BencodedDict*>(GetDictConst(key));
}

const BencodedDict* BencodedDict::GetDictConst(const char* key) const {
  const BencEntity* value = Find(key);
  return value ? value->AsDict() : nullptr;
}

BencodedList* BencodedDict::GetList(const char* key) {
  return const_cast<BencodedList*>(GetListConst(key));
}

const BencodedList* BencodedDict::GetListConst(const char* key) const {
  const BencEntity* value = Find(key);
  return value ? value->AsList() : nullptr;
}

int32_t BencodedDict::GetInt(const char* key, int32_t def) const {
  const BencEntity* value = Find(key);
  return value ? value->GetInt(def) : def;
}

int64_t BencodedDict::GetInt64(const char* key, int64_t def) const {
  const BencEntity* value = Find(key);
  return value ? value->GetInt64(def) : def;
}

bool BencodedDict::GetBool(const char* key, bool def) const {
  const BencEntity* value = Find(key);
  return value ? value->GetBool(def) : def;
}

bool BencodedDict::GetIntFlag(const char* key, bool def) const {
  const BencEntity* value = Find(key);
  if (!value || (value->type() != kBencInt && value->type() != kBencInt64)) return def;
  return value->GetInt() != 0;
}

std::string BencodedDict::GetString(const char* key, int encoding, size_t* length_out) const {
  const BencEntity* value = Find(key);
  return value ? value->GetString(encoding, length_out) : std::string();
}

const char* BencodedDict::GetStringPtr(const char* key, size_t* length_out) const {
  const BencEntity* value = Find(key);
  return value ? value->GetStringPtr(length_out) : nullptr;
}

const uint8_t* BencodedDict::GetFixedBytes(const char* key, size_t n) const {
  size_t length = 0;
  const char* bytes = GetStringPtr(key, &length);
  return bytes && length == n ? reinterpret_cast<const uint8_t*>(bytes) : nullptr;
}

ByteVector BencodedDict::GetBytes(const char* key) const {
  const BencEntity* value = Find(key);
  return value ? value->GetBytes() : ByteVector();
}

BencEntity* BencodedDict::Insert(const char* key, BencEntity&& value) {
  if (!LOG_ASSERT(key)) key = "";
  return Insert(std::string_view(key), std::move(value));
}

BencEntity* BencodedDict::Insert(std::string_view key, BencEntity&& value) {
  BencEntity offered(std::move(value));
  if (BencEntity* stored = InsertNew(key, offered)) return stored;
  return Find(key);
}

BencEntity* BencodedDict::InsertNew(std::string_view key, BencEntity& value) {
  auto at = map_.end();
  if (!map_.empty() && !map_.key_comp()(std::prev(at)->first, key)) {
    at = map_.lower_bound(key);
    if (at != map_.end() && !map_.key_comp()(key, at->first)) return nullptr;
  }
  return &map_.emplace_hint(at, std::string(key), std::move(value))->second;
}

BencEntity* BencodedDict::SetInt(const char* key, int32_t value) {
  BencEntity entity;
  entity.SetInt(value);
  return Insert(key, std::move(entity));
}

BencEntity* BencodedDict::SetInt64(const char* key, int64_t value) {
  BencEntity entity;
  entity.SetInt64(value);
  return Insert(key, std::move(entity));
}

BencEntity* BencodedDict::SetBool(const char* key, bool value) {
  BencEntity entity;
  entity.SetBool(value);
  return Insert(key, std::move(entity));
}

BencEntity* BencodedDict::SetString(const char* key, const void* bytes, ptrdiff_t length) {
  return Insert(key, BencEntity::MakeString(bytes, length));
}

BencEntity* BencodedDict::SetStringObj(const char* key, const std::string& value) {
  return Insert(key, BencEntity::MakeString(value.data(), static_cast<ptrdiff_t>(value.size())));
}

BencEntity* BencodedDict::SetText(const char* key, const std::string& text) {
  return Insert(key, BencEntity::MakeText(text.c_str()));
}

BencEntity* BencodedDict::SetTextCStr(const char* key, const char* text) {
  return Insert(key, BencEntity::MakeText(text));
}

BencEntity* BencodedDict::SetBytes(const char* key, const ByteVector& bytes) {
  return Insert(key, BencEntity::MakeBytes(bytes));
}

BencEntity* BencodedDict::SetCopy(const char* key, BencView value) {
  if (!value.value()) {
    if (value.dict()) return Insert(key, BencodedDict(*value.dict()));
    return Insert(key, BencodedList(*value.list()));
  }
  // Assigned rather than constructed: a double source is refused and leaves none.
  BencEntity copy;
  copy = *value.value();
  return Insert(key, std::move(copy));
}

BencodedDict* BencodedDict::AddDict(const char* key) {
  return Insert(key, BencodedDict())->AsDict();
}

BencodedList* BencodedDict::AddList(const char* key) {
  return Insert(key, BencodedList())->AsList();
}

BencEntity* BencodedDict::AddOrAppendString(const char* key, bool repeat) {
  BencEntity* present = repeat ? Find(key) : nullptr;
  if (!present) return Insert(key, BencEntity::MakeString("", 0));
  if (!present->IsList()) {
    BencodedList list;
    list.Append(std::move(*present));
    *present = std::move(list);
  }
  return present->AsList()->Append(BencEntity::MakeString("", 0));
}

void BencodedDict::Remove(const char* key) {
  if (!LOG_ASSERT(key)) key = "";
  auto found = map_.find(std::string_view(key));
  if (found != map_.end()) map_.erase(found);
}

}  // namespace zuza
