// libFuzzer entry point for the review analysis: the input is imported as a CRDT update into a
// fork of a small versioned document (as another writer's or the page's update would be), and the
// attribution, the locked document view and the open points run on what it made. Nothing may
// crash; a refused update or an unreadable tree only makes less to read.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ov_core/issues.hpp"
#include "ov_core/view.hpp"
#include "ov_core/who.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/review.hpp"
#include "ov_redline/compare.hpp"

namespace {

struct Base {
  ov_crdt::Doc live{1};
  ov_crdt::Frontiers version;
  ov_model::Document old_doc;
  Base() {
    ov_model::crdt_io::configure(live);
    ov_model::IdGen ids = ov_model::IdGen::seeded(5);
    ov_model::Document d;
    d.lang = "en";
    for (int i = 0; i < 4; ++i) {
      d.blocks.emplace_back(ov_model::Paragraph{ids.next_id(), "body", std::nullopt,
                                                {ov_model::Text{"Paragraph text " + std::to_string(i), {}}}});
    }
    if (!ov_model::crdt_io::write_document(live, d)) std::abort();
    if (!ov_model::locks::set_lock(live, ov_model::Lock{d.blocks[0].id(), "fnv128:0", "Ann", 1})) std::abort();
    version = live.oplog_frontiers();
    old_doc = d;
  }
};

Base& base() {
  static Base b;
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Base& b = base();
  auto doc = b.live.fork();
  if (!doc) return 0;
  (void)doc->import(std::span<const std::uint8_t>(data, size));
  auto now = ov_model::crdt_io::read_document(*doc);
  if (!now) return 0;
  auto changes = ov_redline::compare(b.old_doc, *now).changes;
  ov_core::forks::Forks cache;
  auto compared = ov_core::who::attribute_named(*doc, b.version, {{1, "Ann"}}, std::move(changes), cache);
  const auto held = ov_model::locks::read_locks(*doc);
  compared.locks = ov_core::locks::broken_locks(*now, &b.old_doc, held, compared.changes);
  auto view = ov_core::view::view_locked(*now, held);
  (void)view.body();
  auto points = ov_core::issues::open_points(*now, compared, ov_model::review::read_review(*doc), "v",
                                             ov_model::comments::read_comments(*doc));
  (void)points;
  return 0;
}
