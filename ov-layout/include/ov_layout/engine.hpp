#pragma once
// The layout engine: a document (or markup) through the typesetting engine into pages; the pages
// as PDF, SVG and block positions.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ov_layout/broken.hpp"
#include "ov_layout/source.hpp"
#include "ov_model/env.hpp"
#include "ov_model/id.hpp"
#include "ov_typeset/typeset.hpp"

namespace ov_layout {

struct Position {
  std::size_t page = 0;  // from 0
  double x = 0, y = 0;   // points from the page's left and top edges
  bool operator==(const Position&) const = default;
  std::string to_json() const;  // {"page":…,"x":…,"y":…}
};

struct PdfSettings {
  std::optional<std::string> identifier;
  std::optional<ov_model::env::Date> created;
  bool archival = false;  // PDF/A-2b
};

struct LayoutError {
  struct Broken {
    std::vector<BrokenRef> refs;
  };
  struct MissingDate {};
  struct Failure {
    std::string text;
  };
  std::variant<Broken, MissingDate, Failure> value;
  std::string text() const;  // what the person sees
};

// One compilation diagnostic as "{severity}: {message}" with " (hint: …)" per hint.
std::string describe(const ov_typeset::Diagnostic& d);

// The typesetting world: every font of fonts::all, one main source, side files.
class OvWorld final : public ov_typeset::World {
 public:
  OvWorld();
  void set_main(std::string text) { main_.text = std::move(text); }
  // Keeps the current map when the new list holds the same paths and bytes.
  void set_files(const std::vector<SideFile>& files);
  std::span<const ov_typeset::FontRef> fonts() const override { return fonts_; }
  const ov_typeset::Source& main() const override { return main_; }
  std::expected<ov_typeset::Bytes, ov_typeset::FileError> file(std::string_view path) const override;
  const std::map<std::string, ov_typeset::Bytes, std::less<>>& files() const { return files_; }

 private:
  std::vector<ov_typeset::FontRef> fonts_;
  ov_typeset::Source main_;
  std::map<std::string, ov_typeset::Bytes, std::less<>> files_;
};

class Pages {
 public:
  Pages(ov_typeset::Document doc, std::vector<std::string> warnings, std::vector<BrokenRef> broken)
      : doc_(std::move(doc)), warnings(std::move(warnings)), broken(std::move(broken)) {}
  const ov_typeset::Document& document() const { return doc_; }
  std::size_t page_count() const { return doc_.pages().size(); }
  std::expected<std::vector<std::uint8_t>, LayoutError> pdf(const PdfSettings& settings) const;
  // The page must exist (index below page_count); otherwise an empty text.
  std::string svg(std::size_t page) const;
  std::optional<Position> position(const ov_model::Id& id) const;
  std::map<std::string, Position> positions() const;

 private:
  ov_typeset::Document doc_;

 public:
  std::vector<std::string> warnings;
  std::vector<BrokenRef> broken;
};

class Engine {
 public:
  Engine();
  std::expected<Pages, LayoutError> layout(const ov_model::Document& document, const Options& options);
  std::expected<Pages, LayoutError> layout_raw(std::string markup);
  const OvWorld& world() const { return *world_; }

 private:
  std::expected<Pages, LayoutError> run(std::string markup, const std::vector<SideFile>& files,
                                        std::vector<BrokenRef> broken);
  std::unique_ptr<OvWorld> world_;
  ov_typeset::Engine engine_;
};

}  // namespace ov_layout
