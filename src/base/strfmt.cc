// The format engine: the main loop of FormatSink::Format and its output steps.
// Nothing here allocates except %O, whose object builds its own text.

#include "base/strfmt.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cmath>
#include <cstring>
#include <iterator>

#include "base/bytevector.h"
#include "base/localized_text_table.h"
#include "base/log.h"
#include "base/sockaddr.h"

namespace zuza {

namespace {

// Padding runs are limited to half the largest stack buffer the program allows;
// a longer run can only come from a broken width.
constexpr int64_t kMaxStackAllocSize = 500000;
constexpr int64_t kMaxPaddingRun = kMaxStackAllocSize / 2;

// Input bytes encoded per step of a percent-encoding (three output bytes each).
constexpr uint64_t kEncodeChunk = 1024;

const char kLowerDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
const char kUpperDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Rows of the localised text table holding the size units.
constexpr int kTextExabytes = 1;
constexpr int kTextGigabytes = 2;
constexpr int kTextKilobytes = 3;
constexpr int kTextMegabytes = 4;
constexpr int kTextPetabytes = 5;
constexpr int kTextTerabytes = 6;

unsigned FlagOf(char c) {
  switch (c) {
    case '-': return FormatSink::kLeft;
    case '+': return FormatSink::kPlus;
    case ' ': return FormatSink::kBlank;
    case '#': return FormatSink::kAlternate;
    case '0': return FormatSink::kZero;
    case ':': return FormatSink::kFixedPoint;
    default: return 0;
  }
}

// Saturates well below INT_MAX: a width that large is fatal anyway.
int ParseDecimal(const char** p) {
  int value = 0;
  for (; **p >= '0' && **p <= '9'; ++*p)
    if (value < 100000000) value = value * 10 + (**p - '0');
  return value;
}

// A width or a precision: its digits, or "*" when an int argument gives it.
// A width's leading "0" never reaches here: it is read as a flag.
void ReadCount(const char** p, int* count, bool* from_argument) {
  if (**p >= '0' && **p <= '9') {
    *count = ParseDecimal(p);
  } else if (**p == '*') {
    *from_argument = true;
    ++*p;
  }
}

// One conversion as the engine reads it after its "%".
struct FormatConversion {
  unsigned flags = 0;
  int width = -1;                   // -1: none
  bool width_argument = false;      // "*": an int argument gives the width
  int precision = -1;               // -1: none
  bool precision_argument = false;  // ".*"
  bool wide = false;                // "L"
  char conversion = 0;              // 0: the text ended inside the conversion
};

// Reads the conversion that starts at p, just past its "%"; answers the
// position after it (at the NUL when the text ended inside it).
const char* ReadConversion(const char* p, FormatConversion* conversion_out) {
  while (unsigned flag = FlagOf(*p)) {
    conversion_out->flags |= flag;
    ++p;
  }
  ReadCount(&p, &conversion_out->width, &conversion_out->width_argument);
  if (*p == '.') {
    ++p;
    ReadCount(&p, &conversion_out->precision, &conversion_out->precision_argument);
  }
  if (*p == 'L') {
    conversion_out->wide = true;
    ++p;
  } else if (*p == 'l') {
    ++p;
  }
  conversion_out->conversion = *p;
  if (*p) ++p;
  return p;
}

// The conversions of a format text, "%%" left out, each as written and
// ended by a NUL byte.
std::string ConversionList(const char* format) {
  std::string list;
  for (const char* p = strchr(format, '%'); p; p = strchr(p, '%')) {
    const char* start = p;
    FormatConversion conversion_out;
    p = ReadConversion(p + 1, &conversion_out);
    if (conversion_out.conversion != '%') list.append(start, p).push_back('\0');
  }
  return list;
}

bool IsUnreservedOrSlash(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == '_' || c == '~';
}

// The text a string argument prints as: pointers this low are never valid.
const char* ResolveString(const char* text) {
  if (!text) return "<NULL>";
  if (reinterpret_cast<uintptr_t>(text) < 0x10000) return "<ERROR>";
  return text;
}

size_t BoundedLength(const char* text, int precision) {
  return precision >= 0 ? strnlen(text, static_cast<size_t>(precision)) : strlen(text);
}

}  // namespace

bool SameFormatConversions(const char* a, const char* b) {
  return ConversionList(a) == ConversionList(b);
}

void FormatSink::Put(const char* bytes, uint64_t n) {
  uint64_t room = limit_ - position_;
  if (n > room) n = room;
  if (n == 0) return;
  Write(bytes, static_cast<size_t>(n));
  position_ += n;
}

void FormatSink::PutRepeated(char c, int64_t n) {
  if (n <= 0) return;
  uint64_t room = limit_ - position_;
  if (static_cast<uint64_t>(n) > room) n = static_cast<int64_t>(room);
  if (n >= kMaxPaddingRun) FatalAssert(__FILE__, __LINE__);
  // Only the part of the run that is used is filled: most runs are a few
  // padding zeros.
  char run[256];
  const int64_t fill = n < static_cast<int64_t>(sizeof run) ? n : static_cast<int64_t>(sizeof run);
  memset(run, c, static_cast<size_t>(fill));
  while (n > 0) {
    int64_t step = n < fill ? n : fill;
    Put(run, static_cast<uint64_t>(step));
    n -= step;
  }
}

void FormatSink::PutString(const char* bytes, int64_t length, int width, unsigned flags) {
  if (length <= 0) return;
  uint64_t room = limit_ - position_;
  if (static_cast<uint64_t>(length) > room) length = static_cast<int64_t>(room);
  if (length == 0) return;
  int64_t padding = width - length;
  if (!(flags & kLeft)) PutRepeated(' ', padding);
  Put(bytes, static_cast<uint64_t>(length));
  if (flags & kLeft) PutRepeated(' ', padding);
}

void FormatSink::PutInteger(uint64_t value, int base, int width, int precision, unsigned flags) {
  char sign = 0;
  if (flags & kSigned) {
    if (static_cast<int64_t>(value) < 0) {
      value = 0 - value;
      sign = '-';
    } else if (flags & kPlus) {
      sign = '+';
    } else if (flags & kBlank) {
      sign = ' ';
    }
  }
  PutDigits(value, sign, base, width, precision, flags);
}

void FormatSink::PutDigits(uint64_t magnitude, char sign, int base, int width, int precision,
                           unsigned flags) {
  if (!LOG_ASSERT(base >= 2 && base <= 36)) base = 10;
  const char* set = (flags & kUpperCase) ? kUpperDigits : kLowerDigits;
  char scratch[100];
  char* end = scratch + sizeof scratch;
  char* digits = end;
  do {
    *--digits = set[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude);
  int64_t count = end - digits;

  // The digits may need leading zeros and, in fixed point, a "." or "0." in
  // front of the last precision digits; these are written around the scratch.
  bool fixed = (flags & kFixedPoint) && precision >= 0;
  int64_t zeros = 0;
  int64_t whole = count;  // digits before the "."
  int64_t body;
  if (fixed) {
    if (count > precision) {
      whole = count - precision;
      body = count + 1;
    } else {
      zeros = precision - count;
      whole = 0;
      body = 2 + precision;
    }
  } else {
    if (precision > count) zeros = precision - count;
    body = zeros + count;
  }

  bool alternate = flags & kAlternate;
  int64_t remaining = width - (sign ? 1 : 0) - (alternate ? 2 : 0) - body;
  if (!(flags & (kLeft | kZero))) PutRepeated(' ', remaining);
  if (sign) Put(&sign, 1);
  if (alternate) Put("0x", 2);
  if (flags & kZero) PutRepeated('0', remaining);
  if (fixed) {
    if (whole > 0) {
      Put(digits, static_cast<uint64_t>(whole));
      Put(".", 1);
    } else {
      Put("0.", 2);
      PutRepeated('0', zeros);
    }
    Put(digits + whole, static_cast<uint64_t>(count - whole));
  } else {
    PutRepeated('0', zeros);
    Put(digits, static_cast<uint64_t>(count));
  }
  if ((flags & kLeft) && !(flags & kZero)) PutRepeated(' ', remaining);
}

void FormatSink::PutDouble(double value, int base, int width, int precision, unsigned flags) {
  uint64_t start = position_;
  if (!LOG_ASSERT(base >= 2 && base <= 36)) base = 10;
  if (!std::isfinite(value)) {
    const char* text = std::isnan(value) ? "nan" : value < 0 ? "-inf" : "inf";
    Put(text, strlen(text));
  } else {
    int digits = precision < 0 ? 6 : precision;
    // A value between -1 and 0 keeps its minus sign: "-0".
    char sign = value < 0 ? '-' : (flags & kPlus) ? '+' : (flags & kBlank) ? ' ' : 0;
    double whole_part;
    double fraction = modf(std::fabs(value), &whole_part);
    uint64_t whole = whole_part >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(whole_part);
    unsigned integer_flags = flags & ~(kFixedPoint | kLeft | kZero);
    if (digits == 0) {
      PutDigits(whole, sign, base, -1, -1, integer_flags);
      if (!(flags & kBitRate)) Put(".", 1);
      return;
    }
    // Digits past what a 64-bit scaled fraction holds are below a double's
    // precision anyway and print as zeros.
    int exact = 0;
    uint64_t scale = 1;
    while (exact < digits && scale <= (uint64_t{1} << 62) / static_cast<unsigned>(base)) {
      scale *= static_cast<unsigned>(base);
      ++exact;
    }
    auto scaled = static_cast<uint64_t>(floorl(static_cast<long double>(fraction) * scale + 0.5L));
    if (scaled >= scale) {  // the rounding carried into the integer part
      scaled -= scale;
      ++whole;
    }
    PutDigits(whole, sign, base, -1, -1, integer_flags);
    Put(".", 1);
    PutDigits(scaled, 0, base, -1, exact, flags & kUpperCase);
    PutRepeated('0', digits - exact);
  }
  PutRepeated(' ', width - static_cast<int64_t>(position_ - start));
}

void FormatSink::PutIPv4(uint32_t value, int width, int precision, unsigned flags) {
  uint64_t start = position_;
  bool zero = flags & kZero;
  bool left = flags & kLeft;
  int octet_width = -1;
  unsigned octet_flags = 0;
  if (zero && left && width != 0) {
    octet_width = 3;
    octet_flags = kZero;
  } else if (zero && !left) {
    octet_width = width;
    octet_flags = kZero;
  }
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) Put(".", 1);
    PutDigits((value >> shift) & 0xff, 0, 10, octet_width, precision, octet_flags);
  }
  if (!(zero && !left)) PutRepeated(' ', width - static_cast<int64_t>(position_ - start));
}

void FormatSink::PutSockAddr(const SockAddr& address, int width, int precision, unsigned flags) {
  uint64_t start = position_;
  bool with_port = flags & kWithPort;
  if (address.IsIPv4Form()) {
    PutIPv4(address.GetIPv4(), 0, precision, flags);
    if (with_port) Put(":", 1);
  } else {
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, address.address, text, sizeof text)) strcpy(text, "<ERROR>");
    size_t length = BoundedLength(text, precision);
    if (with_port) Put("[", 1);
    Put(text, length);
    if (with_port) Put("]:", 2);
  }
  if (with_port) PutDigits(address.port, 0, 10, -1, -1, 0);
  PutRepeated(' ', width - static_cast<int64_t>(position_ - start));
}

// Encoded in chunks so any length fits a small stack area; each chunk is
// clamped like one long run would be, so the output is the same.
void FormatSink::PutEncoded(const uint8_t* bytes, uint64_t n, bool keep_unreserved) {
  uint64_t room = limit_ - position_;
  if (n > room) n = room;
  char chunk[3 * kEncodeChunk];
  while (n > 0 && position_ < limit_) {
    uint64_t take = n < kEncodeChunk ? n : kEncodeChunk;
    size_t out = 0;
    for (uint64_t i = 0; i < take; ++i) {
      uint8_t c = bytes[i];
      if (keep_unreserved && IsUnreservedOrSlash(c)) {
        chunk[out++] = static_cast<char>(c);
      } else {
        chunk[out++] = '%';
        chunk[out++] = kLowerDigits[c >> 4];
        chunk[out++] = kLowerDigits[c & 15];
      }
    }
    Put(chunk, out);
    bytes += take;
    n -= take;
  }
}

void FormatSink::PutUrlEncoded(const uint8_t* bytes, uint64_t n) { PutEncoded(bytes, n, true); }

void FormatSink::PutPercentEncoded(const uint8_t* bytes, uint64_t n) { PutEncoded(bytes, n, false); }

void FormatSink::PutBitRate(int64_t bytes_per_second, int width, int precision) {
  uint64_t start = position_;
  auto bits = static_cast<int64_t>(static_cast<uint64_t>(bytes_per_second) * 8);
  const char* unit;
  double divisor;
  int digits;
  if (bits < 1048576) {
    unit = "Kb", divisor = 1024.0, digits = 0;
  } else if (bits < 10485760) {
    unit = "Mb", divisor = 1048576.0, digits = 1;
  } else if (bits < 1073741824) {
    unit = "Mb", divisor = 1048576.0, digits = 0;
  } else if (bits < 10737418240) {
    unit = "Gb", divisor = 1073741824.0, digits = 2;
  } else {
    unit = "Gb", divisor = 1073741824.0, digits = 1;
  }
  if (precision >= 0) digits = precision;
  PutDouble(static_cast<double>(bits) / divisor, 10, -1, digits, kBitRate);
  Put(" ", 1);
  Put(unit, 2);
  PutRepeated(' ', width - static_cast<int64_t>(position_ - start));
}

void FormatSink::PutSize(int64_t bytes, int width, unsigned flags) {
  struct Unit {
    int shift;
    int text_id;
  };
  static const Unit kUnits[] = {{10, kTextKilobytes}, {20, kTextMegabytes}, {30, kTextGigabytes},
                                {40, kTextTerabytes}, {50, kTextPetabytes}, {60, kTextExabytes}};
  uint64_t start = position_;
  size_t u = 0;
  while (u + 1 < std::size(kUnits) && bytes >= int64_t{1} << kUnits[u + 1].shift) ++u;
  // Hundredths of the unit, rounded down; 128 bits keep the whole range exact.
  auto hundredths = static_cast<int64_t>((static_cast<__int128>(bytes) * 100) >> kUnits[u].shift);
  unsigned fixed = kSigned | kFixedPoint;
  if (!(flags & kAlternate) || hundredths == 0) {
    PutInteger(static_cast<uint64_t>(hundredths / 10), 10, -1, 1, fixed);
  } else if (hundredths > 9999) {
    PutInteger(static_cast<uint64_t>(hundredths / 100), 10, -1, -1, kSigned);
  } else if (hundredths >= 1000) {
    PutInteger(static_cast<uint64_t>(hundredths / 10), 10, -1, 1, fixed);
  } else {
    PutInteger(static_cast<uint64_t>(hundredths), 10, -1, 2, fixed);
  }
  const char* unit = LocalizedTextTable::Get(kUnits[u].text_id);
  Put(" ", 1);
  Put(unit, strlen(unit));
  PutRepeated(' ', width - static_cast<int64_t>(position_ - start));
}

void FormatSink::Format(const char* format, va_list args) {
  va_list ap;
  va_copy(ap, args);
  const char* p = format;
  for (;;) {
    LOG_ASSERT(position_ <= limit_);
    if (position_ >= limit_) break;
    const char* literal = p;
    while (*p && *p != '%') ++p;
    Put(literal, static_cast<uint64_t>(p - literal));
    if (!*p) break;
    ++p;

    FormatConversion conversion_out;
    p = ReadConversion(p, &conversion_out);
    unsigned flags = conversion_out.flags;
    int width = conversion_out.width;
    if (conversion_out.width_argument) {
      int value = va_arg(ap, int);
      if (value < 0) {
        flags |= kLeft;
        value = value == INT32_MIN ? INT32_MAX : -value;
      }
      width = value;
    }
    int precision = conversion_out.precision;
    if (conversion_out.precision_argument) {
      int value = va_arg(ap, int);
      precision = value < 0 ? 0 : value;
    }
    bool wide = conversion_out.wide;
    char conversion = conversion_out.conversion;
    if (!conversion) break;

    switch (conversion) {
      case 'd':
      case 'i': {
        int64_t value = wide ? va_arg(ap, int64_t) : va_arg(ap, int);
        PutInteger(static_cast<uint64_t>(value), 10, width, precision, flags | kSigned);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'b': {
        uint64_t value = wide ? va_arg(ap, uint64_t) : va_arg(ap, unsigned);
        int base = conversion == 'u' ? 10 : conversion == 'o' ? 8 : conversion == 'b' ? 2 : 16;
        PutInteger(value, base, width, precision, flags | (conversion == 'X' ? kUpperCase : 0));
        break;
      }
      case 't':
      case 'z':
        PutInteger(va_arg(ap, uint64_t), 10, width, precision, flags);
        break;
      case 'p':
        PutInteger(reinterpret_cast<uintptr_t>(va_arg(ap, const void*)), 16, width,
                   precision < 0 ? 16 : precision, flags | kAlternate);
        break;
      case 'c': {
        char c = static_cast<char>(va_arg(ap, int));
        PutString(&c, 1, width, flags);
        break;
      }
      case 's':
      case 'S': {
        const char* text = ResolveString(va_arg(ap, const char*));
        PutString(text, static_cast<int64_t>(BoundedLength(text, precision)), width, flags);
        break;
      }
      case 'm': {
        const char* bytes = va_arg(ap, const char*);
        if (bytes) PutString(bytes, precision, width, flags);
        break;
      }
      case 'f':
        PutDouble(va_arg(ap, double), 10, width, precision, flags);
        break;
      case '%':
        Put("%", 1);
        break;
      case 'U':
      case 'e': {
        const char* text = va_arg(ap, const char*);
        // The precision counts the caller's bytes; "<NULL>" is never read past.
        size_t n = text ? (precision >= 0 ? static_cast<size_t>(precision) : strlen(text))
                        : BoundedLength("<NULL>", precision);
        if (!text) text = "<NULL>";
        PutEncoded(reinterpret_cast<const uint8_t*>(text), n, conversion == 'U');
        break;
      }
      case 'O': {
        const auto* object = va_arg(ap, const StringSerializable*);
        if (object) {
          std::string text = object->ToString();
          Put(text.data(), text.size());
        }
        break;
      }
      case 'I':
        PutIPv4(va_arg(ap, uint32_t), width, precision, flags);
        break;
      case 'V': {
        in6_addr address = va_arg(ap, in6_addr);
        char text[INET6_ADDRSTRLEN];
        if (!inet_ntop(AF_INET6, &address, text, sizeof text)) strcpy(text, "<ERROR>");
        PutString(text, static_cast<int64_t>(BoundedLength(text, precision)), width, flags);
        break;
      }
      case 'A':
      case 'a': {
        const auto* address = va_arg(ap, const SockAddr*);
        if (!LOG_ASSERT(address)) {
          PutString("<NULL>", 6, width, flags);
          break;
        }
        PutSockAddr(*address, width, precision, flags | (conversion == 'A' ? kWithPort : 0));
        break;
      }
      case 'H':
      case 'h': {
        const auto* hash = va_arg(ap, const uint8_t*);
        if (!hash) break;
        const char* set = conversion == 'H' ? kUpperDigits : kLowerDigits;
        char text[40];
        for (int i = 0; i < 20; ++i) {
          text[2 * i] = set[hash[i] >> 4];
          text[2 * i + 1] = set[hash[i] & 15];
        }
        Put(text, sizeof text);
        break;
      }
      case 'Y':
        PutBitRate(va_arg(ap, int64_t), width, precision);
        break;
      case 'Z':
        PutSize(va_arg(ap, int64_t), width, flags);
        break;
      case 'B':
      case 'D':
        FatalAssert(__FILE__, __LINE__);
      default:
        break;  // unknown: no output, no argument
    }
  }
  va_end(ap);
}

}  // namespace zuza
