#include "codec/benc_emitters.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/string.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/benc_tree_walk.h"

namespace zuza {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr size_t kMaxJsonpCallback = 128;
// Tags are formatted into 128 bytes, line heads and prefixes into 64.
constexpr size_t kTagSize = 128;
constexpr size_t kHeadSize = 64;

// The format engine's output, appended whole: no length limit.
class StringSink final : public FormatSink {
 public:
  explicit StringSink(std::string& out) : FormatSink(UINT64_MAX), out_(out) {}

 private:
  void Write(const char* bytes, size_t count) override { out_.append(bytes, count); }
  std::string& out_;
};

void AppendInt64(std::string& out, int64_t value) {
  char text[24];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void AppendBool(std::string& out, const BencEntity& value) {
  out.append(value.GetBool() ? "true" : "false");
}

bool IsContainer(BencType type) {
  return type == kBencList || type == kBencDict;
}

std::string_view StringBytes(const BencEntity& value) {
  size_t length = 0;
  const char* bytes = value.GetStringPtr(&length);
  return std::string_view(bytes, length);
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

void WriteDebugString(std::string& out, const BencEntity& value, int mode) {
  std::string_view bytes = StringBytes(value);
  if (mode == kDebugHex) {
    WriteHexQuoted(out, bytes);
  } else if (mode == kDebugMasked) {
    out.push_back('"');
    if (!bytes.empty()) out.push_back(bytes[0]);
    out.append("***\"");
  } else {
    JsonWriter::WriteString(out, bytes);
  }
}

// The JSON form and the debug form share one shape; the debug form adds
// blanks, writes strings by key mode and has no null.
struct JsonShapeVisitor {
  std::string& out;
  bool debug;
  int top_mode;

  bool Enter(const BencTreeSlot& slot) {
    int mode = slot.depth == 0 ? top_mode : 0;
    if (slot.index > 0) out.append(debug ? ", " : ",");
    if (slot.in_dict) {
      JsonWriter::WriteString(out, slot.key);
      out.append(debug ? ": " : ":");
      if (debug) mode = DebugKeyMode(slot.key);
    }
    switch (slot.node.type()) {
      case kBencNone:
        // The reader stores JSON null as none: written back as null, a member
        // or element keeps the text valid and its place.
        if (!debug && slot.depth > 0) out.append("null");
        break;
      case kBencInt:
      case kBencInt64:
        AppendInt64(out, slot.node.value()->GetInt64());
        break;
      case kBencString:
        WriteDebugString(out, *slot.node.value(), mode);
        break;
      case kBencList:
        out.append(debug ? "[ " : "[");
        return true;
      case kBencDict:
        out.append(debug ? "{ " : "{");
        return true;
      case kBencNull:
        if (debug) {
          LogAssertFailed(__FILE__, __LINE__);
        } else {
          out.append("null");
        }
        break;
      case kBencBool:
        AppendBool(out, *slot.node.value());
        break;
      default:  // a double or an unknown code
        LogAssertFailed(__FILE__, __LINE__);
        break;
    }
    return false;
  }
  void Leave(const BencTreeSlot& slot) {
    if (slot.node.type() == kBencDict) {
      out.append(debug ? " }" : "}");
    } else {
      out.append(debug ? " ]" : "]");
    }
  }
};

struct XmlVisitor {
  std::string& out;
  const char* top_name;
  size_t top_depth;

  const char* NameOf(const BencTreeSlot& slot) const {
    if (slot.depth == 0) return top_name;
    return slot.in_dict ? slot.KeyText() : "item";
  }
  void Tag(const char* format, const char* name) {
    char tag[kTagSize];
    size_t n = FormatToBuffer(tag, sizeof tag, format, name);
    out.append(tag, n);
  }

  bool Enter(const BencTreeSlot& slot) {
    size_t depth = top_depth + slot.depth;
    const char* name = NameOf(slot);
    if (depth != 0) WriteIndent(out, depth);
    Tag("<%U>", name);
    switch (slot.node.type()) {
      case kBencInt:
      case kBencInt64:
        AppendInt64(out, slot.node.value()->GetInt64());
        break;
      case kBencString: {
        std::string_view bytes = StringBytes(*slot.node.value());
        StringSink sink(out);
        sink.PutUrlEncoded(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        break;
      }
      case kBencList:
      case kBencDict:
        out.append("\r\n");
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

void WriteKeyValueScalar(std::string& out, BencView value) {
  switch (value.type()) {
    case kBencInt:
    case kBencInt64:
      AppendInt64(out, value.value()->GetInt64());
      break;
    case kBencString:
      for (char c : StringBytes(*value.value())) {
        if (c == '\n' || c == '\r' || c == '\\') out.push_back('\\');
        out.push_back(c);
      }
      break;
    case kBencBool:
      AppendBool(out, *value.value());
      break;
    default:  // none, null, a double or an unknown code
      LogAssertFailed(__FILE__, __LINE__);
      break;
  }
}

struct KeyValueVisitor {
  std::string& out;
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
    bool container = IsContainer(slot.node.type());
    if (slot.depth == 0) {
      if (container) {
        prefixes.emplace_back(top_prefix ? top_prefix : "");
        return true;
      }
      WriteKeyValueScalar(out, slot.node);
      return false;
    }
    if (container) {
      prefixes.push_back(Head(slot, '.'));
      return true;
    }
    out.append(Head(slot, '='));
    WriteKeyValueScalar(out, slot.node);
    out.append("\r\n");
    return false;
  }
  void Leave(const BencTreeSlot&) { prefixes.pop_back(); }
};

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

void JsonWriter::WriteString(std::string& out, std::string_view bytes) {
  out.push_back('"');
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < bytes.size(); ++i) {
    auto c = static_cast<uint8_t>(bytes[i]);
    if (c != '"' && c != '\\' && c >= 0x20) continue;
    out.append(bytes.substr(run, i - run));
    run = i + 1;
    static constexpr char kEscaped[] = "\"\\\b\t\n\f\r";
    static constexpr char kLetters[] = "\"\\btnfr";
    const void* found = memchr(kEscaped, c, sizeof kEscaped - 1);
    if (found) {
      char escape[2] = {'\\', kLetters[static_cast<const char*>(found) - kEscaped]};
      out.append(escape, sizeof escape);
    } else {
      char escape[6] = {'\\', 'u', '0', '0', kLowerHex[c >> 4], kLowerHex[c & 15]};
      out.append(escape, sizeof escape);
    }
  }
  out.append(bytes.substr(run));
  out.push_back('"');
}

void JsonWriter::Write(std::string& out, BencView value) {
  JsonShapeVisitor visitor{out, false, 0};
  WalkBencTree(value, visitor);
}

JsonObjectWriter::JsonObjectWriter(std::string& out) : out_(out) {
  out_.push_back('{');
}

void JsonObjectWriter::Key(std::string_view key) {
  if (!first_) out_.push_back(',');
  first_ = false;
  JsonWriter::WriteString(out_, key);
  out_.push_back(':');
}

void JsonObjectWriter::String(std::string_view key, std::string_view value) {
  Key(key);
  JsonWriter::WriteString(out_, value);
}

void JsonObjectWriter::Int(std::string_view key, int64_t value) {
  Key(key);
  AppendInt64(out_, value);
}

void JsonObjectWriter::Bool(std::string_view key, bool value) {
  Key(key);
  out_.append(value ? "true" : "false");
}

void JsonObjectWriter::Value(std::string_view key, BencView value) {
  Key(key);
  JsonWriter::Write(out_, value);
}

void JsonObjectWriter::Close() {
  out_.push_back('}');
}

std::string BencView::ToJson() const {
  std::string out;
  JsonWriter::Write(out, *this);
  return out;
}

std::string BencEntity::ToJson() const {
  return BencView(*this).ToJson();
}

void DebugTextWriter::Write(std::string& out, BencView value, int mode) {
  JsonShapeVisitor visitor{out, true, mode};
  WalkBencTree(value, visitor);
}

std::string DebugBencodedEmitter::ToBasicString() const {
  if (!dict_) return "<invalid>";
  std::string out;
  DebugTextWriter::Write(out, *dict_, 0);
  return out;
}

void WriteHexQuoted(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.push_back('"');
  for (char c : bytes) {
    auto byte = static_cast<uint8_t>(c);
    if (byte >= 16) out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 15]);
  }
  out.push_back('"');
}

void WriteIndent(std::string& out, size_t depth) {
  static constexpr char kBlanks[] = "                        ";
  size_t n = depth < 12 ? depth * 2 : sizeof kBlanks - 1;
  out.append(kBlanks, n);
}

void WriteXml(std::string& out, const char* name, BencView value, size_t depth) {
  XmlVisitor visitor{out, name, depth};
  WalkBencTree(value, visitor);
}

void WriteKeyValueText(std::string& out, BencView value, const char* prefix) {
  KeyValueVisitor visitor{out, prefix, {}};
  WalkBencTree(value, visitor);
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

std::optional<std::string> SerializeForContentType(BencView value, const char* requested_type,
                                                   const char* xml_name, const char** content_type_out,
                                                   const char* callback) {
  std::string requested = requested_type ? requested_type : "";
  auto set_type = [&](const char* type) {
    if (content_type_out) *content_type_out = type;
  };
  std::string out;
  if (StartsWith(requested, "text/xml")) {
    set_type("text/xml; charset=UTF-8");
    WriteXml(out, xml_name, value, 0);
    return out;
  }
  if (StartsWith(requested, "text/ascii")) {
    set_type("text/ascii; charset=UTF-8");
    WriteKeyValueText(out, value, "");
    return out;
  }
  // A callback name goes into script the client runs: anything but a plain
  // name refuses the reply, before any output is touched.
  if (callback && !IsValidJsonpCallback(callback)) return std::nullopt;
  if (StartsWith(requested, "application/jsonrequest")) set_type("application/jsonrequest");
  if (!callback) {
    JsonWriter::Write(out, value);
    return out;
  }
  out.append(callback);
  out.push_back('(');
  JsonWriter::Write(out, value);
  out.append(");");
  return out;
}

}  // namespace zuza
