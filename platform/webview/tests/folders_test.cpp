/*
 * Checks how the data, documents and runtime folders follow from environment variables and the
 * user-dirs.dirs file. The tests change the real process environment through a guard object, whose
 * destructor puts it back even when a test returns early.
 */
#include "ov_webview/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

using namespace ov_webview;
namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  void set(const char* k, const char* v) {
    // Only the first change of a name saves the old value. XDG_DATA_HOME is set three times below,
    // and saving again would keep the test's own value.
    if (!saved_.count(k)) {
      const char* old = std::getenv(k);
      // An empty optional records that the variable was unset, so the destructor removes it and
      // does not leave it empty.
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) ::setenv(k, v, 1); else ::unsetenv(k);
  }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1); else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Folders, XdgDataHomeElseHomeAndOvDataOverride) {
  Env env;
  env.set("HOME", "/home/pat");
  env.set("XDG_DATA_HOME", nullptr);
  env.set("OV_DATA", nullptr);
  EXPECT_EQ(app_data_dir("orvane"), fs::path("/home/pat/.local/share/orvane"));
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(app_data_dir("orvane"), fs::path("/home/pat/.local/share/orvane"));
  env.set("XDG_DATA_HOME", "/xdg/data");
  EXPECT_EQ(app_data_dir("orvane"), fs::path("/xdg/data/orvane"));
  EXPECT_EQ(app_local_data_dir("orvane"), app_data_dir("orvane"));
  EXPECT_EQ(default_data_dir("orvane"), fs::path("/xdg/data/orvane"));
  env.set("OV_DATA", "");
  EXPECT_EQ(default_data_dir("orvane"), fs::path("/xdg/data/orvane"));  // empty counts as unset
  env.set("OV_DATA", "/elsewhere");
  EXPECT_EQ(default_data_dir("orvane"), fs::path("/elsewhere"));
}

TEST(Folders, DocumentsFromUserDirsElseHome) {
  Env env;
  fs::path cfg = fs::temp_directory_path() / ("ov_folders_" + std::to_string(::getpid()));
  fs::create_directories(cfg);
  env.set("HOME", "/home/pat");
  // The folder holds no user-dirs.dirs yet, so the first check sees the fallback below HOME.
  env.set("XDG_CONFIG_HOME", cfg.c_str());
  EXPECT_EQ(documents_dir(), fs::path("/home/pat/Documents"));
  // The temporary stream closes at the end of this statement, so the text is written before the
  // folder is asked for again. The second answer must come from the file, not from a remembered
  // first one.
  std::ofstream(cfg / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  EXPECT_EQ(documents_dir(), fs::path("/home/pat/Dokumente"));
  fs::remove_all(cfg);

  // A set variable is not enough: the folder it names has to exist.
  env.set("XDG_RUNTIME_DIR", "/no/such/folder");
  EXPECT_FALSE(runtime_dir().has_value());
}

}  // namespace
