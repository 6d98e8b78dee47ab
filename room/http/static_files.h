// The files the room serves over HTTP: the web client's page from its web root, and the
// client files the module listed from the data directory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "room/base/http_common.h"
#include "room/play/room.h"

namespace slothost::room {

// The content type the web root serves a file name with.
std::string ContentTypeOf(const std::string& fileName);

// The file of `root` that the request path `target` names (query removed, "/" meaning
// index.html), or nullopt when the path is malformed, leaves the root (.., backslashes,
// NUL bytes, symbolic links out) or names no part of the page (index.html, styles.css,
// favicon.svg or .ico at the top; anything under js/, assets/ or images/). The file need
// not exist.
std::optional<std::filesystem::path> WebFile(const std::filesystem::path& root,
                                             std::string_view target);

// The whole of a regular file of at most 64 MiB; false for anything else.
bool ReadWholeFile(const std::filesystem::path& path, std::string* out);

// The answer to a GET for the page: the file WebFile names under `root` (none when `root`
// is empty), a page that explains the room for "/" when there is no such file, or 404. A
// file comes with an ETag and "Cache-Control: no-cache"; a request whose If-None-Match names
// the ETag gets 304 without a body. Text files (HTML, scripts, styles, SVG, JSON) are sent
// gzip-compressed to a client that accepts it, with an ETag of their own.
Response StaticFileResponse(const Request& req, const std::filesystem::path& root);

// The file of the operator's page that the request path `target` names: "/operator" and
// "/operator/" its index.html, "/operator/X" the file X of the folder operator/ of `root`;
// nullopt for a malformed path or one that leaves that folder. The server answers these
// to operators only.
std::optional<std::filesystem::path> OperatorFile(const std::filesystem::path& root,
                                                  std::string_view target);
// As StaticFileResponse, for the files OperatorFile names (404 for any other).
Response OperatorFileResponse(const Request& req, const std::filesystem::path& root);
// The answer to a GET of /client/`name`: a file the module listed, from `dataDir` or its
// system/ folder, or 404.
Response ClientFileResponse(const Request& req, const Room& room,
                            const std::filesystem::path& dataDir, const std::string& name);

}  // namespace slothost::room
