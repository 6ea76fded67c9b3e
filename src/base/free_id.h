#pragma once
// A 16-bit id that is not taken, drawn from a random source: random draws
// until one is free, and should the source keep giving taken ids (a fixed
// one does), a walk upwards from the last draw, so that the draw always
// ends. None when all 65,536 ids are taken. The transports' connection ids
// come from here.

#include <cstdint>
#include <optional>

namespace zuza {

// draw() gives a random 32-bit value (its low 16 bits are the id);
// taken(id) says whether the id is in use.
template <typename Draw, typename Taken>
std::optional<uint16_t> DrawFreeId16(Draw&& draw, Taken&& taken) {
  constexpr int kRandomDraws = 64;
  auto id = static_cast<uint16_t>(draw());
  for (int draws = 1; draws < kRandomDraws && taken(id); ++draws) id = static_cast<uint16_t>(draw());
  for (uint32_t step = 0; step <= UINT16_MAX; ++step, ++id) {
    if (!taken(id)) return id;
  }
  return std::nullopt;
}

}  // namespace zuza
