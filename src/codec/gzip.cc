#include "codec/gzip.h"

#include <zlib.h>

#include <climits>
#include <cstring>

namespace zuza {

namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr size_t kFixedHeaderSize = 10;
constexpr size_t kTrailerSize = 8;

// Index just past the zero ending the string at pos, or 0 when none does.
size_t SkipZeroTerminated(std::string_view bytes, size_t pos) {
  size_t zero = pos < bytes.size() ? bytes.find('\0', pos) : std::string_view::npos;
  return zero == std::string_view::npos ? 0 : zero + 1;
}

}  // namespace

std::optional<GzipBody> GzipLocateBody(std::string_view data) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
  size_t length = data.size();
  if (length <= 17 || byte(0) != 0x1F || byte(1) != 0x8B || byte(2) != 0x08) return std::nullopt;
  uint8_t flags = byte(3);
  size_t pos = kFixedHeaderSize;
  if (flags & kFlagExtra) {
    pos = 12 + (byte(10) | static_cast<size_t>(byte(11)) << 8);
    if (pos >= length) return std::nullopt;
  }
  if (flags & kFlagName) {
    pos = SkipZeroTerminated(data, pos);
    if (pos == 0) return std::nullopt;
  }
  if (flags & kFlagComment) {
    pos = SkipZeroTerminated(data, pos);
    if (pos == 0) return std::nullopt;
  }
  if (flags & kFlagHeaderCrc) pos += 2;
  if (pos >= length - kTrailerSize) return std::nullopt;
  uint32_t stated_size = byte(length - 4) | byte(length - 3) << 8 | byte(length - 2) << 16 |
                         static_cast<uint32_t>(byte(length - 1)) << 24;
  return GzipBody{data.substr(pos, length - kTrailerSize - pos), stated_size};
}

std::optional<std::string> RawInflate(std::string_view deflate, size_t max_size) {
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (max_size > UINT_MAX || inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(max_size, '\0');
  // A stream that has not ended in the first 4 GiB of input is refused.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflate.data()));
  stream.avail_in = deflate.size() > UINT_MAX ? UINT_MAX : static_cast<uInt>(deflate.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  size_t produced = stream.total_out;
  inflateEnd(&stream);
  if (result != Z_STREAM_END) return std::nullopt;
  out.resize(produced);
  return out;
}

std::optional<std::string> GzipDecompress(std::string_view data) {
  std::optional<GzipBody> body = GzipLocateBody(data);
  if (!body || body->stated_size > kGzipMaxDecodedSize) return std::nullopt;
  return RawInflate(body->deflate, body->stated_size);
}

}  // namespace zuza
