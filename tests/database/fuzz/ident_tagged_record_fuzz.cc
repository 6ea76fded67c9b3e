// partial_meta values come back from the folder database after crashes and
// disk faults: any bytes must decode without reading past them, a tagged
// value must be exactly the record of its ident and payload, and anything
// else must come back whole.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "database/ident_tagged_record.h"

using namespace zuza;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> value(data, size);
  const IdentTaggedRecord record = DecodeIdentTaggedRecord(value);
  if (record.form != IdentTaggedForm::kTagged) {
    if (record.payload.data() != value.data() || record.payload.size() != size || !record.ident.empty())
      abort();
    return 0;
  }
  if (record.payload.empty() || record.ident.size() != record.declared_ident_size) abort();
  const ByteVector encoded = EncodeIdentTaggedRecord(record.ident, record.payload);
  if (encoded.size() != size || !std::equal(encoded.begin(), encoded.end(), data)) abort();
  return 0;
}
