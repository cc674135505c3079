// Threads against the state file: each read-modify-write must keep the other's change.

#include <barrier>
#include <thread>
#include <vector>

#include "ov_app/state_file.hpp"
#include "../support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;

// Races the calls that change the state file and checks the merged result. The first test sets the
// first use of an author, a remembered document and a rename against each other, then reloads the
// state to find all three changes. The second has eight threads ask for the author at once and
// expects equal answers.
TEST(StateFileThreads, RacingRememberAndFirstAuthorLoseNothing) {
  Sandbox box;
  const char* long_mode = std::getenv("OV_LONG_TESTS");
  const int rounds = long_mode && std::string_view(long_mode) == "1" ? 400 : 20;
  for (int round = 0; round < rounds; ++round) {
    // A new folder each round means no author exists yet, so the first-use path is raced every
    // time.
    fs::path data = box.dir / ("data-" + std::to_string(round));
    box.env.set("OV_DATA", data);
    Layer layer;
    ASSERT_TRUE(state_file(layer.app).has_value());
    // The count matches the three threads; this thread never arrives at the barrier, it only joins
    // them.
    std::barrier start(3);
    Me made;
    std::thread author([&] {
      start.arrive_and_wait();
      made = me(layer.app);
    });
    std::thread doc([&] {
      start.arrive_and_wait();
      remember(layer.app, "/docs/" + std::to_string(round) + ".ovdoc");
    });
    std::thread rename([&] {
      start.arrive_and_wait();
      (void)rename_author(layer.app, "Renamed");
    });
    author.join();
    doc.join();
    rename.join();
    AppState s = load_state(layer.app);
    EXPECT_EQ(s.document, "/docs/" + std::to_string(round) + ".ovdoc") << round;
    ASSERT_TRUE(s.me.has_value()) << round;
    // One author only: the rename and the first use agree on the peer.
    EXPECT_EQ(s.me->peer, made.peer) << round;
    // Holds in either order: a rename that ran first must not be overwritten by the first use.
    EXPECT_EQ(s.me->name, "Renamed") << round;
  }
}

TEST(StateFileThreads, ManyCallersOfMeShareOneIdentity) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  Layer layer;
  // Sized up front, so each thread writes only its own element and needs no lock.
  std::vector<Me> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = me(layer.app); });
  for (auto& t : threads) t.join();
  for (const Me& m : seen) EXPECT_EQ(m, seen[0]);
}

}  // namespace
