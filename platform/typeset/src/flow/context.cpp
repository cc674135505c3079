/*
 * Turns an evaluation's result into content; a failed evaluation or a failed display is reported
 * to ctx.diag and yields none.
 */
#include "flow/context.hpp"

namespace ov_typeset::lay {

std::optional<ev::Content> displayed(Context& ctx, const std::expected<ev::Value, Diagnostic>& v) {
  if (!v) {
    ctx.diag.error(v.error());
    return std::nullopt;
  }
  auto c = ev::display(*v);
  if (!c) {
    ctx.diag.error(c.error());
    return std::nullopt;
  }
  return std::move(*c);
}

}  // namespace ov_typeset::lay
