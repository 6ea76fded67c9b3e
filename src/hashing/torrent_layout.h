#pragma once
// The rules that fix a file's piece length: the choice for a new file from
// the folder's settings, and the recovery of a known file's piece length
// from its size and piece count (the piece length is not stored with an
// entry). Also the size of the chunks in which new files are read for
// hashing, always a multiple of the piece length the rule can choose.
//
// Pure functions; any thread. Piece lengths are powers of two from 1024 on.

#include <cstdint>

namespace zuza {

class TransferSettings;

constexpr uint64_t kMinPieceLength = 1024;

// The rule, with min = torrent_min_piece_size, max = the larger of
// torrent_min_piece_size and torrent_max_piece_size and policy =
// torrent_piece_size_policy. Negative settings count as 0.
uint64_t PieceLengthForSize(const TransferSettings& settings, uint64_t file_size);
// Policy 1: about half the square root of the size; any other policy: about
// 1024 pieces, starting from min. Neither grows beyond max nor beyond 1 GiB.
uint64_t PieceLengthForSize(uint64_t min, uint64_t max, int32_t policy, uint64_t file_size);
// file_size >= 1 and piece_length >= 1.
constexpr uint64_t PieceCount(uint64_t file_size, uint64_t piece_length) {
  return (file_size - 1) / piece_length + 1;
}
// The smallest power of two, at least 1024, that holds a piece of
// ceil(size / count) bytes: the piece length a file of two or more pieces was
// hashed with (a one-piece file may get a smaller one, harmlessly). count >= 1.
uint64_t PieceLengthFromCount(uint64_t file_size, uint64_t piece_count);
// The smallest power of two that is at least n and at least 1024.
uint64_t RoundUpPieceLength(uint64_t n);

// max(2 MiB, RoundUpPieceLength of the larger piece-size setting).
uint64_t HashingReadChunkSize(const TransferSettings& settings);

}  // namespace zuza
