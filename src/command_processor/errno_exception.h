#pragma once
// VostrelCpu::ErrnoException: a failed command whose text ends with the
// operating system's description of an error number.

#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace zuza {
namespace VostrelCpu {

class ErrnoException : public std::runtime_error {
 public:
  ErrnoException(std::string_view text, int error) 
      // The system's text for the number, without strerror's shared buffer.
      : std::runtime_error(std::string(text) + std::generic_category().message(error)) {}
};

}  // namespace VostrelCpu
}  // namespace zuza
