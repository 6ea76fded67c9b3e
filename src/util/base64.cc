#include "util/base64.h"

#include <array>
#include <climits>
#include <cstdlib>

#include "util/bytevector.h"
#include "util/log.h"

namespace {

constexpr char kBase64Standard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kBase64UrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Decoding table entries that are not symbol values.
constexpr int8_t kInvalid = -1;
constexpr int8_t kSkip = -2;
constexpr int8_t kEnd = -3;

using DecodeTable = std::array<int8_t, 256>;

constexpr DecodeTable MakeBase64Table() {
  DecodeTable table{};
  table.fill(kInvalid);
  for (int i = 0; i < 64; ++i) {
    table[static_cast<uint8_t>(kBase64Standard[i])] = static_cast<int8_t>(i);
    table[static_cast<uint8_t>(kBase64UrlSafe[i])] = static_cast<int8_t>(i);
  }
  for (char c : {'\t', '\n', '\v', '\r', ' '}) table[static_cast<uint8_t>(c)] = kSkip;
  table['='] = kEnd;
  return table;
}

constexpr DecodeTable MakeBase32Table(bool lenient) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (int i = 0; i < 32; ++i) {
    char c = kBase32Alphabet[i];
    table[static_cast<uint8_t>(c)] = static_cast<int8_t>(i);
    if (c >= 'A' && c <= 'Z') table[static_cast<uint8_t>(c - 'A' + 'a')] = static_cast<int8_t>(i);
  }
  if (lenient) {
    // Digits people type for the letters they resemble.
    table['0'] = table['O'];
    table['1'] = table['L'];
    table['8'] = table['B'];
    for (char c : {'\t', '\n', '\r', ' ', '-'}) table[static_cast<uint8_t>(c)] = kSkip;
  } else {
    table['='] = kEnd;
    table[0] = kEnd;
  }
  return table;
}

constexpr DecodeTable kBase64Table = MakeBase64Table();
constexpr DecodeTable kBase32Lenient = MakeBase32Table(true);
constexpr DecodeTable kBase32Strict = MakeBase32Table(false);

constexpr size_t kMaxDecodeText = INT_MAX;
constexpr size_t kMaxStrictBase32Text = 250000;

int8_t Lookup(const DecodeTable& table, char c) {
  return table[static_cast<uint8_t>(c)];
}

// Upper bound of the bytes that length symbols decode to.
size_t ThreeQuarters(size_t length) {
  return length / 4 * 3 + length % 4 * 3 / 4;
}

size_t StripTrailingPadding(const char* text, size_t length) {
  while (length > 0 && text[length - 1] == '=') --length;
  return length;
}

// Decodes into out, which holds at least ThreeQuarters(length) bytes.
// *written counts the bytes stored, also when decoding fails part way.
bool DecodeBase64Symbols(const char* text, size_t length, uint8_t* out, size_t* written) {
  uint8_t* p = out;
  uint32_t group = 0;
  int symbols = 0;
  bool ok = true;
  for (size_t i = 0; i < length; ++i) {
    int8_t value = Lookup(kBase64Table, text[i]);
    if (value == kSkip) continue;
    if (value == kEnd) break;
    if (value == kInvalid) {
      ok = false;
      break;
    }
    group = group << 6 | static_cast<uint32_t>(value);
    if (++symbols == 4) {
      *p++ = static_cast<uint8_t>(group >> 16);
      *p++ = static_cast<uint8_t>(group >> 8);
      *p++ = static_cast<uint8_t>(group);
      group = 0;
      symbols = 0;
    }
  }
  if (ok && symbols == 1) ok = false;
  if (ok && symbols == 2) {
    *p++ = static_cast<uint8_t>(group >> 4);
  } else if (ok && symbols == 3) {
    *p++ = static_cast<uint8_t>(group >> 10);
    *p++ = static_cast<uint8_t>(group >> 2);
  }
  *written = static_cast<size_t>(p - out);
  return ok;
}

// Appends to out; the vector keeps the bytes decoded before a failure.
bool DecodeBase64Into(const char* text, size_t length, ByteVector* out, size_t* written) {
  size_t start = out->size();
  out->resize(start + ThreeQuarters(length));
  bool ok = DecodeBase64Symbols(text, length, out->data() + start, written);
  out->resize(start + *written);
  return ok;
}

}  // namespace

char* Base64Encode(const void* data, size_t length, size_t* length_out, bool line_breaks, bool url_safe) {
  if (length_out) *length_out = 0;
  if (!data || length > (SIZE_MAX - 64) / 4) return nullptr;
  size_t capacity = length * 4 / 3 + 5 + (line_breaks ? length / 22 + 7 : 0);
  size_t groups = (length + 2) / 3;
  size_t text_length = groups * 4 + (line_breaks ? (groups + 14) / 15 * 2 : 0);
  if (!LOG_ASSERT(text_length < capacity)) return nullptr;
  char* text = static_cast<char*>(malloc(capacity));
  if (!text) return nullptr;

  const char* alphabet = url_safe ? kBase64UrlSafe : kBase64Standard;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  char* p = text;
  for (size_t g = 0; g < groups; ++g) {
    size_t left = length - g * 3;
    uint32_t bits = static_cast<uint32_t>(in[0]) << 16;
    if (left > 1) bits |= static_cast<uint32_t>(in[1]) << 8;
    if (left > 2) bits |= in[2];
    in += 3;
    *p++ = alphabet[bits >> 18 & 63];
    *p++ = alphabet[bits >> 12 & 63];
    *p++ = left > 1 ? alphabet[bits >> 6 & 63] : '=';
    *p++ = left > 2 ? alphabet[bits & 63] : '=';
    if (line_breaks && (g % 15 == 14 || g + 1 == groups)) {
      *p++ = '\r';
      *p++ = '\n';
    }
  }
  *p = '\0';
  if (length_out) *length_out = text_length;
  return text;
}

std::string Base64EncodeBytes(const ByteVector& bytes) {
  if (bytes.empty()) return {};
  size_t length = 0;
  char* text = Base64Encode(bytes.data(), bytes.size(), &length, false, false);
  if (!text) return {};
  std::string result(text, length);
  free(text);
  return result;
}

ByteVector Base64Decode(const std::string& text) {
  ByteVector out;
  if (text.size() > kMaxDecodeText) return out;
  size_t length = StripTrailingPadding(text.data(), text.size());
  if (length == 0) return out;
  size_t written = 0;
  if (!DecodeBase64Into(text.data(), length, &out, &written)) out.clear();
  return out;
}

int Base64DecodeToBuffer(void* buffer, size_t buffer_size, const char* text, size_t text_length) {
  if (!buffer || !text) return -1;
  size_t length = StripTrailingPadding(text, text_length);
  if (length == 0 || buffer_size > kMaxDecodeText || buffer_size < ThreeQuarters(length)) return -1;
  size_t written = 0;
  if (!DecodeBase64Symbols(text, length, static_cast<uint8_t*>(buffer), &written)) return -1;
  return static_cast<int>(written);
}

ptrdiff_t Base64DecodeAppend(const std::string& text, ByteVector* out) {
  size_t length = StripTrailingPadding(text.data(), text.size());
  if (length == 0 || !out) return -1;
  size_t written = 0;
  if (!DecodeBase64Into(text.data(), length, out, &written)) return -1;
  return static_cast<ptrdiff_t>(written);
}

std::string Base32Encode(const ByteVector& bytes) {
  std::string text;
  text.reserve((bytes.size() * 8 + 4) / 5);
  uint32_t bits = 0;
  int pending = 0;
  for (uint8_t byte : bytes) {
    bits = bits << 8 | byte;
    pending += 8;
    while (pending >= 5) {
      pending -= 5;
      text.push_back(kBase32Alphabet[bits >> pending & 31]);
    }
  }
  if (pending > 0) text.push_back(kBase32Alphabet[bits << (5 - pending) & 31]);
  return text;
}

ByteVector Base32Decode(const std::string& text) {
  ByteVector out;
  out.reserve(text.size() * 5 / 8);
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int8_t value = Lookup(kBase32Lenient, c);
    if (value == kSkip) continue;
    if (value < 0) return {};
    bits = bits << 5 | static_cast<uint32_t>(value);
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<uint8_t>(bits >> pending));
    }
  }
  return out;
}

bool Base32DecodeStrict(uint8_t* out, size_t out_size, const char* text, size_t text_length) {
  FATAL_ASSERT(text_length < kMaxStrictBase32Text);
  if (!LOG_ASSERT(text_length % 8 == 0)) return false;
  if (!LOG_ASSERT(out_size >= text_length * 5 / 8)) return false;
  if (text_length > 0 && (!out || !text)) return false;

  // Symbols are checked whole before anything is written.
  size_t symbols = 0;
  while (symbols < text_length) {
    int8_t value = Lookup(kBase32Strict, text[symbols]);
    if (value == kEnd) break;
    if (value == kInvalid) return false;
    ++symbols;
  }
  for (size_t block = 0; block < text_length / 8; ++block) {
    uint64_t bits = 0;
    for (size_t i = block * 8; i < block * 8 + 8; ++i)
      bits = bits << 5 | (i < symbols ? static_cast<uint64_t>(Lookup(kBase32Strict, text[i])) : 0);
    for (int k = 4; k >= 0; --k) *out++ = static_cast<uint8_t>(bits >> (8 * k));
  }
  return true;
}
