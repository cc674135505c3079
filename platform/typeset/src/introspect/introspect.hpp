#pragma once
// Introspection: what a pass learned about the document (the pages of located elements, each
// page's number, the footnote count), the questions a pass asks of the previous pass's answers, and
// the layout's answers to the evaluator at the current location.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "eval/eval.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"

namespace ov_typeset::lay {

struct Context;

// What a pass learned about the document, asked by the next pass.
struct Intro {
  std::map<std::string, std::vector<std::size_t>> pages;  // key -> pages of the elements carrying it
  std::vector<std::int64_t> numbers;                      // page number of each page
  std::int64_t footnotes = 0;
};
// A question a pass asked of the previous pass's introspection, with its answer.
struct Query {
  int kind = 0;  // 0 page of, 1 page number at, 2 final page number, 3 final footnote number
  std::string key;
  std::int64_t answer = 0;
};
std::int64_t answer(const Intro&, int kind, const std::string& key);

// Every located element of the pages, in document order.
std::vector<LocatedTag> located_tags(const std::vector<Page>& pages);

// The evaluator's questions inside show rules and contexts, answered at the current location;
// questions about the rest of the document are answered from the previous pass and recorded.
class Introspector final : public ev::Hooks {
 public:
  Introspector(Context& ctx, const Intro& prev) : ctx_(ctx), prev_(prev) {}

  std::size_t here_page() override;
  std::int64_t page_number() override;
  std::int64_t final_page_number() override;
  std::optional<std::size_t> page_of(const std::string& key) override;
  std::optional<std::int64_t> page_number_at(const std::string& key) override;
  std::optional<std::int64_t> footnote_number_at(const std::string& key) override;
  std::int64_t footnote_number_here() override;
  std::optional<std::string> page_numbering() override;
  std::pair<double, double> measure(const ev::Content& c) override;

  // The current location: its physical page (from 0), the page style in force there, and the
  // styles of the element laid out there (content is measured in them).
  std::size_t here = 0;
  StyleP page_style;
  StyleP styles;
  std::size_t pages_made = 0;  // pages finished so far

  // A page counter update: `page` has the number `value`.
  void set_page_number(std::size_t page, std::int64_t value) { updates_[page] = value; }
  // v(p) from the updates recorded so far.
  std::int64_t number_of(std::size_t page) const;
  std::vector<std::int64_t> page_numbers(std::size_t pages) const;

  // The questions an evaluation asks, with their answers, recorded while a record is open (records
  // nest: an evaluation inside another one's measuring adds to both). A remembered evaluation stands
  // for a new one when asking its questions again gives the same answers.
  struct Question {
    enum class Kind : std::uint8_t { here, number, final_number, numbering, page_of, number_at, note_at, note_here, measure };
    Kind kind = Kind::here;
    std::string key;
    std::optional<std::int64_t> answer;
    std::optional<std::string> text;  // numbering
    StyleP style;                     // measure: the styles the content was measured in
  };
  using Record = std::vector<Question>;
  void open(Record* r) { records_.push_back(r); }
  void close() { records_.pop_back(); }
  // Asks the record's questions again, in order (their side effects happen again too); false at the
  // first different answer. A measurement counts as answered alike where the styles are the same.
  bool replay(const Record& r);

  std::vector<Query> take_queries() { return std::move(queries_); }
  std::vector<std::string> take_label_refs() { return std::move(label_refs_); }

 private:
  std::int64_t ask(int kind, const std::string& key);
  void note(Question q);
  std::optional<std::size_t> page_of_(const std::string& key);
  std::optional<std::int64_t> page_number_at_(const std::string& key);
  std::optional<std::int64_t> footnote_number_at_(const std::string& key);
  std::optional<std::string> page_numbering_();

  Context& ctx_;
  const Intro& prev_;
  std::vector<Query> queries_;
  std::vector<std::string> label_refs_;           // labels that counters name
  std::map<std::size_t, std::int64_t> updates_;  // page -> number set by an update
  std::vector<Record*> records_;
};

}  // namespace ov_typeset::lay
