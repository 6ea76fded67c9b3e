#include "platform/data_pipe_error.h"

#include "base/strfmt.h"

namespace zuza {

void DataPipeError::InitCode(VAVO_ERROR new_code) {
  code = new_code;
  context.clear();
  message.clear();
}

void DataPipeError::InitWithText(VAVO_ERROR new_code, std::string_view new_context,
                                 std::string_view new_message) {
  code = new_code;
  context = new_context;
  message = new_message.empty() ? GetVavoErrorText(new_code) : std::string(new_message);
}

void DataPipeError::Assign(const DataPipeError& other) {
  code = other.code;
  message = other.message;
}

std::string DataPipeError::ToString() const {
  return FormatString("%s %s error: %s", GetVavoErrorName(code).c_str(), context.c_str(), message.c_str());
}

VavoErrorResult FirstFailure(const VavoErrorResult& first, const VavoErrorResult& second) {
  return first.code != VAVO_ERROR::SE_NO_ERROR ? first : second;
}

}  // namespace zuza
