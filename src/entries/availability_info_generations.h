#pragma once
// The four generations of the availability record (availability_info.h).
// Per entry:
//   v1  a 2-bit code: 3 all pieces (or nothing to hold), 0 none, 1 a count
//       below 65536 in 16 bits, 2 a larger count in 32 bits; no notion of
//       selection.
//   v2  an 8-bit code: 0 complete, 1 none, 2 a count in 32 bits, 3 not
//       served (deselected, ignored or invalidated).
//   v3  as v2, a count followed by the digest prefix of the bitfield.
//   v4  a flag byte: one of complete 0x01, none 0x02, partial 0x04 (count
//       and digest follow), unavailable 0x08, and the modifiers 0x10 empty
//       hash allowed, 0x20 partial copy not offered, 0x40 modification
//       ignored.
// Encoders are built over a tree (v4 also reads the folder's settings);
// decoders over received bits.

#include <cstdint>
#include <memory>
#include <span>

#include "entries/availability_info.h"

namespace zuza {

class TransferSettings;

class AvailabilityInfo_v1 final : public AvailabilityInfo {
 public:
  explicit AvailabilityInfo_v1(VavoFileEntryTree& tree);
  AvailabilityInfo_v1(std::span<const uint8_t> tree_hash, std::span<const uint8_t> bits,
                      const HashProvider& provider)
      : AvailabilityInfo(tree_hash, bits, provider) {}
  AvailabilityEntry ReadNext() override;
  const char* GetClassName() const override { return "AvailabilityInfo_v1"; }
};

class AvailabilityInfo_v2 final : public AvailabilityInfo {
 public:
  explicit AvailabilityInfo_v2(VavoFileEntryTree& tree);
  AvailabilityInfo_v2(std::span<const uint8_t> tree_hash, std::span<const uint8_t> bits,
                      const HashProvider& provider)
      : AvailabilityInfo(tree_hash, bits, provider) {}
  AvailabilityEntry ReadNext() override;
  const char* GetClassName() const override { return "AvailabilityInfo_v2"; }
};

class AvailabilityInfo_v3 final : public AvailabilityInfo {
 public:
  explicit AvailabilityInfo_v3(VavoFileEntryTree& tree);
  AvailabilityInfo_v3(std::span<const uint8_t> tree_hash, std::span<const uint8_t> bits,
                      const HashProvider& provider)
      : AvailabilityInfo(tree_hash, bits, provider) {}
  AvailabilityEntry ReadNext() override;
  const char* GetClassName() const override { return "AvailabilityInfo_v3"; }
};

class AvailabilityInfo_v4 final : public AvailabilityInfo {
 public:
  AvailabilityInfo_v4(VavoFileEntryTree& tree, const TransferSettings& settings);
  AvailabilityInfo_v4(std::span<const uint8_t> tree_hash, std::span<const uint8_t> bits,
                      const HashProvider& provider)
      : AvailabilityInfo(tree_hash, bits, provider) {}
  AvailabilityEntry ReadNext() override;
  const char* GetClassName() const override { return "AvailabilityInfo_v4"; }
};

// The encoder of a generation (1 to 4) over tree; settings (not owned) are
// read by generation 4 only, which must have them (fatal otherwise).
std::unique_ptr<AvailabilityInfo> BuildAvailabilityInfo(int generation, VavoFileEntryTree& tree,
                                                        const TransferSettings* settings);
// The decoder of a generation (1 to 4) over received bits.
std::unique_ptr<AvailabilityInfo> MakeAvailabilityDecoder(int generation, std::span<const uint8_t> tree_hash,
                                                          std::span<const uint8_t> bits,
                                                          const HashProvider& provider);

}  // namespace zuza
