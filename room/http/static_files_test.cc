#include "room/http/static_files.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace slothost::room {
namespace {

namespace fs = std::filesystem;

// A web root with the page, files beside it that are not part of it, and links in and out.
class WebFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "slotroom-web-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "web";
    for (const char* dir : {"js", "assets/reels", "tests", "node_modules/x"}) {
      fs::create_directories(root_ / dir);
    }
    for (const char* file : {"index.html", "styles.css", "js/app.js", "assets/reels/a.svg",
                             "tests/page.test.mjs", "package.json", "node_modules/x/i.js"}) {
      std::ofstream(root_ / file) << file;
    }
    std::ofstream(base_ / "secret.txt") << "secret";
    fs::create_symlink(base_ / "secret.txt", root_ / "js" / "out.js");
    fs::create_symlink(root_ / "js" / "app.js", root_ / "js" / "in.js");
    fs::create_directory_symlink(base_, root_ / "assets" / "up");
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_;
  fs::path root_;
};

TEST_F(WebFileTest, PathRules) {
  struct Case {
    std::string target;
    const char* expected;  // relative to the root; null: refused
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/?view=scoreboard", "index.html"},
      {"/index.html", "index.html"},
      {"/styles.css", "styles.css"},
      {"/favicon.svg", "favicon.svg"},  // need not exist
      {"/js/app.js", "js/app.js"},
      {"/js/app.js?v=2", "js/app.js"},
      {"/js/", "js/index.html"},
      {"/assets/reels/a.svg", "assets/reels/a.svg"},
      {"/js/in.js", "js/app.js"},  // a link that stays inside
      // Outside the page's own set.
      {"/package.json", nullptr},
      {"/tests/page.test.mjs", nullptr},
      {"/node_modules/x/i.js", nullptr},
      {"/js", nullptr},
      {"/other/x.js", nullptr},
      // Leaving the root.
      {"/../secret.txt", nullptr},
      {"/js/../../secret.txt", nullptr},
      {"/js/../index.html", nullptr},
      {"/./index.html", nullptr},
      {"//etc/passwd", nullptr},
      {"/js/out.js", nullptr},
      {"/assets/up/secret.txt", nullptr},
      // Escapes and other separators.
      {"/js/%2e%2e/%2e%2e/secret.txt", nullptr},
      {"/index%2ehtml", nullptr},
      {"/js\\app.js", nullptr},
      {"/js\\..\\..\\secret.txt", nullptr},
      {std::string("/index.html\0.png", 16), nullptr},
      {std::string("/js/\0", 5), nullptr},
      // Not a path.
      {"", nullptr},
      {"index.html", nullptr},
      {"*", nullptr},
  };
  const fs::path canonicalRoot = fs::weakly_canonical(root_);
  for (const Case& c : cases) {
    SCOPED_TRACE("target \"" + c.target + "\"");
    const auto file = WebFile(root_, c.target);
    if (c.expected == nullptr) {
      EXPECT_FALSE(file) << *file;
    } else {
      ASSERT_TRUE(file);
      EXPECT_EQ(*file, canonicalRoot / c.expected);
    }
  }
}

TEST(ContentTypeTest, ByExtensionInAnyCase) {
  EXPECT_EQ(ContentTypeOf("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("APP.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("a.svg"), "image/svg+xml");
  EXPECT_EQ(ContentTypeOf("x.bin"), "application/octet-stream");
  EXPECT_EQ(ContentTypeOf("noext"), "application/octet-stream");
}

// The page's files are revalidated on every visit and sent compressed where they shrink;
// the same answers come from a file read and compressed at every request and from the
// files the socket threads keep, read and compressed once per change.
class ServedFileTest : public WebFileTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ServedFileTest, FilesComeWithAnEntityTagAndTextIsCompressed) {
  const std::string script(4000, 'x');
  std::ofstream(root_ / "js" / "app.js") << script;
  std::ofstream(root_ / "assets" / "p.png") << "PNG";
  StaticFiles kept(root_);
  const auto get = [&](const char* target, const char* encoding, const std::string& etag = "") {
    Request req{http::verb::get, target, 11};
    if (encoding) req.set(http::field::accept_encoding, encoding);
    if (!etag.empty()) req.set(http::field::if_none_match, etag);
    return GetParam() ? kept.Answer(req) : StaticFileResponse(req, root_);
  };
  const struct {
    const char* target;
    const char* encoding;
    bool gzip;
  } cases[] = {
      {"/js/app.js", "gzip, deflate, br", true},
      {"/js/app.js", "br;q=1.0, GZIP;q=0.5", true},
      {"/js/app.js", "gzip;q=0", false},
      {"/js/app.js", nullptr, false},
      {"/js/app.js", "identity", false},
      {"/assets/p.png", "gzip", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with " + (c.encoding ? c.encoding : "no Accept-Encoding"));
    const Response res = get(c.target, c.encoding);
    ASSERT_EQ(res.result(), http::status::ok);
    EXPECT_EQ(res[http::field::cache_control], "no-cache");
    const std::string etag(res[http::field::etag]);
    ASSERT_GE(etag.size(), 3u);
    EXPECT_EQ(etag.front(), '"');
    EXPECT_EQ(res[http::field::content_encoding], c.gzip ? "gzip" : "");
    if (c.gzip) {
      // gzip's magic bytes, and far fewer than the 4000 of the file.
      ASSERT_GE(res.body().size(), 2u);
      EXPECT_EQ(res.body().substr(0, 2), "\x1f\x8b");
      EXPECT_LT(res.body().size(), 200u);
    } else {
      EXPECT_EQ(res.body(), std::string(c.target) == "/js/app.js" ? script : "PNG");
    }
    // The same ETag again: 304 without a body; another one (or the other encoding's): 200.
    const Response again = get(c.target, c.encoding, "\"other\", W/" + etag);
    EXPECT_EQ(again.result(), http::status::not_modified);
    EXPECT_EQ(again.body(), "");
    EXPECT_EQ(again[http::field::etag], etag);
    EXPECT_EQ(get(c.target, c.encoding, "\"other\"").result(), http::status::ok);
  }
  EXPECT_NE(get("/js/app.js", "gzip")[http::field::etag], get("/js/app.js", nullptr)[http::field::etag]);
  // Two files, each read once however often it was asked for.
  if (GetParam()) {
    EXPECT_EQ(kept.reads(), 2u);
  }
  // A changed file has a new ETag, so the old one brings the new bytes.
  const std::string before(get("/js/app.js", "gzip")[http::field::etag]);
  std::ofstream(root_ / "js" / "app.js") << script << "y";
  EXPECT_NE(get("/js/app.js", "gzip")[http::field::etag], before);
  EXPECT_EQ(get("/js/app.js", "gzip", before).result(), http::status::ok);
  EXPECT_EQ(get("/js/app.js", nullptr).body(), script + "y");
  if (GetParam()) {
    EXPECT_EQ(kept.reads(), 3u);
  }
  // A file that is gone is not served from what was kept.
  fs::remove(root_ / "js" / "app.js");
  EXPECT_EQ(get("/js/app.js", "gzip").result(), http::status::not_found);
}

TEST(HashedNameTest, TheHashGoesBeforeTheExtension) {
  const struct {
    const char* rel;
    const char* hashed;
  } cases[] = {
      {"js/app.js", "js/app.0123456789abcdef.js"},
      {"styles.css", "styles.0123456789abcdef.css"},
      {"assets/reels/a.b.svg", "assets/reels/a.b.0123456789abcdef.svg"},
      {"js/README", "js/README.0123456789abcdef"},
      {"js.d/x", "js.d/x.0123456789abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(HashedName(c.rel, "0123456789abcdef"), c.hashed) << c.rel;
}

// Sixteen hexadecimal digits of the SHA-256 of `bytes`, and its base64 for a policy.
std::string Digest(const std::string& bytes, bool base64) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  if (base64) {
    std::string out(64, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), md, n)));
    return out;
  }
  char hex[17];
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return hex;
}

// The page's files under hashed names, kept for good, and the index.html that names them.
class HashedFileTest : public WebFileTest {
 protected:
  Response Get(const std::string& target, const std::string& etag = "") {
    Request req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:7717");
    if (!etag.empty()) req.set(http::field::if_none_match, etag);
    if (files_ == nullptr) files_ = std::make_unique<StaticFiles>(root_);
    return files_->Answer(req);
  }
  static void Write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

  std::unique_ptr<StaticFiles> files_;  // made once SetUp has made the root
};

TEST_F(HashedFileTest, AHashedNameIsKeptForGoodWhileItNamesTheBytes) {
  Write(root_ / "js" / "app.js", "one");
  Write(root_ / "styles.css", "body{}");
  const std::string one = Digest("one", false);
  const struct {
    std::string target;
    http::status status;
    const char* body;
  } cases[] = {
      {"/js/app." + one + ".js", http::status::ok, "one"},
      {"/js/app." + one + ".js?x=1", http::status::ok, "one"},
      {"/styles." + Digest("body{}", false) + ".css", http::status::ok, "body{}"},
      {"/js/app.0123456789abcdef.js", http::status::not_found, nullptr},  // not its bytes
      {"/js/app." + one + ".css", http::status::not_found, nullptr},      // no such file
      {"/js/app." + one.substr(1) + ".js", http::status::not_found, nullptr},
      {"/js/app." + one + "0.js", http::status::not_found, nullptr},
      {"/package." + Digest("package.json", false) + ".json", http::status::not_found, nullptr},
      {"/tests/page.test." + Digest("tests/page.test.mjs", false) + ".mjs", http::status::not_found, nullptr},
      {"/js/out." + Digest("secret", false) + ".js", http::status::not_found, nullptr},
      {"/js/../../secret." + Digest("secret", false) + ".txt", http::status::not_found, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Response res = Get(c.target);
    ASSERT_EQ(res.result(), c.status);
    if (c.body == nullptr) continue;
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res[http::field::cache_control], "public, max-age=31536000, immutable");
  }
  // The plain name is asked again at every visit.
  EXPECT_EQ(Get("/js/app.js")[http::field::cache_control], "no-cache");
  // Changed bytes: the old name is gone, the new one serves them.
  Write(root_ / "js" / "app.js", "two");
  EXPECT_EQ(Get("/js/app." + one + ".js").result(), http::status::not_found);
  EXPECT_EQ(Get("/js/app." + Digest("two", false) + ".js").body(), "two");
}

TEST_F(HashedFileTest, TheIndexNamesTheHashedFilesAndMapsTheModules) {
  Write(root_ / "index.html",
        "<html><head>\n  <link rel=\"stylesheet\" href=\"styles.css\">\n"
        "  <link rel=\"icon\" href=\"/favicon.svg\">\n"
        "  <script type=\"module\" src=\"./js/app.js\"></script>\n</head>\n"
        "<body><a href=\"?view=scoreboard\">b</a><a href=\"https://x.example/js/app.js\">x</a>"
        "<img src=\"missing.png\"></body></html>");
  Write(root_ / "styles.css", "body{}");
  Write(root_ / "favicon.svg", "<svg/>");
  Write(root_ / "js" / "app.js", "import './game.js';");
  Write(root_ / "js" / "game.js", "export const x = 1;");
  fs::create_directories(root_ / "js" / "parts");
  Write(root_ / "js" / "parts" / "reel.js", "export const y = 2;");
  Write(root_ / "js" / "notes.txt", "not a module");
  const auto hashed = [](const std::string& rel, const std::string& bytes) {
    return HashedName(rel, Digest(bytes, false));
  };

  const Response res = Get("/");
  ASSERT_EQ(res.result(), http::status::ok);
  EXPECT_EQ(res[http::field::cache_control], "no-cache");
  const std::string html = res.body();
  EXPECT_NE(html.find("href=\"" + hashed("styles.css", "body{}") + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("href=\"/" + hashed("favicon.svg", "<svg/>") + "\""), std::string::npos) << html;
  EXPECT_NE(html.find("src=\"./" + hashed("js/app.js", "import './game.js';") + "\""), std::string::npos) << html;
  // What names no file of the page stays as it is.
  for (const char* kept : {"href=\"?view=scoreboard\"", "href=\"https://x.example/js/app.js\"",
                           "src=\"missing.png\""}) {
    EXPECT_NE(html.find(kept), std::string::npos) << kept << " in " << html;
  }
  // The import map, before the first script, names every module and only those.
  std::smatch found;
  ASSERT_TRUE(std::regex_search(html, found, std::regex("<script type=\"importmap\">([^<]*)</script>")));
  EXPECT_LT(static_cast<size_t>(found.position(0)), html.find("<script type=\"module\""));
  const Json map = Json::parse(found[1].str());
  const Json expected = {{"imports",
                          {{"/js/app.js", "/" + hashed("js/app.js", "import './game.js';")},
                           {"/js/game.js", "/" + hashed("js/game.js", "export const x = 1;")},
                           {"/js/parts/reel.js", "/" + hashed("js/parts/reel.js", "export const y = 2;")}}}};
  EXPECT_EQ(map, expected);
  EXPECT_NE(html.find("<link rel=\"modulepreload\" href=\"/" + hashed("js/game.js", "export const x = 1;") + "\">"),
            std::string::npos);
  // The policy allows that script by its hash, and no other inline script.
  const std::string policy(res["Content-Security-Policy"]);
  EXPECT_NE(policy.find("script-src 'self' 'sha256-" + Digest(found[1].str(), true) + "';"), std::string::npos)
      << policy;
  EXPECT_NE(policy.find("connect-src 'self' ws://127.0.0.1:7717"), std::string::npos) << policy;
  EXPECT_EQ(Get("/js/app.js")["Content-Security-Policy"], "");  // the server's own, added later

  // Revalidated by its tag; a changed module is a changed index.
  const std::string etag(res[http::field::etag]);
  EXPECT_EQ(Get("/index.html", etag).result(), http::status::not_modified);
  Write(root_ / "js" / "game.js", "export const x = 3;");
  const Response changed = Get("/", etag);
  ASSERT_EQ(changed.result(), http::status::ok);
  EXPECT_NE(changed[http::field::etag], etag);
  EXPECT_NE(changed.body().find(hashed("js/game.js", "export const x = 3;")), std::string::npos);
  EXPECT_EQ(changed.body().find(hashed("js/game.js", "export const x = 1;")), std::string::npos);
}

std::string ServedFrom(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Kept" : "EachRequest";
}
INSTANTIATE_TEST_SUITE_P(EachRequestAndKept, ServedFileTest, ::testing::Bool(), ServedFrom);

}  // namespace
}  // namespace slothost::room
