#pragma once
// What a comparison of a stored version with the current text copies out of the open document
// while it holds the session, so that comparing, attributing and the searches after it run with
// the session released.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <ov_crdt/crdt.hpp>

#include "ov_app/open.hpp"
#include "ov_core/forks.hpp"
#include "ov_core/who.hpp"
#include "ov_model/model.hpp"

namespace ov_app {

struct Copied {
  ov_store::Version from;           // the stored version, found by id or exact name
  std::shared_ptr<const ov_model::Document> current;
  std::unique_ptr<ov_crdt::Doc> history;  // an independent copy of the open document, whole history
  ov_crdt::Frontiers frontiers;     // the version's
  std::vector<ov_store::Peer> people;
  std::vector<ov_core::reopen::Round> rounds;
  std::shared_ptr<ov_core::forks::Forks> forks;  // the session's cache
};

// The copy, under the caller's hold of the session; the first failure's text.
std::expected<Copied, std::string> copy_for_comparison(Session& session, std::string_view from);

// The comparison's input as the review analysis takes it; the forks are made from the copy, so
// nothing here touches the open document. The version's text at its frontiers is checked
// against its recorded hash here, so an altered version is refused before anything is compared.
std::expected<ov_core::who::Gathered, std::string> gathered(Copied& copied);

}  // namespace ov_app
