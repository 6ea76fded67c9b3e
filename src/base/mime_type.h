#pragma once
// The MIME type the web server labels a served file with, chosen by the
// file name's extension.

#include <optional>
#include <string_view>

namespace zuza {

// The type paired with the text after the name's last "." (compared without
// regard to ASCII case), or nullopt when the name has no "." or the extension
// is not known. Where an extension is listed twice the first row wins. The
// texts are returned byte for byte as listed (one ends in a blank) and live
// for the whole program.
std::optional<std::string_view> GetMimeTypeForExtension(std::string_view file_name);

}  // namespace zuza
