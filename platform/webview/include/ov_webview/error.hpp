#pragma once
#include <string>

namespace ov_webview {

// A short lower-case fragment (the modules above embed it in their own sentences).
struct ShellError {
  std::string text;
};

}  // namespace ov_webview
