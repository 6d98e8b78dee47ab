// The files the room serves over HTTP: the web client's page from its web root, and the
// client files the module listed from the data directory.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "room/base/http_common.h"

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

// The same answers from files read, tagged and compressed once each: a file is read again
// only when its size, modification time or inode has changed since. For every socket thread
// at once; the files of one web root.
class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root) : root_(std::move(root)) {}
  StaticFiles(const StaticFiles&) = delete;
  StaticFiles& operator=(const StaticFiles&) = delete;

  Response Answer(const Request& req);
  // Files read from disk so far (a file read again after a change counts again).
  size_t reads() const;

  struct Entry;

 private:
  // The file's entry, from the cache while the file is unchanged; null when it cannot be read.
  std::shared_ptr<const Entry> Load(const std::filesystem::path& file);

  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> cache_;  // under mutex_
  size_t cachedBytes_ = 0;                                               // under mutex_
  size_t reads_ = 0;                                                     // under mutex_
};

// The file of the operator's page that the request path `target` names: "/operator" and
// "/operator/" its index.html, "/operator/X" the file X of the folder operator/ of `root`;
// nullopt for a malformed path or one that leaves that folder. The server answers these
// to operators only.
std::optional<std::filesystem::path> OperatorFile(const std::filesystem::path& root,
                                                  std::string_view target);
// As StaticFileResponse, for the files OperatorFile names (404 for any other).
Response OperatorFileResponse(const Request& req, const std::filesystem::path& root);
// The answer to a GET of /client/`name`: when the module `listed` it, the file from
// `dataDir` or its system/ folder; else 404.
Response ClientFileResponse(const Request& req, bool listed, const std::filesystem::path& dataDir,
                            const std::string& name);

}  // namespace slothost::room
