#pragma once
// The format engine: printf-style formatting with the program's own
// conversions (%A %a socket address, %I IPv4, %V IPv6, %H %h hash, %O printable
// object, %U %e percent-encoding, %Y bit rate, %Z size, %t %z 64-bit numbers).
// Output that does not fit is cut silently at the sink's limit. No shared state:
// any thread may call these. Arguments: %V takes an in6_addr by value; %A and %a
// a const SockAddr*; %O a const StringSerializable*; %H and %h a pointer to 20
// bytes; %Y, %Z, %t and %z a 64-bit number; "L" makes d i u x X o b 64-bit.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

#include "util/templates.h"

// New string (1 MiB cap); empty when memory runs out.
std::string FormatString(const char* format, ...);
std::string VFormatString(const char* format, va_list args);
// Bytes stored (at most size - 1); the buffer always ends with a NUL.
size_t FormatToBuffer(char* buffer, size_t size, const char* format, ...);
size_t VFormatToBuffer(char* buffer, size_t size, const char* format, va_list args);
// malloc'd text (1 MiB cap) that the caller frees; null when memory runs out.
char* FormatAlloc(const char* format, ...);
char* VFormatAlloc(const char* format, va_list args);
char* VFormatAllocLen(const char* format, size_t* len_out, va_list args);
char* FormatAllocLen(size_t* len_out, const char* format, ...);
// The caller's buffer when the text fitted, else a malloc'd text the caller frees.
char* VFormatToBufferOrAlloc(char* buffer, size_t size, const char* format, size_t* len_out,
                             va_list args);
// Writes the text to standard output.
void PrintFormatted(const char* format, ...);
// Valid until the same thread calls FormatTemp again.
const char* FormatTemp(const char* format, ...);

struct SockAddr;

// The output state of one formatting run. Every step clamps its bytes to the
// room left (limit - position) before writing, so position never passes limit.
// One run belongs to one thread; sinks live on the caller's stack.
class FormatSink {
 public:
  // Flags of one conversion, and options the conversions add.
  static constexpr unsigned kLeft = 1u << 0;        // "-"
  static constexpr unsigned kPlus = 1u << 1;        // "+"
  static constexpr unsigned kBlank = 1u << 2;       // " "
  static constexpr unsigned kAlternate = 1u << 3;   // "#"
  static constexpr unsigned kZero = 1u << 4;        // "0"
  static constexpr unsigned kFixedPoint = 1u << 5;  // ":"
  static constexpr unsigned kUpperCase = 1u << 6;
  static constexpr unsigned kSigned = 1u << 7;
  static constexpr unsigned kWithPort = 1u << 8;
  static constexpr unsigned kBitRate = 1u << 9;

  explicit FormatSink(uint64_t limit) : limit_(limit) {}
  FormatSink(const FormatSink&) = delete;
  FormatSink& operator=(const FormatSink&) = delete;

  void Format(const char* format, va_list args);

  uint64_t position() const { return position_; }
  uint64_t limit() const { return limit_; }

  // The engine's steps. Widths and precisions below 0 mean absent.
  void PutRepeated(char c, int64_t n);
  void PutString(const char* bytes, int64_t length, int width, unsigned flags);
  // With kSigned the value is read as an int64_t.
  void PutInteger(uint64_t value, int base, int width, int precision, unsigned flags);
  void PutDouble(double value, int base, int width, int precision, unsigned flags);
  void PutIPv4(uint32_t value, int width, int precision, unsigned flags);
  void PutSockAddr(const SockAddr& address, int width, int precision, unsigned flags);
  void PutUrlEncoded(const uint8_t* bytes, uint64_t n);
  void PutPercentEncoded(const uint8_t* bytes, uint64_t n);

 protected:
  virtual ~FormatSink() = default;
  // Appends count bytes to the destination; count never exceeds the room left.
  virtual void Write(const char* bytes, size_t count) = 0;

 private:
  void Put(const char* bytes, uint64_t n);
  void PutDigits(uint64_t magnitude, char sign, int base, int width, int precision, unsigned flags);
  void PutEncoded(const uint8_t* bytes, uint64_t n, bool keep_unreserved);
  void PutBitRate(int64_t bytes_per_second, int width, int precision);
  void PutSize(int64_t bytes, int width, unsigned flags);

  uint64_t position_ = 0;
  uint64_t limit_;
};

// Fills a caller's buffer of size bytes (at least 1) and keeps it NUL-terminated.
class FixedBufferSink final : public FormatSink {
 public:
  FixedBufferSink(char* buffer, size_t size);
  // Stores the NUL at the cursor; returns the bytes written before it.
  size_t Finish();

 private:
  void Write(const char* bytes, size_t count) override;
  char* cursor_;
};

// Grows a heap buffer up to 1 MiB, optionally filling a caller's buffer first.
class HeapSink final : public FormatSink {
 public:
  static constexpr uint64_t kLimit = 1048576;

  HeapSink() : HeapSink(nullptr, 0) {}
  HeapSink(char* buffer, size_t size);
  ~HeapSink() override;

  // The text, NUL-terminated: the caller's buffer when it fitted there,
  // otherwise malloc'd storage the caller frees. Null when memory ran out.
  char* Finish(size_t* len_out);
  // True when a write was dropped for want of memory.
  bool failed() const { return failed_; }

 private:
  void Write(const char* bytes, size_t count) override;

  char* buffer_;
  size_t size_;
  size_t used_ = 0;
  bool spilled_ = false;  // the text lives in heap_ from now on
  bool failed_ = false;
  StringBuffer heap_;
};
