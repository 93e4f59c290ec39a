/*
 * Exercises lookup, request paths, decompression failures and content types on a small table built
 * in memory. The fixture compresses five plain files with the real Brotli encoder and points an
 * AssetSet at the results, so the expected bytes come from the plain list. The table entries are
 * views into strings owned by the fixture, which makes the order of its setup steps matter.
 */
#include "lib/asset_set.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace keyloft {
namespace {

// The size goes in as the buffer's capacity and comes back as the number of bytes written.
std::string compress(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  // The unused tail must be cut off: left in place, its zero bytes would count as data after the
  // stream, and brotli_decompress refuses that.
  out.resize(size);
  return out;
}

// A small table shaped like the built interface, sorted by key as the build
// tool writes it.
class AssetSetTest : public ::testing::Test {
 protected:
  AssetSetTest() {
    // Listed in byte order, which the binary search needs; a new file has to go in its sorted
    // place. The script is 70010 bytes, so it takes two passes of the 65536-byte output chunk. The
    // picture's length is given explicitly because its bytes include a zero, which would otherwise
    // end the string.
    plain_ = {
        {"/about.html", "<p>about</p>"},
        {"/assets/index-AbC.js", std::string(70000, 'x') + "export {};"},  // larger than one output chunk
        {"/docs/index.html", "<p>docs</p>"},
        {"/index.html", "<!doctype html><div id=\"root\"></div>"},
        {"/logo.PNG", std::string("\x89PNG\r\n\x1a\n\0\1", 10)},
    };
    for (const auto& [key, bytes] : plain_) compressed_.push_back(compress(bytes));
    // A separate loop, run once all the compressed strings exist: growing compressed_ can move its
    // strings and leave earlier views dangling.
    for (size_t i = 0; i < plain_.size(); ++i) entries_.push_back({plain_[i].first, compressed_[i]});
    assets_ = AssetSet(entries_, {"'sha256-abc'"});
  }

  // These vectors own or hold what assets_ looks at, so a test must not change them after the
  // constructor.
  std::vector<std::pair<std::string, std::string>> plain_;
  std::vector<std::string> compressed_;
  std::vector<AssetEntry> entries_;
  AssetSet assets_;
};

TEST_F(AssetSetTest, GetAnswersTheExactKeyDecompressedAndNothingElse) {
  for (const auto& [key, bytes] : plain_) {
    Result<std::string> got = assets_.get(key);
    ASSERT_TRUE(got.ok()) << key;
    EXPECT_EQ(got.value(), bytes) << key;
  }
  // The absent keys cover wrong case, a missing slash, a prefix of a real key, and the empty key.
  // "index.html" sorts after every entry and reaches the end of the table, while "/index.htm"
  // lands on "/index.html" and is turned down by the equality check.
  for (const char* absent : {"/INDEX.HTML", "index.html", "/index.htm", "/", ""}) {
    Result<std::string> got = assets_.get(absent);
    ASSERT_FALSE(got.ok()) << absent;
    EXPECT_EQ(got.error().display(), "not found: asset");
  }
  EXPECT_EQ(assets_.list().size(), plain_.size());
  EXPECT_EQ(assets_.content_hashes("/index.html"), std::vector<std::string>{"'sha256-abc'"});
}

// Together the cases reach each of the four candidates. "/about" matches with ".html" added,
// "/docs" with "/index.html" added, and "/projects/42" fails all three forms and gets the page.
// "/ASSETS/index-AbC.js" shows that keys are case-sensitive: it gets the page and its HTML type,
// not the script.
TEST_F(AssetSetTest, RequestPathsFollowTheLookupAndFallBackToThePage) {
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/assets/index-AbC.js", "/assets/index-AbC.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/logo.PNG", "/logo.PNG", "image/png"},
      {"/projects/42", "/index.html", "text/html"},
      {"/ASSETS/index-AbC.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    Result<ServedAsset> served = serve_asset_request(assets_, c.path);
    ASSERT_TRUE(served.ok()) << c.path;
    EXPECT_EQ(served.value().key, c.key) << c.path;
    EXPECT_EQ(served.value().mime_type, c.mime) << c.path;
    EXPECT_EQ(served.value().bytes, assets_.get(c.key).value()) << c.path;
  }
}

// The inputs fail in different ways: the half stream leaves the decoder wanting input, and so does
// the empty string, while the stream with "extra" decodes fully but leaves 5 bytes unread.
TEST_F(AssetSetTest, CorruptOrTruncatedDataIsAFailureNotAnEmptyFile) {
  const std::string& whole = compressed_[1];
  const std::string truncated = whole.substr(0, whole.size() / 2);
  const std::string trailing = compressed_[0] + "extra";
  for (const std::string& bad : {truncated, trailing, std::string("not brotli at all"), std::string()}) {
    Result<std::string> got = brotli_decompress(bad);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().display(), "invalid compressed asset");
  }
}

// The last two cases have no extension in the file name itself; in "/dir.js/file" the dot belongs
// to the folder.
TEST(AssetMimeTypeTest, FollowsTheExtension) {
  EXPECT_EQ(asset_mime_type("/assets/index-DkQNQ2pZ.js"), "text/javascript");
  EXPECT_EQ(asset_mime_type("/assets/index-CDHK51i4.css"), "text/css");
  EXPECT_EQ(asset_mime_type("/landing/keyloft-demo-dark.webm"), "video/webm");
  EXPECT_EQ(asset_mime_type("/logo-icon.svg"), "image/svg+xml");
  EXPECT_EQ(asset_mime_type("/favicon.ico"), "image/vnd.microsoft.icon");
  EXPECT_EQ(asset_mime_type("/LICENSE"), "application/octet-stream");
  EXPECT_EQ(asset_mime_type("/dir.js/file"), "application/octet-stream");
}

}  // namespace
}  // namespace keyloft
