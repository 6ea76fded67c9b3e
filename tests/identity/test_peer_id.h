#pragma once
// The peer id the key tests give a folder key, as hex: keys that carry one
// save it and hand it back.

namespace zuza {

inline constexpr char kPeerIdHex[] = "2000112233445566778899aabbccddeeff00abcd";

}  // namespace zuza
