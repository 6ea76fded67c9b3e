#pragma once
// A files controller for tests: a new folder (read-write unless another
// kind is asked for) at a root path, on the given settings store (its run
// context holds nothing else), keyed with the entry tests' secret, with no
// owner attached. It is set up but not initialised: nothing on disk is read
// or written, and its trees start empty.

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"

namespace zuza {

// A folder's settings store of its own, below a store of every setting's
// default.
inline std::shared_ptr<TransferSettings> MakeTestFolderSettings() {
  auto root = std::make_shared<TransferSettings>(nullptr);
  RegisterSettings(root.get());
  return std::make_shared<TransferSettings>(root);
}

// fc_type picks another kind of folder (VavoFilesController::Create); the
// owner of an archive folder (5) marks it so, as owners do.
inline std::shared_ptr<VavoFilesController> MakeTestFilesController(std::shared_ptr<TransferSettings> settings,
                                                                    const std::string& root, int32_t fc_type = 0) {
  RunContext context{SettingsView(g_main_settings)};
  context.set_settings(std::move(settings));
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), fc_type);
  controller->SetArchiveFolder(fc_type == 5);
  // Set up as its owner does, on the core thread.
  CoreLock core_lock;
  controller->SetUpNew(root, SecretKey(), false, nullptr, nullptr, {});
  return controller;
}

// The "fc" value the controller writes, as bytes.
inline std::string SavedFc(VavoFilesController& controller) {
  VavoSerializer out;
  out.AppendRaw("d");
  controller.SaveConfig(out);
  out.AppendRaw("e");
  ByteVector bytes;
  out.CopyTo(&bytes);
  const std::string text(bytes.begin(), bytes.end());
  return text.substr(std::string("d2:fc").size(), text.size() - std::string("d2:fce").size());
}

}  // namespace zuza
