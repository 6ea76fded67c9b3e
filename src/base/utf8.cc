#include "base/utf8.h"

namespace zuza {

namespace {

bool IsContinuation(uint8_t byte) {
  return (byte & 0xC0) == 0x80;
}

// The lead byte's payload mask for each sequence length.
constexpr uint8_t kPayloadMask[7] = {0, 0x7F, 0x1F, 0x0F, 0x07, 0x03, 0x01};

}  // namespace

int Utf8SequenceLength(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  if (lead < 0xFC) return 5;
  if (lead < 0xFE) return 6;
  return 0;
}

int Utf8LengthFromLead(uint8_t byte) {
  if (byte < 0x80) return 1;
  int length = 1;
  for (uint8_t bit = 0x40; bit && (byte & bit); bit >>= 1) ++length;
  return length;
}

bool IsUtf8CharStart(uint8_t byte) {
  return !IsContinuation(byte);
}

bool DecodeUtf8Sequence(const uint8_t* bytes, int n, uint32_t* code_point) {
  if (n < 1 || n > 6 || Utf8SequenceLength(bytes[0]) != n) return false;
  uint32_t value = bytes[0] & kPayloadMask[n];
  for (int i = 1; i < n; ++i) {
    if (!IsContinuation(bytes[i])) return false;
    value = value << 6 | (bytes[i] & 0x3F);
  }
  *code_point = value;
  return true;
}

bool IsSurrogateMarker(uint32_t value) {
  return (value & 0xFFFF) == 0xD800;
}

bool IsValidUtf8(const char* text) {
  return text && IsValidUtf8(std::string_view(text));
}

bool IsValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    int n = Utf8SequenceLength(*p);
    uint32_t code_point;
    if (n > end - p || !DecodeUtf8Sequence(p, n, &code_point)) return false;
    uint32_t low = code_point & 0xFFFF;
    if (code_point > 0x10FFFE || (low >= 0xD800 && low <= 0xDFFF)) return false;
    p += n;
  }
  return true;
}

size_t IncompleteUtf8TailLength(const std::string& text) {
  size_t size = text.size();
  if (size == 0) return 0;
  auto byte = [&text](size_t i) { return static_cast<uint8_t>(text[i]); };
  if (byte(size - 1) < 0x80) return 0;
  size_t run = 0;
  while (run < size && IsContinuation(byte(size - 1 - run))) ++run;
  if (run == size) return size;
  size_t tail = run + 1;
  uint8_t first = byte(size - tail);
  bool complete = first >= 0x80 && static_cast<size_t>(Utf8SequenceLength(first)) == tail;
  return complete ? 0 : tail;
}

void TrimIncompleteUtf8Tail(std::string* text) {
  text->resize(text->size() - IncompleteUtf8TailLength(*text));
}

std::string TruncateUtf8(std::string_view text, size_t max_bytes) {
  std::string cut(text.substr(0, max_bytes));
  if (cut.size() < text.size()) TrimIncompleteUtf8Tail(&cut);
  return cut;
}

bool HasUtf8Bom(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF");
}

}  // namespace zuza
