#pragma once
// The byte moves every TLS engine of this library makes between its
// connection, its memory buffers and its pipe. One library call takes at most
// INT_MAX bytes, so each write takes the first such piece of what it is given
// and returns the library's own result (the bytes it took, or <= 0); the
// caller loops over the rest. Thread: the engine's own.

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zuza {

class EncryptHandlerReturnPipe;

// Received cipher bytes into the connection's incoming memory buffer.
int WriteToBio(BIO* bio, std::span<const uint8_t> bytes);

// Puts all of received into the incoming buffer piece by piece, running
// each_piece after every piece the buffer took; returns the result of a
// write the buffer refused, or nothing when all of it went in.
template <typename EachPiece>
std::optional<int> FeedCipher(BIO* incoming, std::span<const uint8_t> received, EachPiece&& each_piece) {
  size_t offset = 0;
  while (offset < received.size()) {
    const int written = WriteToBio(incoming, received.subspan(offset));
    if (written <= 0) return written;
    offset += static_cast<size_t>(written);
    each_piece();
  }
  return std::nullopt;
}

// Plain bytes to encrypt, on a clean error queue so that SSL_get_error reads
// this call's failure alone.
int WriteToSsl(SSL* connection, std::span<const uint8_t> bytes);

// What SendAllCipher moved, and the result of a read the outgoing buffer
// failed without asking to be retried (absent when it simply ran dry).
struct CipherSent {
  uint64_t bytes = 0;
  std::optional<int> failed_read;
};

// Sends the peer every cipher byte waiting in the connection's outgoing memory
// buffer, read through buffer. Stops at the first failed read: a buffer that
// holds bytes but yields none would spin forever.
CipherSent SendAllCipher(BIO* outgoing, std::span<uint8_t> buffer, EncryptHandlerReturnPipe& pipe);

// Hands the pipe every plain byte the connection holds, read through buffer,
// adding their count to total; returns SSL_get_error of the read that found
// no more.
int ReadAllPlain(SSL* connection, std::span<uint8_t> buffer, EncryptHandlerReturnPipe& pipe, uint64_t& total);

}  // namespace zuza
