#pragma once
// A depth-first walk of a value tree (codec/benc_entity.h) with a heap stack,
// dictionaries in key order, so every writer of a tree (bencoding, JSON, the
// debug form, XML, key=value) handles any nesting depth without recursion.
// The tree must stay unchanged during the walk; the walk itself holds no
// state between calls.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"

namespace zuza {

// Where a value sits: its key in a dictionary or its index in a list, and its
// depth below the value the walk started at (depth 0).
struct BencTreeSlot {
  BencView node;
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
void WalkBencTree(BencView root, Visitor& visitor) {
  struct Frame {
    BencTreeSlot slot;
    BencodedDict::const_iterator next_entry;
    size_t next_index;
  };
  std::vector<Frame> open;
  auto enter = [&](const BencTreeSlot& slot) {
    if (!visitor.Enter(slot)) return;
    Frame frame{slot, {}, 0};
    if (const BencodedDict* dict = slot.node.dict()) frame.next_entry = dict->begin();
    open.push_back(frame);
  };
  enter(BencTreeSlot{root, std::string_view(), 0, 0, false});
  while (!open.empty()) {
    Frame& top = open.back();
    std::optional<BencTreeSlot> child;
    size_t depth = top.slot.depth + 1;
    if (const BencodedDict* dict = top.slot.node.dict()) {
      if (top.next_entry != dict->end()) {
        child = BencTreeSlot{top.next_entry->second, top.next_entry->first, top.next_index, depth, true};
        ++top.next_entry;
      }
    } else if (const BencodedList* list = top.slot.node.list()) {
      if (top.next_index < list->Size()) {
        child = BencTreeSlot{*list->At(top.next_index), std::string_view(), top.next_index, depth, false};
      }
    }
    if (!child) {
      BencTreeSlot done = top.slot;
      open.pop_back();
      visitor.Leave(done);
      continue;
    }
    ++top.next_index;
    enter(*child);  // may move the stack: top is not used after this
  }
}

}  // namespace zuza
