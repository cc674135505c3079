// ov-typeset: compiles a main source file with the engine and writes PDF, SVG, positions or the dump.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ov_typeset/typeset.hpp"

namespace fs = std::filesystem;
using namespace ov_typeset;

namespace {

// Turns one command line into one compilation and up to five kinds of output. main parses the
// flags, resolves the main source and the root folder, gathers fonts in a fixed order, and hands
// all three to a FolderWorld, through which the engine reads side files from disk. The resulting
// document is then written in the order PDF, PDF/A, SVG, positions, dump, and the first failed
// output ends the run, leaving earlier ones in place. Messages go to standard error, so an output
// sent to standard output stays unmixed.
const char* const kUsage =
    "usage: ov-typeset [flags] MAIN\n"
    "  --root DIR           side files come from DIR (default: the folder holding MAIN)\n"
    "  --font FILE          add the faces of FILE after the default fonts (repeatable)\n"
    "  --font-dir DIR       add every .ttf .otf .ttc .otc file of DIR and its direct subfolders\n"
    "  --no-default-fonts   leave the built-in DejaVu faces out\n"
    "  --pdf FILE           write the document as PDF 1.7\n"
    "  --pdfa FILE          write the document as PDF/A-2b\n"
    "  --date YYYY-MM-DD    creation date of --pdf and --pdfa\n"
    "  --ident TEXT         PDF identifier\n"
    "  --svg DIR            write page k as DIR/page-k.svg\n"
    "  --positions FILE     write pages, labels and warnings as JSON\n"
    "  --dump FILE          write the layout dump\n"
    "  --quiet              do not print warnings\n"
    "  --help               print this usage\n";

// Empty only when the file cannot be opened; a file of zero bytes gives an empty string, so
// callers must test the optional and not the text.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The path "-" means standard output. For any other path the data goes to a sibling file first,
// out.pdf.tmp for out.pdf, and is renamed onto the target, so readers of the target do not see a
// half-written file.
bool write_out(const std::string& path, const std::string& data) {
  if (path == "-") {
    std::cout.write(data.data(), std::streamsize(data.size()));
    std::cout.flush();
    return bool(std::cout);
  }
  fs::path target(path);
  fs::path tmp = target;
  tmp += ".tmp";
  {
    // The inner scope closes the stream, and so flushes it, before the rename below.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(data.data(), std::streamsize(data.size()));
    if (!out) return false;
  }
  std::error_code ec;
  fs::rename(tmp, target, ec);
  return !ec;
}

std::string json_string(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { o += '\\'; o += char(c); }
    else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else o += char(c);
  }
  return o + "\"";
}

std::string shortest(double v) {
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back as the same double, with a
  // point whatever the locale, as JSON needs.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

class FolderWorld final : public World {
 public:
  // The root must already be canonical, because file() compares canonical paths with it name by
  // name.
  FolderWorld(std::vector<FontRef> fonts, Source main, fs::path root)
      : fonts_(std::move(fonts)), main_(std::move(main)), root_(std::move(root)) {}
  std::span<const FontRef> fonts() const override { return fonts_; }
  const Source& main() const override { return main_; }
  std::expected<Bytes, FileError> file(std::string_view path) const override {
    std::string p(path);
    // Virtual paths begin with "/". Two dots anywhere refuse the path, even inside a name such as
    // "/a..b.png".
    if (p.empty() || p[0] != '/' || p.find("..") != std::string::npos)
      return std::unexpected(FileError{"path escapes the root"});
    std::error_code ec;
    // The leading slash is dropped because joining an absolute path would replace the root.
    // Canonicalising resolves symbolic links, so the comparison below also refuses a link inside
    // the root that leads out of it.
    fs::path full = fs::weakly_canonical(root_ / p.substr(1), ec);
    auto rel = full.lexically_relative(root_);
    if (ec || rel.empty() || rel.native().rfind("..", 0) == 0) return std::unexpected(FileError{"path escapes the root"});
    auto data = read_file(full);
    if (!data) return std::unexpected(FileError{"file not found: " + p});
    return std::make_shared<const std::vector<std::uint8_t>>(data->begin(), data->end());
  }

 private:
  std::vector<FontRef> fonts_;
  Source main_;
  fs::path root_;
};

void print_diag(const Diagnostic& d) {
  if (d.span) std::cerr << d.span->path << ":" << d.span->line << ":" << d.span->column << ": ";
  std::cerr << describe(d) << "\n";
}

}  // namespace

// Exit codes: 0 for success, 1 for a failed compilation, 2 for a wrong command line, 3 for a font,
// source or output that could not be read or produced.
int main(int argc, char** argv) {
  std::optional<std::string> root, pdf, pdfa, date, ident, svg, positions, dump, main_path;
  std::vector<std::string> font_files, font_dirs;
  bool no_defaults = false, quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument and advances the loop's own index past it. The argument is taken
    // whatever it looks like, so "--pdf --quiet" names a file "--quiet"; a repeated flag keeps its
    // last value.
    auto value = [&](std::optional<std::string>& slot) -> bool {
      if (i + 1 >= argc) return false;
      slot = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "--help") { std::cout << kUsage; return 0; }
    else if (a == "--root") ok = value(root);
    else if (a == "--pdf") ok = value(pdf);
    else if (a == "--pdfa") ok = value(pdfa);
    else if (a == "--date") ok = value(date);
    else if (a == "--ident") ok = value(ident);
    else if (a == "--svg") ok = value(svg);
    else if (a == "--positions") ok = value(positions);
    else if (a == "--dump") ok = value(dump);
    else if (a == "--font") { std::optional<std::string> f; ok = value(f); if (ok) font_files.push_back(*f); }
    else if (a == "--font-dir") { std::optional<std::string> f; ok = value(f); if (ok) font_dirs.push_back(*f); }
    else if (a == "--no-default-fonts") no_defaults = true;
    else if (a == "--quiet") quiet = true;
    else if (!a.empty() && a[0] == '-' && a != "-") { std::cerr << "ov-typeset: unknown flag " << a << "\n" << kUsage; return 2; }
    else if (main_path) { std::cerr << "ov-typeset: more than one main source\n"; return 2; }
    else main_path = a;
    if (!ok) { std::cerr << "ov-typeset: " << a << " needs a value\n"; return 2; }
  }
  if (!main_path) { std::cerr << kUsage; return 2; }
  int stdout_uses = 0;
  // The SVG output is left out because it names a folder. With "--pdf - --dump -" the count is 2
  // and the run is refused, as the two streams would run together.
  for (const auto* o : {&pdf, &pdfa, &positions, &dump})
    if (*o && **o == "-") ++stdout_uses;
  if (stdout_uses > 1) { std::cerr << "ov-typeset: only one output may be standard output\n"; return 2; }
  std::optional<Date> created;
  if (date) {
    int y = 0;
    unsigned m = 0, d = 0;
    char extra;
    // The length test refuses "2024-1-5". The trailing %c must stay unmatched: "2024-1-234" also
    // has ten characters, but its 4 lands in extra and makes the count 4 instead of 3.
    if (date->size() != 10 || std::sscanf(date->c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &extra) != 3 ||
        !(created = Date::make(y, m, d))) {
      std::cerr << "ov-typeset: invalid date " << *date << "\n";
      return 2;
    }
  }
  std::error_code ec;
  // Both paths are canonicalised so that the relative path is computed between like forms. Main
  // file /w/doc/a.ov with root /w gives doc/a.ov, which becomes the virtual path "/doc/a.ov";
  // without --root it is just the file name.
  fs::path main_abs = fs::weakly_canonical(fs::path(*main_path), ec);
  fs::path root_abs = root ? fs::weakly_canonical(fs::path(*root), ec) : main_abs.parent_path();
  auto rel = main_abs.lexically_relative(root_abs);
  if (rel.empty() || rel.native().rfind("..", 0) == 0) {
    std::cerr << "ov-typeset: " << *main_path << " is not under the root folder\n";
    return 2;
  }
  auto text = read_file(main_abs);
  if (!text) { std::cerr << "ov-typeset: cannot read " << *main_path << "\n"; return 3; }
  std::vector<FontRef> fonts;
  // The font order is fixed whatever the order of the flags: defaults, then --font files, then
  // --font-dir files.
  if (!no_defaults) for (const auto& f : default_fonts()) fonts.push_back(f);
  // False means the file could not be read; a readable file that yields no face adds nothing and
  // still counts as success.
  auto add_font_file = [&](const fs::path& p) -> bool {
    auto data = read_file(p);
    if (!data) return false;
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data->begin(), data->end());
    for (auto& f : Font::load(bytes)) fonts.push_back(f);
    return true;
  };
  for (const auto& f : font_files)
    if (!add_font_file(f)) { std::cerr << "ov-typeset: cannot read font " << f << "\n"; return 3; }
  for (const auto& d : font_dirs) {
    std::vector<fs::path> files;
    auto consider = [&](const fs::path& p) {
      std::string ext = p.extension().string();
      // The unsigned char parameter keeps tolower defined for bytes above 127. Lowering lets
      // "A.TTF" match.
      std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (ext == ".ttf" || ext == ".otf" || ext == ".ttc" || ext == ".otc") files.push_back(p);
    };
    std::error_code e2;
    for (const auto& ent : fs::directory_iterator(d, e2)) {
      if (ent.is_regular_file()) consider(ent.path());
      else if (ent.is_directory())
        for (const auto& sub : fs::directory_iterator(ent.path(), e2))
          if (sub.is_regular_file()) consider(sub.path());
    }
    if (e2) { std::cerr << "ov-typeset: cannot read font folder " << d << "\n"; return 3; }
    // Directory iteration has no specified order; sorting keeps the font list the same from run to
    // run.
    std::sort(files.begin(), files.end());
    // The result is ignored, so an unreadable file here is passed over, whereas an unreadable
    // --font file ends the run.
    for (const auto& f : files) add_font_file(f);
  }
  Source src{"/" + rel.generic_string(), *text};
  FolderWorld world(fonts, src, root_abs);
  Engine engine;
  auto doc = engine.compile(world);
  if (!doc) {
    // Errors are printed even with --quiet, which silences warnings alone.
    for (const auto& e : doc.error().errors) print_diag(e);
    if (!quiet) for (const auto& w : doc.error().warnings) print_diag(w);
    return 1;
  }
  if (!quiet) for (const auto& w : doc->warnings()) print_diag(w);
  // Returns 0 or the exit code for main, which is why the calls below return any nonzero result.
  auto write_pdf = [&](const std::string& path, bool archival) -> int {
    PdfOptions o;
    if (ident) o.identifier = *ident;
    o.created = created;
    if (archival) {
      PdfStandard s[] = {PdfStandard::a_2b};
      o.standards = *PdfStandards::make(s);
    }
    auto bytes = doc->pdf(o);
    if (!bytes) { std::cerr << "ov-typeset: " << bytes.error().message << "\n"; return 3; }
    if (!write_out(path, std::string(bytes->begin(), bytes->end()))) {
      std::cerr << "ov-typeset: cannot write " << path << "\n";
      return 3;
    }
    return 0;
  };
  if (pdf) if (int r = write_pdf(*pdf, false)) return r;
  if (pdfa) if (int r = write_pdf(*pdfa, true)) return r;
  if (svg) {
    fs::create_directories(*svg, ec);
    // Pages are indexed from 0 but files are numbered from 1, so page 0 goes to page-1.svg.
    for (std::size_t p = 0; p < doc->pages().size(); ++p) {
      auto s = doc->svg(p);
      if (!s || !write_out((fs::path(*svg) / ("page-" + std::to_string(p + 1) + ".svg")).string(), *s)) {
        std::cerr << "ov-typeset: cannot write " << *svg << "\n";
        return 3;
      }
    }
  }
  if (positions) {
    std::string j = "{\"pages\":[";
    auto pages = doc->pages();
    for (std::size_t p = 0; p < pages.size(); ++p)
      j += std::string(p ? "," : "") + "{\"width\":" + shortest(pages[p].width) + ",\"height\":" + shortest(pages[p].height) + "}";
    j += "],\"labels\":[";
    auto labels = doc->labels();
    for (std::size_t i = 0; i < labels.size(); ++i)
      j += std::string(i ? "," : "") + "{\"label\":" + json_string(labels[i].label) + ",\"page\":" +
           std::to_string(labels[i].position.page) + ",\"x\":" + shortest(labels[i].position.x) + ",\"y\":" +
           shortest(labels[i].position.y) + "}";
    j += "],\"warnings\":[";
    // Warnings are written here even with --quiet, which affects only what is printed.
    for (std::size_t i = 0; i < doc->warnings().size(); ++i) j += std::string(i ? "," : "") + json_string(describe(doc->warnings()[i]));
    j += "]}\n";
    if (!write_out(*positions, j)) { std::cerr << "ov-typeset: cannot write " << *positions << "\n"; return 3; }
  }
  if (dump && !write_out(*dump, doc->dump())) { std::cerr << "ov-typeset: cannot write " << *dump << "\n"; return 3; }
  return 0;
}
