#pragma once
// JsonParser turns the events of the streaming JSON parser yajl into virtual
// operations; BencJson handles them by building a value tree (util/benc_*.h),
// so JSON from the web UI, the API and service replies is worked on like a
// tree read from bencoding.
//
// The parser is strict (no comments unless asked for, UTF-8 checked, one
// top-level value, no trailing text); a handler may stop it with Cancel, else
// it never stops on an event. Text may arrive in pieces; a
// piece that ends inside the document still succeeds, so callers that must
// refuse a truncated document end the input (Parse with null) and check that
// status too. Nesting depth is bounded only by memory: neither yajl nor the
// builder recurses. A parser and its tree belong to one thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/benc_entity.h"
#include "codec/benc_list.h"

struct yajl_handle_t;

namespace zuza {

class BencodedDict;

// The text with every character inside a string value replaced by '*' (member
// names and everything else kept, lengths and offsets unchanged), for error
// messages that quote the input: a configuration's values may be secrets.
// Strings are found by scanning from the start, with "//" and "/* */"
// comments skipped; an unterminated string is masked to the end.
std::string MaskJsonStringValues(std::string_view text);

// The statuses of JsonParser::Parse (yajl's own).
enum JsonStatus : int { kJsonOk = 0, kJsonCancelled = 1, kJsonError = 2 };

class JsonParser {
 public:
  // allow_comments: "//" and "/* */" comments pass as white space.
  explicit JsonParser(bool allow_comments = false);
  // Destroying a parser that was never given text is reported.
  virtual ~JsonParser();
  JsonParser(const JsonParser&) = delete;
  JsonParser& operator=(const JsonParser&) = delete;

  // Feeds length bytes (-1: up to the first NUL); a null text ends the input.
  // After an error every further call fails too.
  JsonStatus Parse(const char* text, ptrdiff_t length = -1);
  // yajl's verbose text of the last failure, which quotes the input near the
  // error: text and length must be what the failing Parse was given.
  std::string ErrorText(const char* text, size_t length) const;
  // After a failure: how far into the failing Parse's text the error lies.
  size_t ErrorOffset() const;

  // From inside an event: the Parse in progress stops at once and answers
  // kJsonCancelled.
  void Cancel() { cancelled_ = true; }
  bool cancelled() const { return cancelled_; }

  // The events; the base class ignores them all.
  virtual void OnNull() {}
  virtual void OnBool(bool) {}
  // A number without fraction or exponent, within the int64 range.
  virtual void OnInteger(int64_t) {}
  virtual void OnDouble(double) {}
  // A member name, NUL-terminated after its length bytes (it may hold NULs).
  virtual void OnKey(const char*, size_t) {}
  // A string value with its escapes decoded; a \u0000 gives a NUL byte.
  virtual void OnString(const char*, size_t) {}
  virtual void OnStartMap() {}
  virtual void OnEndMap() {}
  virtual void OnStartArray() {}
  virtual void OnEndArray() {}

 private:
  yajl_handle_t* handle_;
  bool used_ = false;
  bool cancelled_ = false;
};

// Builds a value tree from the events. A JSON null and a number with a fraction
// or exponent become none values (the tree keeps no doubles). A member name
// that repeats keeps its first value, except that a bool replaces it and an
// object (array) after an object (array) adds its members (elements) to the
// first one; an object or array after a value of another kind is dropped with
// everything in it. After an error the tree keeps what was built before it.
class BencJson : public JsonParser {
 public:
  // Where the next value goes: one per open container plus one for the root.
  class BuildMode {
   public:
    // Both targets null: every value offered is dropped.
    BuildMode(bool is_dict, BencodedDict* dict, BencodedList* list)
        : is_dict(is_dict), dict(dict), list(list) {}
    virtual ~BuildMode() = default;
    // Offers the value to the target and returns the value stored there (the
    // existing one for a repeated name), or null when the value is dropped.
    virtual BencEntity* Add(BencEntity&& value);

    bool is_dict;
    std::string pending_name;
    BencodedDict* dict;  // into the tree being built; not owned
    BencodedList* list;
  };

  BencJson();
  ~BencJson() override;

  // Feeds the whole text and ends the input; the statuses are not kept, so the
  // caller judges the result by the tree. A null text only ends the input.
  static std::unique_ptr<BencJson> FromText(const char* text, ptrdiff_t length = -1);

  // Element 0 is the document, present once a top-level value was completed.
  BencodedList& Root() { return root_; }

  void OnNull() override;
  void OnBool(bool value) override;
  void OnInteger(int64_t value) override;
  void OnDouble(double value) override;
  void OnKey(const char* text, size_t length) override;
  void OnString(const char* text, size_t length) override;
  void OnStartMap() override;
  void OnEndMap() override;
  void OnStartArray() override;
  void OnEndArray() override;

 private:
  BencEntity* Add(BencEntity&& value) { return modes_.back()->Add(static_cast<BencEntity&&>(value)); }
  void PopMode();

  BencodedList root_;
  std::vector<std::unique_ptr<BuildMode>> modes_;
};

// The top-level value of a JSON text given from outside; none when the text
// does not parse whole (one cut off included) or nests containers more than
// max_depth deep. Logs nothing.
std::optional<BencEntity> ParseJsonValue(std::string_view text, int max_depth);

}  // namespace zuza
