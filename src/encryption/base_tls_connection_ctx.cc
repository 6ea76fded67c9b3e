#include "encryption/base_tls_connection_ctx.h"

#include "crypto/x509.h"

namespace zuza {

BaseTLSConnectionCtx::~BaseTLSConnectionCtx() = default;

}  // namespace zuza
