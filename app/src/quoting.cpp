/*
 * Both forms end in one quoting call; paths first pass through a lossy UTF-8 conversion.
 */
#include "quoting.hpp"

#include "ov_model/quoted.hpp"
#include "ov_model/utf8.hpp"

namespace ov_app {

std::string quoted_name(std::string_view text) { return ov_model::quoted_text(text); }

std::string quoted_path(const std::filesystem::path& path) { return quoted_name(ov_model::utf8::lossy(path.native())); }

}  // namespace ov_app
