/*
 * Checks the text of the page's content security policy, its default permissions, the reading of
 * hex colours and the reading of file URIs. The tests share no state. The colour and URI tests run
 * tables of cases, in which an empty optional means that the input must be refused.
 */
#include "ov_webview/config.hpp"

#include <gtest/gtest.h>

#include <array>

#include "ov_webview/shell.hpp"
#include "ov_webview/uri.hpp"

namespace {

using namespace ov_webview;

// The whole string is compared, so a change in the order or spacing of directives fails too.
// Digests arrive with their single quotes on and follow 'wasm-unsafe-eval' in the order given.
TEST(ContentSecurityPolicy, NamesTheIpcOriginAndAddsEveryScriptDigest) {
  EXPECT_EQ(content_security_policy({}),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: blob:; connect-src ipc: ov://ipc");
  std::array<std::string_view, 2> d{"'sha256-AAA='", "'sha256-BBB='"};
  EXPECT_EQ(content_security_policy(d),
            "default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-AAA=' 'sha256-BBB='; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src ipc: ov://ipc");
}

// Operations are looked up by name, and a name the table does not know must be refused like the
// listed dialog and window operations.
TEST(PermissionTable, PageGetsEventsZoomAndWindowQueriesOnly) {
  auto t = PermissionTable::page_defaults();
  for (auto op : {ops::event_listen, ops::event_unlisten, ops::webview_set_zoom, ops::window_title,
                  ops::window_inner_size})
    EXPECT_TRUE(t.allows(op)) << op;
  for (auto op : {ops::dialog_open, ops::dialog_save, ops::window_create, ops::window_set_title,
                  ops::window_set_size, ops::window_set_position, ops::window_hide, ops::window_close})
    EXPECT_FALSE(t.allows(op)) << op;
  EXPECT_FALSE(t.allows("no.such.operation"));
}

// Leading hashes do not count towards the six digits: ##ffffff is read, #1234567 has one digit too
// many, and #12345g has the right length but g is no hex digit. The short form #fff is not
// expanded.
TEST(HexColour, ReadsSixDigitsAfterAnyNumberOfHashes) {
  struct Case {
    const char* text;
    std::optional<Rgb> want;
  } cases[] = {
      {"#1a2B3c", Rgb{0x1a, 0x2b, 0x3c}}, {"##ffffff", Rgb{255, 255, 255}}, {"000000", Rgb{0, 0, 0}},
      {"#fff", std::nullopt},             {"#1234567", std::nullopt},       {"#12345g", std::nullopt},
      {"", std::nullopt},                 {"#", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_hex_colour(c.text), c.want) << c.text;
}

// The scheme matches in either case, and escapes decode to raw bytes: %C3%BC becomes the two UTF-8
// bytes of one letter.
TEST(FileUri, LocalPathsOnlyPercentDecoded) {
  struct Case {
    const char* uri;
    std::optional<std::string> want;
  } cases[] = {
      {"file:///home/a/Contract%20v2.ovdoc", "/home/a/Contract v2.ovdoc"},
      {"file://localhost/tmp/x.pdf", "/tmp/x.pdf"},
      {"FILE:///tmp/%C3%BC.docx", "/tmp/\xC3\xBC.docx"},
      {"file:/tmp/short.pdf", "/tmp/short.pdf"},
      {"file://server/share/x.pdf", std::nullopt},  // another host
      {"https://example.com/x.pdf", std::nullopt},
      {"file:relative", std::nullopt},               // opaque
      {"file:///tmp/bad%2", std::nullopt},
      {"file:///tmp/nul%00byte", std::nullopt},
      {"file:///tmp/a.pdf?x=1#f", "/tmp/a.pdf"},
  };
  for (auto& c : cases) {
    auto got = file_uri_to_path(c.uri);
    if (c.want)
      EXPECT_EQ(got, std::filesystem::path(*c.want)) << c.uri;
    else
      EXPECT_FALSE(got.has_value()) << c.uri;
  }
  // The comment, the http entry and the blank line yield nothing, and the two files keep their
  // order. The \r before each \n has to be trimmed, or it would end up in the path.
  EXPECT_EQ(paths_from_uri_list("# comment\r\nfile:///a.pdf\r\nhttp://x/y\r\n\r\nfile:///b%20c.docx\r\n"),
            (std::vector<std::filesystem::path>{"/a.pdf", "/b c.docx"}));
}

}  // namespace
