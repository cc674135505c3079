/*
 * Compares the page files embedded in the program with their sources on disk, recomputes one
 * script's digest with OpenSSL to match it against the bundle's list, and checks the media type
 * given for a path.
 */
#include <algorithm>
#include "ov_webview/embedded.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

OV_DECLARE_EMBEDDED(test_page)

namespace {

using namespace ov_webview;

// A file that cannot be opened reads as an empty string, so a wrong path shows up in the
// comparison and not as an error here.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Embedded, FilesComeBackByteForByteWithTheirScriptDigests) {
  const auto& bundle = ov_embedded::test_page();
  const std::string dir = std::string(OV_SOURCE_DIR) + "/platform/webview/tests/page";
  // The exact count makes the test fail when the bundle gains a file that the list below does not
  // name.
  ASSERT_EQ(bundle.files().size(), 4u);
  for (const char* path : {"/index.html", "/assets/style.css", "/assets/test.js", "/assets/violations.js"}) {
    auto got = bundle.read(path);
    ASSERT_TRUE(got.has_value()) << path;
    EXPECT_EQ(*got, slurp(dir + path)) << path;
  }
  // The stored entry is compressed, yet the bytes read above equalled the source, so read has to
  // undo the compression.
  EXPECT_TRUE(bundle.find("/assets/test.js")->compressed);
  EXPECT_FALSE(bundle.read("/assets/missing.js").has_value());
  EXPECT_FALSE(bundle.read("assets/test.js").has_value());  // paths begin with "/"

  std::string js = slurp(dir + "/assets/test.js");
  unsigned char md[32];
  unsigned len = 0;
  EVP_Digest(js.data(), js.size(), md, &len, EVP_sha256(), nullptr);
  // 32 digest bytes encode to 44 base64 characters and a closing NUL, which fit in 64 and can be
  // read as a C string.
  unsigned char b64[64] = {};
  EVP_EncodeBlock(b64, md, 32);
  // One digest for each script: test.js and violations.js.
  ASSERT_EQ(bundle.script_digests().size(), 2u);
  const std::string want = "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
  EXPECT_NE(std::find(bundle.script_digests().begin(), bundle.script_digests().end(), want),
            bundle.script_digests().end());
}

// The last extension decides, so .js.map is JSON and not a script. Names such as .hidden and noext
// fall back to the general binary type.
TEST(Embedded, MediaTypes) {
  EXPECT_EQ(media_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(media_type("/assets/index-3f2a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(media_type("/assets/index-3f2a.js.map"), "application/json");
  EXPECT_EQ(media_type("/assets/LiberationSerif-Regular-ab12.ttf"), "font/ttf");
  EXPECT_EQ(media_type("/assets/.hidden"), "application/octet-stream");
  EXPECT_EQ(media_type("/noext"), "application/octet-stream");
}

}  // namespace
