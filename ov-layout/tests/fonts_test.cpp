// The fonts the layout sees: folder rules, folder reading, families, missing fonts, metrics.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "ov_layout/fonts.hpp"

namespace fs = std::filesystem;
using namespace ov_layout;

namespace {

// Sets a variable for one scope, or unsets it when value is null. The destructor puts the old
// state back, absence included, so guards on the same name can nest: the inner one restores what
// the outer one set.
struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    // Copied into a string first, since setenv may invalidate the pointer getenv returned.
    if (const char* v = std::getenv(name.c_str())) old = v;
    if (value) setenv(name.c_str(), value, 1); else unsetenv(name.c_str());
  }
  ~EnvGuard() {
    if (old) setenv(name.c_str(), old->c_str(), 1); else unsetenv(name.c_str());
  }
};

// The process id keeps parallel runs apart, and leftovers are removed first because copy_file
// throws when its target exists.
fs::path temp_dir(const std::string& name) {
  const auto d = fs::temp_directory_path() / ("ov_layout_fonts_" + std::to_string(getpid()) + "_" + name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void copy_face(const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", to);
}

}  // namespace

TEST(Fonts, CarriedFaces) {
  const auto& c = fonts::carried();
  ASSERT_EQ(c.size(), 16u);
  const char* families[] = {"Liberation Serif", "Liberation Sans", "Carlito", "Caladea"};
  // Four faces per family, in the order regular, bold, italic, bold italic: i = 7 gives
  // families[1], Liberation Sans, and 7 % 4 = 3, both bold and slanted.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(c[i]->info().family, families[i / 4]) << i;
    EXPECT_EQ(c[i]->info().weight >= 600, i % 4 == 1 || i % 4 == 3) << i;
    EXPECT_EQ(c[i]->info().style != ov_typeset::FontStyle::normal, i % 4 >= 2) << i;
  }
}

TEST(Fonts, FolderRules) {
  EnvGuard xdg("XDG_DATA_HOME", nullptr);
  {
    EnvGuard f("OV_FONTS", "/some/where");
    EXPECT_EQ(fonts::folder(), fs::path("/some/where"));
  }
  // An empty value counts as unset. This guard lasts to the end of the test, so the cases below
  // reach the later rules.
  EnvGuard f("OV_FONTS", "");
  {
    EnvGuard home("HOME", "/home/x");
    EXPECT_EQ(fonts::folder(), fs::path("/home/x/.local/share/orvane/fonts"));
    // XDG_DATA_HOME goes before HOME, and is unset again when this block ends.
    EnvGuard x2("XDG_DATA_HOME", "/data");
    EXPECT_EQ(fonts::folder(), fs::path("/data/orvane/fonts"));
  }
  {
    EnvGuard home("HOME", nullptr);
    EXPECT_EQ(fonts::folder(), std::nullopt);
  }
  // The first folder set is kept and the second call changes nothing. The setting outlives the
  // call, so it comes after the HOME and XDG_DATA_HOME cases.
  fonts::use_data_folder("/appdata");
  fonts::use_data_folder("/other");
  EXPECT_EQ(fonts::folder(), fs::path("/appdata/fonts"));
  EnvGuard f2("OV_FONTS", "/wins");
  EXPECT_EQ(fonts::folder(), fs::path("/wins"));
}

TEST(Fonts, ReadFolderOneLevelInPathOrder) {
  const auto d = temp_dir("read");
  copy_face(d / "z.ttf");
  copy_face(d / "A.TTF");
  copy_face(d / "b" / "c.otf");
  // Two levels down, so not read.
  copy_face(d / "b" / "d" / "e.ttf");
  std::ofstream(d / "notes.txt") << "not a font";
  // The extension fits but the content does not parse: the file is skipped and the rest are still
  // read.
  std::ofstream(d / "broken.ttf") << "not a font either";
  const auto faces = fonts::read_folder(d);
  EXPECT_EQ(faces.size(), 3u);  // A.TTF, b/c.otf, z.ttf
  for (const auto& f : faces) EXPECT_EQ(f->info().family, "DejaVu Sans");
  EXPECT_TRUE(fonts::read_folder(d / "nothing").empty());
  fs::remove_all(d);
}

TEST(Fonts, TypographicFamily) {
  // Carlito and the Liberation faces have no name record 16.
  EXPECT_EQ(fonts::typographic_family(*fonts::carried()[0]), std::nullopt);
}

TEST(Fonts, MissingAndFamilies) {
  EXPECT_TRUE(fonts::families().contains("liberation serif"));
  EXPECT_TRUE(fonts::families().contains("carlito"));
  ov_model::Document d;
  d.lang = "en";
  ov_model::StyleDef body;
  body.font = "Arial";
  d.styles.defs["body"] = body;
  ov_model::Paragraph p{*ov_model::Id::parse("01J00000000000000000000001"), "body", std::nullopt, {}};
  p.inlines.push_back(ov_model::Text{"a", {ov_model::Mark::Font{std::string("arial"), {}, {}}}});
  p.inlines.push_back(ov_model::Text{"b", {ov_model::Mark::Font{std::string("Liberation Sans"), {}, {}}}});
  d.blocks.push_back(p);
  // Where Arial is installed it is not missing, so the check is left out there.
  if (!fonts::families().contains("arial")) {
    // Both spellings are reported as written, while the carried Liberation Sans is not.
    EXPECT_EQ(fonts::missing(d), (std::vector<std::string>{"Arial", "arial"}));
  }
}

TEST(Fonts, LineMetrics) {
  const auto serif = fonts::line_metrics("Liberation Serif");
  EXPECT_NEAR(serif.ascent, 0.891, 0.001);
  EXPECT_NEAR(serif.descent, 0.216, 0.001);
  // Ascent and descent add up to 1.107, so the line height holds a further 0.042.
  EXPECT_NEAR(serif.line, 1.149, 0.001);
  // An unknown family gets the metrics of Liberation Serif.
  EXPECT_EQ(fonts::line_metrics("No Such Family Installed"), serif);
  EXPECT_EQ(fonts::line_metrics("NO SUCH FAMILY INSTALLED"), serif);
  const auto carlito = fonts::line_metrics("carlito");
  EXPECT_NE(carlito, serif);
  EXPECT_GT(carlito.line, 1.0);
}
