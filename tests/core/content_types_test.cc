#include "core/content_types.h"

#include <gtest/gtest.h>

namespace zuza {

namespace {

TEST(ContentTypes, TextByBodyKind) {
  EXPECT_STREQ(GetContentTypeText(kHttpContentNone), "");
  EXPECT_STREQ(GetContentTypeText(kHttpContentOctetStream), "application/octet-stream");
  EXPECT_STREQ(GetContentTypeText(kHttpContentJson), "application/json");
  EXPECT_STREQ(GetContentTypeText(kHttpContentFormUrlEncoded), "application/x-www-form-urlencoded");
  EXPECT_STREQ(GetContentTypeText(kHttpContentDirectory), "application/directory");
  EXPECT_STREQ(GetContentTypeText(static_cast<HttpContentKind>(5)), "");
  EXPECT_STREQ(GetContentTypeText(static_cast<HttpContentKind>(-1)), "");
}

}  // namespace

}  // namespace zuza
