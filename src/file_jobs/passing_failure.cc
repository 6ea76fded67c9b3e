#include "file_jobs/passing_failure.h"

#include <cerrno>

namespace zuza {

bool IsPassingSystemError(int32_t code) { return code == EMFILE || code == ENFILE || code == ENOMEM; }

bool IsPassingAccessError(VAVO_ERROR code) { return code == VAVO_ERROR::SE_TOO_MANY_OPEN_FILES; }

}  // namespace zuza
