#include "entries/availability_info_generations.h"

#include "base/log.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Generations 2 and 3.
constexpr uint8_t kCodeComplete = 0;
constexpr uint8_t kCodeNone = 1;
constexpr uint8_t kCodeCount = 2;
constexpr uint8_t kCodeUnavailable = 3;

// Generation 4.
constexpr uint8_t kFlagComplete = 0x01;
constexpr uint8_t kFlagNone = 0x02;
constexpr uint8_t kFlagPartial = 0x04;
constexpr uint8_t kFlagUnavailable = 0x08;
constexpr uint8_t kFlagEmptyHashAllowed = 0x10;
constexpr uint8_t kFlagNotOffered = 0x20;
constexpr uint8_t kFlagModificationIgnored = 0x40;

}  // namespace

AvailabilityInfo_v1::AvailabilityInfo_v1(VavoFileEntryTree& tree) : AvailabilityInfo(tree) {
  EncodeTree(tree, [this](const VavoFileEntry& entry) {
    const uint32_t mine = Mine(entry);
    const uint32_t total = entry.total_pieces;
    if (!entry.HasContent()) {
      Write2(total == 0 ? 3 : 0);
    } else if (mine == total) {
      Write2(3);
    } else if (mine == 0) {
      Write2(0);
    } else if (mine < 65536) {
      Write2(1);
      Write16(uint16_t(mine));
    } else {
      Write2(2);
      Write32(mine);
    }
  });
}

AvailabilityEntry AvailabilityInfo_v1::ReadNext() {
  AvailabilityEntry entry;
  if (BitsLeft() < 2) return entry;
  switch (Read2()) {
    case 0:
      break;
    case 1:
      if (BitsLeft() < 16) return entry;
      entry.have = Read16();
      break;
    case 2:
      if (BitsLeft() < 32) return entry;
      entry.have = Read32();
      break;
    default:
      entry.complete = true;
      break;
  }
  entry.valid = true;
  return entry;
}

namespace {

// The code of generations 2 and 3.
uint8_t CodeOf(bool eligible, uint32_t mine, uint32_t total) {
  if (!eligible) return kCodeUnavailable;
  if (mine == total) return kCodeComplete;
  return mine != 0 ? kCodeCount : kCodeNone;
}

}  // namespace

AvailabilityInfo_v2::AvailabilityInfo_v2(VavoFileEntryTree& tree) : AvailabilityInfo(tree) {
  EncodeTree(tree, [this](const VavoFileEntry& entry) {
    const uint32_t mine = Mine(entry);
    const uint8_t code = CodeOf(IsEligible(entry), mine, entry.total_pieces);
    Write8(code);
    if (code == kCodeCount) Write32(mine);
  });
}

AvailabilityInfo_v3::AvailabilityInfo_v3(VavoFileEntryTree& tree) : AvailabilityInfo(tree) {
  EncodeTree(tree, [this](const VavoFileEntry& entry) {
    const uint32_t mine = Mine(entry);
    const uint8_t code = CodeOf(IsEligible(entry), mine, entry.total_pieces);
    Write8(code);
    if (code != kCodeCount) return;
    Write32(mine);
    Write32(OwnDigest(entry));
  });
}

AvailabilityEntry AvailabilityInfo::ReadCodedEntry(bool with_digest) {
  AvailabilityEntry entry;
  if (BitsLeft() < 8) return entry;
  switch (Read8()) {
    case kCodeComplete:
      entry.complete = true;
      break;
    case kCodeNone:
      break;
    case kCodeCount:
      if (BitsLeft() < (with_digest ? 64u : 32u)) return entry;
      entry.have = Read32();
      if (with_digest) entry.digest = Read32();
      break;
    case kCodeUnavailable:
      entry.unavailable = true;
      break;
    default:
      return entry;
  }
  entry.valid = true;
  return entry;
}

AvailabilityEntry AvailabilityInfo_v2::ReadNext() {
  return ReadCodedEntry(false);
}

AvailabilityEntry AvailabilityInfo_v3::ReadNext() {
  return ReadCodedEntry(true);
}

AvailabilityInfo_v4::AvailabilityInfo_v4(VavoFileEntryTree& tree, const TransferSettings& settings)
    : AvailabilityInfo(tree) {
  const bool seed_partial = settings.Get<bool>(kSeedPartiallyCompletedFiles);
  EncodeTree(tree, [&](const VavoFileEntry& entry) {
    const uint32_t mine = Mine(entry);
    uint8_t flags;
    if (!IsEligible(entry)) {
      flags = kFlagUnavailable;
    } else if (mine == entry.total_pieces) {
      flags = kFlagComplete;
    } else if (mine == 0) {
      flags = kFlagNone;
    } else {
      flags = kFlagPartial;
      if (!seed_partial) flags |= kFlagNotOffered;
    }
    if (entry.IsEmptyHashAllowed(settings)) flags |= kFlagEmptyHashAllowed;
    if (entry.HasFlag(VavoFileEntry::kModificationIgnored)) flags |= kFlagModificationIgnored;
    Write8(flags);
    if ((flags & kFlagPartial) == 0) return;
    Write32(mine);
    Write32(OwnDigest(entry));
  });
}

AvailabilityEntry AvailabilityInfo_v4::ReadNext() {
  AvailabilityEntry entry;
  if (BitsLeft() < 8) return entry;
  const uint8_t flags = Read8();
  if (flags & kFlagComplete) {
    entry.complete = true;
  } else if (flags & kFlagNone) {
  } else if (flags & kFlagPartial) {
    if (BitsLeft() < 64) return entry;
    entry.have = Read32();
    entry.digest = Read32();
  } else if (flags & kFlagUnavailable) {
    entry.unavailable = true;
  } else {
    return entry;
  }
  entry.valid = true;
  entry.empty_hash_allowed = (flags & kFlagEmptyHashAllowed) != 0;
  entry.offered = (flags & kFlagNotOffered) == 0;
  entry.modification_ignored = (flags & kFlagModificationIgnored) != 0;
  return entry;
}

std::unique_ptr<AvailabilityInfo> BuildAvailabilityInfo(int generation, VavoFileEntryTree& tree,
                                                        const TransferSettings* settings) {
  switch (generation) {
    case 1:
      return std::make_unique<AvailabilityInfo_v1>(tree);
    case 2:
      return std::make_unique<AvailabilityInfo_v2>(tree);
    case 3:
      return std::make_unique<AvailabilityInfo_v3>(tree);
    default:
      LOG_ASSERT(generation == 4);
      FATAL_ASSERT(settings);
      return std::make_unique<AvailabilityInfo_v4>(tree, *settings);
  }
}

std::unique_ptr<AvailabilityInfo> MakeAvailabilityDecoder(int generation, std::span<const uint8_t> tree_hash,
                                                          std::span<const uint8_t> bits,
                                                          const HashProvider& provider) {
  switch (generation) {
    case 1:
      return std::make_unique<AvailabilityInfo_v1>(tree_hash, bits, provider);
    case 2:
      return std::make_unique<AvailabilityInfo_v2>(tree_hash, bits, provider);
    case 3:
      return std::make_unique<AvailabilityInfo_v3>(tree_hash, bits, provider);
    default:
      LOG_ASSERT(generation == 4);
      return std::make_unique<AvailabilityInfo_v4>(tree_hash, bits, provider);
  }
}

}  // namespace zuza
