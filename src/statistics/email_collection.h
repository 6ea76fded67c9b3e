#pragma once
// EmailCollection: the e-mail subscription request. The web UI's e-mail
// action hands over the address and the page's target; the address is
// marked as given (`is_email_set`, saved at once) and sent, Base64-encoded,
// to the update server's subscribe page, with the anonymous computer id
// only while `send_statistics` is on. The answer is not read. Without an
// update server configured nothing is sent (logged once).
//
// Threads: the core message thread, under the core lock; the request
// completes on it.
// Ownership: one process-wide object (GetEmailCollection); it holds the
// last request until it completes, a new one taking its place.

#include <memory>
#include <string>
#include <string_view>

#include "settings/settings_view.h"

namespace zuza {

class HttpClientConnection;

class EmailCollection {
 public:
  EmailCollection() = default;
  ~EmailCollection();
  EmailCollection(const EmailCollection&) = delete;
  EmailCollection& operator=(const EmailCollection&) = delete;

  // main_settings is the record `is_email_set` is marked in and the
  // statistics switch and computer id are read from.
  void SetEmail(MainSettings& main_settings, std::string_view email, std::string_view target);
  // The subscribe URL for the address and target under the server's base
  // URL: the address in standard Base64, the target percent-encoded (it
  // comes from the web page), then "&id=" and the computer id while
  // `send_statistics` is on in main_settings.
  static std::string BuildUrl(SettingsView main_settings, std::string_view base_url, std::string_view email,
                              std::string_view target);

  bool IsRequestPending() const { return connection_ != nullptr; }

 private:
  std::shared_ptr<HttpClientConnection> connection_;
};

EmailCollection& GetEmailCollection();

}  // namespace zuza
