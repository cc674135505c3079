#pragma once
// Word comments as the document's comment threads: a comment starts a thread for the other side,
// a reply joins its thread, and a comment Word marks as done leaves its thread resolved.

#include <cstdint>
#include <expected>
#include <span>

#include "ov_crdt/crdt.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/id.hpp"

namespace ov_core::word {

// Adds the comments to the "comments" map in their order and answers how many were added (new
// threads and replies). A comment counts as present already, and is not added, when a thread of
// `existing` anchored in the same block holds a message of the same text (white space runs read
// as one space, ends trimmed). With `explicit_replies` a comment joins the thread of the comment
// it answers when that one comes earlier in the list; without, a comment on exactly the previous
// comment's passage joins its thread. Leaves its changes pending for the caller to commit.
std::expected<std::uint64_t, ov_model::comments::CommentError> add_comments(
    ov_crdt::Doc& doc, std::span<const ov_docx::import::ImportedComment> comments, bool explicit_replies,
    std::span<const ov_model::comments::Thread> existing, ov_model::IdGen& gen, std::int64_t now_ms);

// A comment's text as compared: every run of white space one space, the ends trimmed.
std::string normalised(std::string_view text);

}  // namespace ov_core::word
