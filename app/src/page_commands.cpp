// The page view's commands: the layout of the current text and pictures of its pages, and the
// pages and name of the file the document was imported from. Typesetting runs under the pager
// alone, after the document has been read under the session and the session released.

#include <algorithm>
#include <limits>

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_core/writeback.hpp"
#include "page_source.hpp"

namespace ov_app {

namespace {

using ov_webview::Answer;
using ov_webview::Json;

Answer layout(App& a, std::optional<std::uint32_t> toc) {
  auto document = a.open().with([](Session& s) { return s.document(); });
  if (!document) return error_answer(std::move(document.error()));
  auto pager = a.open().pager();
  if (!pager) return error_answer(std::move(pager.error()));
  auto summary = (*pager)->layout(*document, toc);
  if (!summary) return error_answer(summary.error().text());
  return summary->to_json();
}

Answer page_svg(App& a, std::uint64_t page) {
  auto pager = a.open().pager();
  if (!pager) return error_answer(std::move(pager.error()));
  auto svg = (*pager)->page_svg(static_cast<std::size_t>(page));
  if (!svg) return error_answer(svg.error().text());
  return Json(std::move(*svg));
}

Answer original_pdf_info(App& a) {
  return answer(a.open().with([](Session& s) -> ov_core::Result<Json> {
    auto kept = ov_core::writeback::pdf_source_info(s.store().doc());
    if (!kept) return std::unexpected(std::move(kept.error()));
    if (!*kept) return Json(nullptr);
    return (*kept)->to_json();
  }));
}

Answer doc_source_name(App& a) {
  return answer(a.open().with([](Session& s) -> Json {
    auto name = ov_core::writeback::source_name(s.store().doc());
    if (!name) return nullptr;
    return std::move(*name);
  }));
}

// The kept PDF's bytes of the open document: from the one-entry cache when it holds this
// document's, else read from the file and cached (replacing another document's).
std::expected<std::shared_ptr<const std::vector<std::uint8_t>>, std::string> kept_pdf(App& a) {
  auto id = a.open().with([](Session& s) { return s.store().id(); });
  if (!id) return std::unexpected(std::move(id.error()));
  {
    auto cache = a.open().pdf_cache.lock();
    if (!cache) return std::unexpected(std::string(unavailable_text));
    if (**cache && (**cache)->document_id == *id) return (**cache)->bytes;
  }
  auto bytes = a.open().with([](Session& s) { return read_kept_pdf(s.store()); });
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto shared = std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  // A poisoned cache is skipped: the picture is made all the same.
  if (auto cache = a.open().pdf_cache.lock()) **cache = PdfCache{*id, shared};
  return shared;
}

Answer original_pdf_page_svg(App& a, std::uint64_t page) {
  auto bytes = kept_pdf(a);
  if (!bytes) return error_answer(std::move(bytes.error()));
  // This command runs on the blocking pool, so the render never occupies a worker.
  auto svg = render_kept_page(**bytes, static_cast<std::size_t>(page));
  if (!svg) return error_answer(std::move(svg.error()));
  return Json(std::move(*svg));
}

}  // namespace

void install_page_commands(App& app) {
  auto& c = app.commands();
  c.set("layout", [](App& a, Args& args) -> Answer {
    std::optional<std::uint32_t> toc;
    if (auto depth = args.take_optional<std::uint64_t>("toc"))
      toc = static_cast<std::uint32_t>(std::min<std::uint64_t>(*depth, std::numeric_limits<std::uint32_t>::max()));
    return layout(a, toc);
  });
  c.set("page_svg", [](App& a, Args& args) -> Answer { return page_svg(a, args.take<std::uint64_t>("page")); });
  c.set("original_pdf_info", [](App& a, Args&) -> Answer { return original_pdf_info(a); });
  c.set("original_pdf_page_svg", [](App& a, Args& args) -> Answer {
    return original_pdf_page_svg(a, args.take<std::uint64_t>("page"));
  });
  c.set("doc_source_name", [](App& a, Args&) -> Answer { return doc_source_name(a); });
}

}  // namespace ov_app
