// The bencoding writer.

#include "util/bencoding.h"

#include <cstdlib>
#include <cstring>

#include "util/benc_dict.h"
#include "util/benc_tree_walk.h"
#include "util/bytevector.h"
#include "util/log.h"
#include "util/templates.h"

namespace {

constexpr uint64_t kInitialRoom = 4096;

void WriteBytes(StringBuffer* out, const char* bytes, size_t length) {
  out->AppendFormat("%Lu:", static_cast<uint64_t>(length));
  out->AppendBytes(bytes, length);
}

bool IsWritable(BencType type) {
  return type == kBencInt || type == kBencInt64 || type == kBencBool || type == kBencString ||
         type == kBencList || type == kBencDict;
}

// A value that can't be written is left out with its key, so the output
// stays well-formed.
struct BencodeVisitor {
  StringBuffer* out;

  bool Enter(const BencTreeSlot& slot) {
    const BencEntity& value = *slot.value;
    if (!IsWritable(value.type())) {
      LogAssertFailed(__FILE__, __LINE__);
      return false;
    }
    if (slot.in_dict) WriteBytes(out, slot.key.data(), slot.key.size());
    switch (value.type()) {
      case kBencInt:
      case kBencInt64:
        out->AppendFormat("i%Lde", value.GetInt64());
        return false;
      case kBencBool:
        out->AppendCString(value.GetBool() ? "i1e" : "i0e");
        return false;
      case kBencString: {
        size_t length = 0;
        const char* bytes = value.GetStringPtr(&length);
        WriteBytes(out, bytes, length);
        return false;
      }
      case kBencList:
        out->AppendChar('l');
        return true;
      default:
        out->AppendChar('d');
        return true;
    }
  }
  void Leave(const BencTreeSlot&) { out->AppendChar('e'); }
};

}  // namespace

void BencodeWrite(StringBuffer* out, const BencEntity& value) {
  BencodeVisitor visitor{out};
  WalkBencTree(value, visitor);
}

uint8_t* BencEntity::EncodeAlloc(size_t* length_out) const {
  StringBuffer text;
  text.reserve(kInitialRoom);
  BencodeWrite(&text, *this);
  *length_out = text.size();
  if (text.size() == 0) return nullptr;
  auto* bytes = static_cast<uint8_t*>(malloc(text.size()));
  if (bytes) memcpy(bytes, text.data(), text.size());
  return bytes;
}

ByteVector BencEntity::Encode() const {
  StringBuffer text;
  text.reserve(kInitialRoom);
  BencodeWrite(&text, *this);
  return ByteVector(text.bytes(), text.size());
}

uint8_t* BencodedDict::EncodeAlloc(size_t* length_out) const {
  LOG_ASSERT(IsDict());
  return BencEntity::EncodeAlloc(length_out);
}

ByteVector BencodedDict::Encode() const {
  LOG_ASSERT(IsDict());
  return BencEntity::Encode();
}
