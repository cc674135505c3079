#pragma once
// Footnotes: the notes counted as realisation meets their markers, their entries, and the footnote
// area at the foot of a page (where each entry is placed, and how an entry that does not fit under
// its line is split and continued on the next pages).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "eval/value.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"

namespace ov_typeset::lay {

struct Context;

struct Note {
  ev::ElemP elem;  // the note with its fields resolved
  StyleP style;    // the styles at its marker
  std::int64_t number = 0;
  std::string key;
};

// The separator and spacing of an entry's area.
struct FootnoteLook {
  double clearance = 11, gap = 5.5;
  Frame separator;
};

// The footnotes of a pass, by location key, in counting order, and the frames of their entries.
class Footnotes {
 public:
  std::int64_t count() const { return count_; }
  // Footnote `number` stands at `key`.
  void count_at(const std::string& key, std::int64_t number) {
    count_ = number;
    numbers_[key] = number;
  }
  std::optional<std::int64_t> number_of(const std::string& key) const;
  std::optional<int> index_of(const std::string& key) const;
  // A note whose entry is shown; its index.
  int add(Note note);
  const Note& note(int index) const { return notes_[std::size_t(index)]; }

  // The entry of a note laid out in `width` (made once per note).
  const Frame& entry(Context& ctx, int index, double width);
  // The entry in regions: the first `first` high, the others `full`.
  std::vector<Frame> entry_regions(Context& ctx, int index, double width, double first, double full);
  FootnoteLook look(Context& ctx, int index, double width);

 private:
  std::vector<Note> notes_;
  std::map<std::string, std::int64_t> numbers_;
  std::map<std::string, int> index_;
  std::int64_t count_ = 0;
  std::map<int, Frame> entries_;
};

// The notes whose markers stand in a frame, in order.
void footnote_markers(const Frame& f, std::vector<int>& out);

// The footnote area of a page body: clearance, separator and gap, then the entries of the markers
// placed in the body, its bottom on the body's bottom.
class FootnoteArea {
 public:
  double height() const { return height_; }
  // While it holds entries, the flow needs another region for them.
  bool holds_entries() const { return !frames_.empty(); }
  // How much the area grows when the entries of these markers (and of the notes inside them) join it.
  double growth(Context& ctx, const std::vector<int>& markers, double width, int depth = 0) const;
  // Adds the entries of these markers (and of the notes inside them, after each). An entry that does
  // not fit under the body's bottom (a line placed in an empty region) is split; its rest opens the
  // areas of the next pages, before their own entries.
  void add(Context& ctx, const std::vector<int>& markers, double width, double body_bottom, double region_full,
           int depth = 0);
  // Draws the area into the finished region `region_h` high (under a body `body_height` high when
  // the region is unbounded) and opens the next region's area with the rest of a split entry.
  void finish(Frame& region, double region_h, double body_height);

 private:
  std::vector<int> notes_;
  std::vector<Frame> frames_;
  double height_ = 0;
  std::optional<FootnoteLook> look_;
  std::vector<Frame> carry_;  // the rest of an entry split at a page foot, for the next pages
};

}  // namespace ov_typeset::lay
