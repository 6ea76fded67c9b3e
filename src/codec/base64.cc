#include "codec/base64.h"

#include <array>
#include <climits>

namespace zuza {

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

std::string_view StripTrailingPadding(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return text;
}

// Decodes into out, which holds at least ThreeQuarters(length) bytes.
// *written counts the bytes stored, also when decoding fails part way.
bool DecodeBase64Symbols(std::string_view text, uint8_t* out, size_t* written) {
  uint8_t* p = out;
  uint32_t group = 0;
  int symbols = 0;
  bool ok = true;
  for (char c : text) {
    int8_t value = Lookup(kBase64Table, c);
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

// Appends to out; the vector keeps the bytes decoded before a failure. The
// text is already stripped of its trailing padding.
std::optional<size_t> DecodeBase64Into(std::string_view text, ByteVector* out) {
  if (text.empty()) return std::nullopt;
  size_t start = out->size();
  out->resize(start + ThreeQuarters(text.size()));
  size_t written = 0;
  bool ok = DecodeBase64Symbols(text, out->data() + start, &written);
  out->resize(start + written);
  if (!ok) return std::nullopt;
  return written;
}

}  // namespace

std::string Base64Encode(std::span<const uint8_t> bytes, bool line_breaks, bool url_safe) {
  size_t length = bytes.size();
  size_t groups = (length + 2) / 3;
  std::string text;
  text.reserve(groups * 4 + (line_breaks ? (groups + 14) / 15 * 2 : 0));
  const char* alphabet = url_safe ? kBase64UrlSafe : kBase64Standard;
  const uint8_t* in = bytes.data();
  for (size_t g = 0; g < groups; ++g) {
    size_t left = length - g * 3;
    uint32_t bits = static_cast<uint32_t>(in[0]) << 16;
    if (left > 1) bits |= static_cast<uint32_t>(in[1]) << 8;
    if (left > 2) bits |= in[2];
    in += 3;
    text += alphabet[bits >> 18 & 63];
    text += alphabet[bits >> 12 & 63];
    text += left > 1 ? alphabet[bits >> 6 & 63] : '=';
    text += left > 2 ? alphabet[bits & 63] : '=';
    if (line_breaks && (g % 15 == 14 || g + 1 == groups)) text += "\r\n";
  }
  return text;
}

std::optional<ByteVector> Base64Decode(std::string_view text) {
  if (text.size() > kMaxDecodeText) return std::nullopt;
  ByteVector out;
  if (!DecodeBase64Into(StripTrailingPadding(text), &out)) return std::nullopt;
  return out;
}

size_t Base64DecodedLength(std::string_view text) {
  return ThreeQuarters(StripTrailingPadding(text).size());
}

std::optional<size_t> Base64DecodeToBuffer(std::span<uint8_t> buffer, std::string_view text) {
  text = StripTrailingPadding(text);
  if (text.empty() || buffer.size() < ThreeQuarters(text.size())) return std::nullopt;
  size_t written = 0;
  if (!DecodeBase64Symbols(text, buffer.data(), &written)) return std::nullopt;
  return written;
}

std::optional<size_t> Base64DecodeAppend(std::string_view text, ByteVector* out) {
  return DecodeBase64Into(StripTrailingPadding(text), out);
}

std::string Base32Encode(std::span<const uint8_t> bytes) {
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

std::optional<ByteVector> Base32Decode(std::string_view text) {
  ByteVector out;
  out.reserve(text.size() * 5 / 8);
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int8_t value = Lookup(kBase32Lenient, c);
    if (value == kSkip) continue;
    if (value < 0) return std::nullopt;
    bits = bits << 5 | static_cast<uint32_t>(value);
    pending += 5;
    if (pending >= 8) {
      pending -= 8;
      out.push_back(static_cast<uint8_t>(bits >> pending));
    }
  }
  return out;
}

bool Base32DecodeStrict(std::span<uint8_t> out, std::string_view text) {
  if (text.size() >= kMaxStrictBase32Text || text.size() % 8 != 0) return false;
  if (out.size() < text.size() / 8 * 5) return false;

  // Symbols are checked whole before anything is written.
  size_t symbols = 0;
  while (symbols < text.size()) {
    int8_t value = Lookup(kBase32Strict, text[symbols]);
    if (value == kEnd) break;
    if (value == kInvalid) return false;
    ++symbols;
  }
  uint8_t* p = out.data();
  for (size_t block = 0; block < text.size() / 8; ++block) {
    uint64_t bits = 0;
    for (size_t i = block * 8; i < block * 8 + 8; ++i)
      bits = bits << 5 | (i < symbols ? static_cast<uint64_t>(Lookup(kBase32Strict, text[i])) : 0);
    for (int k = 4; k >= 0; --k) *p++ = static_cast<uint8_t>(bits >> (8 * k));
  }
  return true;
}

}  // namespace zuza
