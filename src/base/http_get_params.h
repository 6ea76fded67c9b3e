#pragma once
// HttpGetParams: a small reader of the parameters of a raw request target
// ("/path?a=1&b=2"). It edits one private copy of the target in place (cut at
// "&" and "=", values percent-decoded) and looks names up ignoring ASCII case.
// Offsets into the copy are 16-bit: a target of 65,536 bytes or more gives no
// parameters. A plain value; one thread at a time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zuza {

class HttpGetParams {
 public:
  // A null target is a programming error and gives no parameters. The target
  // is read up to its first NUL.
  explicit HttpGetParams(const char* target);
  HttpGetParams(const HttpGetParams&) = delete;
  HttpGetParams& operator=(const HttpGetParams&) = delete;

  // From *cursor on, the first parameter whose name equals `name` ignoring
  // ASCII case: its decoded value (up to a decoded NUL), with *cursor set just
  // past it. On a miss, nothing, with *cursor at count() (or left alone when it
  // already stood there or beyond).
  std::optional<std::string_view> Find(std::string_view name, int* cursor) const;
  // The first value of that name.
  std::optional<std::string_view> GetParam(std::string_view name) const;
  // Some parameter of that name has a value equal to `value` ignoring ASCII case.
  bool HasParamValue(std::string_view name, std::string_view value) const;

  int count() const { return count_; }

 private:
  struct Pair {
    uint16_t name;
    uint16_t value;
  };
  static constexpr int kInlinePairs = 7;

  const Pair* pairs() const { return heap_pairs_ ? heap_pairs_.get() : inline_pairs_; }
  std::string_view At(uint16_t offset) const;

  std::unique_ptr<char[]> text_;
  Pair inline_pairs_[kInlinePairs] = {};
  std::unique_ptr<Pair[]> heap_pairs_;
  int count_ = 0;
};

}  // namespace zuza
