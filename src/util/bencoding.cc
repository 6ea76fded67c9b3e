// The bencoding writer.

#include "util/bencoding.h"

#include <cstdlib>
#include <vector>

#include "util/benc_dict.h"
#include "util/benc_list.h"
#include "util/bytevector.h"
#include "util/log.h"
#include "util/templates.h"

namespace {

constexpr uint64_t kInitialRoom = 4096;

bool IsWritable(const BencEntity& value) {
  switch (value.type()) {
    case kBencInt:
    case kBencInt64:
    case kBencBool:
    case kBencString:
    case kBencList:
    case kBencDict:
      return true;
    default:
      LogAssertFailed(__FILE__, __LINE__);
      return false;
  }
}

void WriteBytes(StringBuffer* out, const char* bytes, size_t length) {
  out->AppendFormat("%Lu:", static_cast<uint64_t>(length));
  out->AppendBytes(bytes, length);
}

// An open container and the next of its items to write.
struct Frame {
  const BencEntity* container;
  size_t next_index;                          // list
  BencodedDict::const_iterator next_entry;  // dictionary
};

// Writes a scalar whole, or a container's opening letter and pushes it.
void WriteOrOpen(StringBuffer* out, const BencEntity& value, std::vector<Frame>* open) {
  switch (value.type()) {
    case kBencInt:
    case kBencInt64:
      out->AppendFormat("i%Lde", value.GetInt64());
      break;
    case kBencBool:
      out->AppendCString(value.GetBool() ? "i1e" : "i0e");
      break;
    case kBencString: {
      size_t length = 0;
      const char* bytes = value.GetStringPtr(&length);
      WriteBytes(out, bytes, length);
      break;
    }
    case kBencList:
      out->AppendChar('l');
      open->push_back({&value, 0, {}});
      break;
    case kBencDict:
      out->AppendChar('d');
      open->push_back({&value, 0, value.AsDict()->begin()});
      break;
    default:
      break;
  }
}

}  // namespace

void BencodeWrite(StringBuffer* out, const BencEntity& value) {
  if (!IsWritable(value)) return;
  std::vector<Frame> open;
  WriteOrOpen(out, value, &open);
  while (!open.empty()) {
    Frame& top = open.back();
    if (const BencodedList* list = top.container->AsList()) {
      if (top.next_index < list->Size()) {
        const BencEntity& element = *list->At(top.next_index++);
        if (IsWritable(element)) WriteOrOpen(out, element, &open);
        continue;
      }
    } else if (top.next_entry != top.container->AsDict()->end()) {
      const auto& entry = *top.next_entry++;
      if (IsWritable(entry.second)) {
        WriteBytes(out, entry.first.data(), entry.first.size());
        WriteOrOpen(out, entry.second, &open);
      }
      continue;
    }
    out->AppendChar('e');
    open.pop_back();
  }
}

uint8_t* BencEntity::EncodeAlloc(size_t* length_out) const {
  StringBuffer text;
  text.Reserve(kInitialRoom, 1);
  BencodeWrite(&text, *this);
  *length_out = text.size();
  if (text.size() == 0) {
    text.Free();
    return nullptr;
  }
  text.Reallocate(text.size(), 1);
  return static_cast<uint8_t*>(text.GrowArray::Detach());
}

ByteVector BencEntity::Encode() const {
  StringBuffer text;
  text.Reserve(kInitialRoom, 1);
  BencodeWrite(&text, *this);
  ByteVector bytes(text.bytes(), text.size());
  text.Free();
  return bytes;
}

uint8_t* BencodedDict::EncodeAlloc(size_t* length_out) const {
  LOG_ASSERT(IsDict());
  return BencEntity::EncodeAlloc(length_out);
}

ByteVector BencodedDict::Encode() const {
  LOG_ASSERT(IsDict());
  return BencEntity::Encode();
}
