// The start-up's timeline, for benchmarks: with OV_TIMELINE set (to anything but empty or "0"),
// each mark writes "OV_TIMELINE <what>" as one line to standard error at once, so a parent that
// started the program can time the steps of its start as the lines arrive. Otherwise a mark does
// nothing.
#pragma once
#include <string_view>

namespace ov_webview {

bool timeline_on();
void timeline_mark(std::string_view what);

}  // namespace ov_webview
