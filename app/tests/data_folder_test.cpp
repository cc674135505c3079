/*
 * Checks where the program keeps its data and what it brings over from an earlier folder: the
 * order of the candidates, the portable folder, the demands on the temporary folder, the takeover
 * of state and fonts, and the tree copy beneath it. Most tests arrange files and environment
 * variables in a Sandbox, then call the folder functions directly or through the app of a Layer.
 * The arranging has to come first, because an app keeps the folder it has chosen. Table-driven
 * tests make a new Sandbox for each case, so that no case sees another's folders.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "ov_app/data_folder.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;

// Each case points the per-user folders into a sandbox and says which candidate wins.
TEST(DataFolder, TakesTheFirstUsableCandidate) {
  struct Case {
    std::string name;
    // Runs before `want`, which gets the same sandbox because the expected path lies inside it. An
    // empty result means that no candidate is usable.
    std::function<void(Sandbox&)> arrange;
    std::function<std::optional<fs::path>(Sandbox&)> want;
  };
  // Points the variable below a regular file, such as "file/data", where no folder can be created.
  // Unlike permission bits, this stops root as well.
  auto block = [](Sandbox& b, const char* var, const char* under) {
    write_file(b.dir / "file", "");
    b.env.set(var, b.dir / "file" / under);
  };
  const Case cases[] = {
      {"OV_DATA that does not exist yet is created and used",
       [](Sandbox& b) { b.env.set("OV_DATA", b.dir / "given/data"); },
       [](Sandbox& b) { return b.dir / "given/data"; }},
      {"OV_DATA empty counts as unset", [](Sandbox& b) { b.env.set("OV_DATA", ""); },
       [](Sandbox& b) { return b.xdg_data(); }},
      {"the XDG data folder", [](Sandbox&) {}, [](Sandbox& b) { return b.xdg_data(); }},
      {"a blocked XDG data folder gives way to the documents folder",
       [&](Sandbox& b) { block(b, "XDG_DATA_HOME", "data"); },
       [](Sandbox& b) { return b.dir / "home/Documents/Orvane"; }},
      {"the documents folder named in user-dirs.dirs",
       [&](Sandbox& b) {
         block(b, "XDG_DATA_HOME", "data");
         // The entry must have $HOME expanded and the program's own folder name added, giving
         // home/Papers/Orvane. The XDG data folder is blocked first, or it would win before this
         // file mattered.
         write_file(b.dir / "home/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
       },
       [](Sandbox& b) { return b.dir / "home/Papers/Orvane"; }},
      {"with both blocked, the temporary folder",
       [&](Sandbox& b) {
         block(b, "XDG_DATA_HOME", "data");
         // Blocking HOME takes the documents folder away too, which leaves only the temporary
         // folder.
         block(b, "HOME", "home");
       },
       [](Sandbox& b) { return b.dir / "tmp/Orvane"; }},
      {"with every candidate blocked, none",
       [&](Sandbox& b) {
         block(b, "XDG_DATA_HOME", "data");
         block(b, "HOME", "home");
         block(b, "TMPDIR", "tmp");
       },
       [](Sandbox&) { return std::nullopt; }},
  };
  for (const auto& c : cases) {
    Sandbox box;
    c.arrange(box);
    auto want = c.want(box);
    EXPECT_EQ(find_data_dir(std::nullopt), want) << c.name;
    // The search must also have created the folder it answers, as several cases name one that was
    // not there before.
    if (want) EXPECT_TRUE(fs::is_directory(*want)) << c.name;
    if (want) EXPECT_TRUE(fs::is_empty(*want)) << c.name << ": the write test leaves nothing behind";
  }
}

TEST(DataFolder, APortableFolderBesideTheProgramWins) {
  Sandbox box;
  fs::create_directories(box.dir / "bin/Orvane data");
  // One bundle inside another: the data folder lies beside Inner.app, within Outer.app/Contents.
  // The search must therefore step out of the program's own bundle, but not out of the outer one
  // as well.
  fs::create_directories(box.dir / "Outer.app/Contents/Inner.app/Contents/MacOS");
  fs::create_directories(box.dir / "Outer.app/Contents/Orvane data");
  EXPECT_EQ(portable_dir_beside(box.dir / "bin/orvane"), box.dir / "bin/Orvane data");
  EXPECT_EQ(portable_dir_beside(box.dir / "Outer.app/Contents/Inner.app/Contents/MacOS/orvane"),
            box.dir / "Outer.app/Contents/Orvane data");
  EXPECT_EQ(portable_dir_beside(box.dir / "elsewhere/orvane"), std::nullopt);
  // A bare program name has no folder to look beside, so it finds nothing.
  EXPECT_EQ(portable_dir_beside("orvane"), std::nullopt);

  Layer layer({.executable = box.dir / "bin/orvane", .workers = 1});
  EXPECT_EQ(data_dir(layer.app), box.dir / "bin/Orvane data");
  // Chosen once: a later change of the environment does not move it.
  box.env.set("OV_DATA", box.dir / "later");
  EXPECT_EQ(data_dir(layer.app), box.dir / "bin/Orvane data");
}

TEST(DataFolder, TheTemporaryCandidateMustBeThisAccountsOwnPrivateFolder) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> arrange;
    bool taken;
  };
  // The writable cases call chmod after mkdir because the umask trims mkdir's mode: 0777 under a
  // umask of 022 would become 0755, which is the accepted case.
  const Case cases[] = {
      {"missing: created 0700", [](const fs::path&) {}, true},
      {"an own folder nobody else can write", [](const fs::path& p) { ::mkdir(p.c_str(), 0755); }, true},
      {"world-writable", [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0777);
       }, false},
      {"group-writable", [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         ::chmod(p.c_str(), 0770);
       }, false},
      {"another account's", [](const fs::path& p) {
         ::mkdir(p.c_str(), 0700);
         // Giving a folder to another account normally takes root. If it fails, the assertion
         // records a failure and leaves only this lambda; the loop goes on.
         ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
       }, false},
      {"a link to an own folder", [](const fs::path& p) {
         // The link's target belongs to this account, so the link itself is what has to be
         // refused.
         fs::create_directories(p.parent_path() / "real");
         fs::create_directory_symlink(p.parent_path() / "real", p);
       }, false},
      {"a file", [](const fs::path& p) { write_file(p, ""); }, false},
  };
  for (const auto& c : cases) {
    Sandbox box;
    fs::path p = box.dir / "tmp/Orvane";
    c.arrange(p);
    EXPECT_EQ(private_folder(p), c.taken) << c.name;
    if (c.name.starts_with("missing")) {
      struct stat st{};
      // lstat does not follow links, so this looks at the very entry that was created. The mask
      // 07777 takes in the setuid, setgid and sticky bits, which must be clear too.
      ASSERT_EQ(::lstat(p.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // As the last candidate: refused means no data folder at all.
    write_file(box.dir / "file", "");
    // With both other locations below a regular file, only the temporary folder is left, and the
    // search must agree with what `private_folder` said.
    box.env.set("XDG_DATA_HOME", box.dir / "file/data");
    box.env.set("HOME", box.dir / "file/home");
    EXPECT_EQ(find_data_dir(std::nullopt), c.taken ? std::optional(p) : std::nullopt) << c.name;
  }
}

// An earlier folder with a state file, a font and a font one level down, made anew for each test.
// The sandbox member is ready before the constructor's body writes into it.
class Takeover : public ::testing::Test {
 protected:
  Takeover() {
    write_file(box.earlier() / "state.json", R"({"document":null,"me":{"peer":"77","name":"Earlier"}})");
    write_file(box.earlier() / "fonts/A.ttf", "earlier A");
    write_file(box.earlier() / "fonts/sub/B.otf", "earlier B");
  }
  Sandbox box;
};

TEST_F(Takeover, CopiesStateAndFontsOnceWithoutReplacingAFont) {
  write_file(box.xdg_data() / "fonts/A.ttf", "mine");
  {
    // The inner scope ends this app before the next one starts, so the second has to read the
    // identity from the copied file and not from memory.
    Layer layer;
    take_over_earlier(layer.app);
  }
  EXPECT_EQ(read_file(box.xdg_data() / "state.json"), read_file(box.earlier() / "state.json"));
  EXPECT_EQ(read_file(box.xdg_data() / "fonts/A.ttf"), "mine");
  EXPECT_EQ(read_file(box.xdg_data() / "fonts/sub/B.otf"), "earlier B");
  {
    Layer layer;
    EXPECT_EQ(me(layer.app), (Me{"77", "Earlier"}));
  }

  // The next start finds its own state file and copies nothing again.
  write_file(box.earlier() / "state.json", R"({"document":"/changed","me":null})");
  // A font that was not there at the first takeover: it would show up below if the fonts were
  // copied a second time.
  write_file(box.earlier() / "fonts/C.ttf", "new");
  Layer layer;
  take_over_earlier(layer.app);
  EXPECT_NE(read_file(box.xdg_data() / "state.json"), read_file(box.earlier() / "state.json"));
  EXPECT_FALSE(fs::exists(box.xdg_data() / "fonts/C.ttf"));
}

// Every case starts with an earlier state file and font that would otherwise be taken over, then
// changes one thing that must prevent it.
TEST_F(Takeover, DoesNothingWhenSomethingElseDecidesTheFolder) {
  struct Case {
    std::string name;
    std::function<void(Sandbox&, AppOptions&)> arrange;
  };
  const Case cases[] = {
      {"OV_DATA set, even empty", [](Sandbox& b, AppOptions&) { b.env.set("OV_DATA", ""); }},
      {"self-test", [](Sandbox& b, AppOptions&) { b.env.set("OV_SMOKE", "1"); }},
      {"a portable folder",
       [](Sandbox& b, AppOptions& o) {
         fs::create_directories(b.dir / "bin/Orvane data");
         o.executable = b.dir / "bin/orvane";
       }},
      {"a state file already here (even a folder)",
       [](Sandbox& b, AppOptions&) { fs::create_directories(b.xdg_data() / "state.json"); }},
      {"no earlier state file", [](Sandbox& b, AppOptions&) { fs::remove(b.earlier() / "state.json"); }},
  };
  for (const auto& c : cases) {
    Sandbox box;
    write_file(box.earlier() / "state.json", "{}");
    write_file(box.earlier() / "fonts/A.ttf", "earlier A");
    // No portable folder can lie beside this path, so only the case that replaces the executable
    // gets one.
    AppOptions options{.executable = fs::path("/nonexistent/orvane"), .workers = 1};
    c.arrange(box, options);
    Layer layer(options);
    take_over_earlier(layer.app);
    EXPECT_FALSE(fs::exists(box.xdg_data() / "fonts")) << c.name;
    // Asks for a regular file, not mere existence, since one case puts a folder at this path and
    // it must stay one.
    EXPECT_FALSE(fs::is_regular_file(box.xdg_data() / "state.json")) << c.name;
  }
}

TEST_F(Takeover, ALinkLoopEndsTheCopyWithAnError) {
  // The target is resolved from the link's own folder, fonts/sub, so ".." is fonts and a copy that
  // kept following it would go through sub/up/sub/up without end.
  fs::create_directory_symlink("..", box.earlier() / "fonts/sub/up");  // back to fonts
  auto r = copy_tree(box.earlier() / "fonts", box.dir / "copy");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::make_error_code(std::errc::too_many_symbolic_link_levels));
  // The loop has to be noticed at the link itself, before the tree is copied a second time beneath
  // it.
  EXPECT_FALSE(fs::exists(box.dir / "copy/sub/up/sub"));

  // A link to the folder being written is a loop too.
  fs::remove(box.earlier() / "fonts/sub/up");
  fs::create_directories(box.dir / "target");
  // This link leaves the source tree, so comparing it with the source folders alone would miss it;
  // following it would copy the target into itself.
  fs::create_directory_symlink(box.dir / "target", box.earlier() / "fonts/sub/out");
  EXPECT_FALSE(copy_tree(box.earlier() / "fonts", box.dir / "target").has_value());

  // The takeover goes on to the state file after a failed fonts copy.
  fs::remove(box.earlier() / "fonts/sub/out");
  // This time the link leads to the folder above fonts, so the loop closes only one level further
  // down, on reaching fonts again.
  fs::create_directory_symlink("../..", box.earlier() / "fonts/sub/up");
  Layer layer;
  take_over_earlier(layer.app);
  EXPECT_TRUE(fs::is_regular_file(box.xdg_data() / "state.json"));
}

TEST(CopyTree, FollowsLinksSkipsWhatCannotBeReadAndKeepsPermissions) {
  TempDir t;
  write_file(t / "src/a.ttf", "a");
  ::chmod((t / "src/a.ttf").c_str(), 0640);
  write_file(t / "outside/b.ttf", "b");
  fs::create_directories(t / "outside/dir");
  write_file(t / "outside/dir/c.ttf", "c");
  fs::create_symlink(t / "outside/b.ttf", t / "src/b.ttf");
  fs::create_directory_symlink(t / "outside/dir", t / "src/dir");
  // A link to nothing is skipped and the copy still succeeds, as the next check requires.
  fs::create_symlink(t / "nowhere", t / "src/dangling");
  ASSERT_TRUE(copy_tree(t / "src", t / "dst").has_value());
  EXPECT_EQ(read_file(t / "dst/a.ttf"), "a");
  // 0640 differs from the 0644 a new file gets under a umask of 022, so the mode must have been
  // carried over.
  EXPECT_EQ(fs::status(t / "dst/a.ttf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(read_file(t / "dst/b.ttf"), "b");
  EXPECT_FALSE(fs::is_symlink(t / "dst/b.ttf"));
  EXPECT_EQ(read_file(t / "dst/dir/c.ttf"), "c");
  // symlink_status looks at the link itself; a plain exists would follow a copied dangling link
  // and wrongly report nothing there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "dst/dangling")));
  // A target path in the way of a folder fails the copy.
  write_file(t / "dst2/dir", "in the way");
  // Here src/dir has to become a folder where a file already stands, and unlike an unreadable
  // entry this is not skipped.
  EXPECT_FALSE(copy_tree(t / "src", t / "dst2").has_value());
}

}  // namespace
