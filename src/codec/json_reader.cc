#include "codec/json_reader.h"

#include <yajl/yajl_parse.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "codec/benc_dict.h"

namespace zuza {

namespace {

// Builds the tree as BencJson does, cancelling past the depth given.
class BoundedBencJson final : public BencJson {
 public:
  explicit BoundedBencJson(int max_depth) : max_depth_(max_depth) {}
  void OnStartMap() override {
    if (Enter()) BencJson::OnStartMap();
  }
  void OnEndMap() override {
    --depth_;
    BencJson::OnEndMap();
  }
  void OnStartArray() override {
    if (Enter()) BencJson::OnStartArray();
  }
  void OnEndArray() override {
    --depth_;
    BencJson::OnEndArray();
  }

 private:
  bool Enter() {
    if (++depth_ <= max_depth_) return true;
    Cancel();
    return false;
  }

  const int max_depth_;
  int depth_ = 0;
};

JsonParser* ParserOf(void* context) {
  return static_cast<JsonParser*>(context);
}

// Each callback answers 1 (go on) unless the handler cancelled the parse.
int GoOn(void* context) {
  return ParserOf(context)->cancelled() ? 0 : 1;
}

// An event that reaches the handler as yajl gives it.
template <auto kEvent, typename... Values>
int Forward(void* context, Values... values) {
  (ParserOf(context)->*kEvent)(values...);
  return GoOn(context);
}

int HandleBool(void* context, int value) {
  ParserOf(context)->OnBool(value != 0);
  return GoOn(context);
}

int HandleString(void* context, const unsigned char* text, size_t length) {
  ParserOf(context)->OnString(reinterpret_cast<const char*>(text), length);
  return GoOn(context);
}

// yajl's name bytes are not NUL-terminated.
int HandleKey(void* context, const unsigned char* text, size_t length) {
  std::string name(reinterpret_cast<const char*>(text), length);
  ParserOf(context)->OnKey(name.c_str(), length);
  return GoOn(context);
}

// No raw-number callback: numbers always arrive as integers or doubles.
const yajl_callbacks kCallbacks = {
    Forward<&JsonParser::OnNull>,
    HandleBool,
    Forward<&JsonParser::OnInteger>,
    Forward<&JsonParser::OnDouble>,
    nullptr,
    HandleString,
    Forward<&JsonParser::OnStartMap>,
    HandleKey,
    Forward<&JsonParser::OnEndMap>,
    Forward<&JsonParser::OnStartArray>,
    Forward<&JsonParser::OnEndArray>,
};

}  // namespace

// yajl's default allocator (malloc, realloc, free).
JsonParser::JsonParser(bool allow_comments) : handle_(yajl_alloc(&kCallbacks, nullptr, this)) {
  if (handle_ && allow_comments) yajl_config(handle_, yajl_allow_comments, 1);
}

JsonParser::~JsonParser() {
  LOG_ASSERT(used_);
  if (handle_) yajl_free(handle_);
}

JsonStatus JsonParser::Parse(const char* text, ptrdiff_t length) {
  used_ = true;
  if (!handle_) return kJsonError;
  yajl_status status;
  if (!text) {
    status = yajl_complete_parse(handle_);
  } else {
    size_t n = length < 0 ? strlen(text) : static_cast<size_t>(length);
    status = yajl_parse(handle_, reinterpret_cast<const unsigned char*>(text), n);
  }
  return static_cast<JsonStatus>(status);
}

namespace {

// The offset of the first character at or after `at` that is neither white
// space nor inside a comment.
size_t SkipSpaceAndComments(std::string_view text, size_t at) {
  while (at < text.size()) {
    const char c = text[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++at;
    } else if (text.substr(at, 2) == "//") {
      const size_t end = text.find('\n', at);
      at = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(at, 2) == "/*") {
      const size_t end = text.find("*/", at + 2);
      at = end == std::string_view::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  return at;
}

}  // namespace

std::string MaskJsonStringValues(std::string_view text) {
  std::string masked(text);
  size_t at = 0;
  while (at < text.size()) {
    const size_t next = SkipSpaceAndComments(text, at);
    if (next != at) {
      at = next;
      continue;
    }
    if (text[at] != '"') {
      ++at;
      continue;
    }
    const size_t first = at + 1;
    size_t end = first;
    while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
    end = std::min(end, text.size());
    const size_t after = std::min(end + 1, text.size());
    const size_t follower = SkipSpaceAndComments(text, after);
    const bool member_name = end < text.size() && follower < text.size() && text[follower] == ':';
    if (!member_name) std::fill(masked.begin() + first, masked.begin() + end, '*');
    at = after;
  }
  return masked;
}

std::string JsonParser::ErrorText(const char* text, size_t length) const {
  if (!handle_) return "out of memory";
  unsigned char* message = yajl_get_error(handle_, 1, reinterpret_cast<const unsigned char*>(text), length);
  if (!message) return {};
  std::string result(reinterpret_cast<const char*>(message));
  yajl_free_error(handle_, message);
  return result;
}

size_t JsonParser::ErrorOffset() const {
  return handle_ ? yajl_get_bytes_consumed(handle_) : 0;
}

BencEntity* BencJson::BuildMode::Add(BencEntity&& value) {
  if (is_dict && dict) return dict->Insert(pending_name.c_str(), std::move(value));
  if (!is_dict && list) return list->Append(std::move(value));
  value.Reset();
  return nullptr;
}

BencJson::BencJson() {
  modes_.push_back(std::make_unique<BuildMode>(false, nullptr, &root_));
}

BencJson::~BencJson() = default;

std::unique_ptr<BencJson> BencJson::FromText(const char* text, ptrdiff_t length) {
  auto builder = std::make_unique<BencJson>();
  if (text) builder->Parse(text, length);
  builder->Parse(nullptr);
  return builder;
}

void BencJson::OnNull() {
  Add(BencEntity());
}

// Through the value Add returns, so a repeated name's first value is replaced.
void BencJson::OnBool(bool value) {
  if (BencEntity* stored = Add(BencEntity())) stored->SetBool(value);
}

void BencJson::OnInteger(int64_t value) {
  BencEntity number;
  number.SetInt64(value);
  Add(std::move(number));
}

// The tree keeps no doubles: a number with a fraction or exponent is offered as
// none, so a new member or element is none and a repeated one stays as it was.
void BencJson::OnDouble(double) {
  Add(BencEntity());
}

void BencJson::OnKey(const char* text, size_t length) {
  modes_.back()->pending_name.assign(text, strnlen(text, length));
}

void BencJson::OnString(const char* text, size_t length) {
  BencEntity string;
  string.AssignString(std::string_view(text, length));
  Add(std::move(string));
}

// A repeated name hands back the first value: members of an object go into an
// object already there, but never into a value of another kind, and then the
// whole later object is dropped.
void BencJson::OnStartMap() {
  BencEntity* stored = Add(BencodedDict());
  BencodedDict* target = stored ? stored->AsDict() : nullptr;
  modes_.push_back(std::make_unique<BuildMode>(true, target, nullptr));
}

void BencJson::OnStartArray() {
  BencEntity* stored = Add(BencodedList());
  modes_.push_back(std::make_unique<BuildMode>(false, nullptr, stored ? stored->AsList() : nullptr));
}

void BencJson::OnEndMap() {
  PopMode();
}

void BencJson::OnEndArray() {
  PopMode();
}

// yajl balances the brackets, so the root's mode is never popped.
void BencJson::PopMode() {
  if (LOG_ASSERT(modes_.size() > 1)) modes_.pop_back();
}

std::optional<BencEntity> ParseJsonValue(std::string_view text, int max_depth) {
  BoundedBencJson parser(max_depth);
  if (parser.Parse(text.data(), static_cast<ptrdiff_t>(text.size())) != kJsonOk ||
      parser.Parse(nullptr) != kJsonOk || parser.Root().Size() == 0)
    return std::nullopt;
  return std::move(*parser.Root().At(0));
}

}  // namespace zuza
