#pragma once
// Named diagnostic values: facts about this run (the device's PeerID and the
// like) that are logged once and kept by name, so a problem report can list
// them. Any thread.
//
// Also the reader of "name:value" texts into records.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zuza {

// Logs "<name>: <value>", the value formatted as LogLine does, and records it
// under the name (a later value replaces an earlier one).
void LogNamedValue(const char* name, const char* format, ...);

std::optional<std::string> GetNamedValue(std::string_view name);

// Reading "name:value" lines into the fields of a record. The reader keeps
// no state: the caller owns the text and the record.

// A field of the record, by name and byte offset.
struct NamedValueField {
  std::string_view name;
  size_t offset = 0;
};

// Stores a value (already trimmed) into the field at the offset.
using NamedValueSetter = void (*)(void* record, size_t offset, std::string_view value);

// Reads the text's lines into the record. A leading UTF-8 byte-order mark
// is skipped. A line's name runs to the first colon (so it is matched with
// its blanks, exactly, against the fields in order; the first equal one
// wins, and a name without a field is skipped); its value runs to the next
// line feed or zero byte and is trimmed of blanks, tabs, CR and LF. A zero
// byte or the end of the text before a colon ends the reading. Without a
// setter, the field at the offset must be a std::string, which gets the
// value. Nothing beyond the text is read.
void ReadNamedValues(std::span<const NamedValueField> fields, std::string_view text, void* record,
                     NamedValueSetter setter);

// A setter storing into the byte at the offset (a bool field) 1 when the
// value is "true" in any letter case, else 0.
void ParseBooleanField(void* record, size_t offset, std::string_view value);

}  // namespace zuza
