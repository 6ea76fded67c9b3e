#pragma once
// The REST API's version 2 routes over the file tree of a folder: the record
// of a node with its members, of a node named by its file id, and the choice
// of a file for download in a selective-sync folder. Each handler follows the
// shared steps of api/api_v2.h.
//
// A file id is a node's path in the folder (its names joined with "/", empty
// for the root) in URL-safe Base64 without padding; an id from a request is
// read by the lenient decoder (padding optional, both alphabets), and one
// that does not decode names the root. Ids and "path" texts are looked up in
// the folder's in-memory tree only, never on disk, so no text can name
// anything outside the folder. The records are written by
// VavoDevApiV2::FillFileEntry, which the event stream shares.
//
// A choice of download is queued with the files controller; the record the
// route answers shows the entry as it was before the queue ran.
//
// Threads: the core message thread, with the core lock and the network lock
// held, as the route sets are dispatched.

#include <string>
#include <string_view>

#include "api/api_router.h"

namespace zuza {

// The file id of a path in a folder's tree.
std::string MakeApiFileId(std::string_view tree_path);

// GET /api/v2/folders/{fid}/files: the node at "path" (the text itself,
// names matched exactly; absent, "" or "/" for the root) with its members,
// and theirs unless "subfolders" is false.
ApiRoute getFolderFiles;
// GET /api/v2/folders/{fid}/files/{fileid}: the same for the node the id
// names; 404 when the tree holds none.
ApiRoute getFolderFile;
// PUT, PATCH /api/v2/folders/{fid}/files/{fileid}: "download" (required with
// PUT) true selects the node's file for download, which only a
// selective-sync folder accepts (error 8 otherwise, with the record under
// "data"); false cancels its download. The record without members.
ApiRoute updateFolderFile;

}  // namespace zuza
