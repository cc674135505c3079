#pragma once
// Which of the shell's own operations the page may call. The program's commands are not in
// here: they travel on the command channel and are open to the page.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace ov_webview {

// Every shell operation the page interface can name. Anything else is unknown and refused.
namespace ops {
inline constexpr std::string_view event_listen = "event.listen";
inline constexpr std::string_view event_unlisten = "event.unlisten";
inline constexpr std::string_view webview_set_zoom = "webview.set_zoom";
inline constexpr std::string_view window_title = "window.title";
inline constexpr std::string_view window_inner_size = "window.inner_size";
inline constexpr std::string_view window_is_visible = "window.is_visible";
inline constexpr std::string_view window_is_focused = "window.is_focused";
inline constexpr std::string_view window_is_maximized = "window.is_maximized";
inline constexpr std::string_view window_scale_factor = "window.scale_factor";
// Operations the shell has but never grants to a page.
inline constexpr std::string_view dialog_open = "dialog.open";
inline constexpr std::string_view dialog_save = "dialog.save";
inline constexpr std::string_view window_create = "window.create";
inline constexpr std::string_view window_set_title = "window.set_title";
inline constexpr std::string_view window_set_size = "window.set_size";
inline constexpr std::string_view window_set_position = "window.set_position";
inline constexpr std::string_view window_hide = "window.hide";
inline constexpr std::string_view window_close = "window.close";
}  // namespace ops

class PermissionTable {
 public:
  PermissionTable() = default;
  PermissionTable(std::initializer_list<std::string_view> granted) {
    for (auto g : granted) granted_.emplace(g);
  }

  // What every page of the program is granted: listening for events, the web view's zoom and
  // read-only window queries. No dialogs, no window changes.
  static PermissionTable page_defaults() {
    return {ops::event_listen,       ops::event_unlisten,      ops::webview_set_zoom,
            ops::window_title,       ops::window_inner_size,   ops::window_is_visible,
            ops::window_is_focused,  ops::window_is_maximized, ops::window_scale_factor};
  }

  bool allows(std::string_view op) const { return granted_.contains(std::string(op)); }
  const std::set<std::string>& granted() const { return granted_; }

 private:
  std::set<std::string> granted_;
};

}  // namespace ov_webview
