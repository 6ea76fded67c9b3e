#pragma once
// Tests of what goes through the settings file: every setting at its default,
// a fresh temporary storage folder, the settings marked loaded, and recorders
// installed in place of the core's settings event handlers.

#include <optional>
#include <string>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/bencoding.h"
#include "files/file_guard.h"
#include "global_settings_test.h"
#include "netconfig/webui_settings.h"
#include "platform/whole_file.h"
#include "settings/settings_events.h"
#include "settings/settings_file.h"
#include "settings/storage_path.h"
#include "support/temp_dir.h"

namespace zuza {

// What the handlers were told, in order.
struct SettingsEvents {
  std::vector<bool> file_states;
  int loaded = 0;
  std::vector<std::string> changed;
};

class SettingsStorageTest : public GlobalSettingsTest {
 protected:
  void SetUp() override {
    GlobalSettingsTest::SetUp();
    g_webui_settings.listen.Set(std::nullopt);
    SetStoragePath(dir_.path());
    MarkSettingsLoaded();
    Events() = SettingsEvents();
    SetSettingsEventHandlers(&kRecorders);
  }
  void TearDown() override {
    SetSettingsEventHandlers(nullptr);
    SetStoragePath("");
  }

  static SettingsEvents& Events() {
    static SettingsEvents events;
    return events;
  }

  std::string SettingsPath() const { return GetStorageFilePath("settings.dat").value(); }

  // The file as saved: guard checked and removed, parsed strictly (a saved
  // file never repeats a key). None when any of that fails.
  BencEntity SavedTree() const { return ReadTree(SettingsPath()); }

  static BencEntity ReadTree(const std::string& path) {
    std::optional<ByteVector> data = ReadGuardedFile(path.c_str(), kNoSizeCap);
    BencEntity tree;
    if (data) ParseBencodedWhole(data->data(), data->size(), &tree);
    return tree;
  }

  TempDir dir_;

 private:
  static constexpr SettingsEventHandlers kRecorders = {
      [](bool success) { Events().file_states.push_back(success); },
      [] { ++Events().loaded; },
      [](const char* name) { Events().changed.push_back(name); },
  };
};

}  // namespace zuza
