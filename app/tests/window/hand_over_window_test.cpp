// The hand-over between two starts of the real program (on its small test page, which answers
// "open_requested" with doc_requested) under a private X server: a second start from another
// folder names a Word file by its relative name, the running program imports it beside that
// file, records it and names its window after it; a second start without a document only brings
// the window forward.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "ov_app/state_file.hpp"
#include "window_support.hpp"
#include "xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ov_app::window_test;

std::string read_text(const fs::path& p) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return {};
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

// What `xwininfo -root -tree` lists on this process's display.
std::string window_tree() {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> p(::popen("xwininfo -root -tree 2>&1", "r"), ::pclose);
  if (!p) return {};
  std::string out;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p.get())) > 0;) out.append(buf.data(), n);
  return out;
}

std::optional<std::string> last_document(const fs::path& data) {
  auto st = ov_app::read_state(read_text(data / "state.json"));
  return st ? st->document : std::nullopt;
}

bool wait_for(const std::function<bool()>& done, int ms) {
  auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(HandOverWindow, ASecondStartHandsOverItsRelativeWordFileAndOneWithoutOnlyRaisesTheWindow) {
  ovtest::Xvfb x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  PrivateFolders folders("ov_app_hand_over", true);
  const fs::path there = folders.home() / "elsewhere";
  fs::create_directories(there);
  fs::copy_file(fs::path(OV_SHARED_DATA) / "docx/contracts/common-paper-mutual-nda.docx",
                there / "common-paper-mutual-nda.docx");
  const std::vector<std::string> drop{"OV_SMOKE=", "OV_DOC=", "OV_PROBE_WINDOW_LABEL="};

  Child first({.exe = OV_PROBE, .drop = drop, .cwd = folders.home()});
  const fs::path socket = folders.home() / "run/orvane.sock";
  ASSERT_TRUE(wait_for([&] { return fs::exists(socket) || !first.running(); }, 60000));
  ASSERT_TRUE(first.running()) << first.finish(1000).err;
  ASSERT_TRUE(fs::exists(socket));

  ProgramRun second = run_program({.exe = OV_PROBE,
                                   .args = {"--unknown", "Missing.ovdoc", "common-paper-mutual-nda.docx"},
                                   .drop = drop,
                                   .cwd = there},
                                  30000);
  ASSERT_FALSE(second.timed_out);
  EXPECT_EQ(second.code, 0) << second.err;

  const fs::path made = there / "common-paper-mutual-nda.ovdoc";
  const fs::path data = folders.home() / "ovdata";
  if (!wait_for([&] { return last_document(data) == made.string(); }, 90000)) {
    ADD_FAILURE() << "state.json: " << read_text(data / "state.json");
    ProgramRun r = first.finish(20000, true);
    FAIL() << "the first start: " << r.err;
  }
  EXPECT_TRUE(fs::is_regular_file(made));
  EXPECT_FALSE(fs::exists(folders.home() / "common-paper-mutual-nda.ovdoc")) << "resolved against the first start's folder";
  EXPECT_TRUE(wait_for([&] { return window_tree().find("\"common-paper-mutual-nda\"") != std::string::npos; }, 20000))
      << window_tree();

  ProgramRun bare = run_program({.exe = OV_PROBE, .drop = drop, .cwd = there}, 30000);
  ASSERT_FALSE(bare.timed_out);
  EXPECT_EQ(bare.code, 0) << bare.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(first.running());
  EXPECT_EQ(last_document(data), made.string());
  EXPECT_FALSE(fs::exists(there / "common-paper-mutual-nda 2.ovdoc")) << "a start without a document opened one";
  ProgramRun ended = first.finish(20000, true);
  EXPECT_FALSE(ended.timed_out) << ended.err;
}

}  // namespace
