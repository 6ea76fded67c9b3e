#include "encryption/encrypt_handler.h"

#include <gtest/gtest.h>

#include <memory>

#include "encryption/encrypt_handler_return_pipe.h"
#include "identity/folder_encryption_key.h"
#include "platform/vavo_error.h"

namespace zuza {

namespace {

// The smallest concrete handler: the base behaviour is what is tested.
class BareHandler : public EncryptHandler {
 public:
  const char* GetProtocolName() const override { return "bare"; }
  void Encrypt(std::span<const uint8_t>, EncryptHandlerReturnPipe&) override {}
  bool Decrypt(std::span<const uint8_t>, uint64_t& delivered, EncryptHandlerReturnPipe&) override {
    delivered = 0;
    return false;
  }
  bool Handshake(EncryptHandlerReturnPipe&) override { return false; }
};

TEST(EncryptHandler, StartsAsAcceptingSideWithAnEmptyKey) {
  BareHandler handler;
  EXPECT_EQ(handler.GetRole(), EncryptHandler::kRoleServer);
  EXPECT_EQ(handler.GetKeyKind(), 0);
  ASSERT_NE(handler.GetEncryptionKey(), nullptr);
  EXPECT_EQ(handler.GetEncryptionKey()->GetFolderKey(), nullptr);
  EXPECT_FALSE(handler.GetPeerId().IsSet());
  EXPECT_EQ(handler.GetError().code, VAVO_ERROR::SE_NO_ERROR);

  handler.SetRole(EncryptHandler::kRoleClient);
  EXPECT_EQ(handler.GetRole(), EncryptHandler::kRoleClient);
  handler.SetEncryptionKey(std::make_shared<FolderEncryptionKey>(nullptr, 4));
  EXPECT_EQ(handler.GetKeyKind(), 4);
}

TEST(EncryptHandler, FailedHandlerStaysFailed) {
  BareHandler handler;
  handler.SetError(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR);
  const DataPipeError first = handler.GetError();
  EXPECT_EQ(first.code, VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR);
  EXPECT_EQ(first.context, "EncryptHandler");
  EXPECT_EQ(first.message, GetVavoErrorText(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR));

  // Asking again gives the same error; success cannot be set back.
  handler.SetError(VAVO_ERROR::SE_NO_ERROR);
  for (int i = 0; i < 2; ++i) {
    const DataPipeError again = handler.GetError();
    EXPECT_EQ(again.code, first.code);
    EXPECT_EQ(again.context, first.context);
    EXPECT_EQ(again.message, first.message);
  }
  // A later failure may name the final cause.
  handler.SetError(VAVO_ERROR::SE_ENC_TLS_ERROR);
  EXPECT_EQ(handler.GetError().code, VAVO_ERROR::SE_ENC_TLS_ERROR);
}

}  // namespace

}  // namespace zuza
