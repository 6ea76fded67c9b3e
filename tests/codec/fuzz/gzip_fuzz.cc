// gzip bodies arrive from HTTP peers: any bytes must be refused or decoded
// within the stated size, with the body inside the data.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "codec/gzip.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<GzipBody> body = GzipLocateBody(input);
  if (body && (body->deflate.data() < input.data() + 10 || body->deflate.empty() ||
               body->deflate.data() + body->deflate.size() != input.data() + size - 8))
    abort();
  std::optional<std::string> decoded = GzipDecompress(input);
  if (decoded && (!body || decoded->size() > body->stated_size)) abort();
  return 0;
}
