#include "core/content_types.h"

namespace zuza {

namespace {

// Indexed by HttpContentKind.
// clang-format off
constexpr const char* kContentTypes[] = {
    "",
    "application/octet-stream",
    "application/json",
    "application/x-www-form-urlencoded",
    "application/directory",
};
// clang-format on

constexpr int32_t kContentTypeCount = static_cast<int32_t>(sizeof kContentTypes / sizeof kContentTypes[0]);

}  // namespace

const char* GetContentTypeText(HttpContentKind kind) {
  return kind >= 0 && kind < kContentTypeCount ? kContentTypes[kind] : "";
}

}  // namespace zuza
