// The development page folder: what is served from it and what is refused.

#include "ov_webview/page_folder.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace ov_webview;

// Creates missing parent folders first, so a test can write nested files without preparing the
// tree.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Builds a new tree for each test: dist is the folder served, and base around it holds what must
// stay out of reach.
class PageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() / ("ov_page_folder_" + std::to_string(::getpid()));
    // Leftovers under the same process id would make the creation of the links below throw.
    fs::remove_all(base);
    dir = base / "dist";
    write(dir / "index.html", "<p>page</p>");
    write(dir / "assets/index-AB12.js", "console.log(1);\n");
    write(dir / "assets/chunk-CD34.mjs", "export {};\n");
    write(dir / "assets/style-EF56.css", "body{}");
    write(dir / ".env", "secret");
    write(base / "outside.txt", "not the page's");
    // Points back at base, so /assets/up/outside.txt looks like a plain path and is caught only by
    // resolving links.
    fs::create_directory_symlink(base, dir / "assets" / "up");
    fs::create_symlink(base / "outside.txt", dir / "assets" / "link.txt");
    fs::create_symlink(dir / "index.html", dir / "assets" / "home.html");
  }
  void TearDown() override { fs::remove_all(base); }
  fs::path base, dir;
};

TEST_F(PageFolder, ServesPlainFilesBelowTheFolderAndNothingElse) {
  EXPECT_EQ(read_page_folder_file(dir, "/index.html"), "<p>page</p>");
  EXPECT_EQ(read_page_folder_file(dir, "/assets/index-AB12.js"), "console.log(1);\n");
  EXPECT_EQ(read_page_folder_file(dir, "/assets/home.html"), "<p>page</p>");  // a link staying inside
  // Refusal goes by the form of the path as well as by where it leads: /assets/../index.html would
  // reach a served file and is still refused. The file with a real hyphen exists, so %2D must not
  // be decoded to find it.
  for (const char* refused : {"/../outside.txt", "/assets/../index.html", "/assets/./index-AB12.js", "/.env",
                              "/assets/", "/assets", "/", "", "index.html", "//index.html", "/assets/up/outside.txt",
                              "/assets/link.txt", "/assets/index%2DAB12.js", "/missing.js", "/a b.html"}) {
    EXPECT_FALSE(read_page_folder_file(dir, refused).has_value()) << refused;
  }
  EXPECT_FALSE(read_page_folder_file(base / "none", "/index.html").has_value());
  EXPECT_FALSE(read_page_folder_file("", "/index.html").has_value());
}

TEST_F(PageFolder, DigestsOfEveryScript) {
  // The .js and the .mjs file count as scripts, the style sheet and the HTML files do not.
  auto d = page_folder_script_digests(dir);
  // sha256("console.log(1);\n") and sha256("export {};\n"), in base64.
  ASSERT_EQ(d.size(), 2u);
  for (auto& x : d) {
    // 32 digest bytes are ten groups of three and two left over, so the base64 text ends in a
    // single =.
    EXPECT_TRUE(x.starts_with("'sha256-") && x.ends_with("='")) << x;
    // 8 for the opening quote and sha256-, 44 for the base64 text and 1 for the closing quote, 53
    // in all.
    EXPECT_EQ(x.size(), 8u + 44u + 1u) << x;
  }
  EXPECT_NE(d[0], d[1]);
  EXPECT_TRUE(page_folder_script_digests(base / "none").empty());
}

}  // namespace
