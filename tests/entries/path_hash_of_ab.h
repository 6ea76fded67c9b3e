#pragma once
// The path hash of the entry at "a/b", computed outside the daemon: the
// SHA-1 of "a\0b\0".

namespace zuza {

inline constexpr char kPathHashOfAB[] = "5B4085401E259F3918FB1701D3D9399C2C8CCE73";

}  // namespace zuza
