// The bencoding tree builder and the reading entry points.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/bencparser.h"

namespace zuza {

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
      value.AssignString(std::string_view(reinterpret_cast<const char*>(data), length));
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

// What a tolerant read does with entries whose key came earlier in the same
// dictionary: they are read whole into holders of their own (so the rest of
// the input stays in step) and released with the reader.
class DuplicateSink {
 public:
  explicit DuplicateSink(BencDuplicateCounts* counts) : counts_(counts) {}

  BencEntity* Drop(const BencodedDict* dict, std::string_view key, BencEntity value) {
    ++counts_->surplus;
    if (repeated_.emplace(dict, std::string(BencKeyLess::CStringPart(key))).second) ++counts_->keys;
    dropped_.push_back(std::make_unique<BencEntity>(std::move(value)));
    return dropped_.back().get();
  }

 private:
  BencDuplicateCounts* counts_;
  std::set<std::pair<const BencodedDict*, std::string>> repeated_;
  std::vector<std::unique_ptr<BencEntity>> dropped_;
};

// Open containers are kept on a heap stack, so any nesting depth is read
// without recursion. A container's address stays valid while it is open:
// only the innermost open container receives new items. Without a sink a
// repeated key fails the read.
bool BuildTree(IBencParser* parser, BencEntity* target, DuplicateSink* duplicates) {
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
      BencEntity value = MakeValue(token, data, length);
      stored = dict->InsertNew(key, value);
      if (!stored) {
        if (!duplicates) return false;
        stored = duplicates->Drop(dict, key, std::move(value));
      }
    } else {
      if (!IsValueToken(token)) return false;
      stored = open.back()->AsList()->Append(MakeValue(token, data, length));
    }
    if (stored->IsList() || stored->IsDict()) open.push_back(stored);
  }
  return true;
}

// Nothing of a partly built tree survives a failure.
const uint8_t* Build(BencParser* parser, BencEntity* target, DuplicateSink* duplicates = nullptr) {
  target->Reset();
  if (BuildTree(parser, target, duplicates)) return parser->cursor();
  target->Reset();
  return nullptr;
}

}  // namespace

const uint8_t* ParseBencoded(const uint8_t* begin, BencEntity* target, const uint8_t* end) {
  BencParser parser(begin, end);
  return Build(&parser, target);
}

const uint8_t* ParseBencodedRange(const ByteVector& bytes, BencEntity* target) {
  if (bytes.empty()) {
    target->Reset();
    return nullptr;
  }
  return ParseBencoded(bytes.data(), target, bytes.data() + bytes.size());
}

const uint8_t* ParseBencodedWithSpan(const uint8_t* begin, BencEntity* target, const uint8_t* end,
                                     const char* name, BencSpan* span) {
  if (!LOG_ASSERT(span)) {
    target->Reset();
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
  target->Reset();
  return false;
}

bool ParseBencodedWholeTolerant(const uint8_t* bytes, size_t length, BencEntity* target,
                                BencDuplicateCounts* counts) {
  *counts = BencDuplicateCounts{};
  DuplicateSink duplicates(counts);
  BencParser parser(bytes, bytes + length);
  const uint8_t* after = Build(&parser, target, &duplicates);
  if (after && after == bytes + length) return true;
  target->Reset();
  return false;
}

}  // namespace zuza
