#pragma once
// Single-instance hand-over: the first launch listens on a Unix socket; a second launch passes
// its arguments and working directory to it and ends.
//
// The socket lives in $XDG_RUNTIME_DIR, or, when that is unset, in a folder "instance" of the
// data folder with mode 0700. A lock file beside it decides who is first, so a stale socket
// left by a crashed run never blocks a new start.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ov_webview/error.hpp"

namespace ov_webview {

struct HandOver {
  std::vector<std::string> args;  // the second launch's arguments, its program path first
  std::string cwd;                // its working directory
};

class InstanceListener {
 public:
  virtual ~InstanceListener() = default;  // stops listening, removes the socket
  virtual std::filesystem::path socket_path() const = 0;
};

// Runs on the listener's own thread, once per second launch.
using HandOverCallback = std::function<void(HandOver)>;

struct HandedOver {};  // a running instance took the arguments: this launch should end

using Claim = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

// The folder for the socket: $XDG_RUNTIME_DIR, else `data_folder`/instance (created 0700).
std::expected<std::filesystem::path, ShellError> instance_folder(
    const std::optional<std::filesystem::path>& data_folder);

// Becomes the first instance (listening) or hands `mine` over to the running one.
std::expected<Claim, ShellError> claim_single_instance(const std::filesystem::path& folder,
                                                       std::string_view name,
                                                       const HandOver& mine,
                                                       HandOverCallback on_hand_over);

// Bounds of a hand-over message (anything larger is refused unread).
inline constexpr std::size_t hand_over_max_args = 1024;
inline constexpr std::size_t hand_over_max_bytes = 1 << 20;

}  // namespace ov_webview
