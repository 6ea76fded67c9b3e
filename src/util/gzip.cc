#include "util/gzip.h"

#include <zlib.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr size_t kFixedHeaderSize = 10;
constexpr size_t kTrailerSize = 8;

// Index just past the zero ending the string at pos, or 0 when none does.
size_t SkipZeroTerminated(const uint8_t* bytes, size_t length, size_t pos) {
  const void* zero = pos < length ? memchr(bytes + pos, 0, length - pos) : nullptr;
  return zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes) + 1 : 0;
}

// Inflates the raw deflate body into out; true only when the stream ends
// inside the body without needing more than out_size bytes of output.
bool InflateBody(const uint8_t* body, size_t body_length, char* out, size_t out_size, size_t* produced) {
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  // A first member whose stream has not ended in the first 4 GiB of body is refused.
  stream.next_in = const_cast<Bytef*>(body);
  stream.avail_in = body_length > UINT_MAX ? UINT_MAX : static_cast<uInt>(body_length);
  stream.next_out = reinterpret_cast<Bytef*>(out);
  stream.avail_out = static_cast<uInt>(out_size);
  int result = inflate(&stream, Z_FINISH);
  *produced = stream.total_out;
  inflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

const uint8_t* GzipLocateBody(const void* data, size_t length, size_t* body_length, uint32_t* stated_size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (!bytes || length <= 17 || bytes[0] != 0x1F || bytes[1] != 0x8B || bytes[2] != 0x08) return nullptr;
  uint8_t flags = bytes[3];
  size_t pos = kFixedHeaderSize;
  if (flags & kFlagExtra) {
    pos = 12 + (bytes[10] | static_cast<size_t>(bytes[11]) << 8);
    if (pos >= length) return nullptr;
  }
  if (flags & kFlagName) {
    pos = SkipZeroTerminated(bytes, length, pos);
    if (pos == 0) return nullptr;
  }
  if (flags & kFlagComment) {
    pos = SkipZeroTerminated(bytes, length, pos);
    if (pos == 0) return nullptr;
  }
  if (flags & kFlagHeaderCrc) pos += 2;
  if (pos >= length - kTrailerSize) return nullptr;
  *body_length = length - kTrailerSize - pos;
  const uint8_t* size = bytes + length - 4;
  *stated_size = size[0] | size[1] << 8 | size[2] << 16 | static_cast<uint32_t>(size[3]) << 24;
  return bytes + pos;
}

char* GzipDecompress(const void* data, size_t length, size_t* decoded_length) {
  *decoded_length = 0;
  size_t body_length = 0;
  uint32_t stated_size = 0;
  const uint8_t* body = GzipLocateBody(data, length, &body_length, &stated_size);
  if (!body || stated_size > kGzipMaxDecodedSize) return nullptr;
  char* out = static_cast<char*>(calloc(static_cast<size_t>(stated_size) + 1, 1));
  if (!out) return nullptr;
  size_t produced = 0;
  if (!InflateBody(body, body_length, out, stated_size, &produced)) {
    free(out);
    return nullptr;
  }
  *decoded_length = produced;
  return out;
}
