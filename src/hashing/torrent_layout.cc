#include "hashing/torrent_layout.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

// Piece lengths stop here, so that doubling loops end whatever the settings
// say and a piece length fits the dictionary's 32-bit "piece length".
constexpr uint64_t kMaxPieceLength = uint64_t{1} << 30;
constexpr uint64_t kMinReadChunkSize = 2097152;

uint64_t SizeSetting(const TransferSettings& settings, SettingId id) {
  return static_cast<uint64_t>(std::max(settings.Get<int32_t>(id), 0));
}

struct PieceSizeSettings {
  uint64_t min;
  uint64_t max;
};

PieceSizeSettings ReadPieceSizeSettings(const TransferSettings& settings) {
  const uint64_t min = SizeSetting(settings, kTorrentMinPieceSize);
  return {min, std::max(min, SizeSetting(settings, kTorrentMaxPieceSize))};
}

}  // namespace

uint64_t PieceLengthForSize(const TransferSettings& settings, uint64_t file_size) {
  const PieceSizeSettings sizes = ReadPieceSizeSettings(settings);
  return PieceLengthForSize(sizes.min, sizes.max, settings.Get<int32_t>(kTorrentPieceSizePolicy), file_size);
}

uint64_t PieceLengthForSize(uint64_t min, uint64_t max, int32_t policy, uint64_t file_size) {
  const uint64_t bound = std::min(max, kMaxPieceLength);
  uint64_t length = kMinPieceLength;
  uint64_t limit;
  if (policy == 1) {
    limit = static_cast<uint64_t>(std::floor(std::sqrt(static_cast<double>(file_size)))) >> 1;
  } else {
    while (length < std::min(min, kMaxPieceLength)) length <<= 1;
    limit = file_size >> 10;
  }
  while (length < bound && length < limit) length <<= 1;
  return length;
}

uint64_t RoundUpPieceLength(uint64_t n) {
  // std::bit_ceil of anything above 2^63 would not fit.
  return std::bit_ceil(std::clamp(n, kMinPieceLength, uint64_t{1} << 63));
}

uint64_t PieceLengthFromCount(uint64_t file_size, uint64_t piece_count) {
  return RoundUpPieceLength((file_size + piece_count - 1) / piece_count);
}

uint64_t HashingReadChunkSize(const TransferSettings& settings) {
  return std::max(kMinReadChunkSize, RoundUpPieceLength(ReadPieceSizeSettings(settings).max));
}

}  // namespace zuza
