#pragma once
// FolderConfigCache: the folder configurations kept in the manager's state
// file (vavo.dat) under "folder_configs", so that after a restart the
// servers are known before the first answer arrives. The form is a list of
// {"host": text, "config": dictionary}; "config" holds "trackers", "relays"
// and "mobile_push_proxies" (ServerList's bencoded form) and "refresh". The
// host "default" stands for a default set by the management console.
//
// Threads: run where the state file is written and read, the core message
// thread.

#include "settings/settings_view.h"

namespace zuza {

class BencodedDict;
class VavoSerializer;

class FolderConfigCache {
 public:
  // Writes the key and its list: every live per-host configuration, then
  // every one the registry keeps alive (a host may come twice), then a
  // console default. Expired hosts leave the registry afterwards.
  static void Save(VavoSerializer* out);
  // Reads "folder_configs" of the state dictionary: a host already read is
  // skipped, one whose live configuration has loaded keeps it, others are
  // filled and kept alive until a folder claims them; "default" becomes the
  // default unless a default of a higher kind is set. The configurations it
  // makes read their settings from main_settings.
  static void Load(const BencodedDict& state, SettingsView main_settings);
};

}  // namespace zuza
