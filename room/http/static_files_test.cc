#include "room/http/static_files.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

std::string ServedFrom(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "Kept" : "EachRequest";
}
INSTANTIATE_TEST_SUITE_P(EachRequestAndKept, ServedFileTest, ::testing::Bool(), ServedFrom);

}  // namespace
}  // namespace slothost::room
