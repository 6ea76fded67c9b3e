// The bencoding writer.

#include "codec/bencoding.h"

#include <charconv>
#include <string_view>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/benc_tree_walk.h"

namespace zuza {

namespace {

constexpr size_t kInitialRoom = 4096;

void WriteBytes(std::string& out, std::string_view bytes) {
  char length[24];
  char* end = std::to_chars(length, length + sizeof length, bytes.size()).ptr;
  out.append(length, end);
  out.push_back(':');
  out.append(bytes);
}

bool IsWritable(BencType type) {
  return type == kBencInt || type == kBencInt64 || type == kBencBool || type == kBencString ||
         type == kBencList || type == kBencDict;
}

// A value that can't be written is left out with its key, so the output
// stays well-formed.
struct BencodeVisitor {
  std::string& out;

  bool Enter(const BencTreeSlot& slot) {
    BencType type = slot.node.type();
    if (!IsWritable(type)) {
      LogAssertFailed(__FILE__, __LINE__);
      return false;
    }
    if (slot.in_dict) WriteBytes(out, slot.key);
    switch (type) {
      case kBencInt:
      case kBencInt64: {
        char number[24];
        char* end = std::to_chars(number, number + sizeof number, slot.node.value()->GetInt64()).ptr;
        out.push_back('i');
        out.append(number, end);
        out.push_back('e');
        return false;
      }
      case kBencBool:
        out.append(slot.node.value()->GetBool() ? "i1e" : "i0e");
        return false;
      case kBencString: {
        size_t length = 0;
        const char* bytes = slot.node.value()->GetStringPtr(&length);
        WriteBytes(out, std::string_view(bytes, length));
        return false;
      }
      case kBencList:
        out.push_back('l');
        return true;
      default:
        out.push_back('d');
        return true;
    }
  }
  void Leave(const BencTreeSlot&) { out.push_back('e'); }
};

}  // namespace

void BencodeWrite(std::string& out, BencView value) {
  BencodeVisitor visitor{out};
  WalkBencTree(value, visitor);
}

ByteVector BencView::Encode() const {
  std::string text;
  text.reserve(kInitialRoom);
  BencodeWrite(text, *this);
  return ByteVector(text.data(), text.size());
}

ByteVector BencEntity::Encode() const {
  return BencView(*this).Encode();
}

ByteVector BencodedDict::Encode() const {
  return BencView(*this).Encode();
}

ByteVector BencodedList::Encode() const {
  return BencView(*this).Encode();
}

}  // namespace zuza
