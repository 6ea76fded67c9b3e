#pragma once
// The bencoding token reader. BencParser walks a half-open byte range it does
// not own and never writes to: the caller keeps the bytes alive and unchanged
// while the reader is in use. BencParserElement also finds where the value of
// one key of the top-level dictionary lies in the input (the bytes of
// "info", which are hashed). One thread at a time per reader.
//
// Integers are read leniently: leading zeros, "-0", no digits at all, and an
// integer closed by ":" instead of "e" (see BencParser::ReadInteger) are all
// accepted. The writer never produces them.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zuza {

// The codes are part of the reader's contract; the tree builder and the span
// finder switch on them.
enum BencToken : int {
  kBencTokenError = 0,       // pointer null or unspecified
  kBencTokenInteger = 1,     // the integer text after "i" and its length
  kBencTokenString = 2,      // the string's first byte and its length
  kBencTokenListStart = 3,   // the position after "l"
  kBencTokenDictStart = 4,   // the position after "d"
  kBencTokenEnd = 5,         // the position after "e"
  kBencTokenEndOfInput = 6,  // pointer unchanged
};

class IBencParser {
 public:
  virtual ~IBencParser() = default;
  // Reads one token and advances past it. *length_out is 0 unless the token
  // has a text (integer or byte string).
  virtual int Next(const uint8_t** pointer_out, size_t* length_out) = 0;
};

class BencParser : public IBencParser {
 public:
  BencParser(const uint8_t* begin, const uint8_t* end) : cursor_(begin), end_(end) {}

  int Next(const uint8_t** pointer_out, size_t* length_out) override;
  // Where the next token starts; after the tree builder succeeds, the
  // position just after the top-level item.
  const uint8_t* cursor() const { return cursor_; }

  // The value of an integer token's text: an optional sign and the digits
  // that follow it, read as strtoll reads base 10 (saturating at the 64-bit
  // limits; no digits give 0).
  static int64_t IntegerValue(const uint8_t* text, size_t length);

 private:
  int ReadString(const uint8_t** pointer_out, size_t* length_out);
  void ReadInteger(const uint8_t** pointer_out, size_t* length_out);

  const uint8_t* cursor_;
  const uint8_t* end_;
};

// Finds the bytes of the value stored under the key equal to the name in the
// top-level dictionary; keys of nested dictionaries, and a top level that is
// a list, never match. The name must outlive the reader.
class BencParserElement : public BencParser {
 public:
  BencParserElement(const uint8_t* begin, const uint8_t* end, const char* name);

  int Next(const uint8_t** pointer_out, size_t* length_out) override;

  // Both null until the value has been read whole: from its first byte (a
  // length digit, "i", "l" or "d") to just after its last.
  const uint8_t* span_begin() const { return span_end_ ? span_begin_ : nullptr; }
  const uint8_t* span_end() const { return span_end_; }

 private:
  // What each open container expects next: an element of a list, or a key or
  // a value of a dictionary. Kept on the heap: nesting is bounded only by the
  // input.
  enum Expect : uint8_t { kElement, kKey, kValue };

  // string: a byte-string token's bytes, else null.
  void Track(int token, const uint8_t* token_start, const uint8_t* string, size_t length);

  std::vector<Expect> open_;
  // The most recent key read equals the name.
  bool key_matches_ = false;
  // The depth of the container holding the wanted value, when it is a list or
  // a dictionary.
  size_t found_depth_ = 0;
  const uint8_t* span_begin_ = nullptr;
  const uint8_t* span_end_ = nullptr;
  const char* name_;
  size_t name_length_;
};

}  // namespace zuza
