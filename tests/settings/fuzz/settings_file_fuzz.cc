// settings.dat is read from disk, where anything may have been left: the
// tolerant reader must answer every input without fault, and whatever it
// loads must be written back and read again to the very same settings.
#include <cstdint>
#include <cstdlib>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "netconfig/webui_settings.h"
#include "settings/settings_dict.h"
#include "settings/settings_file.h"

using namespace zuza;

namespace {

ByteVector Snapshot() {
  BencodedDict all;
  DumpSettingsToDict(&all, 0);
  return all.Encode();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SettingsFileData file;
  if (!ParseSettingsFileData(data, size, &file)) {
    if (file.tree.type() != kBencNone) abort();
    return 0;
  }
  if (file.duplicates.surplus < file.duplicates.keys) abort();
  LoadSettingsFromFileDict(file.tree.AsDict());
  if (!g_webui_settings.password.Get().value_or("").empty()) abort();

  ByteVector loaded = Snapshot();
  SettingsFileData again;
  if (!ParseSettingsFileData(loaded.data(), loaded.size(), &again) || again.duplicates.keys != 0) abort();
  LoadSettingsFromFileDict(again.tree.AsDict());
  if (!(Snapshot() == loaded)) abort();
  return 0;
}
