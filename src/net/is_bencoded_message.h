#pragma once
// IsBencodedMessage: whether bytes from a peer are one bencoded dictionary
// holding the key "m", the shape of a control message that an encryption
// layer tells apart from its own records. Any thread.

#include <cstdint>
#include <span>

namespace zuza {

bool IsBencodedMessage(std::span<const uint8_t> bytes);

}  // namespace zuza
