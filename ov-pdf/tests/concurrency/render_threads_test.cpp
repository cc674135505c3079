// Source pages drawn on eight threads at once give the same SVG as drawn one after another:
// every call has its own parsed copy and caches.

#include <gtest/gtest.h>

#include <thread>

#include "ov_pdf/render.hpp"
#include "support.hpp"
#include "svg_check.hpp"

namespace ov_pdf::test {
namespace {

TEST(SourcePageThreads, EightThreadsDrawWhatOneDraws) {
  struct Job {
    std::vector<std::uint8_t> bytes;
    std::size_t page;
  };
  std::vector<Job> jobs;
  for (const char* name : kSharedPdfs) {
    auto bytes = read_bytes(shared_copy(name));
    for (std::size_t page : {std::size_t{0}, std::size_t{1}}) jobs.push_back({bytes, page});
  }
  std::vector<std::string> alone;
  for (const Job& j : jobs) {
    auto svg = render::render_pdf_page_svg(j.bytes, j.page);
    alone.push_back(svg ? *svg : svg.error().text());
  }
  constexpr std::size_t kThreads = 8;
  std::vector<std::vector<std::string>> drawn(kThreads, std::vector<std::string>(jobs.size()));
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // each thread starts at another job, so different files are drawn at the same time
        for (std::size_t k = 0; k < jobs.size(); ++k) {
          std::size_t i = (k + t) % jobs.size();
          auto svg = render::render_pdf_page_svg(jobs[i].bytes, jobs[i].page);
          drawn[t][i] = svg ? *svg : svg.error().text();
        }
      });
  }
  for (std::size_t t = 0; t < kThreads; ++t)
    for (std::size_t i = 0; i < jobs.size(); ++i)
      EXPECT_EQ(drawn[t][i], alone[i]) << "thread " << t << ", job " << i;
}

}  // namespace
}  // namespace ov_pdf::test
