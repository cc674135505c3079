// Build-time tool: reads the command registry (JSON) and writes the C++ table of the commands the
// native menu bar carries (every entry not marked off-menu, in registry order, family runs
// expanded). Usage: ov_app_menu_table REGISTRY.json OUT.cpp

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

struct Row {
  std::string id, label, menu, keys;
  bool check = false;
};

// A C++ string literal; bytes outside printable ASCII as three-digit octal escapes, which never
// run into the character after them.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string text(const Json& o, const char* key, bool required, const std::string& where) {
  auto it = o.find(key);
  if (it == o.end()) {
    if (required) throw std::runtime_error(where + ": no \"" + key + "\"");
    return {};
  }
  if (!it->is_string()) throw std::runtime_error(where + ": \"" + key + "\" is not a text");
  return it->get<std::string>();
}

bool flag(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ov_app_menu_table REGISTRY.json OUT.cpp\n";
    return 2;
  }
  try {
    std::ifstream in(argv[1]);
    if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
    Json registry = Json::parse(in);
    std::vector<Row> rows;
    std::set<std::string> ids;
    std::size_t n = 0;
    for (const Json& c : registry.at("commands")) {
      std::string where = "entry " + std::to_string(++n);
      if (!c.is_object()) throw std::runtime_error(where + " is not an object");
      std::vector<Row> these;
      if (c.contains("family")) {
        std::string prefix = text(c, "family", true, where);
        std::string menu = text(c, "menu", true, where);
        for (const Json& m : c.at("members")) {
          if (!m.is_array() || m.size() != 2 || !m[0].is_string() || !m[1].is_string())
            throw std::runtime_error(where + ": a member is not [key, label]");
          these.push_back({prefix + m[0].get<std::string>(), m[1].get<std::string>(), menu, "", flag(c, "check")});
        }
      } else {
        these.push_back({text(c, "id", true, where), text(c, "label", true, where), text(c, "menu", true, where),
                         text(c, "keys", false, where), flag(c, "check")});
      }
      if (flag(c, "offMenu")) continue;
      for (auto& r : these) {
        if (!ids.insert(r.id).second) throw std::runtime_error("the id " + r.id + " is listed twice");
        rows.push_back(std::move(r));
      }
    }
    std::ostringstream out;
    out << "// Generated from the command registry by ov_app_menu_table; do not edit.\n"
        << "#include \"ov_app/menu_bar.hpp\"\n\n#include <array>\n\nnamespace ov_app {\n\nnamespace {\n\n"
        << "constexpr std::array<MenuCommand, " << rows.size() << "> table{{\n";
    for (auto& r : rows)
      out << "    {" << literal(r.id) << ", " << literal(r.label) << ", " << literal(r.menu) << ", "
          << literal(r.keys) << ", " << (r.check ? "true" : "false") << "},\n";
    out << "}};\n\n}  // namespace\n\nstd::span<const MenuCommand> menu_commands() { return table; }\n\n"
        << "}  // namespace ov_app\n";
    std::string s = out.str();
    // Written only when it changed, so an unchanged registry rebuilds nothing.
    {
      std::ifstream old(argv[2]);
      std::stringstream was;
      if (old) was << old.rdbuf();
      if (old && was.str() == s) return 0;
    }
    std::ofstream o(argv[2]);
    o << s;
    if (!o) throw std::runtime_error(std::string("cannot write ") + argv[2]);
  } catch (const std::exception& e) {
    std::cerr << "ov_app_menu_table: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}
