#include "encryption/encrypt_handler.h"

#include "base/log.h"
#include "identity/folder_encryption_key.h"

namespace zuza {

EncryptHandler::EncryptHandler() : key_(std::make_shared<FolderEncryptionKey>()) {}

EncryptHandler::~EncryptHandler() = default;

int32_t EncryptHandler::GetKeyKind() const { return key_->GetKind(); }

void EncryptHandler::SetRole(int32_t role) { role_ = role; }

void EncryptHandler::SetError(VAVO_ERROR code) { SetErrorWithContext(code, "EncryptHandler", {}); }

DataPipeError EncryptHandler::GetError() const { return error_; }

void EncryptHandler::SetEncryptionKey(std::shared_ptr<FolderEncryptionKey> key) {
  if (!LOG_ASSERT(key != nullptr)) return;
  key_ = std::move(key);
}

VAVO_ERROR EncryptHandler::GetCloseInHandshakeError() const { return VAVO_ERROR::SE_NO_ERROR; }

void EncryptHandler::SetErrorWithContext(VAVO_ERROR code, std::string_view context, std::string_view message) {
  // The owner may already be ending the connection: a failure is never
  // turned back into success.
  if (code == VAVO_ERROR::SE_NO_ERROR) return;
  error_.InitWithText(code, context, message);
}

}  // namespace zuza
