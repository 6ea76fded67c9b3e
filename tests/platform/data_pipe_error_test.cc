#include "platform/data_pipe_error.h"

#include <gtest/gtest.h>

#include <string>

#include "base/localized_text_table.h"

namespace zuza {

namespace {

class DataPipeErrorTest : public testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }
};

TEST_F(DataPipeErrorTest, Printing) {
  DataPipeError error;
  EXPECT_EQ(error.ToString(), "SE_NO_ERROR  error: ") << "a fresh error is no error";

  error.InitWithText(VAVO_ERROR::SE_NET_TIMEOUT, "X", "");
  EXPECT_EQ(error.ToString(), "SE_NET_TIMEOUT X error: SE_NET_TIMEOUT") << "the code's text stands in";
  error.InitWithText(VAVO_ERROR::SE_NET_STREAM_ERROR, "InProcPipe", "destination pipe not found");
  EXPECT_EQ(error.ToString(), "SE_NET_STREAM_ERROR InProcPipe error: destination pipe not found");
  error.InitWithText(VAVO_ERROR::SE_NET_PROTOCOL_DISABLED, "VavoDiscovery", "");
  EXPECT_EQ(error.message, "Protocol disabled");
  error.InitWithText(static_cast<VAVO_ERROR>(21), "Y", "");
  EXPECT_EQ(error.ToString(), " Y error: Unknown error 21") << "a number without a name prints none";

  error.InitCode(VAVO_ERROR::SE_NET_TCP_ERROR);
  EXPECT_EQ(error.code, VAVO_ERROR::SE_NET_TCP_ERROR);
  EXPECT_EQ(error.context, "");
  EXPECT_EQ(error.message, "") << "InitCode leaves the message empty, not the code's text";
}

TEST_F(DataPipeErrorTest, AssignKeepsTheContext) {
  DataPipeError handler;
  handler.InitWithText(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR, "EncryptHandler", "bad hello");
  DataPipeError socket;
  socket.InitWithText(VAVO_ERROR::SE_NET_TCP_ERROR, "TcpSocket", "Connection refused(111)");
  handler.Assign(socket);
  EXPECT_EQ(handler.code, VAVO_ERROR::SE_NET_TCP_ERROR);
  EXPECT_EQ(handler.context, "EncryptHandler");
  EXPECT_EQ(handler.message, "Connection refused(111)");
  handler.Assign(DataPipeError());
  EXPECT_EQ(handler.code, VAVO_ERROR::SE_NO_ERROR) << "assigning an empty error clears it";
  EXPECT_EQ(handler.message, "");
  EXPECT_EQ(handler.context, "EncryptHandler");
}

TEST_F(DataPipeErrorTest, FirstFailure) {
  const VavoErrorResult none;
  const VavoErrorResult timeout{VAVO_ERROR::SE_NET_TIMEOUT, "timeout"};
  const VavoErrorResult stream{VAVO_ERROR::SE_NET_STREAM_ERROR, "received invalid packet"};
  struct Case {
    const VavoErrorResult& first;
    const VavoErrorResult& second;
    const VavoErrorResult& expected;
  };
  const Case cases[] = {
      {timeout, stream, timeout},
      {none, stream, stream},
      {timeout, none, timeout},
      {none, none, none},
  };
  for (const Case& c : cases) {
    const VavoErrorResult result = FirstFailure(c.first, c.second);
    EXPECT_EQ(result.code, c.expected.code);
    EXPECT_EQ(result.text, c.expected.text);
  }
  const VavoErrorResult text_without_code{VAVO_ERROR::SE_NO_ERROR, "ignored"};
  EXPECT_EQ(FirstFailure(text_without_code, stream).text, stream.text) << "only the code decides";
}
}  // namespace

}  // namespace zuza
