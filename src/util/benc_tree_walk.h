#pragma once
// A depth-first walk of a value tree (util/benc_entity.h) with a heap stack,
// dictionaries in key order, so every writer of a tree (bencoding, JSON, the
// debug form, XML, key=value) handles any nesting depth without recursion.
// The tree must stay unchanged during the walk; the walk itself holds no
// state between calls.

#include <cstddef>
#include <string_view>
#include <vector>

#include "util/benc_dict.h"
#include "util/benc_entity.h"
#include "util/benc_list.h"

// Where a value sits: its key in a dictionary or its index in a list, and its
// depth below the value the walk started at (depth 0).
struct BencTreeSlot {
  const BencEntity* value;
  std::string_view key;  // all the key's bytes, NUL-terminated after them
  size_t index;          // among its siblings
  size_t depth;
  bool in_dict;

  // The key as the C string it is ordered and found by.
  const char* KeyText() const { return key.data(); }
};

// The visitor's Enter writes a value and answers true for a list or
// dictionary whose members are to follow; its Leave closes it after them.
template <typename Visitor>
void WalkBencTree(const BencEntity& root, Visitor& visitor) {
  struct Frame {
    BencTreeSlot slot;
    BencodedDict::const_iterator next_entry;
    size_t next_index;
  };
  std::vector<Frame> open;
  auto enter = [&](const BencTreeSlot& slot) {
    if (!visitor.Enter(slot)) return;
    Frame frame{slot, {}, 0};
    if (const BencodedDict* dict = slot.value->AsDict()) frame.next_entry = dict->begin();
    open.push_back(frame);
  };
  enter(BencTreeSlot{&root, std::string_view(), 0, 0, false});
  while (!open.empty()) {
    Frame& top = open.back();
    BencTreeSlot child{nullptr, std::string_view(), top.next_index, top.slot.depth + 1, false};
    if (const BencodedDict* dict = top.slot.value->AsDict()) {
      if (top.next_entry != dict->end()) {
        child.value = &top.next_entry->second;
        child.key = top.next_entry->first;
        child.in_dict = true;
        ++top.next_entry;
      }
    } else if (const BencodedList* list = top.slot.value->AsList()) {
      if (top.next_index < list->Size()) child.value = list->At(top.next_index);
    }
    if (!child.value) {
      BencTreeSlot done = top.slot;
      open.pop_back();
      visitor.Leave(done);
      continue;
    }
    ++top.next_index;
    enter(child);  // may move the stack: top is not used after this
  }
}
