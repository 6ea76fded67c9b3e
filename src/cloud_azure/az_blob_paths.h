#pragma once
// How the Azure Blob handles, listings and file information reach their
// container and read the names a listing gives back.
//
// A listing's names come from the service and are used as blob names and
// as entry names of a folder: a name that does not lie under the prefix
// asked for, or one of whose components could name something other than
// an item inside the folder, is never acted on.
//
// Pure functions, but for the credential look-up: any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/cloud_path.h"
#include "cloud_azure/az_request.h"

namespace zuza {

// A connection with the credentials of the path's account and container,
// over the daemon's HTTP client.
std::shared_ptr<AzConnection> MakeAzConnection(const CloudPath& path);

// The listing prefix of a folder: its key and "/", or empty for the
// container root.
std::string AzFolderPrefix(std::string_view key);

// The part of a listed blob name after prefix, when every "/"-separated
// component of it is a name inside the folder: not empty, not "." or "..",
// without "\" or NUL. One trailing "/" (a folder's marker blob) is allowed,
// and so is the empty rest (the listed folder's own marker). nullopt for a
// name outside the prefix or with any other component.
std::optional<std::string_view> AzListedRest(std::string_view prefix, std::string_view name);

}  // namespace zuza
