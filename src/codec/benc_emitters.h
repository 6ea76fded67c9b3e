#pragma once
// Text forms of a value tree (codec/benc_entity.h): compact JSON (and JSONP) for
// API replies, the debug form for log lines (credential values masked, hashes
// in hexadecimal), XML and key=value lines. Every writer walks the tree with a
// heap stack, so a tree of any depth is written without deep recursion.
//
// The writers append to a caller's std::string (the ToJson members of values,
// dictionaries and lists return the JSON whole). No shared state: any thread may call these on a tree
// it owns. Errors follow codec/benc_entity.h.
//
// Writing a kind a form cannot hold (a double anywhere, a none in the debug,
// XML or key=value form, an unknown code) is reported with LogAssertFailed and
// writes nothing for that value. In JSON a none member or element is written
// as null, so the text stays valid and reads back as the same tree; a none at
// the top writes nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "codec/benc_entity.h"

namespace zuza {

class JsonWriter {
 public:
  // A quote, the bytes with '"', '\\' and bytes below 0x20 escaped, a quote.
  // Other bytes (0x7F and up, '/', invalid UTF-8) are copied unchanged.
  static void WriteString(std::string& out, std::string_view bytes);
  static void Write(std::string& out, BencView value);
};

// Writes one JSON object member by member, as compact as JsonWriter writes a
// dictionary, without building one: for texts made often (an entry in a log
// line). The caller gives the members in the order a dictionary keeps its keys
// (byte order), so the text equals that dictionary's ToJson.
class JsonObjectWriter {
 public:
  // Writes the "{".
  explicit JsonObjectWriter(std::string& out);
  JsonObjectWriter(const JsonObjectWriter&) = delete;
  JsonObjectWriter& operator=(const JsonObjectWriter&) = delete;

  void String(std::string_view key, std::string_view value);
  void Int(std::string_view key, int64_t value);
  void Bool(std::string_view key, bool value);
  void Value(std::string_view key, BencView value);
  // Writes the "}"; nothing is added after it.
  void Close();

 private:
  void Key(std::string_view key);

  std::string& out_;
  bool first_ = true;
};

class DebugTextWriter {
 public:
  // mode: the debug key mode of the key the value is stored under (0 for a
  // top-level value): 1 shows a string in hexadecimal, 2 masks it. It applies
  // to a string stored directly under the key, never to the members below.
  static void Write(std::string& out, BencView value, int mode);
};

// Prints a dictionary's debug form through the format engine's %O; null
// prints "<invalid>". The dictionary is not owned and must outlive the wrapper.
class DebugBencodedEmitter final : public StringSerializable {
 public:
  explicit DebugBencodedEmitter(const BencodedDict* dict) : dict_(dict) {}
  std::string ToString() const override { return ToBasicString(); }
  std::string ToBasicString() const override;

 private:
  const BencodedDict* dict_;
};

// A quote, each byte as upper-case hexadecimal without padding, a quote.
void WriteHexQuoted(std::string& out, std::string_view bytes);
// Two blanks per level, at most 24.
void WriteIndent(std::string& out, size_t depth);

// The value as an element named name (percent-encoded, tags cut at 127 bytes);
// lines end in "\r\n", list elements are named "item". String content is
// percent-encoded whole, whatever its length.
void WriteXml(std::string& out, const char* name, BencView value, size_t depth);

// One "path=value\r\n" line per scalar below a list or dictionary, the path
// made of keys and list indexes joined by "." after the prefix (heads cut at 63
// bytes). A top-level scalar is written alone, without head or line end.
void WriteKeyValueText(std::string& out, BencView value, const char* prefix);

// The only JSONP callback names written into a reply: ^[A-Za-z_$][A-Za-z0-9_$.]*$
// and at most 128 bytes. Every JSONP writer checks its name here.
bool IsValidJsonpCallback(const char* name);

// The form a request asks for: a requested type beginning with "text/xml" gives
// XML under xml_name, "text/ascii" key=value lines, anything else (or null)
// JSON, as "callback(json);" when a callback is given. *content_type_out is set
// for XML, key=value and "application/jsonrequest" and otherwise left as the
// caller set it. Nothing when the callback name is refused.
std::optional<std::string> SerializeForContentType(BencView value, const char* requested_type,
                                                   const char* xml_name, const char** content_type_out,
                                                   const char* callback);

}  // namespace zuza
