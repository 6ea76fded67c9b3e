#include "fs/vavo_files_controller.h"

#include <utility>

VavoFilesController::VavoFilesController(std::shared_ptr<TransferSettings> settings, char separator)
    : settings_(std::move(settings)), separator_(separator) {}
