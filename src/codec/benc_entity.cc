#include "codec/benc_entity.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/decode_encoded_string.h"
#include "base/log.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"

namespace zuza {

BencEntity::BencEntity(const BencEntity& other) {
  if (other.type_ == kBencDouble) {
    LogAssertFailed(__FILE__, __LINE__);
    type_ = kBencDouble;
    payload_.dbl = 0;
    return;
  }
  CopyInto(this, other);
}

BencEntity::BencEntity(BencEntity&& other) noexcept : payload_(other.payload_), type_(other.type_) {
  other.Forget();
}

BencEntity::BencEntity(BencodedDict&& dict) : type_(kBencDict) {
  payload_.dict = new BencodedDict(std::move(dict));
}

BencEntity::BencEntity(BencodedList&& list) : type_(kBencList) {
  payload_.list = new BencodedList(std::move(list));
}

BencEntity& BencEntity::operator=(const BencEntity& other) {
  if (other.type_ == kBencDouble) {
    LogAssertFailed(__FILE__, __LINE__);
    return *this;
  }
  if (this == &other) return *this;
  // Copied before the old payload goes: the source may lie inside it.
  BencEntity copy;
  CopyInto(&copy, other);
  return *this = std::move(copy);
}

BencEntity& BencEntity::operator=(BencEntity&& other) noexcept {
  if (this == &other) return *this;
  // Taken before the old payload goes: the source may lie inside it.
  Payload taken = other.payload_;
  BencType taken_type = other.type_;
  other.Forget();
  Reset();
  payload_ = taken;
  type_ = taken_type;
  return *this;
}

void BencEntity::Reset() {
  switch (type_) {
    case kBencNone:
    case kBencInt:
    case kBencInt64:
    case kBencNull:
    case kBencBool:
    case kBencDouble:
      break;
    case kBencString:
      delete payload_.str;
      break;
    case kBencList:
    case kBencDict:
      ReleaseContainer();
      break;
    default:
      LogAssertFailed(__FILE__, __LINE__);
      break;
  }
  Forget();
}

// Before a container is freed, its container children are moved to a pending
// stack, so freeing it only releases strings and scalars and no release ever
// nests inside another.
void BencEntity::ReleaseContainer() {
  std::vector<BencEntity> pending;
  pending.push_back(std::move(*this));
  while (!pending.empty()) {
    BencEntity current(std::move(pending.back()));
    pending.pop_back();
    if (current.type_ == kBencList) {
      for (BencEntity& element : current.payload_.list->items_) {
        if (element.IsContainer()) pending.push_back(std::move(element));
      }
      delete current.payload_.list;
    } else {
      for (auto& entry : current.payload_.dict->map_) {
        if (entry.second.IsContainer()) pending.push_back(std::move(entry.second));
      }
      delete current.payload_.dict;
    }
    current.Forget();
  }
}

void BencEntity::CopyInto(BencEntity* target, const BencEntity& source) {
  std::vector<std::pair<BencEntity*, const BencEntity*>> work;
  work.emplace_back(target, &source);
  while (!work.empty()) {
    auto [to, from] = work.back();
    work.pop_back();
    switch (from->type_) {
      case kBencNone:
      case kBencInt:
      case kBencInt64:
      case kBencNull:
      case kBencBool:
        to->payload_ = from->payload_;
        to->type_ = from->type_;
        break;
      case kBencString:
        to->payload_.str = new std::string(*from->payload_.str);
        to->type_ = kBencString;
        break;
      case kBencList: {
        const std::vector<BencEntity>& items = from->payload_.list->items_;
        auto* list = new BencodedList;
        to->payload_.list = list;
        to->type_ = kBencList;
        // Sized once, so the element addresses queued below stay put.
        list->items_.resize(items.size());
        for (size_t i = 0; i < items.size(); ++i) work.emplace_back(&list->items_[i], &items[i]);
        break;
      }
      case kBencDict: {
        auto* dict = new BencodedDict;
        to->payload_.dict = dict;
        to->type_ = kBencDict;
        for (const auto& entry : from->payload_.dict->map_) {
          auto stored = dict->map_.emplace_hint(dict->map_.end(), entry.first, BencEntity());
          work.emplace_back(&stored->second, &entry.second);
        }
        break;
      }
      default:  // a double inside a tree, or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        break;
    }
  }
}

bool BencView::Equals(BencView other) const {
  std::vector<std::pair<BencView, BencView>> work;
  work.emplace_back(*this, other);
  while (!work.empty()) {
    auto [a, b] = work.back();
    work.pop_back();
    if (a.type() != b.type()) return false;
    switch (a.type()) {
      case kBencNone:
      case kBencNull:
        break;
      case kBencInt:
        if (a.value()->GetInt() != b.value()->GetInt()) return false;
        break;
      case kBencInt64:
        if (a.value()->GetInt64() != b.value()->GetInt64()) return false;
        break;
      case kBencBool:
        if (a.value()->GetBool() != b.value()->GetBool()) return false;
        break;
      case kBencString: {
        size_t x_length = 0;
        size_t y_length = 0;
        const char* x = a.value()->GetStringPtr(&x_length);
        const char* y = b.value()->GetStringPtr(&y_length);
        if (std::string_view(x, x_length) != std::string_view(y, y_length)) return false;
        break;
      }
      case kBencList: {
        const BencodedList& x = *a.list();
        const BencodedList& y = *b.list();
        if (x.Size() != y.Size()) return false;
        for (size_t i = 0; i < x.Size(); ++i) work.emplace_back(*x.At(i), *y.At(i));
        break;
      }
      case kBencDict: {
        const BencodedDict& x = *a.dict();
        const BencodedDict& y = *b.dict();
        if (x.Size() != y.Size()) return false;
        // Both maps are ordered alike, so equal key sets line up entry by entry.
        BencKeyLess less;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
          if (less(i->first, j->first) || less(j->first, i->first)) return false;
          work.emplace_back(i->second, j->second);
        }
        break;
      }
      default:  // double or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        return false;
    }
  }
  return true;
}

int32_t BencEntity::GetInt(int32_t def) const {
  if (type_ != kBencInt && type_ != kBencInt64) return def;
  return static_cast<int32_t>(payload_.num);
}

int64_t BencEntity::GetInt64(int64_t def) const {
  if (type_ != kBencInt && type_ != kBencInt64) return def;
  return payload_.num;
}

bool BencEntity::GetBool(bool def) const {
  if (type_ != kBencInt && type_ != kBencInt64 && type_ != kBencBool) return def;
  return payload_.num != 0;
}

std::string BencEntity::GetString(int encoding, size_t* length_out) const {
  if (type_ != kBencString) return {};
  const std::string& bytes = *payload_.str;
  if (!LOG_ASSERT(bytes.size() <= INT_MAX)) return {};
  std::string result = DecodeEncodedString(encoding, bytes);
  if (length_out) *length_out = result.size();
  return result;
}

const char* BencEntity::GetStringPtr(size_t* length_out) const {
  if (type_ != kBencString) return nullptr;
  if (length_out) *length_out = payload_.str->size();
  return payload_.str->data();
}

ByteVector BencEntity::GetBytes() const {
  if (type_ != kBencString) return ByteVector();
  return ByteVector(payload_.str->data(), payload_.str->size());
}

void BencEntity::SetInt(int32_t value) {
  Reset();
  payload_.num = value;
  type_ = kBencInt;
}

void BencEntity::SetInt64(int64_t value) {
  Reset();
  payload_.num = value;
  type_ = kBencInt64;
}

void BencEntity::SetBool(bool value) {
  Reset();
  payload_.num = value ? 1 : 0;
  type_ = kBencBool;
}

void BencEntity::SetNull() {
  Reset();
  type_ = kBencNull;
}

void BencEntity::SetInt64FromText(const char* text) {
  SetInt64(StrToInt64Base10(text));
}

void BencEntity::SetDouble(double value) {
  Reset();
  payload_.dbl = value;
  type_ = kBencDouble;
}

void BencEntity::AssignString(std::string_view bytes) {
  auto* text = new std::string(bytes);
  Reset();
  payload_.str = text;
  type_ = kBencString;
}

BencEntity BencEntity::MakeString(const void* bytes, ptrdiff_t length) {
  BencEntity value;
  if (!bytes || length == 0) {
    value.AssignString({});
  } else {
    const char* text = static_cast<const char*>(bytes);
    value.AssignString(std::string_view(text, length < 0 ? strlen(text) : static_cast<size_t>(length)));
  }
  return value;
}

BencEntity BencEntity::MakeText(const char* text) {
  BencEntity value = MakeString("", 0);
  if (text && *text) value.SetText(text);
  return value;
}

BencEntity BencEntity::MakeBytes(const ByteVector& bytes) {
  LOG_ASSERT(!bytes.empty());
  return MakeString(bytes.data(), static_cast<ptrdiff_t>(bytes.size()));
}

void BencEntity::SetString(const void* bytes, ptrdiff_t length) {
  if (!LOG_ASSERT(type_ == kBencString)) return;
  if (!bytes || length == 0) return;
  const char* text = static_cast<const char*>(bytes);
  payload_.str->assign(text, length < 0 ? strlen(text) : static_cast<size_t>(length));
}

void BencEntity::SetText(const char* text) {
  if (!LOG_ASSERT(type_ == kBencString)) return;
  if (!text) return;
  payload_.str->assign(ToUtf8StringFromC(text));
}

}  // namespace zuza
