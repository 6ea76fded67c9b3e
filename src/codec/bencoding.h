#pragma once
// Bencoding of value trees (codec/benc_entity.h): the byte form of state and
// settings files and of messages between devices, trackers and relays.
//
// Writing gives the canonical form: integers without leading zeros, dictionary
// keys in the tree's key order. Reading builds a tree from untrusted bytes; it
// never writes to them, keeps no pointer into them, and accepts any nesting
// depth (building, writing and releasing use heap stacks, not the call stack).
// A failed read leaves the target none. The top-level item read must be a list
// or a dictionary; bytes after it are not examined, so callers that need the
// whole input used compare the returned position with the end.
//
// The Encode members of values, dictionaries and lists give BencodeWrite's
// bytes. Any thread may call these on a tree it alone uses. Errors follow
// codec/benc_entity.h.

#include <cstddef>
#include <cstdint>
#include <string>

#include "codec/benc_entity.h"

namespace zuza {

class ByteVector;

// Appends the bencoding of the value. None, null and double values (and
// unknown codes) cannot be written: each is reported and left out, with its
// key when it is a dictionary entry, so the output stays well-formed.
void BencodeWrite(std::string& out, BencView value);

// Builds the tree of the input into the target. Returns the position just
// after the top-level item, or null on failure.
const uint8_t* ParseBencoded(const uint8_t* begin, BencEntity* target, const uint8_t* end);
// ParseBencoded over the vector's bytes; an empty vector fails.
const uint8_t* ParseBencodedRange(const ByteVector& bytes, BencEntity* target);

// Where the value stored under a dictionary key lies in the input.
struct BencSpan {
  const uint8_t* begin = nullptr;
  const uint8_t* end = nullptr;
};
// ParseBencoded that also finds the bytes of the value under the key of the
// top-level dictionary equal to the name (never a key of a nested one):
// *span gets them, or two nulls when there is no such key or the parse
// failed. A null span is reported and fails.
const uint8_t* ParseBencodedWithSpan(const uint8_t* begin, BencEntity* target, const uint8_t* end,
                                     const char* name, BencSpan* span);

// The acceptance rule of a bencoded file: the tree is built into the target
// and accepted only when the whole input is one list or dictionary. On a
// false result the target is none.
bool ParseBencodedWhole(const uint8_t* bytes, size_t length, BencEntity* target);

// What a tolerant read left out: keys that occurred more than once in one
// dictionary, and the entries dropped because their key came earlier.
struct BencDuplicateCounts {
  int keys = 0;
  int surplus = 0;
};
// ParseBencodedWhole for files that older writers may have left with repeated
// keys: the first entry of a key is kept, later ones are read, dropped and
// counted (at every depth; keys compare as the dictionary compares them).
// The counts are reset first and are meaningful only on a true result.
bool ParseBencodedWholeTolerant(const uint8_t* bytes, size_t length, BencEntity* target,
                                BencDuplicateCounts* counts);

}  // namespace zuza
