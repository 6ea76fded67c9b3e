#include "crypto/keccak/keccak_sponge.h"

#include <algorithm>
#include <cstring>

#include "crypto/keccak/keccak_f1600.h"

namespace zuza {

namespace {

// Every block is absorbed through here, so a rate always meets the same routine.
void AbsorbBlock(KeccakSponge* sponge, const uint8_t* block) {
  switch (sponge->rate) {
    case 576:
      Keccak1600XorPermute576(sponge->lanes, block);
      break;
    case 832:
      Keccak1600XorPermute832(sponge->lanes, block);
      break;
    case 1024:
      Keccak1600XorPermute1024(sponge->lanes, block);
      break;
    case 1088:
      Keccak1600XorPermute1088(sponge->lanes, block);
      break;
    case 1152:
      Keccak1600XorPermute1152(sponge->lanes, block);
      break;
    case 1344:
      Keccak1600XorPermute1344(sponge->lanes, block);
      break;
    default:
      Keccak1600XorPermute(sponge->lanes, block, sponge->rate / 64);
      break;
  }
}

void ExtractBlock(KeccakSponge* sponge) {
  if (sponge->rate == 1024) {
    Keccak1600Extract1024(sponge->lanes, sponge->queue);
  } else {
    Keccak1600Extract(sponge->lanes, sponge->queue, sponge->rate / 64);
  }
  sponge->squeezableBits = sponge->rate;
}

void KeccakSpongeFlushQueue(KeccakSponge* sponge) {
  AbsorbBlock(sponge, sponge->queue);
  sponge->queuedBits = 0;
}

void SetQueueBit(KeccakSponge* sponge, uint32_t bit) {
  sponge->queue[bit / 8] |= uint8_t(1u << (bit % 8));
}

// pad10*1: a 1 bit right after the message, zeros, and a 1 bit at the end of the
// block. A partial last byte keeps its data bits; the bits above them are
// already clear because absorbing masks them off.
void KeccakSpongePad(KeccakSponge* sponge) {
  const uint32_t r = sponge->rate;
  const uint32_t q = sponge->queuedBits;
  if (q + 1 == r) {
    // No room for both pad bits: the last one goes into a block of its own.
    SetQueueBit(sponge, q);
    KeccakSpongeFlushQueue(sponge);
    memset(sponge->queue, 0, r / 8);
  } else {
    const uint32_t firstClear = (q + 7) / 8;
    memset(sponge->queue + firstClear, 0, r / 8 - firstClear);
    SetQueueBit(sponge, q);
  }
  SetQueueBit(sponge, r - 1);
  KeccakSpongeFlushQueue(sponge);
  ExtractBlock(sponge);
  sponge->squeezing = 1;
}

}  // namespace

int KeccakSpongeInit(KeccakSponge* sponge, unsigned rate, unsigned capacity) {
  if (uint64_t{rate} + capacity != 1600 || rate < 1 || rate > 1599 || rate % 64 != 0) return 1;
  sponge->rate = rate;
  sponge->capacity = capacity;
  sponge->outputBits = 0;
  Keccak1600InitLanes(sponge->lanes);
  memset(sponge->queue, 0, sizeof sponge->queue);
  sponge->queuedBits = 0;
  sponge->squeezing = 0;
  sponge->squeezableBits = 0;
  return 0;
}

int KeccakSpongeAbsorb(KeccakSponge* sponge, const uint8_t* data, uint64_t bitLength) {
  // A partial byte may only be the last input, and padding ends the input.
  if (sponge->queuedBits % 8 != 0 || sponge->squeezing) return 1;
  const uint32_t r = sponge->rate;
  uint64_t i = 0;
  while (i < bitLength) {
    if (sponge->queuedBits == 0 && bitLength - i >= r) {
      // Whole blocks straight from the caller's buffer.
      const uint64_t blocks = (bitLength - i) / r;
      const uint8_t* block = data + i / 8;
      for (uint64_t n = 0; n < blocks; ++n, block += r / 8) AbsorbBlock(sponge, block);
      i += blocks * r;
    } else {
      const uint64_t t = std::min<uint64_t>(bitLength - i, r - sponge->queuedBits);
      const uint64_t wholeBits = t - t % 8;
      const uint32_t partialBits = t % 8;
      memcpy(sponge->queue + sponge->queuedBits / 8, data + i / 8, wholeBits / 8);
      sponge->queuedBits += uint32_t(wholeBits);
      i += wholeBits;
      if (sponge->queuedBits == r) KeccakSpongeFlushQueue(sponge);
      if (partialBits > 0) {
        sponge->queue[sponge->queuedBits / 8] = data[i / 8] & uint8_t((1u << partialBits) - 1);
        sponge->queuedBits += partialBits;
        i += partialBits;
      }
    }
  }
  return 0;
}

int KeccakSpongeSqueeze(KeccakSponge* sponge, uint8_t* out, uint64_t bitLength) {
  if (!sponge->squeezing) KeccakSpongePad(sponge);
  if (bitLength % 8 != 0) return 1;
  const uint32_t r = sponge->rate;
  uint64_t o = 0;
  while (o < bitLength) {
    if (sponge->squeezableBits == 0) {
      Keccak1600Permute(sponge->lanes);
      ExtractBlock(sponge);
    }
    const uint64_t c = std::min<uint64_t>(sponge->squeezableBits, bitLength - o);
    memcpy(out + o / 8, sponge->queue + (r - sponge->squeezableBits) / 8, c / 8);
    sponge->squeezableBits -= uint32_t(c);
    o += c;
  }
  return 0;
}

int KeccakDigestInit(KeccakSponge* sponge, int hashBitLength) {
  unsigned rate;
  switch (hashBitLength) {
    case 0:
      rate = 1024;
      break;
    case 224:
      rate = 1152;
      break;
    case 256:
      rate = 1088;
      break;
    case 384:
      rate = 832;
      break;
    case 512:
      rate = 576;
      break;
    default:
      return 2;
  }
  KeccakSpongeInit(sponge, rate, 1600 - rate);
  sponge->outputBits = uint32_t(hashBitLength);
  return 0;
}

int KeccakDigestUpdate(KeccakSponge* sponge, const uint8_t* data, uint64_t bitLength) {
  const uint32_t partialBits = bitLength % 8;
  if (partialBits == 0) return KeccakSpongeAbsorb(sponge, data, bitLength);
  if (int result = KeccakSpongeAbsorb(sponge, data, bitLength - partialBits)) return result;
  // The caller's last byte holds its bits at the top; the sponge takes them at the bottom.
  const uint8_t last = uint8_t(data[bitLength / 8] >> (8 - partialBits));
  return KeccakSpongeAbsorb(sponge, &last, partialBits);
}

int KeccakDigestFinal(KeccakSponge* sponge, uint8_t* out) {
  return KeccakSpongeSqueeze(sponge, out, sponge->outputBits);
}

int KeccakDigest(int hashBitLength, const uint8_t* data, uint64_t bitLength, uint8_t* out) {
  // Unlike KeccakDigestInit, no fixed length (0) is refused: it would give no output.
  if (hashBitLength == 0) return 2;
  KeccakSponge sponge;
  if (int result = KeccakDigestInit(&sponge, hashBitLength)) return result;
  if (int result = KeccakDigestUpdate(&sponge, data, bitLength)) return result;
  return KeccakDigestFinal(&sponge, out);
}

}  // namespace zuza
