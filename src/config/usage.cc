#include "config/usage.h"

#include "base/strfmt.h"
#include "config/option_table.h"
#include "netconfig/service_addresses.h"
#include "platform/linux_vavo_platform_api.h"
#include "program_version.h"

namespace zuza {

namespace {

// The column the option texts are padded to; longer ones run on unpadded.
constexpr int kOptionColumn = 65;

}  // namespace

std::string UsageText(const char* program_name) {
  std::string text = program_name;
  text += FormatString("\n%s %s (%d)\n", ZUZA_PROGRAM_NAME, ZUZA_VERSION_TEXT, ZUZA_BUILD_NUMBER);
  text += FormatString("Usage:\n\t  %s [ options ... ]\n", program_name);
  text += "Options:\n";
  for (int i = 0; i < kOptionCount; ++i) {
    const OptionEntry& option = kOptionTable[i];
    if (!option.shown) continue;
    std::string usage = FormatString("%s%s %s", "--", option.name, option.argument);
    text += FormatString("\t%-*s %s\n", kOptionColumn, usage.c_str(), option.description);
  }
  text += "\nFor additional info please visit help center.\n";
  text += kHelpCenterUrl;
  text += "\n";
  return text;
}

void PrintUsage() {
  std::string path = VavoPlatformAPI::GetExePath();
  size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  PrintFormatted("%s", UsageText(name.c_str()).c_str());
}

}  // namespace zuza
