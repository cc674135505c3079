/*
 * Builds the sentence fragment a person reads about a broken cross-reference: the place first,
 * then the words before it if there are some, then the reason.
 */
#include "ov_layout/broken.hpp"

namespace ov_layout {

std::string BrokenRef::text() const {
  std::string out;
  // An absent clause must be handled first, since the later branches dereference it.
  if (!clause) {
    out = "before the first clause";
  } else if (!clause->title.empty()) {
    out = "in clause " + clause->number + " (" + clause->title + ")";
  } else {
    out = "in clause " + clause->number;
  }
  if (!before.empty()) out += ", after \u201c" + before + "\u201d";
  out += ": the reference points to ";
  switch (problem) {
    case ov_model::RefProblem::Missing: out += "text that was deleted"; break;
    case ov_model::RefProblem::NoNumber:
      out += "something without a number; use a page reference or point it at a clause";
      break;
    case ov_model::RefProblem::NoTitle: out += "something without a title; show its number instead"; break;
  }
  return out;
}

}  // namespace ov_layout
