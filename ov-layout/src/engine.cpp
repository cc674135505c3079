/*
 * Turns a document or raw markup into laid-out pages and exports them. Both layout calls end in
 * one private step that loads side files and main text into the world, compiles, and wraps the
 * result with its warnings and broken references. Broken references do not stop layout: SVG and
 * positions remain available, and only the PDF export refuses. Blocks are found again on the pages
 * through labels made of "ov-" and the block id.
 */
#include "ov_layout/engine.hpp"

#include <cstdio>

#include "ov_layout/fonts.hpp"
#include "ov_model/concat.hpp"

namespace ov_layout {

namespace {

std::string join(const std::vector<ov_typeset::Diagnostic>& ds) {
  std::string out;
  for (std::size_t i = 0; i < ds.size(); ++i) {
    if (i) out += "; ";
    out += ov_layout::describe(ds[i]);
  }
  return out;
}

// This typesetting engine already reports 0-based pages and points.
Position convert(const ov_typeset::Position& p) { return Position{p.page, p.x, p.y}; }

// Tries rising precision until the text reads back as the same double. For 72, one digit gives
// "7e+01", which is 70, so two digits are used and the result is "72.0".
std::string number(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  // Shortest text that reads back as the same double.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, x);
    if (std::strtod(buf, nullptr) == x) break;
  }
  std::string s = buf;
  // Adds a fraction only to plain whole numbers; 100 is already "1e+02" and stays so.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

std::string Position::to_json() const {
  return "{\"page\":" + std::to_string(page) + ",\"x\":" + number(x) + ",\"y\":" + number(y) + "}";
}

std::string describe(const ov_typeset::Diagnostic& d) {
  std::string out = d.severity == ov_typeset::Severity::error ? "error: " : "warning: ";
  out += d.message;
  for (const auto& h : d.hints) out += " (hint: " + h + ")";
  return out;
}

std::string LayoutError::text() const {
  if (const auto* b = std::get_if<Broken>(&value)) {
    const std::size_t n = b->refs.size();
    std::string out = "not exported: " + std::to_string(n) + " cross-reference" + (n == 1 ? "" : "s") +
                      " " + (n == 1 ? "is" : "are") + " broken\n";
    for (const auto& r : b->refs) out += "  - " + r.text() + "\n";
    out += std::string("Fix or remove ") + (n == 1 ? "it" : "them") + ", then export again.";
    return out;
  }
  if (std::holds_alternative<MissingDate>(value)) {
    return "a PDF/A file needs a creation date; pass one with the PDF settings";
  }
  // Only Failure is left at this point, so the get cannot throw.
  return "layout failed (a bug in Orvane; please report it with Help \u203a Send Feedback): " +
         std::get<Failure>(value).text;
}

// The font list is read once here, so faces added to the fonts folder later are not seen by this
// world.
OvWorld::OvWorld() : fonts_(fonts::all()), main_{"/__ov_main__.typ", ""} {}

void OvWorld::set_files(const std::vector<SideFile>& files) {
  // With equal sizes, finding each path with equal bytes means nothing changed, and the existing
  // shared buffers stay in use.
  if (files.size() == files_.size()) {
    bool same = true;
    for (const auto& f : files) {
      const auto it = files_.find(f.path);
      // The cast matters where char is signed: byte 0xE2 would be negative there and never equal
      // the stored 226.
      if (it == files_.end() || !it->second ||
          !std::equal(it->second->begin(), it->second->end(), f.bytes.begin(), f.bytes.end(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        same = false;
        break;
      }
    }
    if (same) return;
  }
  std::map<std::string, ov_typeset::Bytes, std::less<>> next;
  for (const auto& f : files) {
    // If a path occurs twice, the last file wins.
    next[f.path] = std::make_shared<const std::vector<std::uint8_t>>(f.bytes.begin(), f.bytes.end());
  }
  files_ = std::move(next);
}

std::expected<ov_typeset::Bytes, ov_typeset::FileError> OvWorld::file(std::string_view path) const {
  if (const auto it = files_.find(path); it != files_.end()) return it->second;
  return std::unexpected(ov_typeset::FileError{"file not found: " + std::string(path)});
}

Engine::Engine() : world_(std::make_unique<OvWorld>()) {}

std::expected<Pages, LayoutError> Engine::run(std::string markup, const std::vector<SideFile>& files,
                                              std::vector<BrokenRef> broken) {
  // Files and main text must both be in place before compiling, because the engine reads them from
  // the world.
  world_->set_files(files);
  world_->set_main(std::move(markup));
  auto compiled = engine_.compile(*world_);
  // Stands before the error check so that it runs after failed compilations too.
  engine_.evict(10);
  if (!compiled) return std::unexpected(LayoutError{LayoutError::Failure{join(compiled.error().errors)}});
  // Warnings are copied out before the compiled document is moved into the pages.
  std::vector<std::string> warnings;
  for (const auto& w : compiled->warnings()) warnings.push_back(ov_layout::describe(w));
  return Pages(std::move(*compiled), std::move(warnings), std::move(broken));
}

std::expected<Pages, LayoutError> Engine::layout(const ov_model::Document& document, const Options& options) {
  auto g = generate(document, options);
  return run(std::move(g.text), g.files, std::move(g.broken));
}

std::expected<Pages, LayoutError> Engine::layout_raw(std::string markup) {
  // The empty file list also clears side files left from an earlier layout.
  return run(std::move(markup), {}, {});
}

std::expected<std::vector<std::uint8_t>, LayoutError> Pages::pdf(const PdfSettings& settings) const {
  // Checked before the settings, so broken references are reported even when the date is also
  // missing or invalid.
  if (!broken.empty()) return std::unexpected(LayoutError{LayoutError::Broken{broken}});
  ov_typeset::PdfOptions options;
  if (settings.created) {
    const auto& d = *settings.created;
    const auto date = ov_typeset::Date::make(d.year, d.month, d.day);
    if (!date) return std::unexpected(LayoutError{LayoutError::Failure{"invalid date " + d.debug()}});
    options.created = *date;
    // The archival standard is set only beside a valid creation date; archival without a date ends
    // in MissingDate below.
    if (settings.archival) {
      const ov_typeset::PdfStandard a2b[] = {ov_typeset::PdfStandard::a_2b};
      auto standards = ov_typeset::PdfStandards::make(a2b);
      if (!standards) return std::unexpected(LayoutError{LayoutError::Failure{standards.error().message}});
      options.standards = *standards;
    }
  } else if (settings.archival) {
    return std::unexpected(LayoutError{LayoutError::MissingDate{}});
  }
  options.identifier = settings.identifier;
  auto bytes = doc_.pdf(options);
  if (!bytes) return std::unexpected(LayoutError{LayoutError::Failure{bytes.error().message}});
  return std::move(*bytes);
}

std::string Pages::svg(std::size_t page) const {
  auto s = doc_.svg(page);
  return s ? std::move(*s) : std::string();
}

std::optional<Position> Pages::position(const ov_model::Id& id) const {
  const auto p = doc_.position(ov_model::concat({"ov-", id.str()}));
  if (!p) return std::nullopt;
  return convert(*p);
}

std::map<std::string, Position> Pages::positions() const {
  std::map<std::string, Position> out;
  for (const auto& placed : doc_.labels()) {
    // Other labels are skipped. "ov-01M7" is stored under "01M7", and if a label is placed more
    // than once the last position stays.
    if (placed.label.size() > 2 && placed.label.starts_with("ov-")) {
      out[placed.label.substr(3)] = convert(placed.position);
    }
  }
  return out;
}

}  // namespace ov_layout
