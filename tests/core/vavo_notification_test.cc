// The notification family: what each kind keeps of its producer's
// arguments, and what running it does on a platform without a desktop.

#include "core/vavo_notification.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/capture_log.h"

namespace zuza {
namespace {

size_t NotificationReports(const CaptureLog& log) {
  size_t count = 0;
  for (const std::string& line : log.Lines())
    if (line.rfind("assert failed core/vavo_notification.cc:", 0) == 0) ++count;
  return count;
}

size_t PlatformReports(const CaptureLog& log) {
  size_t count = 0;
  for (const std::string& line : log.Lines())
    if (line.rfind("assert failed platform/desktop_stubs.cc:", 0) == 0) ++count;
  return count;
}

TEST(VavoNotificationTest, KindsKeepTheirArgumentsAndDoNothingHasNone) {
  const VavoNotificationDoNothing nothing(kNotificationTypeInfo, "title", "text", true);
  EXPECT_EQ(nothing.GetType(), "Info");
  EXPECT_EQ(nothing.GetTitle(), "title");
  EXPECT_EQ(nothing.GetText(), "text");
  EXPECT_EQ(nothing.GetArgument(), "");
  EXPECT_TRUE(nothing.GetFlag());
  EXPECT_EQ(nothing.GetCallbackNumber(), 0);

  const VavoNotificationJSCallback callback(kNotificationTypeOffer, "t", "x", 49, R"({"value":1})", false);
  EXPECT_EQ(callback.GetCallbackNumber(), 49);
  EXPECT_EQ(callback.GetArgument(), R"({"value":1})");
  EXPECT_FALSE(callback.GetFlag());

  const VavoNotificationOpenMainWindow window(kNotificationTypeError, "t", "x", kMainWindowPageMyVavo, false);
  EXPECT_EQ(window.GetArgument(), "MY_VAVO");
  EXPECT_TRUE(window.GetItems().empty());
}

TEST(VavoNotificationTest, OpenPathKeepsItsOwnCopyOfTheItems) {
  std::vector<std::string> items = {"a.txt", "b.txt"};
  const VavoNotificationOpenPath notice(kNotificationTypeFileReceived, "t", "x", "/data/in", items, false);
  items[0] = "changed";
  items.push_back("c.txt");
  EXPECT_EQ(notice.GetItems(), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(notice.GetArgument(), "/data/in");
}

TEST(VavoNotificationTest, RunningReportsWhatThisPlatformCannotDo) {
  const std::vector<std::string> none;
  const struct {
    const char* name;
    std::function<std::shared_ptr<VavoNotification>()> make;
    size_t own_reports;
    size_t platform_reports;
  } cases[] = {
      {"nothing", [] { return std::make_shared<VavoNotificationDoNothing>("Info", "t", "x", false); }, 0, 0},
      {"path",
       [&] { return std::make_shared<VavoNotificationOpenPath>("Offer", "t", "x", "/p", none, false); }, 0,
       1},
      {"empty path",
       [&] { return std::make_shared<VavoNotificationOpenPath>("Offer", "t", "x", "", none, false); }, 1, 1},
      {"url", [] { return std::make_shared<VavoNotificationOpenUrl>("Offer", "t", "x", "http://a", false); },
       0, 1},
      {"empty url", [] { return std::make_shared<VavoNotificationOpenUrl>("Offer", "t", "x", "", false); }, 1,
       1},
      {"main window",
       [] { return std::make_shared<VavoNotificationOpenMainWindow>("Error", "t", "x", "MY_VAVO", false); },
       1, 0},
      {"window",
       [] {
         return std::make_shared<VavoNotificationOpenWindow>("Action notifications", "t", "x", "w", false);
       },
       1, 0},
      {"callback",
       [] { return std::make_shared<VavoNotificationJSCallback>("Offer", "t", "x", 48, "{}", false); }, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureLog log;
    c.make()->Run();
    EXPECT_EQ(NotificationReports(log), c.own_reports);
    EXPECT_EQ(PlatformReports(log), c.platform_reports);
    EXPECT_EQ(log.Lines().size(), c.own_reports + c.platform_reports);
  }
}

}  // namespace
}  // namespace zuza
