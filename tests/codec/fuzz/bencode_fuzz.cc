// Bencoded bytes arrive from peers, trackers, relays and files on disk. Any
// input must be refused cleanly or read without being written to; what is
// read, written again, must read back to an equal tree, and that writing must
// be stable.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> before(data, data + size);
  const uint8_t* end = data + size;
  BencEntity tree;
  BencSpan span;
  const uint8_t* after = ParseBencodedWithSpan(data, &tree, end, "info", &span);
  if (size && memcmp(before.data(), data, size) != 0) abort();

  BencEntity plain;
  if (ParseBencoded(data, &plain, end) != after) abort();
  if (!after) {
    if (tree.type() != kBencNone || span.begin || span.end) abort();
    return 0;
  }
  if (after < data || after > end || !plain.Equals(tree)) abort();
  if ((span.begin == nullptr) != (span.end == nullptr)) abort();
  if (span.begin && (span.begin < data || span.begin >= span.end || span.end > after)) abort();

  ByteVector written = tree.Encode();
  BencEntity again;
  if (!ParseBencodedWhole(written.data(), written.size(), &again)) abort();
  if (!again.Equals(tree)) abort();
  if (!(again.Encode() == written)) abort();
  return 0;
}
