#pragma once
// The format engine: printf-style formatting with the program's own
// conversions (%A %a socket address, %I IPv4, %V IPv6, %H %h hash, %O printable
// object, %U %e percent-encoding, %Y bit rate, %Z size, %t %z 64-bit numbers).
// Output that does not fit is cut silently at the sink's limit. No shared state:
// any thread may call these. Arguments: %V takes an in6_addr by value; %A and %a
// a const SockAddr*; %O a const StringSerializable*; %H and %h a pointer to 20
// bytes; %Y, %Z, %t and %z a 64-bit number; "L" makes d i u x X o b 64-bit.
//
// Errors in the text layer (util/string, util/templates, path and time text):
// - Text from outside (files, peers, users) never trips an assertion: readers
//   say whether they took it with std::optional, a bool or a status beside the
//   value, as each one documents.
// - Misuse by the program (a null where a text is required, an index outside a
//   sequence, an encoding that does not exist) is reported with LOG_ASSERT and
//   gives the neutral result each function names. Only %B, %D and a runaway
//   padding width are fatal.
// - Results are values (std::string, containers) or views into the caller's
//   text; running out of memory throws std::bad_alloc, as in the standard
//   containers.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zuza {

// New string (1 MiB cap).
std::string FormatString(const char* format, ...);
std::string VFormatString(const char* format, va_list args);
// Bytes stored (at most size - 1); the buffer always ends with a NUL.
size_t FormatToBuffer(char* buffer, size_t size, const char* format, ...);
size_t VFormatToBuffer(char* buffer, size_t size, const char* format, va_list args);
// The text in the caller's buffer (NUL-terminated) when it fits there (at
// most size - 1 bytes), else in *spill (1 MiB cap), which is left alone
// otherwise. One formatting pass either way; short texts touch no heap.
std::string_view VFormatToBufferOrString(char* buffer, size_t size, std::string* spill, const char* format,
                                         va_list args);
// Writes the text to standard output.
void PrintFormatted(const char* format, ...);

// True when both format texts have the same conversions, flags, widths and
// precisions included, in the same order ("%%" aside): a text that passes can
// stand in for the other with the same arguments.
bool SameFormatConversions(const char* a, const char* b);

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

// Formats after what the sink holds already, within its limit.
void FormatToSink(FormatSink& sink, const char* format, ...);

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

// Formats into a caller's buffer while the text fits there and carries on in
// a string of its own from the first byte that does not, in the same pass:
// what the buffer held moves once. front bytes before the text and back bytes
// after it are left free in either place for the caller to fill, so a prefix
// and a suffix join the text without another copy. At most limit bytes of text.
class SpillingSink final : public FormatSink {
 public:
  // buffer holds size bytes, at least front + back.
  SpillingSink(char* buffer, size_t size, size_t front, size_t back, uint64_t limit);

  // Ends the text (nothing more is formatted into the sink) and answers its
  // first byte, in the buffer or in the sink's string, valid while the sink
  // lives: the front bytes before it and the back bytes after the position()
  // bytes of text are the caller's.
  char* Finish();
  bool spilled() const { return spilled_; }
  // After Finish, when the text spilled: the sink's string (the front room,
  // the text and the back room), which the sink gives up.
  std::string TakeSpill() { return std::exchange(heap_, std::string()); }

 private:
  void Write(const char* bytes, size_t count) override;

  char* buffer_;
  size_t room_;  // text bytes the buffer takes
  size_t front_;
  size_t back_;
  bool spilled_ = false;
  std::string heap_;
};

// Builds a string of at most limit bytes (1 MiB unless given).
class HeapSink final : public FormatSink {
 public:
  static constexpr uint64_t kLimit = 1048576;

  explicit HeapSink(uint64_t limit = kLimit);

  // The text; the sink is left empty.
  std::string Finish();

 private:
  void Write(const char* bytes, size_t count) override;

  std::string text_;
};

}  // namespace zuza
