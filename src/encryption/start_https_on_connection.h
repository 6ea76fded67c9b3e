#pragma once
// StartHttpsOnConnection: switches a web connection whose first bytes are a
// TLS hello (IsTlsClientHello) to HTTPS without losing what it has received.
// Everything buffered in the read queue is taken out, the queue left empty,
// and handed to a new HTTPSEncryptHandler in one block; through the
// connection's return pipe the handler's handshake answer goes to the socket
// and decrypted bytes are appended to the read queue, where the web server
// reads them as if they had come in plain. The handler uses the web UI's
// configured certificate and key (its built-in certificate when both are
// empty).
//
// Network thread, inside the connection's data handler; the caller
// guarantees bytes are buffered.

#include <memory>

namespace zuza {

class EncryptHandlerReturnPipe;
class HTTPSEncryptHandler;
class TcpBufferQueue;

// The handler, owned by the connection from then on.
std::unique_ptr<HTTPSEncryptHandler> StartHttpsOnConnection(TcpBufferQueue& read_queue,
                                                            EncryptHandlerReturnPipe& connection);

}  // namespace zuza
