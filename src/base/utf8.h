#pragma once
// UTF-8 checks for text that comes from peers, the file system and the API,
// and trimming of a sequence cut off at the end of a text. Any thread may call
// them.
//
// The checks take 5- and 6-byte sequences and overlong forms; what they refuse
// is decided by code point: above 0x10FFFE, or low 16 bits in 0xD800-0xDFFF
// (the surrogates and their images in the higher planes, such as U+1D800).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zuza {

// True when the whole C string is valid; the empty string is. Null is not.
bool IsValidUtf8(const char* text);
// The same for the bytes of the view, zero bytes among them.
bool IsValidUtf8(std::string_view text);

// Removes the last sequence when it is incomplete or malformed; a text made
// only of continuation bytes becomes empty.
void TrimIncompleteUtf8Tail(std::string* text);
// The number of bytes TrimIncompleteUtf8Tail would remove (0 when the text
// ends on a complete character).
size_t IncompleteUtf8TailLength(const std::string& text);
// The text cut to at most max_bytes without splitting a character: a cut that
// falls inside a sequence drops the whole sequence (TrimIncompleteUtf8Tail). A
// text that fits is returned whole, as it is.
std::string TruncateUtf8(std::string_view text, size_t max_bytes);

// 1 to 6 by the lead byte's pattern, 0 for a byte that cannot start a sequence.
int Utf8SequenceLength(uint8_t lead);
// 1 below 0x80, else 1 plus the run of 1 bits after the top bit (so 1 for a
// continuation byte).
int Utf8LengthFromLead(uint8_t byte);
// False only for a continuation byte (10xxxxxx).
bool IsUtf8CharStart(uint8_t byte);
// True when bytes[0] has the pattern of an n-byte lead (n = 1: below 0x80) and
// bytes[1..n) are continuation bytes; stores the code point. Reads no byte past
// the first one that is not a continuation byte, so a NUL stops it.
bool DecodeUtf8Sequence(const uint8_t* bytes, int n, uint32_t* code_point);
// True when the low 16 bits are 0xD800.
bool IsSurrogateMarker(uint32_t value);
// True when the bytes begin with the UTF-8 byte-order mark EF BB BF.
bool HasUtf8Bom(std::string_view bytes);

}  // namespace zuza
