#include "codec/benc_list.h"

#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"

namespace zuza {

const BencEntity* BencodedList::Element(size_t index) const {
  if (!LOG_ASSERT(index < items_.size())) return nullptr;
  return &items_[index];
}

BencEntity* BencodedList::At(size_t index) {
  return const_cast<BencEntity*>(Element(index));
}

const BencEntity* BencodedList::At(size_t index) const {
  return Element(index);
}

BencodedDict* BencodedList::GetDict(size_t index) {
  return const_cast<BencodedDict*>(GetDictConst(index));
}

const BencodedDict* BencodedList::GetDictConst(size_t index) const {
  const BencEntity* element = Element(index);
  return element ? element->AsDict() : nullptr;
}

BencodedList* BencodedList::GetList(size_t index) {
  return const_cast<BencodedList*>(GetListConst(index));
}

const BencodedList* BencodedList::GetListConst(size_t index) const {
  const BencEntity* element = Element(index);
  return element ? element->AsList() : nullptr;
}

int32_t BencodedList::GetInt(size_t index, int32_t def) const {
  const BencEntity* element = Element(index);
  return element ? element->GetInt(def) : def;
}

int64_t BencodedList::GetInt64(size_t index, int64_t def) const {
  const BencEntity* element = Element(index);
  return element ? element->GetInt64(def) : def;
}

bool BencodedList::GetBool(size_t index, bool def) const {
  const BencEntity* element = Element(index);
  return element ? element->GetBool(def) : def;
}

std::string BencodedList::GetString(size_t index, int encoding, size_t* length_out) const {
  const BencEntity* element = Element(index);
  return element ? element->GetString(encoding, length_out) : std::string();
}

const char* BencodedList::GetStringPtr(size_t index, size_t* length_out) const {
  const BencEntity* element = Element(index);
  return element ? element->GetStringPtr(length_out) : nullptr;
}

ByteVector BencodedList::GetBytes(size_t index) const {
  const BencEntity* element = Element(index);
  return element ? element->GetBytes() : ByteVector();
}

BencEntity* BencodedList::Append(BencEntity&& value) {
  // Taken first: the value may be an element of this list, which may move.
  BencEntity offered(std::move(value));
  return &items_.emplace_back(std::move(offered));
}

BencEntity* BencodedList::AppendInt(int32_t value) {
  BencEntity entity;
  entity.SetInt(value);
  return Append(std::move(entity));
}

BencEntity* BencodedList::AppendInt64(int64_t value) {
  BencEntity entity;
  entity.SetInt64(value);
  return Append(std::move(entity));
}

BencEntity* BencodedList::AppendBool(bool value) {
  BencEntity entity;
  entity.SetBool(value);
  return Append(std::move(entity));
}

BencEntity* BencodedList::AppendString(const void* bytes, ptrdiff_t length) {
  return Append(BencEntity::MakeString(bytes, length));
}

BencEntity* BencodedList::AppendText(const char* text) {
  return Append(BencEntity::MakeText(text));
}

BencEntity* BencodedList::AppendBytes(const ByteVector& bytes) {
  return Append(BencEntity::MakeBytes(bytes));
}

BencodedDict* BencodedList::AddDict() {
  return Append(BencodedDict())->AsDict();
}

BencodedList* BencodedList::AddList() {
  return Append(BencodedList())->AsList();
}

void BencodedList::RemoveAt(size_t index) {
  if (!Element(index)) return;
  items_.erase(items_.begin() + static_cast<ptrdiff_t>(index));
}

bool BencodedList::Iterator::AtEnd() const {
  return !list_ || index_ >= list_->Size();
}

bool BencodedList::Iterator::NotEqual(const Iterator& other) const {
  bool same = (index_ == other.index_ && list_ == other.list_) || (AtEnd() && other.AtEnd());
  return !same;
}

BencEntity* BencodedList::Iterator::Value() const {
  return list_->At(index_);
}

BencodedDict* BencodedList::Iterator::GetDict() const {
  return list_->GetDict(index_);
}

BencodedList* BencodedList::Iterator::GetList() const {
  return list_->GetList(index_);
}

std::string BencodedList::Iterator::GetString(int encoding, size_t* length_out) const {
  return list_->GetString(index_, encoding, length_out);
}

int32_t BencodedList::Iterator::GetInt(int32_t def) const {
  return list_->GetInt(index_, def);
}

int64_t BencodedList::Iterator::GetInt64(int64_t def) const {
  return list_->GetInt64(index_, def);
}

bool BencodedList::Iterator::GetBool(bool def) const {
  return list_->GetBool(index_, def);
}

}  // namespace zuza
