/*
 * Defines the interface through which a compilation gets its fonts, main text and side files, with
 * an implementation that holds them in memory.
 */
#pragma once
// Everything a compilation reads: fonts, the main source, side files.
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_typeset/font.hpp"

namespace ov_typeset {

struct Source {
  std::string path;  // virtual, begins with "/"
  std::string text;
};
struct FileError {
  std::string message;  // "file not found: /house-2.png"
};

class World {
 public:
  virtual ~World() = default;
  // The span does not own the fonts, so an implementation must keep them stored while the result
  // is in use.
  virtual std::span<const FontRef> fonts() const = 0;
  virtual const Source& main() const = 0;
  virtual std::expected<Bytes, FileError> file(std::string_view path) const = 0;
};

class MemoryWorld final : public World {
 public:
  explicit MemoryWorld(std::vector<FontRef> fonts, std::string main_path = "/main.ov");
  void set_main(std::string text);
  void set_files(std::vector<std::pair<std::string, Bytes>> files);
  std::span<const FontRef> fonts() const override;
  const Source& main() const override;
  std::expected<Bytes, FileError> file(std::string_view path) const override;

 private:
  std::vector<FontRef> fonts_;
  Source main_;
  // The transparent comparator allows lookup by string_view without building a string.
  std::map<std::string, Bytes, std::less<>> files_;
};

}  // namespace ov_typeset
