#include "util/benc_emitters.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "util/benc_dict.h"
#include "util/benc_entity.h"
#include "util/benc_list.h"
#include "util/benc_tree_walk.h"
#include "util/log.h"
#include "util/string/strfmt.h"
#include "util/string/string.h"
#include "util/templates.h"

namespace {

constexpr size_t kAllocStart = 4096;
constexpr char kLowerHex[] = "0123456789abcdef";
constexpr size_t kMaxJsonpCallback = 128;
// Tags are formatted into 128 bytes, line heads and prefixes into 64.
constexpr size_t kTagSize = 128;
constexpr size_t kHeadSize = 64;

// Starts a buffer with room for 4096 bytes, fills it, and hands it over
// NUL-terminated and shrunk; the length counts the NUL.
template <typename Fill>
char* WriteAlloc(size_t* length_out, Fill fill) {
  if (length_out) *length_out = 0;
  StringBuffer buffer;
  buffer.reserve(kAllocStart);
  fill(buffer);
  buffer.AppendChar('\0');
  size_t length = buffer.size();
  char* text = static_cast<char*>(malloc(length));
  if (!text) return nullptr;
  memcpy(text, buffer.data(), length);
  if (length_out) *length_out = length;
  return text;
}

// The format engine's output, appended whole: no length limit.
class StringBufferSink final : public FormatSink {
 public:
  explicit StringBufferSink(StringBuffer& out) : FormatSink(UINT64_MAX), out_(out) {}

 private:
  void Write(const char* bytes, size_t count) override { out_.AppendBytes(bytes, count); }
  StringBuffer& out_;
};

void AppendInt64(StringBuffer& out, int64_t value) {
  char text[24];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  out.AppendBytes(text, static_cast<size_t>(end - text));
}

void AppendBool(StringBuffer& out, const BencEntity& value) {
  out.AppendCString(value.GetBool() ? "true" : "false");
}

bool IsContainer(const BencEntity& value) {
  return value.IsList() || value.IsDict();
}

// Keys whose string values the debug form shows differently; first match wins.
struct DebugKeyModeEntry {
  const char* key;
  int mode;
};
constexpr int kDebugHex = 1;
constexpr int kDebugMasked = 2;
constexpr DebugKeyModeEntry DebugKeyModes[] = {
    {"share", kDebugHex},
    {"peer", kDebugHex},
    {"tree_hash", kDebugHex},
    {"pieces_hash", kDebugHex},
    {"hash", kDebugHex},
    {"pk", kDebugHex},
    {"p", kDebugHex},
    {"sig", kDebugHex},
    {"owner", kDebugHex},
    {"have_pieces_hash", kDebugHex},
    {"secret", kDebugMasked},
    {"accessID", kDebugMasked},
    {"accessSecret", kDebugMasked},
    {"key", kDebugMasked},
    // Credentials under any other name would reach the log in clear.
    {"password", kDebugMasked},
    {"token", kDebugMasked},
    {"bootstrap_token", kDebugMasked},
    {"hashword", kDebugMasked},
    {"salt", kDebugMasked},
};

int DebugKeyMode(std::string_view key) {
  std::string_view name = BencKeyLess::CStringPart(key);
  for (const DebugKeyModeEntry& entry : DebugKeyModes) {
    if (name == entry.key) return entry.mode;
  }
  return 0;
}

void WriteDebugString(StringBuffer& out, const BencEntity& value, int mode) {
  size_t length = 0;
  const char* bytes = value.GetStringPtr(&length);
  if (mode == kDebugHex) {
    WriteHexQuoted(out, bytes, length);
  } else if (mode == kDebugMasked) {
    out.AppendChar('"');
    if (length > 0) out.AppendChar(bytes[0]);
    out.AppendCString("***\"");
  } else {
    JsonWriter::WriteString(out, bytes, length);
  }
}

// The JSON form and the debug form share one shape; the debug form adds
// blanks, writes strings by key mode and has no null.
struct JsonShapeVisitor {
  StringBuffer& out;
  bool debug;
  int top_mode;

  bool Enter(const BencTreeSlot& slot) {
    int mode = slot.depth == 0 ? top_mode : 0;
    if (slot.index > 0) out.AppendCString(debug ? ", " : ",");
    if (slot.in_dict) {
      JsonWriter::WriteString(out, slot.key.data(), slot.key.size());
      out.AppendCString(debug ? ": " : ":");
      if (debug) mode = DebugKeyMode(slot.key);
    }
    const BencEntity& value = *slot.value;
    switch (value.type()) {
      case kBencNone:
        // The reader stores JSON null as none: written back as null, a member
        // or element keeps the text valid and its place.
        if (!debug && slot.depth > 0) out.AppendCString("null");
        break;
      case kBencInt:
      case kBencInt64:
        AppendInt64(out, value.GetInt64());
        break;
      case kBencString:
        WriteDebugString(out, value, mode);
        break;
      case kBencList:
        out.AppendCString(debug ? "[ " : "[");
        return true;
      case kBencDict:
        out.AppendCString(debug ? "{ " : "{");
        return true;
      case kBencNull:
        if (debug) {
          LogAssertFailed(__FILE__, __LINE__);
        } else {
          out.AppendCString("null");
        }
        break;
      case kBencBool:
        AppendBool(out, value);
        break;
      default:  // a double or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        break;
    }
    return false;
  }
  void Leave(const BencTreeSlot& slot) {
    if (slot.value->IsDict()) {
      out.AppendCString(debug ? " }" : "}");
    } else {
      out.AppendCString(debug ? " ]" : "]");
    }
  }
};

struct XmlVisitor {
  StringBuffer& out;
  const char* top_name;
  size_t top_depth;

  const char* NameOf(const BencTreeSlot& slot) const {
    if (slot.depth == 0) return top_name;
    return slot.in_dict ? slot.KeyText() : "item";
  }
  void Tag(const char* format, const char* name) {
    char tag[kTagSize];
    size_t n = FormatToBuffer(tag, sizeof tag, format, name);
    out.AppendBytes(tag, n);
  }

  bool Enter(const BencTreeSlot& slot) {
    size_t depth = top_depth + slot.depth;
    const char* name = NameOf(slot);
    if (depth != 0) WriteIndent(out, depth);
    Tag("<%U>", name);
    const BencEntity& value = *slot.value;
    switch (value.type()) {
      case kBencInt:
      case kBencInt64:
        AppendInt64(out, value.GetInt64());
        break;
      case kBencString: {
        size_t length = 0;
        const char* bytes = value.GetStringPtr(&length);
        StringBufferSink sink(out);
        sink.PutUrlEncoded(reinterpret_cast<const uint8_t*>(bytes), length);
        break;
      }
      case kBencList:
      case kBencDict:
        out.AppendCString("\r\n");
        return true;
      default:  // none, bool, null, a double or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        break;
    }
    Tag("</%U>\r\n", name);
    return false;
  }
  void Leave(const BencTreeSlot& slot) {
    WriteIndent(out, top_depth + slot.depth);
    Tag("</%U>\r\n", NameOf(slot));
  }
};

void WriteKeyValueScalar(StringBuffer& out, const BencEntity& value) {
  switch (value.type()) {
    case kBencInt:
    case kBencInt64:
      AppendInt64(out, value.GetInt64());
      break;
    case kBencString: {
      size_t length = 0;
      const char* bytes = value.GetStringPtr(&length);
      for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n' || bytes[i] == '\r' || bytes[i] == '\\') out.AppendChar('\\');
        out.AppendChar(bytes[i]);
      }
      break;
    }
    case kBencBool:
      AppendBool(out, value);
      break;
    default:  // none, null, a double or an unknown code
      LogAssertFailed(__FILE__, __LINE__);
      break;
  }
}

struct KeyValueVisitor {
  StringBuffer& out;
  const char* top_prefix;
  std::vector<std::string> prefixes;  // one per open list or dictionary

  // The prefix (or the line head) of a member: its parent's prefix, then its
  // key or index, then the end mark.
  std::string Head(const BencTreeSlot& slot, char mark) const {
    char head[kHeadSize];
    const char* parent = prefixes.back().c_str();
    if (slot.in_dict) {
      const char* format = mark == '.' ? "%s%s." : "%s%s=";
      FormatToBuffer(head, sizeof head, format, parent, slot.KeyText());
    } else {
      const char* format = mark == '.' ? "%s%u." : "%s%u=";
      FormatToBuffer(head, sizeof head, format, parent, static_cast<unsigned>(slot.index));
    }
    return head;
  }

  bool Enter(const BencTreeSlot& slot) {
    const BencEntity& value = *slot.value;
    if (slot.depth == 0) {
      if (IsContainer(value)) {
        prefixes.emplace_back(top_prefix ? top_prefix : "");
        return true;
      }
      WriteKeyValueScalar(out, value);
      return false;
    }
    if (IsContainer(value)) {
      prefixes.push_back(Head(slot, '.'));
      return true;
    }
    out.AppendCString(Head(slot, '=').c_str());
    WriteKeyValueScalar(out, value);
    out.AppendCString("\r\n");
    return false;
  }
  void Leave(const BencTreeSlot&) { prefixes.pop_back(); }
};

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void JsonWriter::WriteString(StringBuffer& out, const void* bytes, size_t length) {
  out.AppendChar('"');
  const auto* text = static_cast<const uint8_t*>(bytes);
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; text && i < length; ++i) {
    uint8_t c = text[i];
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.AppendBytes(text + run, i - run);
    run = i + 1;
    static constexpr char kEscaped[] = "\"\\\b\t\n\f\r";
    static constexpr char kLetters[] = "\"\\btnfr";
    const void* found = memchr(kEscaped, c, sizeof kEscaped - 1);
    if (found) {
      char escape[2] = {'\\', kLetters[static_cast<const char*>(found) - kEscaped]};
      out.AppendBytes(escape, sizeof escape);
    } else {
      char escape[6] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 15]};
      out.AppendBytes(escape, sizeof escape);
    }
  }
  if (text) out.AppendBytes(text + run, length - run);
  out.AppendChar('"');
}

void JsonWriter::Write(StringBuffer& out, const BencEntity& value) {
  JsonShapeVisitor visitor{out, false, 0};
  WalkBencTree(value, visitor);
}

char* BencEntity::ToJsonAlloc(size_t* length_out) const {
  return WriteAlloc(length_out, [this](StringBuffer& out) { JsonWriter::Write(out, *this); });
}

std::string BencEntity::ToJson() const {
  StringBuffer out;
  JsonWriter::Write(out, *this);
  return std::string(out.CString());
}

void DebugTextWriter::Write(StringBuffer& out, const BencEntity& value, int mode) {
  JsonShapeVisitor visitor{out, true, mode};
  WalkBencTree(value, visitor);
}

std::string DebugBencodedEmitter::ToBasicString() const {
  if (!value_ || !value_->IsDict()) return "<invalid>";
  StringBuffer out;
  DebugTextWriter::Write(out, *value_, 0);
  return std::string(out.bytes(), out.size());
}

void WriteHexQuoted(StringBuffer& out, const void* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto* data = static_cast<const uint8_t*>(bytes);
  out.AppendChar('"');
  for (size_t i = 0; data && i < length; ++i) {
    if (data[i] >= 16) out.AppendChar(kDigits[data[i] >> 4]);
    out.AppendChar(kDigits[data[i] & 15]);
  }
  out.AppendChar('"');
}

void WriteIndent(StringBuffer& out, size_t depth) {
  static constexpr char kBlanks[] = "                        ";
  size_t n = depth < 12 ? depth * 2 : sizeof kBlanks - 1;
  out.AppendBytes(kBlanks, n);
}

void WriteXml(StringBuffer& out, const char* name, const BencEntity& value, size_t depth) {
  XmlVisitor visitor{out, name, depth};
  WalkBencTree(value, visitor);
}

char* WriteXmlAlloc(const BencEntity& value, const char* name, size_t* length_out) {
  return WriteAlloc(length_out, [&](StringBuffer& out) { WriteXml(out, name, value, 0); });
}

void WriteKeyValueText(StringBuffer& out, const BencEntity& value, const char* prefix) {
  KeyValueVisitor visitor{out, prefix, {}};
  WalkBencTree(value, visitor);
}

char* WriteKeyValueTextAlloc(const BencEntity& value, size_t* length_out) {
  return WriteAlloc(length_out, [&](StringBuffer& out) { WriteKeyValueText(out, value, ""); });
}

bool IsValidJsonpCallback(const char* name) {
  if (!name) return false;
  size_t length = strnlen(name, kMaxJsonpCallback + 1);
  if (length == 0 || length > kMaxJsonpCallback) return false;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i];
    bool allowed =
        IsAsciiLetter(c) || c == '_' || c == '$' || (i > 0 && ((c >= '0' && c <= '9') || c == '.'));
    if (!allowed) return false;
  }
  return true;
}

char* SerializeForContentType(const BencEntity& value, const char* requested_type, const char* xml_name,
                              const char** content_type_out, const char* callback) {
  std::string requested = requested_type ? requested_type : "";
  auto set_type = [&](const char* type) {
    if (content_type_out) *content_type_out = type;
  };
  if (StartsWith(requested, "text/xml")) {
    set_type("text/xml; charset=UTF-8");
    return WriteXmlAlloc(value, xml_name, nullptr);
  }
  if (StartsWith(requested, "text/ascii")) {
    set_type("text/ascii; charset=UTF-8");
    return WriteKeyValueTextAlloc(value, nullptr);
  }
  // A callback name goes into script the client runs: anything but a plain
  // name refuses the reply, before any output is touched.
  if (callback && !IsValidJsonpCallback(callback)) return nullptr;
  if (StartsWith(requested, "application/jsonrequest")) set_type("application/jsonrequest");
  if (!callback) return value.ToJsonAlloc();
  return WriteAlloc(nullptr, [&](StringBuffer& out) {
    out.AppendCString(callback);
    out.AppendChar('(');
    JsonWriter::Write(out, value);
    out.AppendCString(");");
  });
}
