#pragma once
// Help › Send Feedback: a "mailto:" link with the subject and a short form, handed to the
// desktop's default mail program.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ov_app {

class App;

#ifndef OV_FEEDBACK_ADDRESS
#define OV_FEEDBACK_ADDRESS "feedback@orvane.org"
#endif
// The address feedback goes to (a build setting).
inline constexpr std::string_view feedback_address = OV_FEEDBACK_ADDRESS;

// The processor architecture the program was built for.
std::string_view build_architecture();

// Every byte but ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
std::string percent_encode(std::string_view text);

// The system's name and version from the first os-release file that names one ("Debian
// GNU/Linux 12"); none when no file gives a name.
std::optional<std::string> os_release_name(std::span<const std::filesystem::path> files);
std::optional<std::string> os_release_name();  // /etc/os-release, else /usr/lib/os-release

// "Debian GNU/Linux 12 (x86_64)", or "Linux (x86_64)" without a system name.
std::string system_text(const std::optional<std::string>& system, std::string_view architecture);

std::string feedback_subject(std::string_view version);
std::string feedback_body(std::string_view version, std::string_view system);
std::string feedback_url(std::string_view address, std::string_view version, std::string_view system);

// Opens the mail link; the error names the address to write to by hand.
std::expected<void, std::string> send_feedback(App& app);

}  // namespace ov_app
