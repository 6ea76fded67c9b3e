#pragma once
// VavoConfig::ConfigParser: the strict reader of one vavo.conf text, an event
// handler over yajl (comments allowed). Every key is checked against the
// fixed keys (config/config_keys.h), the settings-store names and the
// advanced settings; a key in the wrong section, a value of the wrong JSON
// type or out of its setting's range, or an unknown key stops the read with a
// message in the record's error. What was stored before the failure stays in
// the record. The parser fills the record only: no process-wide value.
//
// A parser lives for one read, on the reading thread, and fills the record it
// was made for.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/string.h"
#include "codec/json_reader.h"
#include "config/config_keys.h"
#include "config/vavo_config.h"

namespace zuza {

class VavoConfig::ConfigParser : public JsonParser {
 public:
  // Messages show a key or value of more bytes cut there, with the marker.
  static constexpr size_t kMaxEchoLength = 256;
  static constexpr const char* kCutMarker = kCutMark;

  explicit ConfigParser(VavoConfig* config);

  // True when the whole text was one accepted object. The text is given to
  // yajl in one call with no end-of-input call after it, so a document that
  // stops early is caught by the closing brace never arriving.
  bool Parse(const char* text, size_t length);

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
  // What a frame stands for. A key pushes a key frame; an object or array
  // value turns the key's frame into an object or array frame, which is
  // popped when the value ends. The objects of the shared_folders array reuse
  // the array's frame; an object inside a folder_config address list gets an
  // element frame of its own, collecting one address pair.
  enum class FrameKind { kKey, kObject, kArray, kElement };

  struct Frame {
    Frame(int32_t code, std::string key, FrameKind kind) : code(code), key(std::move(key)), kind(kind) {}

    int32_t code;
    std::string key;
    FrameKind kind;
    bool deprecated = false;
    SharedFolder folder;  // the shared folder being built (code 64)
    AddressPair pair;     // the element's addresses
    bool has_address = false;
  };

  // A scalar value, as the checks and the stores see it.
  struct Scalar {
    ConfigValueType type;
    const std::string* text;  // kString
    int64_t integer;          // kInteger
    bool boolean;             // kBoolean
  };

  // Sets the record's error and stops the parse.
  void Fail(const char* format, ...);

  bool CheckKey(const std::string& key, bool* deprecated);
  bool CheckContext(const std::string& key, int32_t code);
  bool CheckType(const std::string& key, int32_t code, ConfigValueType type);
  void OnScalar(const Scalar& value);

  void StoreGlobal(const std::string& key, const Scalar& value);
  void StoreGlobalField(const std::string& key, const Scalar& value, int32_t number);
  void StoreWebUI(const std::string& key, const Scalar& value);
  void StoreFolderField(const std::string& key, const Scalar& value, SharedFolder* folder);
  void StoreAddress(const std::string& key, const std::string& text, int32_t code);
  void StoreManagement(const std::string& key, const std::string* text, bool flag);
  void EndElement(const Frame& element);

  VavoConfig* config_;
  bool closed_ = false;
  bool failed_ = false;
  std::vector<Frame> frames_;
};

}  // namespace zuza
