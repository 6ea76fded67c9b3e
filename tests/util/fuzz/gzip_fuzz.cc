// gzip bodies arrive from HTTP peers: any bytes must be refused or decoded
// within the stated size, with the body inside the data and a zero after it.
#include <cstdint>
#include <cstdlib>

#include "util/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t body_length = 0;
  uint32_t stated_size = 0;
  const uint8_t* body = GzipLocateBody(data, size, &body_length, &stated_size);
  if (body && (body < data + 10 || body_length == 0 || body + body_length != data + size - 8)) abort();
  size_t decoded_length = 0;
  char* decoded = GzipDecompress(data, size, &decoded_length);
  if (decoded) {
    if (!body || decoded_length > stated_size || decoded[decoded_length] != 0 || decoded[stated_size] != 0)
      abort();
    free(decoded);
  }
  return 0;
}
