#pragma once
// BencodedList: a list of values (codec/benc_entity.h), in insertion order in
// one contiguous array. A list value owns one (BencEntity::AsList hands it
// out); one may also stand alone and become a value when moved into one.
//
// Appending may move the elements to a larger array (capacity doubling), so an
// element pointer is valid only until the next append or removal on that
// list; the dictionaries and lists elements own stay where they are. An index
// at or past the end is reported: getters then give their default, stores and
// removals change nothing and give null. One thread at a time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_entity.h"

namespace zuza {

class BencodedList {
 public:
  // Walks a list by index. Two iterators are equal when they are the same
  // {index, list} pair or when both are at or past the end of their lists.
  class Iterator {
   public:
    Iterator(size_t index, BencodedList* list) : index_(index), list_(list) {}
    void Next() { ++index_; }
    bool NotEqual(const Iterator& other) const;
    std::pair<size_t, BencodedList*> Get() const { return {index_, list_}; }
    BencEntity* Value() const;
    BencodedDict* GetDict() const;
    BencodedList* GetList() const;
    std::string GetString(int encoding = 0, size_t* length_out = nullptr) const;
    int32_t GetInt(int32_t def = 0) const;
    int64_t GetInt64(int64_t def = 0) const;
    bool GetBool(bool def = false) const;

    Iterator& operator++() {
      Next();
      return *this;
    }
    bool operator!=(const Iterator& other) const { return NotEqual(other); }
    BencEntity& operator*() const { return *Value(); }

   private:
    bool AtEnd() const;

    size_t index_;
    BencodedList* list_;
  };

  // An empty list.
  BencodedList() = default;
  BencodedList(const BencodedList& other) = default;
  BencodedList(BencodedList&& other) noexcept = default;
  // The source may lie inside this list's own tree: it is copied or taken
  // before the old entries go.
  BencodedList& operator=(const BencodedList& other) { return *this = BencodedList(other); }
  BencodedList& operator=(BencodedList&& other) noexcept {
    auto taken = std::move(other.items_);
    items_ = std::move(taken);
    return *this;
  }

  size_t Size() const { return items_.size(); }
  Iterator begin() { return Iterator(0, this); }
  Iterator end() { return Iterator(Size(), this); }

  BencEntity* At(size_t index);
  const BencEntity* At(size_t index) const;
  BencodedDict* GetDict(size_t index);
  const BencodedDict* GetDictConst(size_t index) const;
  BencodedList* GetList(size_t index);
  const BencodedList* GetListConst(size_t index) const;
  int32_t GetInt(size_t index, int32_t def = 0) const;
  int64_t GetInt64(size_t index, int64_t def = 0) const;
  bool GetBool(size_t index, bool def = false) const;
  std::string GetString(size_t index, int encoding = 0, size_t* length_out = nullptr) const;
  const char* GetStringPtr(size_t index, size_t* length_out = nullptr) const;
  ByteVector GetBytes(size_t index) const;

  // Each returns the stored element. The caller's value is left none.
  BencEntity* Append(BencEntity&& value);
  BencEntity* AppendInt(int32_t value);
  BencEntity* AppendInt64(int64_t value);
  BencEntity* AppendBool(bool value);
  // length -1: up to the first NUL; null bytes or length 0 give "".
  BencEntity* AppendString(const void* bytes, ptrdiff_t length = -1);
  // The text up to its first NUL, through ToUtf8StringFromC; a null text gives "".
  BencEntity* AppendText(const char* text);
  // An empty vector is reported and appends "".
  BencEntity* AppendBytes(const ByteVector& bytes);
  // A new empty dictionary (list) appended.
  BencodedDict* AddDict();
  BencodedList* AddList();
  // The later elements move down one place, keeping their order.
  void RemoveAt(size_t index);

  bool Equals(BencView other) const { return BencView(*this).Equals(other); }
  ByteVector Encode() const;
  std::string ToJson() const { return BencView(*this).ToJson(); }

 private:
  friend class BencEntity;  // copies and releases trees with a heap stack

  // The element, or null (reported) when index is past the end.
  const BencEntity* Element(size_t index) const;

  std::vector<BencEntity> items_;
};

}  // namespace zuza
