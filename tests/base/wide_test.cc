#include "base/wide.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "support/capture_log.h"

namespace zuza {

namespace {

// The conversions follow the process locale; each test sets the one it needs.
class WideConversion : public testing::Test {
 protected:
  void SetUp() override { saved_ = setlocale(LC_ALL, nullptr); }
  void TearDown() override { setlocale(LC_ALL, saved_.c_str()); }
  void UseLocale(const char* name) { ASSERT_NE(setlocale(LC_ALL, name), nullptr) << name; }

  static std::wstring Wide(const char* text) { return NativeToWide(text).value_or(L"<none>"); }
  static std::string Native(const wchar_t* text) { return WideToNative(text); }

 private:
  std::string saved_;
};

TEST_F(WideConversion, Utf8LocaleRoundTrips) {
  UseLocale("C.UTF-8");
  EXPECT_EQ(Wide("a\xC3\xA9\xE4\xB8\xAD"), L"a\x00E9\x4E2D");
  EXPECT_EQ(Native(L"a\x00E9\x4E2D"), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(Wide(""), L"");
  EXPECT_EQ(Wide("bad\xC3"), L"<none>");  // the locale cannot convert it
  EXPECT_EQ(Native(L""), "");
  // Both stop at the first NUL.
  EXPECT_EQ(NativeToWide(std::string("a\0b", 3)), L"a");
  EXPECT_EQ(WideToNative(std::wstring(L"a\0b", 3)), "a");
}

TEST_F(WideConversion, StartupLocaleConverts) {
  UseLocale("en_US.UTF-8");
  EXPECT_EQ(Native(L"\x00B5"), "\xC2\xB5");
  EXPECT_EQ(Wide("\xC2\xB5"), L"\x00B5");
}

TEST_F(WideConversion, CLocaleFallsBackCharacterByCharacter) {
  UseLocale("C");
  CaptureLog log;
  EXPECT_EQ(Native(L"\x00B5"), "u");
  EXPECT_EQ(Native(L"\x4E2D"), "?");
  EXPECT_EQ(Native(L"5 \x00B5s \x4E2D!"), "5 us ?!");
  EXPECT_EQ(Native(L"plain"), "plain");
  EXPECT_EQ(Wide("caf\xC3\xA9"), L"<none>");
  EXPECT_TRUE(log.Lines().empty());
}

TEST(NarrowCharFallback, Table) {
  EXPECT_EQ(NarrowCharFallback(L'a'), L'a');
  EXPECT_EQ(NarrowCharFallback(126), 126);
  EXPECT_EQ(NarrowCharFallback(127), L'?');
  EXPECT_EQ(NarrowCharFallback(0xB5), L'u');
  EXPECT_EQ(NarrowCharFallback(0xE9), L'?');
}

}  // namespace

}  // namespace zuza
