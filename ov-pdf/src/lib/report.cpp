// The import report's notes and the import's error texts.

#include "ov_pdf/import.hpp"
#include "text.hpp"

namespace ov_pdf {

// Collects what an import did to a document as notes keyed by id, and words the errors that stop
// one. Repeated calls of note with one id add up in a single entry, which find then looks up.
std::string_view effect_name(Effect e) {
  switch (e) {
    case Effect::left: return "left";
    case Effect::changed: return "changed";
    case Effect::kept: return "kept";
  }
  return "left";
}

void ImportReport::note(std::string_view id, Effect effect, std::string title, std::string text,
                        std::optional<std::string_view> example) {
  Note* n = nullptr;
  for (Note& x : notes)
    if (x.id == id) n = &x;
  if (!n) {
    notes.push_back(Note{id, effect, 0, std::move(title), std::move(text), {}});
    n = &notes.back();
  }
  // A repeated id only raises the count; the effect, title and text of the first call stay.
  ++n->count;
  if (!example) return;
  std::string joined;
  for (std::string_view w : detail::words(*example)) {
    if (!joined.empty()) joined += ' ';
    joined += w;
  }
  std::u32string chars = ov_model::utf8::decode(joined);
  // Counts code points, so no character is split: 81 become 79 plus an ellipsis, 80 in all.
  if (chars.size() > 80) joined = ov_model::utf8::encode(chars.substr(0, 79)) + "\xE2\x80\xA6";
  if (joined.empty() || n->examples.size() >= 3) return;
  // Compared after joining and cutting, so examples that differ only in white space or past the
  // cut count once.
  for (const std::string& e : n->examples)
    if (e == joined) return;
  n->examples.push_back(std::move(joined));
}

const Note* ImportReport::find(std::string_view id) const {
  for (const Note& n : notes)
    if (n.id == id) return &n;
  return nullptr;
}

std::string PdfError::text() const {
  switch (kind) {
    case Kind::Encrypted: return "This PDF is password-protected and cannot be opened directly.";
    case Kind::NoPages: return "This PDF has no pages.";
    case Kind::Unreadable: return "This PDF could not be read: " + description;
  }
  return {};
}

}  // namespace ov_pdf
