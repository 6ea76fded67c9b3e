#include "net/is_bencoded_message.h"

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"

namespace zuza {

bool IsBencodedMessage(std::span<const uint8_t> bytes) {
  BencEntity value;
  if (!ParseBencodedWhole(bytes.data(), bytes.size(), &value)) return false;
  const BencodedDict* dict = value.AsDict();
  return dict && dict->Find("m") != nullptr;
}

}  // namespace zuza
