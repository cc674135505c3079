// The stored output hashes of every compilation the tests make (see golden.hpp).
#include "golden.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "base/hash.hpp"

namespace ov_typeset::test {
namespace {

namespace fs = std::filesystem;

fs::path folder() { return fs::path(OV_SOURCE_DIR) / "platform/typeset/tests/golden"; }

std::string hex(const std::string& bytes) {
  auto h = base::siphash128(bytes.data(), bytes.size());
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(h[0]),
                static_cast<unsigned long long>(h[1]));
  return buf;
}

// Each part of a joined text is preceded by its length, so that no two lists join alike.
void join(std::string& out, const std::string& part) {
  out += std::to_string(part.size());
  out += ':';
  out += part;
}

std::string fingerprint(const Document& doc) {
  std::string pdf;
  if (auto p = doc.pdf({})) pdf.assign(p->begin(), p->end());
  std::string svg, labels, warnings;
  for (std::size_t i = 0; i < doc.pages().size(); ++i) join(svg, doc.svg(i).value_or("no page"));
  char buf[96];
  for (const auto& l : doc.labels()) {
    std::snprintf(buf, sizeof buf, " %zu %.17g %.17g", l.position.page, l.position.x, l.position.y);
    join(labels, l.label + buf);
  }
  for (const auto& w : doc.warnings()) join(warnings, w.message);
  return "pages " + std::to_string(doc.pages().size()) + " pdf " + hex(pdf) + " svg " + hex(svg) + " dump " +
         hex(doc.dump()) + " labels " + hex(labels) + " warnings " + hex(warnings);
}

bool updating() { return std::getenv("OV_UPDATE_GOLDEN") != nullptr; }

// The stored lines of each suite met so far, and what this run computed.
struct Store {
  std::map<std::string, std::map<std::string, std::string>> stored;  // suite -> key -> fingerprint
  std::map<std::string, std::map<std::string, std::string>> now;     // suite -> key -> fingerprint
  std::map<std::string, std::set<std::string>> tests_run;            // suite -> tests that compiled
  std::map<std::string, int> counts;                                 // test -> compilations so far

  std::map<std::string, std::string>& suite(const std::string& name) {
    auto it = stored.find(name);
    if (it != stored.end()) return it->second;
    auto& lines = stored[name];
    std::ifstream in(folder() / (name + ".hashes"));
    std::string line;
    while (std::getline(in, line)) {
      auto sp = line.find(' ');
      if (sp != std::string::npos) lines[line.substr(0, sp)] = line.substr(sp + 1);
    }
    return lines;
  }

  void write() {
    fs::create_directories(folder());
    for (const auto& [name, fresh] : now) {
      std::map<std::string, std::string> lines = suite(name);
      // the compilations of a test that ran are replaced whole, so none of its old ones linger
      for (auto it = lines.begin(); it != lines.end();) {
        std::string test = it->first.substr(0, it->first.find('#'));
        if (tests_run[name].count(test)) it = lines.erase(it);
        else ++it;
      }
      for (const auto& [k, v] : fresh) lines[k] = v;
      std::ofstream out(folder() / (name + ".hashes"), std::ios::binary | std::ios::trunc);
      for (const auto& [k, v] : lines) out << k << ' ' << v << '\n';
    }
  }
};

Store& store() {
  static Store s;
  return s;
}

class Writer : public ::testing::Environment {
 public:
  void TearDown() override {
    if (updating()) store().write();
  }
};
[[maybe_unused]] auto* const kWriter = ::testing::AddGlobalTestEnvironment(new Writer);

}  // namespace

void check_output(const Document& doc) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!info) return;
  Store& s = store();
  const std::string suite = info->test_suite_name();
  const std::string test = suite + "." + info->name();
  const std::string key = test + "#" + std::to_string(++s.counts[test]);
  const std::string got = fingerprint(doc);
  if (updating()) {
    s.now[suite][key] = got;
    s.tests_run[suite].insert(test);
    return;
  }
  const auto& lines = s.suite(suite);
  auto it = lines.find(key);
  if (it == lines.end()) {
    // the long modes compile more than the stored quick runs cover
    if (!std::getenv("OV_LONG_TESTS"))
      ADD_FAILURE() << "no stored output hashes for " << key << "; run the tests with OV_UPDATE_GOLDEN=1 and review "
                    << (folder() / (suite + ".hashes")).string();
    return;
  }
  EXPECT_EQ(it->second, got) << "the output of " << key << " changed";
}

}  // namespace ov_typeset::test
