// Hand-overs from the single-instance listener's thread while the page asks for the switch on the
// main thread: the last path handed over ends open or still waiting, nothing opens twice, and
// neither side waits on the other for good.

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "../doc_support.hpp"
#include "ov_app/opening.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Json;

TEST(HandOverRace, TheLastHandOverIsOpenedOrWaitingAndNoneOpensTwice) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  const int files = long_tests() ? 60 : 12;
  std::vector<fs::path> paths;
  for (int i = 0; i < files; ++i)
    paths.push_back(contract_file(box.dir / ("Doc " + std::to_string(i) + ".ovdoc"), 1, 100 + i));
  Layer layer;
  open_into(layer.app, contract_file(box.dir / "Start.ovdoc", 1, 99));

  std::atomic<bool> listener_done{false};
  std::thread listener([&] {
    for (const auto& p : paths) {
      request_open(layer.app, p);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    listener_done = true;
  });
  std::vector<std::string> opened;
  // The page: each "open_requested" ends in one doc_requested; here it simply keeps asking.
  auto ask = [&] {
    Json name = json_of(layer.call("doc_requested"));
    if (name.is_string()) opened.push_back(name.get<std::string>());
    else EXPECT_TRUE(name.is_null()) << name.dump();
  };
  while (!listener_done) ask();
  listener.join();

  const std::string last = ov_core::session::document_name(paths.back());
  auto waiting = **layer.app.open().requested.lock();
  auto open = layer.app.open().with([](Session& s) { return s.store().path(); });
  ASSERT_TRUE(open.has_value());
  EXPECT_TRUE(*open == paths.back() || waiting == paths.back())
      << "open " << *open << ", waiting " << (waiting ? waiting->string() : "nothing");
  ask();
  EXPECT_EQ(*layer.app.open().with([](Session& s) { return s.store().path(); }), paths.back());
  std::set<std::string> once(opened.begin(), opened.end());
  EXPECT_EQ(once.size(), opened.size()) << "a document was opened twice";
  ASSERT_FALSE(opened.empty());
  EXPECT_EQ(opened.back(), last);
}

}  // namespace
