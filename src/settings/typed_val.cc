#include "settings/typed_val.h"

#include <cstring>
#include <string>

#include "base/number_text.h"
#include "base/string_parse.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"

namespace zuza {

namespace {

using TextList = TransferSettings::TextList;
using Duration = TransferSettings::Duration;

// All bytes of a string value; false for any other kind.
bool EntityText(const BencEntity& entity, std::string* text) {
  size_t length = 0;
  const char* bytes = entity.GetStringPtr(&length);
  if (!bytes) return false;
  text->assign(bytes, length);
  return true;
}

// A NUL inside a number's text is trailing text.
bool IsCText(const std::string& text) {
  return text.find('\0') == std::string::npos;
}

// Each kind's reading of a value tree; false when the type or text does not fit.
template <typename T>
bool Convert(const BencEntity& entity, T* out);

template <>
bool Convert(const BencEntity& entity, bool* out) {
  switch (entity.type()) {
    case kBencInt:
    case kBencInt64:
      *out = entity.GetInt() != 0;  // only the low 32 bits count
      return true;
    case kBencBool:
      *out = entity.GetBool();
      return true;
    case kBencString: {
      std::string text;
      EntityText(entity, &text);
      if (text == "1" || text == "true" || text == "True") {
        *out = true;
        return true;
      }
      if (text == "0" || text == "false" || text == "False") {
        *out = false;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

template <>
bool Convert(const BencEntity& entity, int32_t* out) {
  if (entity.type() == kBencInt || entity.type() == kBencInt64) {
    *out = entity.GetInt();
    return true;
  }
  std::string text;
  return EntityText(entity, &text) && IsCText(text) && StrToInt32(text.c_str(), out);
}

template <>
bool Convert(const BencEntity& entity, double* out) {
  std::string text;
  if (!EntityText(entity, &text)) return false;
  bool ok = false;
  double value = StringToDouble(text, &ok);
  if (ok) *out = value;
  return ok;
}

template <>
bool Convert(const BencEntity& entity, std::string* out) {
  return EntityText(entity, out);
}

template <>
bool Convert(const BencEntity& entity, TextList* out) {
  const BencodedList* list = entity.AsList();
  if (!list) return false;
  out->clear();
  out->reserve(list->Size());
  for (size_t i = 0; i < list->Size(); ++i) {
    std::string element;
    EntityText(*list->At(i), &element);  // anything but a string is ""
    out->push_back(std::move(element));
  }
  return true;
}

// Only an unsigned decimal number that fills the whole text.
template <>
bool Convert(const BencEntity& entity, Duration* out) {
  std::string text;
  if (!EntityText(entity, &text) || text.empty()) return false;
  int64_t count = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    int digit = c - '0';
    if (count > (INT64_MAX - digit) / 10) return false;
    count = count * 10 + digit;
  }
  *out = Duration(count);
  return true;
}

// Each kind's form in a saved dictionary.
void SaveValue(BencodedDict* dict, const std::string& name, bool value) {
  dict->SetBool(name.c_str(), value);
}

void SaveValue(BencodedDict* dict, const std::string& name, int32_t value) {
  dict->SetInt(name.c_str(), value);
}

void SaveValue(BencodedDict* dict, const std::string& name, double value) {
  dict->SetStringObj(name.c_str(), std::to_string(value));  // "%f"
}

void SaveValue(BencodedDict* dict, const std::string& name, const std::string& value) {
  dict->SetStringObj(name.c_str(), value);
}

void SaveValue(BencodedDict* dict, const std::string& name, const TextList& value) {
  // Built whole and then inserted, so an entry already under the name stays
  // untouched (AddList would hand out the existing one).
  BencodedList list;
  for (const std::string& text : value) list.AppendString(text.data(), static_cast<ptrdiff_t>(text.size()));
  dict->Insert(name.c_str(), std::move(list));
}

void SaveValue(BencodedDict* dict, const std::string& name, Duration value) {
  dict->SetStringObj(name.c_str(), std::to_string(static_cast<unsigned long long>(value.count())));
}

}  // namespace

template <typename T>
bool TransferSettings::TypedVal<T>::Load(const BencEntity& entity, uint32_t* changed_mask) {
  T value{};
  if (!Convert(entity, &value)) return false;
  if (cell_.Holds(value)) return true;
  cell_.Write(std::move(value));
  if (changed_mask) *changed_mask |= class_mask();
  return true;
}

template <typename T>
void TransferSettings::TypedVal<T>::Save(BencodedDict* dict) const {
  SaveValue(dict, name(), Get());
}

template <typename T>
std::unique_ptr<TransferSettings::BaseVal> TransferSettings::TypedVal<T>::Clone() const {
  auto copy = std::make_unique<TypedVal<T>>(id(), name(), class_mask(), Get());
  copy->set_read_only(read_only());
  return copy;
}

template <typename T>
bool TransferSettings::TypedVal<T>::Equals(const BaseVal& other) const {
  if (other.Type() != Type()) return false;
  return cell_.SameAs(static_cast<const TypedVal<T>&>(other).cell_);
}

template <typename T>
void TransferSettings::TypedVal<T>::Accept(IVisitor& visitor) const {
  visitor.Visit(*this);
}

template class TransferSettings::TypedVal<bool>;
template class TransferSettings::TypedVal<int32_t>;
template class TransferSettings::TypedVal<double>;
template class TransferSettings::TypedVal<std::string>;
template class TransferSettings::TypedVal<TransferSettings::TextList>;
template class TransferSettings::TypedVal<TransferSettings::Duration>;

}  // namespace zuza
