#pragma once
// VavoNotification: a user-facing notice that core code hands to the user
// interfaces: a type (one of the names below), a title, a text, and an action
// that Run performs when the notice is used. The base is the notice without
// an action; each kind below adds one. On Linux the platform has no desktop
// to open a path or a URL in, so running any action but "nothing" only logs
// assertion reports: what matters is what the user interfaces show.
//
// Ownership: a producer makes a notice and hands it on as a shared pointer;
// it is immutable from then on, so the interfaces may read it from any
// thread. Producers post it through a VavoNotificationSink.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zuza {

// The notice types producers pass.
inline constexpr char kNotificationTypeOffer[] = "Offer";
inline constexpr char kNotificationTypeAction[] = "Action notifications";
inline constexpr char kNotificationTypeFileReceived[] = "File received";
inline constexpr char kNotificationTypeAccessApproved[] = "Access request approved";
inline constexpr char kNotificationTypeAccessDenied[] = "Access request denied";
inline constexpr char kNotificationTypeError[] = "Error";
inline constexpr char kNotificationTypeDownloadStarted[] = "Download started";
inline constexpr char kNotificationTypeFilesUploaded[] = "Files uploaded";
inline constexpr char kNotificationTypeInfo[] = "Info";
// The main window's page that producers open.
inline constexpr char kMainWindowPageMyVavo[] = "MY_VAVO";

class VavoNotification {
 public:
  virtual ~VavoNotification() = default;
  VavoNotification(const VavoNotification&) = delete;
  VavoNotification& operator=(const VavoNotification&) = delete;

  // Performs the notice's action; the base has none.
  virtual void Run() const {}

  const std::string& GetType() const { return type_; }
  const std::string& GetTitle() const { return title_; }
  const std::string& GetText() const { return text_; }
  // What the action works on: a path, a URL, a window or page name, or a
  // callback's payload; empty for kinds without one.
  const std::string& GetArgument() const { return argument_; }
  bool GetFlag() const { return flag_; }
  // The callback's number; 0 for every kind but VavoNotificationJSCallback.
  int32_t GetCallbackNumber() const { return callback_number_; }
  // The items an open-path notice selects; empty for the other kinds.
  const std::vector<std::string>& GetItems() const { return items_; }

 protected:
  VavoNotification(std::string_view type, std::string_view title, std::string_view text,
                   std::string_view argument, bool flag, int32_t callback_number = 0,
                   std::vector<std::string> items = {});

 private:
  const std::string type_;
  const std::string title_;
  const std::string text_;
  const std::string argument_;
  const bool flag_;
  const int32_t callback_number_;
  const std::vector<std::string> items_;
};

// A notice without an action and without an argument.
class VavoNotificationDoNothing final : public VavoNotification {
 public:
  VavoNotificationDoNothing(std::string_view type, std::string_view title, std::string_view text, bool flag);
};

// Opens the path and selects the items (a copy of the producer's list).
class VavoNotificationOpenPath final : public VavoNotification {
 public:
  VavoNotificationOpenPath(std::string_view type, std::string_view title, std::string_view text,
                           std::string_view path, std::span<const std::string> items, bool flag);
  void Run() const override;
};

class VavoNotificationOpenUrl final : public VavoNotification {
 public:
  VavoNotificationOpenUrl(std::string_view type, std::string_view title, std::string_view text,
                          std::string_view url, bool flag);
  void Run() const override;
};

// The base of the three kinds below, which name windows and callbacks of a
// desktop interface this program does not have: running one is reported and
// does nothing.
class VavoDesktopNotification : public VavoNotification {
 public:
  void Run() const final;

 protected:
  using VavoNotification::VavoNotification;
};

class VavoNotificationOpenMainWindow final : public VavoDesktopNotification {
 public:
  VavoNotificationOpenMainWindow(std::string_view type, std::string_view title, std::string_view text,
                                 std::string_view page, bool flag);
};

class VavoNotificationOpenWindow final : public VavoDesktopNotification {
 public:
  VavoNotificationOpenWindow(std::string_view type, std::string_view title, std::string_view text,
                             std::string_view window, bool flag);
};

class VavoNotificationJSCallback final : public VavoDesktopNotification {
 public:
  VavoNotificationJSCallback(std::string_view type, std::string_view title, std::string_view text,
                             int32_t callback_number, std::string_view payload, bool flag);
};

// Where producers post notices: the user-interface listener controller
// implements it and hands each notice to every registered interface.
// Implementers are owned elsewhere; PostNotification is called on the core
// message thread or under the core lock.
class VavoNotificationSink {
 public:
  virtual void PostNotification(std::shared_ptr<VavoNotification> notification) = 0;

 protected:
  ~VavoNotificationSink() = default;
};

}  // namespace zuza
