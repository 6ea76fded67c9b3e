#include "transfer/folder_create_params.h"

#include "base/cloud_path.h"
#include "identity/vavo_secret.h"

namespace zuza {

VAVO_ERROR FolderCreateParams::Validate() const {
  if (!secret.empty()) {
    const std::shared_ptr<VavoSecret> parsed = VavoSecret::Create(secret);
    if (!parsed) return VAVO_ERROR::SE_SM_INVALID_SECRET;
    // A my-devices folder needs the my-devices secret, and no other folder
    // may have one.
    if (parsed->IsMasterSecret() != (kind == 1)) return VAVO_ERROR::SE_SM_INVALID_SECRET;
  }
  if (path.empty() && link.empty() && mode != 2 && mode != 3) return VAVO_ERROR::SE_FS_NO_FOLDER;
  if (IsCloudPath(path) && !ParseCloudPath(path).IsValid()) return VAVO_ERROR::SE_FS_MALFORMED_CLOUD_PATH;
  return VAVO_ERROR::SE_NO_ERROR;
}

}  // namespace zuza
