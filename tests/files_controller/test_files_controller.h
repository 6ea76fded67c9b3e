#pragma once
// A files controller for tests: a new read-write folder at a root path, on
// the given settings store (its run context holds nothing else), keyed with
// the entry tests' secret, with no owner attached. It is set up but not
// initialised: nothing on disk is read or written, and its trees start
// empty.

#include <memory>
#include <string>

#include "core/run_context.h"
#include "entries/entry_test_keys.h"
#include "files_controller/vavo_files_controller.h"
#include "settings/transfer_settings.h"

namespace zuza {

inline std::shared_ptr<VavoFilesController> MakeTestFilesController(std::shared_ptr<TransferSettings> settings,
                                                                    const std::string& root) {
  RunContext context;
  context.set_settings(std::move(settings));
  std::shared_ptr<VavoFilesController> controller = VavoFilesController::Create(MakeRunContext(context), 0);
  controller->SetUpNew(root, SecretKey(), false, nullptr, nullptr, {});
  return controller;
}

}  // namespace zuza
