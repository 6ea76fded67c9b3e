// The bencoding tree builder and the reading entry points.

#include <string_view>
#include <utility>
#include <vector>

#include "util/benc_dict.h"
#include "util/benc_list.h"
#include "util/bencoding.h"
#include "util/bencparser.h"
#include "util/bytevector.h"
#include "util/log.h"

namespace {

// The value a token stands for: containers start empty and are filled later.
BencEntity MakeValue(int token, const uint8_t* data, size_t length) {
  switch (token) {
    case kBencTokenInteger: {
      BencEntity value;
      value.SetInt64(BencParser::IntegerValue(data, length));
      return value;
    }
    case kBencTokenString: {
      BencEntity value;
      value.AssignString(data, length);
      return value;
    }
    case kBencTokenListStart:
      return BencodedList();
    default:
      return BencodedDict();
  }
}

bool IsValueToken(int token) {
  return token == kBencTokenInteger || token == kBencTokenString || token == kBencTokenListStart ||
         token == kBencTokenDictStart;
}

// Open containers are kept on a heap stack, so any nesting depth is read
// without recursion. A container's address stays valid while it is open:
// only the innermost open container receives new items.
bool BuildTree(IBencParser* parser, BencEntity* target) {
  const uint8_t* data = nullptr;
  size_t length = 0;
  int token = parser->Next(&data, &length);
  if (token != kBencTokenListStart && token != kBencTokenDictStart) return false;
  *target = MakeValue(token, data, length);
  std::vector<BencEntity*> open{target};
  while (!open.empty()) {
    token = parser->Next(&data, &length);
    if (token == kBencTokenEnd) {
      open.pop_back();
      continue;
    }
    BencEntity* stored;
    if (BencodedDict* dict = open.back()->AsDict()) {
      if (token != kBencTokenString) return false;
      std::string_view key(reinterpret_cast<const char*>(data), length);
      token = parser->Next(&data, &length);
      if (!IsValueToken(token)) return false;
      size_t before = dict->Size();
      stored = dict->Insert(key, MakeValue(token, data, length));
      // A duplicate key makes the whole input invalid.
      if (dict->Size() == before) return false;
    } else {
      if (!IsValueToken(token)) return false;
      stored = open.back()->AsList()->Append(MakeValue(token, data, length));
    }
    if (stored->IsList() || stored->IsDict()) open.push_back(stored);
  }
  return true;
}

// Nothing of a partly built tree survives a failure.
const uint8_t* Build(BencParser* parser, BencEntity* target) {
  target->Clear();
  if (BuildTree(parser, target)) return parser->cursor();
  target->Clear();
  return nullptr;
}

}  // namespace

const uint8_t* ParseBencoded(const uint8_t* begin, BencEntity* target, const uint8_t* end) {
  BencParser parser(begin, end);
  return Build(&parser, target);
}

const uint8_t* ParseBencodedRange(const ByteVector& bytes, BencEntity* target) {
  if (bytes.empty()) {
    target->Clear();
    return nullptr;
  }
  return ParseBencoded(bytes.data(), target, bytes.data() + bytes.size());
}

const uint8_t* ParseBencodedWithSpan(const uint8_t* begin, BencEntity* target, const uint8_t* end,
                                     const char* name, BencSpan* span) {
  if (!LOG_ASSERT(span)) {
    target->Clear();
    return nullptr;
  }
  BencParserElement parser(begin, end, name);
  const uint8_t* after = Build(&parser, target);
  *span = after ? BencSpan{parser.span_begin(), parser.span_end()} : BencSpan{};
  return after;
}

bool ParseBencodedWhole(const uint8_t* bytes, size_t length, BencEntity* target) {
  const uint8_t* end = bytes + length;
  const uint8_t* after = ParseBencoded(bytes, target, end);
  if (after && after == end) return true;
  target->Clear();
  return false;
}

BencodedDict BencodedDict::ParseFrom(const ByteVector& bytes) {
  BencodedDict result;
  LOG_ASSERT(!bytes.empty());
  ParseBencodedRange(bytes, &result);
  return result;
}
