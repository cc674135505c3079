// Writes the seed corpora of the fuzz targets from the shared Word files. Usage: docx_fuzz_seeds
// <folder>; it fills <folder>/package (the files), <folder>/xml (each XML part) and <folder>/rels
// (each relationship part).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ov_docx/import/texts.hpp"
#include "ov_docx/package.hpp"

namespace fs = std::filesystem;

namespace {

// Creates the folder on first use and does nothing when it exists. Binary mode keeps the bytes as
// they are, and a second file of the same name replaces the first.
void write(const fs::path& dir, const std::string& name, std::string_view bytes) {
  fs::create_directories(dir);
  std::ofstream f(dir / name, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Makes a part name usable as one file name: "word/document.xml" becomes "word_document.xml".
std::string flat(std::string name) {
  for (char& c : name)
    if (c == '/' || c == '\\' || c == '[' || c == ']') c = '_';
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: docx_fuzz_seeds <folder>\n");
    return 2;
  }
  const fs::path out = argv[1];
  int files = 0;
  for (const char* folder : {"docx/contracts", "docx/features", "dotx"}) {
    const fs::path dir = fs::path(OV_SHARED_DATA) / folder;
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      // Copied before the package is read, so a file the reader refuses still becomes a package
      // seed, though it is not counted.
      write(out / "package", e.path().filename().string(), bytes);
      auto package = ov_docx::package::Package::read_limited(
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
          ov_docx::package::LIMITS);
      if (!package) continue;
      ++files;
      ov_docx::import::Texts texts(*package);
      const std::string stem = e.path().stem().string();
      // The stem in front keeps the same part of different files apart: a.docx gives
      // "a-word_document.xml" in xml.
      for (const auto& [name, text] : texts.texts)
        write(out / (name.ends_with(".rels") ? "rels" : "xml"), stem + "-" + flat(name), text);
    }
  }
  std::printf("seeds from %d Word files in %s\n", files, out.c_str());
  // With no readable Word file the exit code is 1, so a wrong data folder does not pass for
  // success.
  return files ? 0 : 1;
}
