#include "room/http/static_files.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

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
  static const std::vector<std::string> kFiles = {"index.html", "styles.css", "sw.js",
                                                   "favicon.svg", "favicon.ico"};
  static const std::vector<std::string> kFolders = {"js", "assets", "images"};
  const bool nested = std::next(rel.begin()) != rel.end();
  const auto& names = nested ? kFolders : kFiles;
  return std::find(names.begin(), names.end(), rel.begin()->string()) != names.end();
}

// Text files shrink well; pictures other than SVG are compressed already.
bool Compressible(std::string_view type) {
  return type.rfind("text/", 0) == 0 || type == "image/svg+xml" || type == "application/json";
}

// Whether an Accept-Encoding value accepts gzip (a "gzip" coding whose q is not 0).
bool AcceptsGzip(std::string_view header) {
  const std::string all = Lower(header);
  size_t at = 0;
  while (at <= all.size()) {
    const size_t end = std::min(all.find(',', at), all.size());
    std::string_view part = std::string_view(all).substr(at, end - at);
    at = end + 1;
    const size_t semi = part.find(';');
    std::string_view coding = part.substr(0, semi);
    while (!coding.empty() && coding.front() == ' ') coding.remove_prefix(1);
    while (!coding.empty() && coding.back() == ' ') coding.remove_suffix(1);
    if (coding != "gzip") continue;
    if (semi == std::string_view::npos) return true;
    std::string params(part.substr(semi + 1));
    params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
    if (params.rfind("q=", 0) != 0) return true;
    return std::strtod(params.c_str() + 2, nullptr) > 0;
  }
  return false;
}

// Whether an If-None-Match value names `etag` (weak comparison, as for a GET) or is "*".
bool NoneMatchNames(std::string_view header, std::string_view etag) {
  size_t at = 0;
  while (at < header.size()) {
    while (at < header.size() && (header[at] == ' ' || header[at] == ',')) ++at;
    if (header.compare(at, 1, "*") == 0) return true;
    if (header.compare(at, 2, "W/") == 0) at += 2;
    if (at >= header.size() || header[at] != '"') return false;
    const size_t close = header.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    if (header.substr(at, close + 1 - at) == etag) return true;
    at = close + 1;
  }
  return false;
}

// A strong validator of the bytes: FNV-1a over them, and their length.
std::string EntityTag(const std::string& bytes, bool gzip) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  char text[48];
  std::snprintf(text, sizeof text, "\"%016llx-%zx%s\"", static_cast<unsigned long long>(h),
                bytes.size(), gzip ? "-gz" : "");
  return text;
}

// The gzip form of `bytes`; false when zlib fails.
bool Gzip(const std::string& bytes, std::string* out) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&z, bytes.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out->data());
  z.avail_out = static_cast<uInt>(out->size());
  const int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

// The SHA-256 of `bytes`.
std::string Sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// The first 16 hexadecimal digits of the SHA-256 of `bytes`: the hash of a hashed name.
std::string ContentHash(std::string_view bytes) {
  const std::string digest = Sha256(bytes);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < 8 && i < digest.size(); ++i) {
    const auto c = static_cast<unsigned char>(digest[i]);
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The policy's hash source of an inline script: "sha256-" and the digest in base64.
std::string ScriptSource(std::string_view script) {
  const std::string digest = Sha256(script);
  std::string base64(4 * ((digest.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()),
                                reinterpret_cast<const unsigned char*>(digest.data()),
                                static_cast<int>(digest.size()));
  base64.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return "sha256-" + base64;
}

constexpr size_t kHashDigits = 16;

bool IsHash(std::string_view s) {
  return s.size() == kHashDigits && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A name that may go into the page's HTML and its import map as it is.
bool PlainName(std::string_view rel) {
  return !rel.empty() && std::all_of(rel.begin(), rel.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-' || c == '/';
  });
}

// The plain name and the hash of a hashed name ("js/app.0123456789abcdef.js"), or nullopt.
std::optional<std::pair<std::string, std::string>> Unhashed(std::string_view rel) {
  const size_t slash = rel.rfind('/');
  const size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const size_t last = rel.rfind('.');
  if (last == std::string_view::npos || last < base) return std::nullopt;
  if (IsHash(rel.substr(last + 1))) {
    return std::make_pair(std::string(rel.substr(0, last)), std::string(rel.substr(last + 1)));
  }
  if (last < base + kHashDigits + 1 || rel[last - kHashDigits - 1] != '.') return std::nullopt;
  const std::string_view hash = rel.substr(last - kHashDigits, kHashDigits);
  if (!IsHash(hash)) return std::nullopt;
  std::string plain(rel.substr(0, last - kHashDigits - 1));
  plain += rel.substr(last);
  return std::make_pair(plain, std::string(hash));
}

}  // namespace

std::string HashedName(const std::string& rel, const std::string& hash) {
  const size_t slash = rel.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = rel.rfind('.');
  // A name without an extension, or one that only starts with a dot, takes the hash at its end.
  if (dot == std::string::npos || dot <= base) return rel + "." + hash;
  return rel.substr(0, dot) + "." + hash + rel.substr(dot);
}

bool ReadWholeFile(const fs::path& path, std::string* out) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kMaxFileSize) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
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
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos ||
      path.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string relative(path.substr(1));
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  fs::path rel(relative);
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  if (!IsPageFile(rel)) return std::nullopt;
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  // The resolved file (symbolic links followed) must lie inside the resolved root.
  auto b = base.begin();
  auto f = file.begin();
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *b != *f) return std::nullopt;
  }
  return file;
}

namespace {

// `rel` resolved beneath `root`, symbolic links followed, or nullopt when it leaves it.
std::optional<fs::path> Beneath(const fs::path& root, const fs::path& rel) {
  for (const auto& part : rel) {
    if (part == ".." || part == ".") return std::nullopt;
  }
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path file = fs::weakly_canonical(base / rel, ec);
  if (ec) return std::nullopt;
  auto b = base.begin();
  auto f = file.begin();
  for (; b != base.end(); ++b, ++f) {
    if (f == file.end() || *b != *f) return std::nullopt;
  }
  return file;
}

}  // namespace

// A file as it is served: its bytes, their gzip form for a text file, and the tag of each;
// `stamp` tells whether the file on disk is still the one read.
struct StaticFiles::Entry {
  struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    bool operator==(const Stamp& o) const {
      return device == o.device && inode == o.inode && size == o.size &&
             modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
  } stamp;
  std::string type;
  bool compressible = false;
  std::string bytes, etag;
  std::string packed, packedEtag;  // empty when not compressible or zlib failed
  std::string hash;                // of the bytes, for the hashed name
  std::string script;  // the hash source of the page's inline script, for its policy
};

namespace {

// Files and bytes the cache keeps at most; a file beyond either is served, not kept.
constexpr size_t kMostCachedFiles = 1024;
constexpr size_t kMostCachedBytes = 128 * 1024 * 1024;

std::optional<StaticFiles::Entry::Stamp> StampOf(const fs::path& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return StaticFiles::Entry::Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

// Types, hashes, tags and compresses the bytes of `e`, served as the file `name`.
void Prepare(StaticFiles::Entry* e, const std::string& name) {
  e->type = ContentTypeOf(name);
  e->compressible = Compressible(e->type);
  e->hash = ContentHash(e->bytes);
  e->etag = EntityTag(e->bytes, false);
  if (e->compressible && Gzip(e->bytes, &e->packed)) {
    e->packedEtag = EntityTag(e->bytes, true);
  } else {
    e->packed.clear();
  }
}

std::shared_ptr<StaticFiles::Entry> ReadEntry(const fs::path& file,
                                              const StaticFiles::Entry::Stamp& stamp) {
  auto e = std::make_shared<StaticFiles::Entry>();
  e->stamp = stamp;
  if (!ReadWholeFile(file, &e->bytes)) return nullptr;
  Prepare(e.get(), file.filename().string());
  return e;
}

// How long a browser may keep an answer: a hashed name for good, any other name asked again
// at every visit (an unchanged file costs a 304 without a body).
enum class Keep { kRevalidate, kForGood };

Response EntryResponse(const Request& req, const StaticFiles::Entry& e,
                       Keep keep = Keep::kRevalidate) {
  const bool gzip = !e.packedEtag.empty() && AcceptsGzip(req[http::field::accept_encoding]);
  const std::string& etag = gzip ? e.packedEtag : e.etag;
  const bool unchanged = NoneMatchNames(req[http::field::if_none_match], etag);
  Response res = unchanged ? Response{http::status::not_modified, req.version()}
                           : TextResponse(req, http::status::ok, e.type.c_str(),
                                          gzip ? e.packed : e.bytes);
  res.set(http::field::cache_control,
          keep == Keep::kForGood ? "public, max-age=31536000, immutable" : "no-cache");
  res.set(http::field::etag, etag);
  if (!e.script.empty()) {
    res.set("Content-Security-Policy", ContentSecurityPolicy(req[http::field::host], e.script));
  }
  if (e.compressible) res.set(http::field::vary, "Accept-Encoding");
  if (gzip && !unchanged) res.set(http::field::content_encoding, "gzip");
  return res;
}

Response NoFileResponse(const Request& req) {
  if (PathOf(req.target()) == "/") {
    return TextResponse(req, http::status::ok, "text/html; charset=utf-8", kNoClientPage);
  }
  return ErrorResponse(req, http::status::not_found, "Not found");
}

}  // namespace

Response StaticFileResponse(const Request& req, const fs::path& root) {
  if (!root.empty()) {
    if (auto file = WebFile(root, req.target())) {
      if (const auto stamp = StampOf(*file)) {
        if (const auto e = ReadEntry(*file, *stamp)) return EntryResponse(req, *e);
      }
    }
  }
  return NoFileResponse(req);
}

std::shared_ptr<const StaticFiles::Entry> StaticFiles::Load(const fs::path& file) {
  const auto stamp = StampOf(file);
  if (!stamp) return nullptr;
  const std::string key = file.string();
  {
    std::lock_guard lock(mutex_);
    if (auto it = cache_.find(key); it != cache_.end() && it->second->stamp == *stamp) {
      return it->second;
    }
  }
  // Read and compressed outside the lock: other files are served meanwhile. Two threads
  // that find the same file changed may both read it; the later one stays.
  auto e = ReadEntry(file, *stamp);
  std::lock_guard lock(mutex_);
  ++reads_;
  if (auto it = cache_.find(key); it != cache_.end()) {
    cachedBytes_ -= it->second->bytes.size() + it->second->packed.size();
    cache_.erase(it);
  }
  if (e == nullptr) return nullptr;
  const size_t weight = e->bytes.size() + e->packed.size();
  if (cache_.size() < kMostCachedFiles && cachedBytes_ + weight <= kMostCachedBytes) {
    cache_.emplace(key, e);
    cachedBytes_ += weight;
  }
  return e;
}

std::shared_ptr<const StaticFiles::Entry> StaticFiles::LoadPage(const std::string& rel) {
  const auto file = WebFile(root_, "/" + rel);
  return file ? Load(*file) : nullptr;
}

std::shared_ptr<const StaticFiles::Entry> StaticFiles::Index(
    const std::shared_ptr<const Entry>& plain) {
  const std::string& html = plain->bytes;
  // Each src="X" and href="X" that names a file of the page: where, and its hashed name.
  struct Swap {
    size_t at, length;
    std::string with;
  };
  std::vector<Swap> swaps;
  std::string key = plain->etag;
  for (const std::string_view attribute : {" src=\"", " href=\""}) {
    for (size_t at = html.find(attribute); at != std::string::npos;
         at = html.find(attribute, at + 1)) {
      const size_t start = at + attribute.size();
      const size_t end = html.find('"', start);
      if (end == std::string::npos) break;
      std::string_view value = std::string_view(html).substr(start, end - start);
      std::string lead;
      if (value.rfind("./", 0) == 0) {
        lead = "./";
      } else if (value.rfind("/", 0) == 0) {
        lead = "/";
      }
      const std::string rel(value.substr(lead.size()));
      if (!PlainName(rel) || rel.front() == '/' || rel == "index.html") continue;
      const auto e = LoadPage(rel);
      if (e == nullptr) continue;
      swaps.push_back({start, end - start, lead + HashedName(rel, e->hash)});
      key += ' ' + swaps.back().with;
    }
  }
  std::sort(swaps.begin(), swaps.end(), [](const Swap& a, const Swap& b) { return a.at < b.at; });
  // Every module of js/ under its plain address and its hashed one.
  std::map<std::string, std::string> modules;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root_ / "js", fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end && modules.size() < kMostCachedFiles; it.increment(ec)) {
    const std::string ext = it->path().extension().string();
    if ((ext != ".js" && ext != ".mjs") || !it->is_regular_file(ec)) continue;
    const std::string rel = "js/" + fs::relative(it->path(), root_ / "js", ec).generic_string();
    if (ec || !PlainName(rel)) continue;
    if (const auto e = LoadPage(rel)) {
      modules["/" + rel] = "/" + HashedName(rel, e->hash);
      key += ' ' + modules["/" + rel];
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (index_ != nullptr && indexKey_ == key) return index_;
  }

  auto made = std::make_shared<Entry>();
  made->stamp = plain->stamp;
  size_t from = 0;
  for (const Swap& swap : swaps) {
    if (swap.at < from) continue;
    made->bytes.append(html, from, swap.at - from);
    made->bytes += swap.with;
    from = swap.at + swap.length;
  }
  made->bytes.append(html, from);
  if (!modules.empty()) {
    Json imports = Json::object();
    for (const auto& [name, hashed] : modules) imports[name] = hashed;
    const std::string map = Dump(Json{{"imports", imports}});
    std::string block = "<script type=\"importmap\">" + map + "</script>\n";
    for (const auto& [name, hashed] : modules) {
      block += "  <link rel=\"modulepreload\" href=\"" + hashed + "\">\n";
    }
    // Before the first script, so that the map is there when the first module loads.
    size_t at = made->bytes.find("<script");
    if (at == std::string::npos) at = made->bytes.find("</head>");
    if (at != std::string::npos) {
      made->bytes.insert(at, block + "  ");
      made->script = ScriptSource(map);
    }
  }
  Prepare(made.get(), "index.html");
  std::lock_guard lock(mutex_);
  index_ = made;
  indexKey_ = key;
  return made;
}

Response StaticFiles::Answer(const Request& req) {
  if (!root_.empty()) {
    const std::string_view path = PathOf(req.target());
    if (auto file = WebFile(root_, req.target())) {
      if (const auto e = Load(*file)) {
        if (path == "/" || path == "/index.html") return EntryResponse(req, *Index(e));
        return EntryResponse(req, *e);
      }
    }
    // A hashed name is served while it names the file's bytes as they are.
    if (!path.empty() && path.front() == '/') {
      if (const auto plain = Unhashed(path.substr(1))) {
        if (const auto e = LoadPage(plain->first); e != nullptr && e->hash == plain->second) {
          return EntryResponse(req, *e, Keep::kForGood);
        }
      }
    }
  }
  return NoFileResponse(req);
}

size_t StaticFiles::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

std::optional<fs::path> OperatorFile(const fs::path& root, std::string_view target) {
  std::string_view path = PathOf(target);
  constexpr std::string_view kPrefix = "/operator";
  if (path.rfind(kPrefix, 0) != 0) return std::nullopt;
  path.remove_prefix(kPrefix.size());
  if (!path.empty() && path.front() != '/') return std::nullopt;
  if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos ||
      path.find('%') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string relative(path.empty() ? std::string_view() : path.substr(1));
  if (relative.empty() || relative.back() == '/') relative += "index.html";
  return Beneath(root / "operator", fs::path(relative));
}

Response OperatorFileResponse(const Request& req, const fs::path& root) {
  if (!root.empty()) {
    if (auto file = OperatorFile(root, req.target())) {
      if (const auto stamp = StampOf(*file)) {
        if (const auto e = ReadEntry(*file, *stamp)) return EntryResponse(req, *e);
      }
    }
  }
  return ErrorResponse(req, http::status::not_found, "Not found");
}

Response ClientFileResponse(const Request& req, bool listed, const fs::path& dataDir,
                            const std::string& name) {
  std::string bytes;
  if (listed &&
      (ReadWholeFile(dataDir / name, &bytes) || ReadWholeFile(dataDir / "system" / name, &bytes))) {
    return TextResponse(req, http::status::ok, "application/octet-stream", std::move(bytes));
  }
  return ErrorResponse(req, http::status::not_found, "Not found");
}

}  // namespace slothost::room
