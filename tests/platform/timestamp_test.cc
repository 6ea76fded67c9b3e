#include "platform/timestamp.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "support/scoped_time_zone.h"

namespace zuza {

namespace {

constexpr int64_t kSample = 1614834367;  // 2021-03-04 05:06:07 UTC, a Thursday
constexpr int64_t kNoCalendarDate = std::numeric_limits<int64_t>::max();

std::string ErrorLine(const char* prefix, int error) {
  return std::string(prefix) + " " + std::to_string(error) + " " + strerror(error);
}

// Kind 0 takes its names from the time locale; the tests use the C locale's.
class ScopedCTimeLocale {
 public:
  ScopedCTimeLocale() {
    const char* previous = setlocale(LC_TIME, nullptr);
    saved_ = previous ? previous : "C";
    setlocale(LC_TIME, "C");
  }
  ~ScopedCTimeLocale() { setlocale(LC_TIME, saved_.c_str()); }

 private:
  std::string saved_;
};

class TimestampTest : public ::testing::Test {
 protected:
  ScopedTimeZone zone_{"UTC"};
};

TEST_F(TimestampTest, FormatLocalIsTheLogLineTime) {
  struct Case {
    int64_t fraction;
    const char* text;
  };
  const Case cases[] = {
      {0, "20210304 05:06:07.000"},
      {7000, "20210304 05:06:07.007"},  // below 100 ms keeps three digits
      {42999, "20210304 05:06:07.042"},  // milliseconds are truncated
      {999999, "20210304 05:06:07.999"},
  };
  for (const Case& c : cases) EXPECT_EQ((Timestamp{kSample, c.fraction}).FormatLocal(), c.text) << c.fraction;
}

TEST_F(TimestampTest, FormatLocalUsesTheLocalZone) {
  zone_.Set("XYZ-2");  // two hours east of UTC
  EXPECT_EQ((Timestamp{kSample, 7000}).FormatLocal(), "20210304 07:06:07.007");
  zone_.Set("XYZ+6");
  EXPECT_EQ(Timestamp::FromSeconds(kSample).FormatLocal(), "20210303 23:06:07.000");
}

TEST_F(TimestampTest, FormatLocalReportsFailures) {
  EXPECT_EQ((Timestamp{kSample, 0, EACCES}).FormatLocal(), ErrorLine("timestamp error", EACCES));
  EXPECT_EQ(Timestamp::FromSeconds(kNoCalendarDate).FormatLocal(), ErrorLine("date error", EOVERFLOW));
  // The epoch is a time like any other.
  EXPECT_EQ(Timestamp::FromSeconds(0).FormatLocal(), "19700101 00:00:00.000");
}

TEST_F(TimestampTest, FormatUtcKinds) {
  ScopedCTimeLocale c_locale;

  const Timestamp sample{kSample, 123456};  // the fraction is never printed
  EXPECT_EQ(sample.FormatUtc(Timestamp::UtcForm::kHttpDate), "Thu, 04 Mar 2021 05:06:07 GMT");
  EXPECT_EQ(sample.FormatUtc(Timestamp::UtcForm::kIsoTicks), "2021-03-04T05:06:07.0000000Z");
  EXPECT_EQ(sample.FormatUtc(Timestamp::UtcForm::kDate), "20210304");
  EXPECT_EQ(sample.FormatUtc(Timestamp::UtcForm::kCompactIso), "20210304T050607Z");
  EXPECT_EQ(Timestamp::FromSeconds(-1).FormatUtc(Timestamp::UtcForm::kCompactIso), "19691231T235959Z");
  EXPECT_EQ(Timestamp::FromSeconds(0).FormatUtc(Timestamp::UtcForm::kCompactIso), "19700101T000000Z");
  EXPECT_EQ(Timestamp::FromSeconds(kNoCalendarDate).FormatUtc(Timestamp::UtcForm::kHttpDate), "");
  EXPECT_EQ((Timestamp{kSample, 0, EACCES}).FormatUtc(Timestamp::UtcForm::kDate), "");

  // The English form is the same text; it only ignores the time locale.
  for (const auto form : {Timestamp::UtcForm::kHttpDate, Timestamp::UtcForm::kIsoTicks, Timestamp::UtcForm::kDate,
                          Timestamp::UtcForm::kCompactIso}) {
    EXPECT_EQ(sample.FormatUtcEnglish(form), sample.FormatUtc(form));
  }
  EXPECT_EQ(Timestamp::FromSeconds(kNoCalendarDate).FormatUtcEnglish(Timestamp::UtcForm::kHttpDate), "");
}

TEST_F(TimestampTest, FormatUtcIgnoresTheLocalZone) {
  zone_.Set("XYZ-9");
  EXPECT_EQ(Timestamp::FromSeconds(kSample).FormatUtc(Timestamp::UtcForm::kCompactIso), "20210304T050607Z");
  EXPECT_EQ((Timestamp{kSample, 42000}).FormatUtcMillis(), "2021-03-04T05:06:07.042");
}

TEST_F(TimestampTest, FormatUtcMillis) {
  EXPECT_EQ((Timestamp{kSample, 42000}).FormatUtcMillis(), "2021-03-04T05:06:07.042");
  EXPECT_EQ((Timestamp{kSample, 7999}).FormatUtcMillis(), "2021-03-04T05:06:07.007");
  EXPECT_EQ((Timestamp{kSample, 5, EACCES}).FormatUtcMillis(), "");
  EXPECT_EQ((Timestamp{0, 5000}).FormatUtcMillis(), "1970-01-01T00:00:00.005");
  EXPECT_EQ(Timestamp::FromSeconds(kNoCalendarDate).FormatUtcMillis(), "");
}

TEST_F(TimestampTest, Parse) {
  using Form = Timestamp::ParseForm;
  constexpr std::optional<int64_t> kFails;
  struct Case {
    const char* text;
    Form form;
    std::optional<int64_t> rounded_down;
    std::optional<int64_t> rounded_up;
  };
  const Case cases[] = {
      {"2021-03-04T05:06:07Z", Form::kIso, kSample, kSample},
      {"2021-03-04T05:06:07.5Z", Form::kIso, kSample, kSample + 1},
      {"2021-03-04T05:06:07.1234567Z", Form::kIso, kSample, kSample + 1},
      {"2021-03-04T05:06:07.000000001Z", Form::kIso, kSample, kSample + 1},  // nine digits
      {"2021-03-04T05:06:07.000Z", Form::kIso, kSample, kSample},
      // Half a second before the epoch: the second before it, not a failure.
      {"1969-12-31T23:59:59.5Z", Form::kIso, -1, 0},
      {"1969-12-31T23:59:59Z", Form::kIso, -1, -1},
      // Past the range of a nanosecond count since 1970.
      {"9999-12-31T23:59:59.5Z", Form::kIso, 253402300799, 253402300800},
      {"Thu, 04 Mar 2021 05:06:07 GMT", Form::kHttpDate, kSample, kSample},
      {"Thu, 04 Mar 2021 05:06:07 PST", Form::kHttpDate, kSample, kSample},  // the zone is read, not applied
      // Failures.
      {"", Form::kIso, kFails, kFails},
      {"", Form::kHttpDate, kFails, kFails},
      {"2021-03-04 05:06:07", Form::kIso, kFails, kFails},
      {"2021-03-04T05:06:07", Form::kIso, kFails, kFails},
      {"2021-02-30T05:06:07Z", Form::kIso, kFails, kFails},
      {"2021-03-04T25:06:07Z", Form::kIso, kFails, kFails},
      {"2021-03-04T05:06:07Z", Form::kHttpDate, kFails, kFails},
      {"Thu, 04 Mar 2021 05:06:07 GMT", Form::kIso, kFails, kFails},
      {"Thu, 04 Mar 2021 05:06:07", Form::kHttpDate, kFails, kFails},
      {"Thu, 04 Xyz 2021 05:06:07 GMT", Form::kHttpDate, kFails, kFails},
      // Seconds too long for a nanosecond count, and digits no field has.
      {"2021-02-04T05:06:70912314567Z", Form::kIso, kFails, kFails},
      {"2021-03-04T05:06:0000000007Z", Form::kIso, kFails, kFails},
      {"2021-03-04T05:06:07.1234567890Z", Form::kIso, kFails, kFails},
  };
  for (const Case& c : cases) {
    const std::optional<Timestamp> down = Timestamp::Parse(c.text, c.form, Timestamp::Rounding::kDown);
    const std::optional<Timestamp> up = Timestamp::Parse(c.text, c.form, Timestamp::Rounding::kUp);
    ASSERT_EQ(down.has_value(), c.rounded_down.has_value()) << c.text;
    ASSERT_EQ(up.has_value(), c.rounded_up.has_value()) << c.text;
    if (!down) continue;
    EXPECT_EQ(down->seconds, *c.rounded_down) << c.text;
    EXPECT_EQ(up->seconds, *c.rounded_up) << c.text;
    EXPECT_EQ(down->fraction, 0) << c.text;
    EXPECT_EQ(up->fraction, 0) << c.text;
  }
}

TEST_F(TimestampTest, UtcTextsParseBack) {
  ScopedCTimeLocale c_locale;
  for (int64_t seconds : {int64_t{0}, int64_t{1}, kSample, int64_t{4102444799}, int64_t{-86400}}) {
    const Timestamp t = Timestamp::FromSeconds(seconds);
    std::optional<Timestamp> http =
        Timestamp::Parse(t.FormatUtc(Timestamp::UtcForm::kHttpDate), Timestamp::ParseForm::kHttpDate,
                         Timestamp::Rounding::kDown);
    std::optional<Timestamp> iso = Timestamp::Parse(t.FormatUtc(Timestamp::UtcForm::kIsoTicks),
                                                    Timestamp::ParseForm::kIso, Timestamp::Rounding::kUp);
    ASSERT_TRUE(http && iso) << seconds;
    EXPECT_EQ(http->seconds, seconds);
    EXPECT_EQ(iso->seconds, seconds);
  }
}

TEST_F(TimestampTest, NowReadsTheWallClock) {
  // time() reads a coarse clock that can lag the one Now() reads.
  timespec before, after;
  clock_gettime(CLOCK_REALTIME, &before);
  const Timestamp now = Timestamp::Now();
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_GE(now.seconds, before.tv_sec);
  EXPECT_LE(now.seconds, after.tv_sec);
  EXPECT_GE(now.fraction, 0);
  EXPECT_LE(now.fraction, 999999);
  EXPECT_EQ(now.clock_error, 0);
  EXPECT_EQ(now.GetSeconds(), now.seconds);
}

TEST(TimestampDeathTest, ConstantsOutsideTheirRangeAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Timestamp sample = Timestamp::FromSeconds(kSample);
  EXPECT_DEATH(sample.FormatUtc(static_cast<Timestamp::UtcForm>(4)), "assert failed");
  EXPECT_DEATH(sample.FormatUtc(static_cast<Timestamp::UtcForm>(-1)), "assert failed");
  EXPECT_DEATH(Timestamp::Parse("2021-03-04T05:06:07Z", static_cast<Timestamp::ParseForm>(2),
                                Timestamp::Rounding::kDown),
               "assert failed");
  EXPECT_DEATH(Timestamp::Parse("2021-03-04T05:06:07Z", Timestamp::ParseForm::kIso,
                                static_cast<Timestamp::Rounding>(2)),
               "assert failed");
}

}  // namespace

}  // namespace zuza
