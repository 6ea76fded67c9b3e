#pragma once
// DataPipeError: the error every layer of a connection stack records, raises
// and prints: a VAVO_ERROR code (SE_NO_ERROR: none), who raised it and what
// happened. A plain value its holder owns; one thread at a time.

#include <string>
#include <string_view>

#include "platform/vavo_error.h"

namespace zuza {

struct DataPipeError {
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  std::string context;  // the raising layer, e.g. "InProcPipe"
  std::string message;

  // The code with an empty context and message.
  void InitCode(VAVO_ERROR new_code);
  // An empty message becomes the code's text (GetVavoErrorText).
  void InitWithText(VAVO_ERROR new_code, std::string_view new_context, std::string_view new_message);
  // Takes the other error's code and message; this error's context stays.
  void Assign(const DataPipeError& other);
  // "<code name> <context> error: <message>".
  std::string ToString() const;
};

// A code and its text, as the relay layer passes results along.
struct VavoErrorResult {
  VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR;
  std::string text;
};

// The first result whose code is not SE_NO_ERROR, else the second.
VavoErrorResult FirstFailure(const VavoErrorResult& first, const VavoErrorResult& second);

}  // namespace zuza
