#include "encryption/ssl_stream_io.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>
#include <cstddef>

#include "encryption/encrypt_handler_return_pipe.h"

namespace zuza {

namespace {

int FirstPiece(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

}  // namespace

int WriteToBio(BIO* bio, std::span<const uint8_t> bytes) {
  return BIO_write(bio, bytes.data(), FirstPiece(bytes.size()));
}

int WriteToSsl(SSL* connection, std::span<const uint8_t> bytes) {
  ERR_clear_error();
  return SSL_write(connection, bytes.data(), FirstPiece(bytes.size()));
}

CipherSent SendAllCipher(BIO* outgoing, std::span<uint8_t> buffer, EncryptHandlerReturnPipe& pipe) {
  CipherSent sent;
  while (BIO_ctrl_pending(outgoing) > 0) {
    const int read = BIO_read(outgoing, buffer.data(), FirstPiece(buffer.size()));
    if (read <= 0) {
      if (!BIO_should_retry(outgoing)) sent.failed_read = read;
      break;
    }
    pipe.SendToPeer(buffer.first(static_cast<size_t>(read)));
    sent.bytes += static_cast<uint64_t>(read);
  }
  return sent;
}

int ReadAllPlain(SSL* connection, std::span<uint8_t> buffer, EncryptHandlerReturnPipe& pipe, uint64_t& total) {
  for (;;) {
    ERR_clear_error();
    const int read = SSL_read(connection, buffer.data(), FirstPiece(buffer.size()));
    if (read <= 0) return SSL_get_error(connection, read);
    pipe.DeliverPlain(buffer.first(static_cast<size_t>(read)));
    total += static_cast<uint64_t>(read);
  }
}

}  // namespace zuza
