// The document in its CRDT layout as the store reads and writes it, the conversion of the
// layout's and the comment threads' errors, and the comment threads of an open file.

#include <gtest/gtest.h>

#include "ov_model/comments.hpp"
#include "ov_model/crdt_io.hpp"
#include "store_support.hpp"

using namespace ov_store;
using namespace ov_store::test;
namespace crdt_io = ov_model::crdt_io;
namespace comments = ov_model::comments;

namespace {

// Checks how lower-level errors turn into StoreError, then how a document and its comment threads
// survive a trip through a file. The file tests share one pattern: create a store, change its CRDT
// document if needed, save, and open the file again read-only to compare. Because the comparison
// uses a freshly opened store, it covers what was written and not what the first store holds in
// memory.
TEST(LayoutErrors, ConvertIntoStoreErrors) {
  // The model error carries both a path and a message, so the equality check below would notice if
  // either were dropped on the way.
  const ModelError model = ModelError::Structure{"doc[3]/2", "a list item starts with a paragraph"};
  {
    auto e = from_crdt_io(crdt_io::CrdtIoError::from_model(model));
    ASSERT_EQ(e.kind(), StoreError::Kind::Invalid);
    EXPECT_EQ(e.as<StoreError::Invalid>().error, model);  // kept whole
    EXPECT_EQ(e.text(), "the document content is invalid: " + model.text());
  }
  // Layout and CRDT failures both become History, with the lower text appended to one fixed
  // prefix; only a wrapped model error becomes Invalid.
  for (const auto& lower : {crdt_io::CrdtIoError::layout("doc/content[0]: no type"),
                            crdt_io::CrdtIoError::crdt(ov_crdt::Error{ov_crdt::ErrorKind::Malformed, "bad envelope"})}) {
    auto e = from_crdt_io(lower);
    ASSERT_EQ(e.kind(), StoreError::Kind::History);
    EXPECT_EQ(e.text(), "the document history could not be read: " + lower.text());
  }
  // A comment error keeps its wording without any prefix, unlike the two conversions above.
  const comments::CommentError c{comments::CommentError::Kind::Exists, "01JC0000000000000000000009"};
  auto e = from_comment_error(c);
  ASSERT_EQ(e.kind(), StoreError::Kind::Text);
  EXPECT_EQ(e.text(), c.text());
}

class DocumentLayout : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeEnv> env = FakeEnv::make(1'790'000'000'000);
  std::filesystem::path file = dir / "Sale.ovdoc";

  // Sets a language, named styles and a style definition besides the blocks, so comparing whole
  // documents also covers the parts outside the editor tree.
  static Document styled() {
    Document d = document_from_tree(
        R"({"type":"doc","content":[{"type":"paragraph","attrs":{"id":"01JC0000000000000000000001",)"
        R"("style":"title","local":null},"content":[{"type":"text","text":"Sale","marks":[{"type":"strong"}]}]},)"
        R"({"type":"paragraph","attrs":{"id":"01JC0000000000000000000002","style":"body","local":null},)"
        R"("content":[{"type":"text","text":"The seller sells."}]}]})",
        "de");
    auto def = ov_model::StyleDef::from_json(Json::parse(R"({"size_hpt":24})"));
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // the document is returned without the definition.
    if (!def) ADD_FAILURE() << def.error();
    else d.styles.defs["body"] = *def;
    return d;
  }
};

TEST_F(DocumentLayout, CreatedFileKeepsTheDocumentInTheSharedLayout) {
  const Document d = styled();
  {
    // The inner scope ends this store before the file is opened again.
    auto s = Store::create_with(file, d, Access::OwnLock{}, env);
    ASSERT_TRUE(s) << s.error();
  }
  auto s = Store::open_read_only(file);
  ASSERT_TRUE(s) << s.error();
  auto back = s->document();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  // The model's own reader sees the same editor tree: nothing else is stored under "doc".
  auto pm = crdt_io::read_pm(s->doc());
  ASSERT_TRUE(pm) << pm.error().text();
  EXPECT_EQ(pm->to_json(), d.to_pm()->to_json());
  // Looking up a key that was not written must give an entry that holds no Value.
  auto e = s->doc().root_map("doc").get("interim");
  EXPECT_FALSE(std::holds_alternative<ov_crdt::Value>(e));
}

TEST_F(DocumentLayout, UpdatedTreeIsReadBackAfterReopening) {
  // An update brings the editor tree in line; language and styles stay as stored.
  Document changed = styled();
  // Only the blocks are replaced; language and styles still equal those of the created file. The
  // final comparison therefore requires both the new wording and the untouched rest.
  changed.blocks = sample_document("Changed wording").blocks;
  {
    auto s = Store::create_with(file, styled(), Access::OwnLock{}, env);
    ASSERT_TRUE(s) << s.error();
    // The update changes the document in memory, and the save that follows puts it into the file
    // before the scope closes.
    ASSERT_TRUE(update_document(s->doc(), changed));
    ASSERT_TRUE(s->save());
  }
  auto s = Store::open_read_only(file);
  ASSERT_TRUE(s) << s.error();
  auto back = s->document();
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, changed);
}

TEST_F(DocumentLayout, CommentThreadsOfTheFile) {
  auto s = Store::create_with(file, sample_document(), Access::OwnLock{}, env);
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->comments().empty());
  auto block = ov_model::Id::parse("01JC0000000000000000000001");
  auto thread = ov_model::Id::parse("01JC0000000000000000000007");
  // Both parses are checked before the ids are dereferenced below.
  ASSERT_TRUE(block && thread);
  // Both ends lie in the same block, at offsets 0 and 5, which matches the five characters of the
  // quoted "Hello".
  const comments::Anchor anchor{{*block, false, 0}, {*block, false, 5}, "Hello"};
  const comments::Message first{"m1", std::nullopt, "Reviewer", 1'790'000'000'000, "Check this."};
  // The thread is added to the CRDT document of the open store, so it needs the save below before
  // another reader can find it.
  ASSERT_TRUE(comments::add_thread(s->doc(), *thread, comments::ThreadKind::comment, anchor, first));
  ASSERT_TRUE(s->save());
  // Another program reading the file sees the saved thread.
  auto r = Store::open_read_only(file);
  ASSERT_TRUE(r) << r.error();
  auto threads = r->comments();
  // The size is asserted first because the following lines index the first thread, and the same
  // holds for its messages.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].id, *thread);
  EXPECT_EQ(threads[0].kind, comments::ThreadKind::comment);
  ASSERT_EQ(threads[0].messages.size(), 1u);
  EXPECT_EQ(threads[0].messages[0].text, "Check this.");
}

}  // namespace
