// Commands that answer without a document: the core's version and the local author.

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_app/shell_config.hpp"

namespace ov_app {

namespace {

using ov_webview::Answer;
using ov_webview::Json;

Json core_info_json() {
  static constexpr std::pair<std::string_view, std::string_view> crates[] = {
      {"ov-model", "WP1"}, {"ov-store", "WP2"},       {"ov-layout", "WP3"}, {"ov-redline", "WP6"},
      {"ov-lint", "WP5"},  {"ov-docx", "WP7 to WP9"}, {"ov-pdf", "PDF import"},
  };
  Json list = Json::array();
  for (auto [crate, role] : crates) list.push_back(Json::array({crate, role}));
  Json j = Json::object();
  j["version"] = version;
  j["crates"] = std::move(list);
  return j;
}

}  // namespace

void install_info_commands(App& app) {
  auto& c = app.commands();
  c.set("core_info", [](App&, Args&) -> Answer {
    static const Json info = core_info_json();
    return info;
  });
  c.set("author", [](App& a, Args&) -> Answer { return me_json(me(a)); });
  c.set("author_rename", [](App& a, Args& args) -> Answer {
    auto renamed = rename_author(a, args.take<std::string>("name"));
    if (!renamed) return error_answer(std::move(renamed.error()));
    return me_json(*renamed);
  });
}

}  // namespace ov_app
