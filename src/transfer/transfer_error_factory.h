#pragma once
// Rebuilds a folder error or warning from its saved dictionary, as the folder
// state reads them back. Each kind that can be saved has a recogniser that
// builds its entry from a dictionary it knows, or declines. Any thread; the
// entries it makes follow the folder errors' rules (transfer_errors/transfer_error.h).

#include <memory>

namespace zuza {

class BaseTransferError;
class BencodedDict;

// The entry of the first recogniser that accepts the dictionary; null when
// none does, or when that entry is not valid (out-of-range fields, no time,
// code 0). No later recogniser is tried after one accepted.
std::shared_ptr<BaseTransferError> CreateTransferError(const BencodedDict& saved);

}  // namespace zuza
