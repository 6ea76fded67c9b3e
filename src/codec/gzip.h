#pragma once
// Decoding of gzip content (RFC 1952) held in memory, for HTTP bodies sent with
// gzip content encoding; the raw deflate decoder under it also inflates the
// ZIP entries SimpleZipFile reads. Only the first gzip member is decoded; the
// stated size is always the ISIZE in the last four bytes of the data, and the
// trailer CRC is not checked. Pure functions: any thread may call them. Errors follow
// codec/benc_entity.h: bad data gives nothing, and nothing is logged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zuza {

// The largest stated size GzipDecompress accepts (5 MiB).
constexpr uint32_t kGzipMaxDecodedSize = 0x500000;

// The bytes the stream produced, at most the stated size. Nothing when the
// header walk fails, the stated size is above kGzipMaxDecodedSize, or the
// deflate stream is damaged, produces more than the stated size or does not
// end within the body.
std::optional<std::string> GzipDecompress(std::string_view data);

struct GzipBody {
  std::string_view deflate;  // inside the data, up to the 8-byte trailer
  uint32_t stated_size;
};
// Inflates a raw deflate stream (no header or trailer) that must end within
// deflate and produce at most max_size bytes: the bytes it produced, or
// nothing when it is damaged, too long or cut short.
std::optional<std::string> RawInflate(std::string_view deflate, size_t max_size);

// Where the deflate body lies and the stated size; nothing when the header
// walk fails.
std::optional<GzipBody> GzipLocateBody(std::string_view data);

}  // namespace zuza
