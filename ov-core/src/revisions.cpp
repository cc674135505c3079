/*
 * Turns the tracked changes of a Word file into a chain of document states and replays that chain
 * as edits by their authors. The revisions are cut into groups, the file is imported again with
 * one more group accepted each time, and each state's ids are aligned with the state after it. If
 * this fails, the caller can keep the accepted text with a note in the report. The replay runs on
 * a fork of the live CRDT document, with one peer per author, and hands back the update and the
 * authors.
 */
#include "ov_core/revisions.hpp"

#include <algorithm>
#include <numeric>

#include "ov_core/returns.hpp"
#include "ov_docx/returned/pairing.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/id.hpp"
#include "ov_model/utf8.hpp"

namespace ov_core::revisions {

namespace imp = ov_docx::import;
using ov_model::Document;

namespace {

struct Group {
  // Points into the import result's revision list, as the entries below do, so that list must
  // outlive the group.
  const std::string* author;
  std::vector<const imp::Revision*> revisions;
};

// The revisions by date, then document order, cut into runs of one author; past kMaxRuns runs,
// one group per author in the order each first appears.
std::vector<Group> groups_of(const std::vector<imp::Revision>& all) {
  std::vector<const imp::Revision*> sorted(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) sorted[i] = &all[i];
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const imp::Revision* a, const imp::Revision* b) { return a->date_ms < b->date_ms; });
  std::vector<Group> runs;
  for (const imp::Revision* r : sorted) {
    if (runs.empty() || *runs.back().author != r->author) runs.push_back({&r->author, {}});
    runs.back().revisions.push_back(r);
  }
  // Authors A, B, A give three runs; if that exceeded the limit they would become two groups, A
  // then B, with A's later revisions ahead of B's.
  if (runs.size() <= kMaxRuns) return runs;
  std::vector<Group> by_author;
  std::map<std::string_view, std::size_t> at;
  for (const imp::Revision* r : sorted) {
    auto [it, fresh] = at.emplace(r->author, by_author.size());
    if (fresh) by_author.push_back({&r->author, {}});
    by_author[it->second].revisions.push_back(r);
  }
  return by_author;
}

// Starts from 0, so a group whose dates are all zero or negative yields 0, which word_revisions
// replaces with the current time.
std::int64_t latest(const Group& g) {
  std::int64_t out = 0;
  for (const imp::Revision* r : g.revisions) out = std::max(out, r->date_ms);
  return out;
}

// Seconds for a commit: whole seconds not above the milliseconds.
std::int64_t seconds_of(std::int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

}  // namespace

std::string author_name(std::string_view author) {
  const std::string_view t = ov_model::utf8::trim(author);
  if (t.empty() || t == "Author") return "Unnamed author";
  return std::string(t);
}

// Builds n + 1 states for n groups: state 0 accepts nothing, state k accepts groups 1 to k, and
// the last is the document already imported. With two groups the file is therefore read twice
// more, not three times. An import without revisions gives an empty optional, which is not an
// error.
std::expected<std::optional<Revisions>, imp::ImportError> read_revisions(std::span<const std::uint8_t> bytes,
                                                                         const ov_model::EnvHandle& env,
                                                                         const imp::Imported& first) {
  if (first.revisions.empty()) return std::optional<Revisions>();
  const std::vector<Group> groups = groups_of(first.revisions);
  const std::size_t n = groups.size();

  ov_model::IdGen gen(env);
  imp::ImportOptions options;
  options.ids = first.ids;
  options.accept = imp::AcceptMode::Listed;
  std::vector<Document> states;
  states.reserve(n + 1);
  auto read_state = [&]() -> std::expected<void, imp::ImportError> {
    auto again = imp::import_with(bytes, gen, options);
    if (!again) return std::unexpected(std::move(again.error()));
    options.ids.insert(again->ids.begin(), again->ids.end());  // present entries keep their ids
    states.push_back(std::move(again->document));
    return {};
  };
  if (auto r = read_state(); !r) return std::unexpected(std::move(r.error()));
  for (std::size_t k = 1; k <= n; ++k) {
    for (const imp::Revision* r : groups[k - 1].revisions) options.accepted.emplace(r->part, r->node);
    if (k < n) {
      if (auto r = read_state(); !r) return std::unexpected(std::move(r.error()));
    } else {
      states.push_back(first.document);
    }
  }
  // Runs from the newest state back, because each state takes its names from the one after it,
  // which must already have its final ids.
  for (std::size_t k = n; k-- > 0;) {
    // A unit that changed kind between two states can leave its id on two units of the aligned
    // copy; such a state keeps its own ids rather than break the document.
    Document aligned = ov_docx::returned::named_as(states[k], states[k + 1]);
    if (aligned.check()) states[k] = std::move(aligned);
  }

  Revisions out;
  out.base = std::move(states[0]);
  for (std::size_t k = 1; k <= n; ++k)
    out.steps.push_back(Step{*groups[k - 1].author, latest(groups[k - 1]), std::move(states[k])});
  out.ids = std::move(options.ids);
  return std::optional<Revisions>(std::move(out));
}

// On failure the earlier tracked-change notes are dropped first, so the report makes one statement
// about them. On success the ids found while reading are merged into first, where existing entries
// win.
std::optional<Revisions> revisions_or_accepted(std::span<const std::uint8_t> bytes, const ov_model::EnvHandle& env,
                                               imp::Imported& first) {
  auto read = read_revisions(bytes, env, first);
  if (!read) {
    auto& notes = first.report.notes;
    std::erase_if(notes, [](const imp::Note& n) { return n.key == "tracked-change"; });
    first.report.note("tracked-change", imp::Effect::changed, "tracked changes",
                      "taken as accepted: the text before them could not be read (" + read.error().text() + ")");
    return std::nullopt;
  }
  if (*read) first.ids.insert((*read)->ids.begin(), (*read)->ids.end());
  return std::move(*read);
}

std::expected<Replay, std::string> word_revisions(ov_crdt::Doc& live, const Revisions& revisions,
                                                  const ov_model::EnvHandle& env, std::int64_t now_ms) {
  // Pending edits are committed so that the fork and its start version include them; the steps are
  // then applied to the fork, not to live.
  if (auto c = live.commit(); !c) return std::unexpected(c.error().message);
  auto forked = live.fork();
  if (!forked) return std::unexpected(forked.error().message);
  ov_crdt::Doc& fork = *forked;
  ov_model::crdt_io::configure(fork);
  const ov_crdt::VersionVector start = fork.oplog_vv();

  std::map<std::string, std::uint64_t, std::less<>> peers;
  Replay out;
  for (const Step& step : revisions.steps) {
    auto known = peers.find(step.author);
    // Peers are keyed by the raw author string, so a returning author keeps one peer, while a
    // blank author and "Author" get two peers under the same shown name.
    if (known == peers.end()) known = peers.emplace(step.author, returns::new_party_peer(env)).first;
    const std::uint64_t peer = known->second;
    if (auto s = fork.set_peer_id(peer); !s) return std::unexpected(s.error().message);
    const ov_crdt::VersionVector before = fork.oplog_vv();
    if (auto u = ov_model::crdt_io::update_document(fork, step.document); !u) return std::unexpected(u.error().text());
    ov_crdt::CommitOptions options;
    // A step without a positive date takes the time of the replay; 1500 ms becomes second 1.
    options.timestamp = seconds_of(step.at_ms > 0 ? step.at_ms : now_ms);
    if (auto c = fork.commit(options); !c) return std::unexpected(c.error().message);
    if (fork.oplog_vv() == before) continue;
    const bool listed = std::any_of(out.authors.begin(), out.authors.end(),
                                    [&](const WordAuthor& a) { return a.peer == peer; });
    if (!listed) out.authors.push_back(WordAuthor{author_name(step.author), peer});
  }
  auto update = fork.export_updates(start);
  if (!update) return std::unexpected(update.error().message);
  out.update = std::move(*update);
  return out;
}

}  // namespace ov_core::revisions
