#pragma once
// zlib streams (RFC 1950: header, deflate body, Adler-32 trailer) held in
// memory, for messages between devices. Pure functions: any thread may call
// them. Unlike the readers beside them, these hand the caller zlib's own
// status code, because the callers log it.

#include <cstddef>
#include <string>
#include <string_view>

namespace zuza {

struct ZlibResult {
  // zlib's status: Z_OK (0) when bytes holds the whole result; otherwise the
  // failure's code (Z_DATA_ERROR, Z_BUF_ERROR, Z_MEM_ERROR, ...) and bytes
  // is empty.
  int status = 0;
  std::string bytes;

  bool ok() const { return status == 0; }
};

// One zlib stream of the data at the default level, written into a buffer
// of zlib's bound size and cut to what was produced.
ZlibResult ZlibCompress(std::string_view data);

// Inflates the zlib stream at the front of the input; bytes after its end
// are ignored. The output grows in steps of grow_step bytes as it fills and
// the stream runs on where it stopped, so nothing is inflated twice. A
// stream that has not ended when max_size bytes are out fails with
// Z_BUF_ERROR, one cut short or damaged with Z_DATA_ERROR.
ZlibResult ZlibInflate(std::string_view stream, size_t grow_step, size_t max_size);

}  // namespace zuza
