#pragma once
// The TLS library's process-wide services: its one-time initialisation, which
// every certificate constructor and every TLS context maker runs first, and
// the loading of the system's trusted certificate authorities into a TLS
// context. Any thread may call them.

#include <openssl/types.h>

namespace zuza {

// Initialises the library's TLS, cipher and digest tables once per process;
// callers that come while the first call runs wait for it to finish.
void InitOpenSSL();

// Loads the first trusted-CA location that is present, in this order (each
// under the system-files root, platform/system_files.h):
//   /etc/ssl/certs/ca-certificates.crt, /etc/pki/tls/certs/ca-bundle.crt,
//   /usr/share/ssl/certs/ca-bundle.crt, /usr/local/share/certs/ca-root.crt,
//   /etc/ssl/cert.pem (files), then /etc/ssl/certs/ (a directory).
// A file location is loaded as a file when it is a regular file or a
// symbolic link, and as a directory when it is a directory; the directory
// location only when it is a directory or a symbolic link. True when one was
// loaded (whether the library could read it is not examined); false, logged,
// when none is there.
bool LoadTrustedCA(SSL_CTX* context);

}  // namespace zuza
