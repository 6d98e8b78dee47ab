/*
 * Turns request paths and file names into HTTP responses whose bodies are read whole into memory.
 * For the web client, a path is first checked and resolved to a place under the root, then read,
 * then given a content type by its extension. Client files take a shorter way: the room decides
 * whether a name is one of its own, and two directories are tried in turn. A refused path and an
 * unreadable file end in the same "Not found" answer.
 */
#include "room/static_files.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// The limit is inclusive: a file of exactly 67,108,864 bytes is still read, one byte more makes
// ReadWholeFile fail.
constexpr size_t kMaxFileSize = 64 * 1024 * 1024;

const char kNoClientPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Slot room</title></head>
<body>
<h1>Slot room</h1>
<p>The room is running, but its web client is not installed here.</p>
<p>A client connects like this:</p>
<ol>
<li><code>POST /api/signup</code> (or <code>/api/login</code>) with
<code>{"name": "...", "password": "..."}</code>; the answer sets the session cookie.</li>
<li>Open a WebSocket on <code>/ws</code> (or <code>/ws?view=scoreboard</code>) with that
cookie, from a page of this address.</li>
<li>The first text frame is the welcome; binary frames carry the game's messages.</li>
</ol>
<p>The room's operator can install the web client in the directory named by the setting
WEBROOT (see <code>slotroom --help</code>).</p>
</body></html>
)";

// What the page is made of: its top-level files and the folders of its scripts and
// pictures. The rest of a web root (the client's tests, their packages, build files) is not
// served, so a room run from a build tree shows nothing more than an installed one.
bool IsPageFile(const fs::path& rel) {
  static const std::vector<std::string> kFiles = {"index.html", "styles.css", "favicon.svg",
                                                   "favicon.ico"};
  static const std::vector<std::string> kFolders = {"js", "assets", "images"};
  // Only the first component is looked up, so `rel` must not be empty. "js/app.js" is nested and
  // finds "js" among the folders; plain "js" is looked up among the files and refused.
  const bool nested = std::next(rel.begin()) != rel.end();
  const auto& names = nested ? kFolders : kFiles;
  return std::find(names.begin(), names.end(), rel.begin()->string()) != names.end();
}

}  // namespace

bool ReadWholeFile(const fs::path& path, std::string* out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // The size was taken before opening: a file that has shrunk since gives a short read and false,
  // with `out` already overwritten.
  out->resize(static_cast<size_t>(size));
  in.read(out->data(), static_cast<std::streamsize>(size));
  return static_cast<size_t>(in.gcount()) == size;
}

std::string ContentTypeOf(const std::string& fileName) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".json", "application/json"},
      {".ico", "image/x-icon"},              {".wav", "audio/wav"},
  };
  const std::string ext = Lower(fs::path(fileName).extension().string());
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::optional<fs::path> WebFile(const fs::path& root, std::string_view target) {
  std::string_view path = PathOf(target);
  if (path.empty() || path.front() != '/') return std::nullopt;
  // Nothing here decodes percent escapes, so a path holding one is refused rather than looked up
  // literally.
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos ||
      path.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string relative(path.substr(1));
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  fs::path rel(relative);
  // This has to look at every component, since IsPageFile would accept "js/../x" for its first
  // one.
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  // This also stops "//x": its `rel` is the absolute "/x", which would replace `base` in the join
  // below.
  if (!IsPageFile(rel)) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // The resolved file (symbolic links followed) must lie inside the resolved root.
  auto b = base.begin();
  auto f = file.begin();
  // Comparing by component keeps "/srv/web2/a" out of the root "/srv/web", which a plain string
  // prefix would let in.
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *b != *f) return std::nullopt;
  }
  return file;
}

Response StaticFileResponse(const Request& req, const fs::path& root) {
  std::string bytes;
  if (!root.empty()) {
    if (auto file = WebFile(root, req.target()); file && ReadWholeFile(*file, &bytes)) {
      return TextResponse(req, http::status::ok, ContentTypeOf(file->filename().string()).c_str(),
                          std::move(bytes));
    }
  }
  // Reached also when a root is set but its index.html cannot be read; "/index.html" itself then
  // gets the 404.
  if (PathOf(req.target()) == "/") {
    return TextResponse(req, http::status::ok, "text/html; charset=utf-8", kNoClientPage);
  }
  return ErrorResponse(req, http::status::not_found, "Not found");
}

Response ClientFileResponse(const Request& req, const Room& room, const fs::path& dataDir,
                            const std::string& name) {
  std::string bytes;
  // The name is checked before any disk access, and a readable file in `dataDir` wins over its
  // namesake in "system".
  if (room.IsClientFile(name) &&
      (ReadWholeFile(dataDir / name, &bytes) || ReadWholeFile(dataDir / "system" / name, &bytes))) {
    return TextResponse(req, http::status::ok, "application/octet-stream", std::move(bytes));
  }
  return ErrorResponse(req, http::status::not_found, "Not found");
}

}  // namespace slothost::room
