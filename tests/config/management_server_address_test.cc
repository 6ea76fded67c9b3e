#include "config/management_server_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace zuza {

namespace {

struct AddressCase {
  const char* given;
  const char* normalised;
};

const AddressCase kAddressCases[] = {
    {"", ""},
    // Numeric addresses come back in the daemon's own address form.
    {"10.0.0.5", "10.0.0.5:8444"},
    {"10.0.0.5:0", "10.0.0.5:8444"},
    {"10.0.0.5:9000", "10.0.0.5:9000"},
    {"[::1]:9000", "[::1]:9000"},
    {"[::1]", "[::1]:8444"},
    {"::1", "[::1]:8444"},
    {"2001:DB8:0:0::7", "[2001:db8::7]:8444"},
    {"[::ffff:10.0.0.5]:9000", "10.0.0.5:9000"},
    // Names are split and put back together.
    {"host", "host:8444"},
    {"host:9000", "host:9000"},
    {"host:0", "host:8444"},
    {"console.example.net:443", "console.example.net:443"},
    {"host:none", "host:8444"},
    // A port past 65535 is no numeric address; as a name's port it keeps its
    // low 16 bits, as every "host:port" setting reads it.
    {"10.0.0.5:65536", "10.0.0.5:8444"},
    {"10.0.0.5:65537", "10.0.0.5:1"},
};

TEST(ManagementServerAddress, NormalizeFillsTheDefaultPort) {
  for (const AddressCase& c : kAddressCases) {
    EXPECT_EQ(NormalizeServerAddress(c.given), c.normalised) << c.given;
  }
}

// The command line's value wins over the file's, and either is normalised.
TEST(ManagementServerAddress, TheOptionWinsOverTheConfiguredAddress) {
  struct Case {
    std::optional<std::string_view> option;
    std::string_view configured;
    const char* expected;
  };
  const Case cases[] = {
      {"10.0.0.7", "host:9000", "10.0.0.7:8444"},
      {"other:1234", "", "other:1234"},
      {std::nullopt, "host", "host:8444"},
      {std::nullopt, "10.0.0.5:0", "10.0.0.5:8444"},
      {std::nullopt, "", ""},
      {"", "host:9000", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetConfiguredServerAddress(c.option, c.configured), c.expected)
        << c.option.value_or("(none)") << " / " << c.configured;
  }
}

}  // namespace

}  // namespace zuza
