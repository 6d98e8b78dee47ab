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
// NUL bytes, symbolic links out) or names no part of the page (index.html, styles.css, the
// service worker sw.js, favicon.svg or .ico at the top; anything under js/, assets/ or images/). The file need
// not exist.
std::optional<std::filesystem::path> WebFile(const std::filesystem::path& root,
                                             std::string_view target);

// The whole of a regular file of at most 64 MiB; false for anything else.
bool ReadWholeFile(const std::filesystem::path& path, std::string* out);

// The answer to a GET for the page: the file WebFile names under `root` (none when `root`
// is empty) as it is, a page that explains the room for "/" when there is no such file, or 404. A
// file comes with an ETag and "Cache-Control: no-cache"; a request whose If-None-Match names
// the ETag gets 304 without a body. Text files (HTML, scripts, styles, SVG, JSON) are sent
// gzip-compressed to a client that accepts it, with an ETag of their own.
Response StaticFileResponse(const Request& req, const std::filesystem::path& root);

// The name under which a file of the page is also served for good: `hash` (16 hexadecimal
// digits of the SHA-256 of its bytes) put before the extension of the last part of `rel`
// ("js/app.js" → "js/app.0123456789abcdef.js").
std::string HashedName(const std::string& rel, const std::string& hash);

// The same answers from files read, tagged and compressed once each: a file is read again
// only when its size, modification time or inode has changed since. For every socket thread
// at once; the files of one web root.
//
// Each file of the page is served under its plain name (revalidated, as above) and under its
// HashedName, "Cache-Control: public, max-age=31536000, immutable": the bytes of such a name
// never change, and a name whose hash is not that of the file's bytes now is 404. The
// index.html served names every file it refers to (href and src) by its hashed name, and an
// import map before its first script maps each module of js/ to its hashed name, so that the
// modules import each other as they are and a visit with an unchanged index.html (a 304) has
// every other file already; the policy of the answer allows that one inline script by its
// hash. The modules are named for preloading too, so that a first visit fetches them side by
// side rather than one import after another.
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
  // The entry of the page's file `rel` (relative to the root) when WebFile allows it.
  std::shared_ptr<const Entry> LoadPage(const std::string& rel);
  // index.html with the hashed names and the import map, made again when index.html or
  // a file it names has changed.
  std::shared_ptr<const Entry> Index(const std::shared_ptr<const Entry>& plain);

  const std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Entry>> cache_;  // under mutex_
  size_t cachedBytes_ = 0;                                               // under mutex_
  size_t reads_ = 0;                                                     // under mutex_
  // The last index.html made, and the names it was made from.
  std::shared_ptr<const Entry> index_;  // under mutex_
  std::string indexKey_;                // under mutex_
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
