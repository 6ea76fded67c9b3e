#include "codec/bencparser.h"

#include <cstring>

#include "base/log.h"
#include "base/string.h"

namespace zuza {

namespace {

// Integer texts closed by ":" are cut to this many bytes when the input goes on
// past them.
constexpr size_t kColonIntegerText = 13;

}  // namespace

int BencParser::Next(const uint8_t** pointer_out, size_t* length_out) {
  *length_out = 0;
  if (cursor_ == end_) return kBencTokenEndOfInput;
  if (!LOG_ASSERT(cursor_ < end_)) return kBencTokenError;
  uint8_t c = *cursor_;
  if (IsAsciiDigit(c)) return ReadString(pointer_out, length_out);
  ++cursor_;
  switch (c) {
    case 'd':
      *pointer_out = cursor_;
      return kBencTokenDictStart;
    case 'l':
      *pointer_out = cursor_;
      return kBencTokenListStart;
    case 'e':
      *pointer_out = cursor_;
      return kBencTokenEnd;
    case 'i':
      ReadInteger(pointer_out, length_out);
      return kBencTokenInteger;
    default:
      // The cursor stays past the bad byte, so a later call reads on from there.
      *pointer_out = nullptr;
      return kBencTokenError;
  }
}

int BencParser::ReadString(const uint8_t** pointer_out, size_t* length_out) {
  const uint8_t* p = cursor_;
  size_t length = 0;
  bool too_long = false;
  while (p < end_ && IsAsciiDigit(*p)) {
    // Once the length passes the whole input it can only grow, so the exact
    // (possibly overflowing) value no longer matters.
    if (!too_long) {
      length = length * 10 + (*p - '0');
      too_long = length > static_cast<size_t>(end_ - cursor_);
    }
    ++p;
  }
  if (p == end_ || *p != ':') return kBencTokenError;
  ++p;
  if (too_long || length > static_cast<size_t>(end_ - p)) return kBencTokenError;
  *pointer_out = p;
  *length_out = length;
  cursor_ = p + length;
  return kBencTokenString;
}

// An integer closed by ":": the text is cut to 13 bytes when the input goes on
// past them and the byte after it is skipped as its terminator; otherwise the
// ":" is the terminator. Those bytes
// are only stepped over, never rewritten: the input is read-only, and a span
// over it must hash to the bytes as received.
void BencParser::ReadInteger(const uint8_t** pointer_out, size_t* length_out) {
  const uint8_t* start = cursor_;
  const uint8_t* stop = start;
  if (stop < end_ && *stop == '-') ++stop;
  while (stop < end_ && IsAsciiDigit(*stop)) ++stop;
  *pointer_out = start;
  if (stop == end_) {
    cursor_ = end_;
  } else if (*stop == 'e') {
    cursor_ = stop + 1;
  } else if (*stop == ':') {
    if (static_cast<size_t>(end_ - start) > kColonIntegerText) {
      *length_out = kColonIntegerText;
      cursor_ = start + kColonIntegerText + 1;
      return;
    }
    cursor_ = stop + 1;
  } else {
    cursor_ = stop;
  }
  *length_out = static_cast<size_t>(stop - start);
}

int64_t BencParser::IntegerValue(const uint8_t* text, size_t length) {
  const uint8_t* p = text;
  const uint8_t* end = text + length;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  // Accumulated as a negative number, whose range reaches INT64_MIN.
  int64_t value = 0;
  bool saturated = false;
  for (; p < end && IsAsciiDigit(*p); ++p) {
    int digit = *p - '0';
    if (value < (INT64_MIN + digit) / 10) saturated = true;
    if (!saturated) value = value * 10 - digit;
  }
  if (saturated) return negative ? INT64_MIN : INT64_MAX;
  if (negative) return value;
  return value == INT64_MIN ? INT64_MAX : -value;
}

BencParserElement::BencParserElement(const uint8_t* begin, const uint8_t* end, const char* name)
    : BencParser(begin, end), name_(name), name_length_(name ? strlen(name) : 0) {}

int BencParserElement::Next(const uint8_t** pointer_out, size_t* length_out) {
  const uint8_t* token_start = cursor();
  int token = BencParser::Next(pointer_out, length_out);
  // Once the value is complete nothing more is tracked.
  if (!span_end_) Track(token, token_start, token == kBencTokenString ? *pointer_out : nullptr, *length_out);
  return token;
}

// Only keys are compared with the name, and only whole: a string value, or a
// key that merely begins with the name, never marks the value that follows.
void BencParserElement::Track(int token, const uint8_t* token_start, const uint8_t* string, size_t length) {
  switch (token) {
    case kBencTokenInteger:
    case kBencTokenString:
    case kBencTokenListStart:
    case kBencTokenDictStart:
      break;
    case kBencTokenEnd:
      if (!open_.empty()) open_.pop_back();
      if (span_begin_ && open_.size() == found_depth_) span_end_ = cursor();
      return;
    default:
      return;
  }
  if (span_begin_) {
    if (token == kBencTokenListStart) open_.push_back(kElement);
    if (token == kBencTokenDictStart) open_.push_back(kKey);
    return;
  }
  bool wanted = false;
  if (!open_.empty()) {
    Expect& expect = open_.back();
    if (expect == kKey) {
      if (token == kBencTokenString) {
        // Only a key of the top-level dictionary: a dictionary nested anywhere
        // below may carry a key of the same name, which must not decide
        // which bytes are hashed.
        key_matches_ = open_.size() == 1 && name_ && length == name_length_ && memcmp(string, name_, length) == 0;
        expect = kValue;
      }
      // Anything else where a key belongs fails the tree builder.
      return;
    }
    if (expect == kValue) {
      wanted = key_matches_;
      expect = kKey;
    }
  }
  if (wanted) {
    span_begin_ = token_start;
    found_depth_ = open_.size();
    if (token == kBencTokenInteger || token == kBencTokenString) span_end_ = cursor();
  }
  if (token == kBencTokenListStart) open_.push_back(kElement);
  if (token == kBencTokenDictStart) open_.push_back(kKey);
}

}  // namespace zuza
