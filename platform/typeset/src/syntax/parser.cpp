// Lexing and parsing of both modes: markup (top level, content blocks) and code (after #, in
// brackets and braces). The scanner works on characters; the parser recovers from a syntax error
// at the next line or closing bracket and reports every error it meets.
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "base/utf8.hpp"
#include "syntax/ast.hpp"

namespace ov_typeset::syn {
namespace {

// Counts live DepthGuards, not brackets. In code, one parenthesis passes through expr, unary and
// paren, each with its own guard, so it costs three levels, and about 85 nested parentheses reach
// the limit.
constexpr int kMaxDepth = 256;

// Thrown by fail and caught in embed, which turns it into a Diagnostic. The offsets are bytes into
// the whole source text.
struct SyntaxError {
  std::string message;
  std::vector<std::string> hints;
  std::uint32_t start, end;
};
// Thrown when the depth limit is passed. It shares no base with SyntaxError, so embed's handler
// does not catch it and it unwinds straight to run, ending the parse.
struct Fatal {};

// ASCII is settled without asking ICU. A code point of 0, which the peek functions return at the
// end of the text, is not a letter and so never starts a name.
bool is_id_start(char32_t c) { return c == '_' || (c < 0x80 ? std::isalpha(int(c)) != 0 : u_hasBinaryProperty(UChar32(c), UCHAR_XID_START)); }
// The hyphen is left out on purpose: ident_len accepts it only between two name characters.
bool is_id_continue(char32_t c) {
  return c == '_' || (c < 0x80 ? std::isalnum(int(c)) != 0 : u_hasBinaryProperty(UChar32(c), UCHAR_XID_CONTINUE));
}
// The cast matters because std::isalnum is undefined for negative values, which plain char can
// hold for UTF-8 bytes.
bool is_label_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.' || c == ':';
}

// These words are rejected wherever a name or an operand is read. Words with a meaning in the
// grammar, such as "let", "if" and "and", are kept out of this list and handled by the methods
// that parse them.
const char* const kReserved[] = {"for", "while", "break", "continue", "return", "import", "include",
                                 "in", "not", "or", "as"};
bool is_reserved(std::string_view s) {
  return std::any_of(std::begin(kReserved), std::end(kReserved), [&](const char* r) { return s == r; });
}

// The scanner: character access shared by both modes.
class Scanner {
 public:
  // Keeps only a view, so the source text has to outlive the scanner.
  explicit Scanner(std::string_view s) : s_(s) {}
  bool eof() const { return pos_ >= s_.size(); }
  // Yields '\0' past the end, which lets character loops stop without a bounds check. A NUL byte
  // in the source looks the same, so the end itself has to be tested with eof().
  char peek(std::size_t k = 0) const { return pos_ + k < s_.size() ? s_[pos_ + k] : '\0'; }
  char32_t peek_cp(std::size_t& len) const {
    // A length of 0 is how callers tell the end of the text from a decoded character.
    if (eof()) { len = 0; return 0; }
    return base::decode(s_, pos_, len);
  }
  char32_t peek_cp_at(std::size_t at, std::size_t& len) const {
    if (at >= s_.size()) { len = 0; return 0; }
    return base::decode(s_, at, len);
  }
  char32_t prev_cp() const {
    if (pos_ == 0) return 0;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte. After "é", stored as
    // C3 A9, it starts at A9, moves to C3 and decodes from there.
    std::size_t i = pos_ - 1;
    while (i > 0 && (static_cast<unsigned char>(s_[i]) & 0xC0) == 0x80) --i;
    std::size_t l;
    return base::decode(s_, i, l);
  }
  // substr throws if the cursor is beyond the end of the text, so pos_ must never exceed the size.
  // advance clamps to keep this; seek relies on its caller.
  bool at(std::string_view w) const { return s_.substr(pos_, w.size()) == w; }
  void advance(std::size_t n = 1) { pos_ = std::min(s_.size(), pos_ + n); }
  std::size_t pos() const { return pos_; }
  // Used mainly to backtrack after looking past whitespace. Nothing is clamped, so pass only
  // offsets within the text.
  void seek(std::size_t p) { pos_ = p; }
  std::string_view text() const { return s_; }
  // An identifier at the cursor (without consuming), or empty.
  std::size_t ident_len(std::size_t at) const {
    std::size_t l;
    char32_t c = peek_cp_at(at, l);
    if (l == 0 || !is_id_start(c)) return 0;
    std::size_t p = at + l;
    while (p < s_.size()) {
      std::size_t l2;
      char32_t d = peek_cp_at(p, l2);
      if (is_id_continue(d)) { p += l2; continue; }
      // A hyphen belongs to the name only if a name character follows. "a-b" has length 3 and
      // "x-1" is also one name, so subtraction needs a space after x; "a-" and "a--b" both give 1.
      if (d == '-') {
        std::size_t l3;
        char32_t e = peek_cp_at(p + 1, l3);
        if (l3 && is_id_continue(e)) { p += 1; continue; }
      }
      break;
    }
    return p - at;
  }
  // A label literal `<name>` at `at`: its total length, or 0.
  std::size_t label_len(std::size_t at) const {
    if (at >= s_.size() || s_[at] != '<') return 0;
    std::size_t p = at + 1;
    while (p < s_.size() && is_label_char(s_[p])) ++p;
    // Rejects an empty name and a missing '>'. "<fig:a>" gives 7, while "<>" and "<a b>" give 0.
    // compare_op depends on that 0 to recognise a less-than sign.
    if (p == at + 1 || p >= s_.size() || s_[p] != '>') return 0;
    return p + 1 - at;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// A recursive-descent parser. A parse method expects the cursor on the first character of its
// construct and leaves it just after the last one. Errors in code are thrown with fail and stop at
// the nearest enclosing embed; errors in markup are recorded with report and parsing goes straight
// on.
class Parser {
 public:
  // The path is held by reference, so it must live as long as the parser.
  Parser(std::string_view text, const std::string& path) : sc_(text), path_(path) {}

  ParseResult run() {
    ParseResult r;
    // The byte order mark is skipped but stays part of the text, so offsets after it still count
    // its three bytes. line_column makes the matching allowance.
    if (sc_.at("\xEF\xBB\xBF")) sc_.advance(3);
    try {
      auto m = std::make_shared<Node>();
      m->kind = K::Markup;
      m->start = std::uint32_t(sc_.pos());
      // With in_block false, a ']' at this level is reported and skipped, so this call returns
      // only at the end of the text.
      markup(*m, /*in_block=*/false, /*in_strong=*/false);
      m->end = std::uint32_t(sc_.pos());
      r.root = m;
    } catch (const Fatal&) {
      // The partial tree is dropped for an empty node, so root is still non-null. Errors recorded
      // before the limit was hit are kept and returned below.
      auto m = std::make_shared<Node>();
      r.root = m;
    }
    r.errors = std::move(errs_);
    return r;
  }

 private:
  Scanner sc_;
  const std::string& path_;
  std::vector<Diagnostic> errs_;
  // Number of DepthGuards alive now. Unwinding after a SyntaxError brings it back down, so parsing
  // can continue with a correct count.
  int depth_ = 0;
  bool nl_stop_ = false;  // newlines end the expression (statements in code blocks, embedded statements)
  // Set when whitespace crosses a line break and cleared once markup has checked the line for a
  // heading or list marker. It starts true so that the first line is checked as well.
  bool line_start_ = true;

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& q) : p(q) {
      // If this throws, the destructor does not run and the count stays one too high. That has no
      // effect, because Fatal ends the parse.
      if (++p.depth_ > kMaxDepth) {
        // The limit is written out in the message, so change it together with kMaxDepth.
        p.report("nesting is deeper than 256 levels", {}, std::uint32_t(p.sc_.pos()), std::uint32_t(p.sc_.pos()));
        throw Fatal{};
      }
    }
    ~DepthGuard() { --p.depth_; }
  };

  // Records the error and returns, unlike fail. The line and column are worked out here by a scan
  // from the start of the text, so the cost of an error grows with its offset.
  void report(std::string msg, std::vector<std::string> hints, std::uint32_t s, std::uint32_t e) {
    Diagnostic d;
    d.severity = Severity::error;
    d.message = std::move(msg);
    d.hints = std::move(hints);
    d.span = make_span(sc_.text(), path_, s, e);
    errs_.push_back(std::move(d));
  }
  // Since it never returns, non-void methods can end in a call to it. The end is raised to at
  // least the start, so a span is never reversed.
  [[noreturn]] void fail(std::string msg, std::size_t s, std::size_t e, std::vector<std::string> hints = {}) {
    throw SyntaxError{std::move(msg), std::move(hints), std::uint32_t(s), std::uint32_t(std::max(s, e))};
  }
  std::uint32_t pos32() const { return std::uint32_t(sc_.pos()); }

  // Callers that don't know the end yet pass the start twice and set the end once the children are
  // parsed.
  static std::shared_ptr<Node> mk(K k, std::size_t s, std::size_t e) {
    auto n = std::make_shared<Node>();
    n->kind = k;
    n->start = std::uint32_t(s);
    n->end = std::uint32_t(e);
    return n;
  }

  // ---------------------------------------------------------------- markup mode
  // Parses markup into `out` until EOF, `]` (in a block) or `*` (in strong). Returns why it stopped:
  // 0 eof, 1 closing bracket (not consumed), 2 closing star (consumed), 3 paragraph break in strong.
  int markup(Node& out, bool in_block, bool in_strong) {
    // Strong text and content blocks both come back through here, so their nesting counts towards
    // the limit.
    DepthGuard g(*this);
    // Collects plain characters so that a stretch of text becomes one node. Any branch that adds
    // another kind of child must flush first, or the children would be out of source order.
    std::string text;
    std::size_t text_start = sc_.pos();
    auto flush = [&] {
      if (!text.empty()) {
        // The end is taken from the cursor, so flush has to run before the cursor moves past
        // whatever follows the text.
        auto t = mk(K::Text, text_start, sc_.pos());
        t->text = std::move(text);
        out.kids.push_back(t);
        // A moved-from string has an unspecified value, so it is emptied explicitly before being
        // reused.
        text.clear();
      }
    };
    auto add_text = [&](std::string_view t) {
      // Takes the cursor as the start of a new run, so call this before advancing over the
      // character.
      if (text.empty()) text_start = sc_.pos();
      text += t;
    };
    while (!sc_.eof()) {
      char c = sc_.peek();
      if (line_start_) {
        // the first non-space character of a line
        std::size_t p = sc_.pos();
        while (p < sc_.text().size() && (sc_.text()[p] == ' ' || sc_.text()[p] == '\t')) ++p;
        // The look past the indentation doesn't move the cursor, so the blanks are still parsed as
        // whitespace afterwards.
        if (p < sc_.text().size()) {
          char d = sc_.text()[p];
          char e = p + 1 < sc_.text().size() ? sc_.text()[p + 1] : '\0';
          // '=' counts as a marker by itself, the others only with a space after them: "- item" is
          // reported, "-5" is ordinary text.
          if (d == '=' || ((d == '-' || d == '+' || d == '/') && e == ' ')) {
            if (!(d == '/' && e == '/')) {
              // Reported rather than thrown, so the rest of the line is still parsed and the
              // marker stays in the text.
              report("markup headings and lists are not part of the language", {"use heading() or enum()"},
                     std::uint32_t(p), std::uint32_t(p + 1));
            }
          }
        }
        line_start_ = false;
      }
      if (c == ']') {
        // The bracket stays in place for content_block to consume. Strong text inside a block
        // relies on this too, as its caller has to see the same bracket.
        if (in_block) { flush(); return 1; }
        flush();
        report("unexpected closing bracket", {}, pos32(), pos32() + 1);
        // Stepping over the bracket keeps the loop moving.
        sc_.advance();
        continue;
      }
      if (c == '*') {
        flush();
        std::size_t s = sc_.pos();
        sc_.advance();
        // A second star always closes, so strong text can't nest directly. A content block inside
        // it starts again with in_strong false, and there a star opens new strong text.
        if (in_strong) return 2;
        auto st = mk(K::Strong, s, s);
        // in_block is passed on so that a ']' ends the strong text and the block around it, as in
        // "[*a]".
        int why = markup(*st, in_block, true);
        st->end = pos32();
        // Covers the end of the text, a closing bracket and a paragraph break. The error points at
        // the opening star, and what was parsed inside is kept.
        if (why != 2) report("unclosed strong emphasis", {}, std::uint32_t(s), std::uint32_t(s + 1));
        out.kids.push_back(st);
        // These two reasons also end the enclosing markup, so they are handed up unchanged.
        if (why == 1 || why == 0) return why;
        // The nested call has already consumed the blank line, so the break is added here with an
        // empty span at the cursor.
        if (why == 3) {
          // the paragraph break that ended the strong text
          out.kids.push_back(mk(K::Parbreak, sc_.pos(), sc_.pos()));
        }
        text_start = sc_.pos();
        continue;
      }
      if (c == '#') {
        flush();
        embed(out);
        text_start = sc_.pos();
        continue;
      }
      // Needs no space in front, so "a//b" starts a comment after the a. The line break is left
      // for the whitespace branch: in "a\n// x\nb" each break is its own run with one newline,
      // giving two spaces and no paragraph break.
      if (c == '/' && sc_.peek(1) == '/') {
        flush();
        while (!sc_.eof() && sc_.peek() != '\n' && sc_.peek() != '\r') sc_.advance();
        text_start = sc_.pos();
        continue;
      }
      if (c == '/' && sc_.peek(1) == '*') {
        flush();
        report("block comments are not part of the language", {}, pos32(), pos32() + 2);
        // The whole comment is skipped so that its contents aren't parsed as markup and don't
        // raise further errors.
        skip_block_comment();
        text_start = sc_.pos();
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        flush();
        std::size_t s = sc_.pos();
        // Counts line breaks, with "\r\n" as one. "a \n b" therefore gives a Space, and
        // "a\r\n\r\nb" counts two and gives a Parbreak.
        int newlines = 0;
        while (!sc_.eof()) {
          char d = sc_.peek();
          if (d == ' ' || d == '\t') sc_.advance();
          else if (d == '\r') { ++newlines; sc_.advance(); if (sc_.peek() == '\n') sc_.advance(); line_start_ = true; }
          else if (d == '\n') { ++newlines; sc_.advance(); line_start_ = true; }
          else break;
        }
        if (newlines >= 2) {
          // The whitespace is already consumed here; the caller closes the strong text and adds
          // the break itself.
          if (in_strong) return 3;
          out.kids.push_back(mk(K::Parbreak, s, sc_.pos()));
        } else {
          out.kids.push_back(mk(K::Space, s, sc_.pos()));
        }
        text_start = sc_.pos();
        continue;
      }
      if (c == '[') {
        flush();
        // Only the bracket itself is skipped. A later ']' is then judged normally: inside a
        // content block it closes that block, at top level it is reported.
        report("unsupported markup syntax \"[\"", {}, pos32(), pos32() + 1);
        sc_.advance();
        continue;
      }
      // embed consumes a label that touches its expression, so one found here is detached. A '<'
      // that doesn't form a label falls through to plain text.
      if (c == '<' && sc_.label_len(sc_.pos())) {
        flush();
        std::size_t l = sc_.label_len(sc_.pos());
        report("a label must directly follow an embedded expression", {}, pos32(), std::uint32_t(sc_.pos() + l));
        sc_.advance(l);
        continue;
      }
      if (std::strchr("\\$`_@~", c)) {
        flush();
        std::string x(1, c);
        report("unsupported markup syntax \"" + x + "\"", {"write the text as a string: #\"" + x + "\""}, pos32(),
               pos32() + 1);
        sc_.advance();
        continue;
      }
      if (c == '\'') {
        // Read from the source rather than the pending text, so the context is right even just
        // after a flush. The quote opens only after a blank, an opening bracket or the start of
        // the text, and before a letter or digit: "'tis" gets U+2018, "it's" gets U+2019.
        char32_t prev = sc_.prev_cp();
        std::size_t l;
        char32_t next = sc_.peek_cp_at(sc_.pos() + 1, l);
        bool open_ctx = prev == 0 || prev == ' ' || prev == '\t' || prev == '\n' || prev == '\r' || prev == '[' ||
                        prev == '(';
        bool next_alnum = l && (u_isalnum(UChar32(next)) != 0);
        add_text(open_ctx && next_alnum ? "\u2018" : "\u2019");
        sc_.advance();
        continue;
      }
      if (c == '-') {
        char32_t prev = sc_.prev_cp();
        char n = sc_.peek(1);
        // A hyphen becomes a minus sign (U+2212) only before a digit and not after a letter, digit
        // or hyphen. "-5" changes; "10-20" and "--5" keep their hyphens.
        bool prev_word = prev == '-' || (prev && u_isalnum(UChar32(prev)));
        add_text(n >= '0' && n <= '9' && !prev_word ? "\u2212" : "-");
        sc_.advance();
        continue;
      }
      // Takes a whole code point at a time, so a multi-byte character is never split between two
      // steps.
      std::size_t l;
      sc_.peek_cp(l);
      add_text(sc_.text().substr(sc_.pos(), l));
      sc_.advance(l);
    }
    flush();
    return 0;
  }

  void skip_block_comment() {
    sc_.advance(2);
    while (!sc_.eof() && !sc_.at("*/")) sc_.advance();
    sc_.advance(2);
  }

  // After a syntax error in markup: resume at the next line or closing bracket.
  void recover_markup() {
    while (!sc_.eof() && sc_.peek() != '\n' && sc_.peek() != '\r' && sc_.peek() != ']') sc_.advance();
  }

  // The boundary between markup and code. A syntax error inside the expression goes no further
  // than this call, so an error in an embed within a content block doesn't discard the expression
  // around the block.
  void embed(Node& out) {
    std::size_t hash = sc_.pos();
    sc_.advance();  // '#'
    bool saved_nl = nl_stop_;
    try {
      NodeP e = embed_expr(hash);
      // embed_expr may leave newline stopping on for a statement or an "if", so the caller's
      // setting is put back here and in the handler below.
      nl_stop_ = saved_nl;
      if (!e) return;
      // a label directly after
      if (std::size_t l = sc_.label_len(sc_.pos())) {
        // The span runs from the '#' to the '>', covering expression and label. The name drops the
        // two angle brackets, hence l - 2.
        auto lab = mk(K::Labelled, hash, sc_.pos() + l);
        lab->text = std::string(sc_.text().substr(sc_.pos() + 1, l - 2));
        lab->kids.push_back(e);
        sc_.advance(l);
        e = lab;
      }
      // An optional ';' ends the expression and is dropped, so text can follow directly:
      // "#name;s". It is looked for after the label, as in "#x<a>;".
      if (sc_.peek() == ';') sc_.advance();
      out.kids.push_back(e);
    } catch (const SyntaxError& err) {
      // Methods that change nl_stop_ needn't restore it before throwing, because it is reset here.
      nl_stop_ = saved_nl;
      report(err.message, err.hints, err.start, err.end);
      // Guarantees that the cursor is beyond the '#'; otherwise markup would meet the same one
      // again and never advance.
      if (sc_.pos() <= hash) sc_.seek(hash + 1);
      // Stops in front of a ']' without consuming it, so an enclosing content block can still
      // close normally.
      recover_markup();
    }
  }

  NodeP embed_expr(std::size_t hash) {
    std::size_t p = sc_.pos();
    std::size_t il = sc_.ident_len(p);
    if (il) {
      std::string word(sc_.text().substr(p, il));
      if (word == "let" || word == "set" || word == "show") {
        // An embedded statement ends with its line, so line breaks must not be skipped as trivia.
        // embed restores the flag.
        nl_stop_ = true;
        NodeP st = statement();
        // the statement runs to the end of its line or to a ';'
        skip_spaces_and_comment();
        // ']' is accepted so that "[#let x = 1]" works. None of these terminators is consumed
        // here: embed takes the ';', markup the others.
        if (!sc_.eof() && sc_.peek() != '\n' && sc_.peek() != '\r' && sc_.peek() != ';' && sc_.peek() != ']')
          fail("expected semicolon or line break", sc_.pos(), sc_.pos() + 1);
        return st;
      }
      if (word == "context") {
        sc_.advance(il);
        // Only blanks are skipped, so the operand must be on the same line as "context".
        skip_spaces();
        std::size_t q = sc_.pos();
        NodeP inner;
        // Checking the length as well as the text matches the whole word, so a name such as "iffy"
        // isn't taken for "if".
        if (sc_.ident_len(q) == 2 && sc_.text().substr(q, 2) == "if") {
          nl_stop_ = true;
          inner = if_expr();
        } else {
          // Takes an atom with its postfixes, not a full expression: "#context x + 1" wraps x, and
          // " + 1" remains markup text. In code mode, expr lets "context" cover the whole sum.
          inner = embedded(q);
        }
        auto c = mk(K::Context, hash, sc_.pos());
        c->kids.push_back(inner);
        return c;
      }
      if (word == "if") {
        nl_stop_ = true;
        return if_expr();
      }
      if (is_reserved(word)) fail("\"" + word + "\" is not part of the language", p, p + il);
      if (word == "else") fail("expected expression after #", hash, p + il);
      return embedded(p);
    }
    char c = sc_.peek();
    // Digits aren't listed, so "#5" is an error while "#(5)" is accepted.
    if (c == '"' || c == '(' || c == '{' || c == '[') return embedded(p);
    fail("expected expression after #", hash, hash + 1);
  }

  // atom { .ident | args | content } without whitespace
  NodeP embedded(std::size_t start) {
    DepthGuard g(*this);
    NodeP atom;
    char c = sc_.peek();
    std::size_t il = sc_.ident_len(sc_.pos());
    if (il) {
      atom = ident_or_literal();
    } else if (c == '"') {
      atom = string_lit();
    } else if (c == '(') {
      // Line breaks inside parentheses carry no meaning, even within an embedded statement.
      bool saved = nl_stop_;
      nl_stop_ = false;
      atom = paren();
      nl_stop_ = saved;
    } else if (c == '{') {
      atom = code_block();
    } else if (c == '[') {
      atom = content_block();
    } else {
      fail("expected expression after #", start, start + 1);
    }
    return postfixes(atom, start, /*embedded=*/true);
  }

  // Folds from the left, each postfix wrapping what came before: "a.b(c)" becomes a Call whose
  // callee is Field b of a. Whitespace isn't skipped, so "f (x)" is not a call in either mode.
  NodeP postfixes(NodeP e, std::size_t start, bool embedded_mode) {
    for (;;) {
      char c = sc_.peek();
      if (c == '.' && sc_.peek(1) != '.') {
        std::size_t il = sc_.ident_len(sc_.pos() + 1);
        if (!il) {
          // After an embedded expression, a dot without a name is a full stop in the text, as in
          // "Dear #name." In code the same dot is an error.
          if (embedded_mode) break;
          fail("expected identifier after dot", sc_.pos(), sc_.pos() + 1);
        }
        auto f = mk(K::Field, start, sc_.pos() + 1 + il);
        f->text = std::string(sc_.text().substr(sc_.pos() + 1, il));
        f->kids.push_back(e);
        sc_.advance(1 + il);
        e = f;
        continue;
      }
      if (c == '(' || c == '[') {
        auto call = mk(K::Call, start, start);
        call->kids.push_back(e);
        // Takes the parentheses and all content blocks attached to them, so "f(a)[b][c]" is one
        // call with three arguments, while "f(a)(b)" is a call on the result of a call.
        args(*call);
        call->end = pos32();
        e = call;
        continue;
      }
      break;
    }
    return e;
  }

  // '(' args ')' { content } | content { content }
  void args(Node& call) {
    // Also used by set_stmt. The caller has checked for '(' or '['; the parenthesised part may be
    // absent, as in "f[text]".
    if (sc_.peek() == '(') {
      bool saved = nl_stop_;
      nl_stop_ = false;
      std::size_t open = sc_.pos();
      sc_.advance();
      skip_trivia();
      while (sc_.peek() != ')') {
        // peek gives '\0' at the end of the text, which also enters the loop, so the end is tested
        // here. The error points at the opening parenthesis.
        if (sc_.eof()) fail("unclosed delimiter", open, open + 1);
        Arg a;
        if (sc_.at("..")) {
          sc_.advance(2);
          a.kind = Arg::Kind::spread;
          a.expr = expr();
        } else if (std::size_t il = sc_.ident_len(sc_.pos()); il && named_follows(sc_.pos() + il)) {
          a.kind = Arg::Kind::named;
          a.name = std::string(sc_.text().substr(sc_.pos(), il));
          sc_.advance(il);
          skip_trivia();
          sc_.advance();  // ':'
          skip_trivia();
          a.expr = expr();
        } else {
          a.expr = expr();
        }
        call.args.push_back(std::move(a));
        skip_trivia();
        // Going back to the loop test after a comma is what allows a trailing one: "(a, )" finds
        // ')' and stops.
        if (sc_.peek() == ',') { sc_.advance(); skip_trivia(); continue; }
        if (sc_.peek() != ')') fail("expected comma or closing parenthesis", sc_.pos(), sc_.pos() + 1);
      }
      sc_.advance();
      nl_stop_ = saved;
    }
    // Attached content blocks become further arguments after those in parentheses, in source
    // order.
    while (sc_.peek() == '[') {
      Arg a;
      a.expr = content_block();
      call.args.push_back(std::move(a));
    }
  }

  // Looks ahead without moving the cursor. Line breaks are skipped regardless of nl_stop_, which
  // fits its callers: both run with the flag off and then use skip_trivia to reach the colon.
  bool named_follows(std::size_t p) const {
    // identifier then optional whitespace then ':' (not '::')
    while (p < sc_.text().size() && (sc_.text()[p] == ' ' || sc_.text()[p] == '\t' || sc_.text()[p] == '\n' ||
                                      sc_.text()[p] == '\r'))
      ++p;
    return p < sc_.text().size() && sc_.text()[p] == ':';
  }

  // ---------------------------------------------------------------- code mode
  void skip_spaces() {
    while (sc_.peek() == ' ' || sc_.peek() == '\t') sc_.advance();
  }
  void skip_spaces_and_comment() {
    skip_spaces();
    if (sc_.at("//")) while (!sc_.eof() && sc_.peek() != '\n' && sc_.peek() != '\r') sc_.advance();
  }
  // Skips what may stand between tokens. With nl_stop_ set a line break isn't trivia and stays put
  // as the end of the statement, even after a line comment.
  void skip_trivia() {
    for (;;) {
      char c = sc_.peek();
      if (c == ' ' || c == '\t') { sc_.advance(); continue; }
      if ((c == '\n' || c == '\r') && !nl_stop_) { sc_.advance(); continue; }
      if (sc_.at("//")) { while (!sc_.eof() && sc_.peek() != '\n' && sc_.peek() != '\r') sc_.advance(); continue; }
      if (sc_.at("/*")) {
        std::size_t s = sc_.pos();
        // The cursor goes past the comment before the throw, so recovery resumes after it instead
        // of inside it.
        skip_block_comment();
        fail("block comments are not part of the language", s, s + 2);
      }
      break;
    }
  }
  // For places where a line break can't end anything: between the statements of a block and before
  // a possible "else".
  void skip_all_ws() {
    bool saved = nl_stop_;
    nl_stop_ = false;
    skip_trivia();
    nl_stop_ = saved;
  }

  // "let", "set" and "show" are recognised at the start of a statement; as an operand they end up
  // in ident_or_literal, which rejects them.
  NodeP statement() {
    std::size_t p = sc_.pos();
    std::size_t il = sc_.ident_len(p);
    std::string_view w = sc_.text().substr(p, il);
    if (w == "let") return let_stmt();
    if (w == "set") return set_stmt();
    if (w == "show") return show_stmt();
    return expr();
  }

  NodeP let_stmt() {
    std::size_t s = sc_.pos();
    sc_.advance(3);
    skip_trivia();
    if (sc_.peek() == '(') fail("destructuring is not part of the language", sc_.pos(), sc_.pos() + 1);
    std::size_t il = sc_.ident_len(sc_.pos());
    if (!il) fail("expected identifier", sc_.pos(), sc_.pos() + 1);
    auto n = mk(K::Let, s, s);
    n->text = std::string(sc_.text().substr(sc_.pos(), il));
    // Checked before the cursor moves, so the error span covers the name itself.
    check_name(n->text, sc_.pos());
    sc_.advance(il);
    if (sc_.peek() == '(') {
      // Keeps "let f() = 1", a function without parameters, distinct from "let f = 1". The '('
      // must touch the name.
      n->has_params = true;
      bool saved = nl_stop_;
      nl_stop_ = false;
      params(*n);
      nl_stop_ = saved;
    }
    skip_trivia();
    if (sc_.peek() != '=' || sc_.peek(1) == '=') fail("expected equals sign", sc_.pos(), sc_.pos() + 1);
    sc_.advance();
    // Follows the caller's nl_stop_, so inside a statement the value has to begin on the same line
    // as the equals sign.
    skip_trivia();
    n->kids.push_back(expr());
    n->end = pos32();
    return n;
  }

  void check_name(const std::string& name, std::size_t at) {
    static const char* const kw[] = {"none", "auto", "true", "false", "let", "set", "show", "if", "else", "context", "and"};
    for (const char* k : kw)
      if (name == k) fail("expected identifier, found keyword \"" + name + "\"", at, at + name.size());
    if (is_reserved(name)) fail("\"" + name + "\" is not part of the language", at, at + name.size());
  }

  // Expects the cursor on '(' and nl_stop_ already switched off by the caller.
  void params(Node& n) {
    std::size_t open = sc_.pos();
    sc_.advance();
    skip_trivia();
    while (sc_.peek() != ')') {
      if (sc_.eof()) fail("unclosed delimiter", open, open + 1);
      Param p;
      if (sc_.at("..")) {
        sc_.advance(2);
        std::size_t il = sc_.ident_len(sc_.pos());
        if (!il) fail("expected identifier", sc_.pos(), sc_.pos() + 1);
        p.kind = Param::Kind::sink;
        p.name = std::string(sc_.text().substr(sc_.pos(), il));
        sc_.advance(il);
      } else {
        std::size_t il = sc_.ident_len(sc_.pos());
        if (!il) fail("expected identifier", sc_.pos(), sc_.pos() + 1);
        p.name = std::string(sc_.text().substr(sc_.pos(), il));
        sc_.advance(il);
        skip_trivia();
        if (p.name == "_") p.kind = Param::Kind::placeholder;
        if (sc_.peek() == ':') {
          sc_.advance();
          skip_trivia();
          // A colon makes the parameter a named one, and the expression after it is stored as its
          // default.
          p.kind = Param::Kind::named;
          p.def = expr();
        }
      }
      n.params.push_back(std::move(p));
      skip_trivia();
      if (sc_.peek() == ',') { sc_.advance(); skip_trivia(); continue; }
      if (sc_.peek() != ')') fail("expected comma or closing parenthesis", sc_.pos(), sc_.pos() + 1);
    }
    sc_.advance();
  }

  NodeP set_stmt() {
    std::size_t s = sc_.pos();
    sc_.advance(3);
    skip_trivia();
    auto n = mk(K::Set, s, s);
    // kids[0] is the target, and kids[1] exists only when an "if" condition follows the arguments.
    n->kids.push_back(target());
    if (sc_.peek() != '(' && sc_.peek() != '[') fail("expected argument list", sc_.pos(), sc_.pos() + 1);
    args(*n);
    // Remembered so that the blanks skipped in search of "if" can be given back, keeping them out
    // of the node's span.
    std::size_t before = sc_.pos();
    skip_trivia();
    if (sc_.ident_len(sc_.pos()) == 2 && sc_.text().substr(sc_.pos(), 2) == "if") {
      sc_.advance(2);
      skip_trivia();
      n->kids.push_back(expr());
    } else {
      sc_.seek(before);
    }
    n->end = pos32();
    return n;
  }

  // Accepts a name with dotted fields only: "a.b.c" becomes Field c over Field b over a. Calls
  // aren't taken, so the '(' is left for set_stmt to read as its argument list.
  NodeP target() {
    std::size_t s = sc_.pos();
    std::size_t il = sc_.ident_len(s);
    if (!il) fail("expected identifier", s, s + 1);
    auto id = mk(K::Ident, s, s + il);
    id->text = std::string(sc_.text().substr(s, il));
    sc_.advance(il);
    NodeP e = id;
    while (sc_.peek() == '.' && sc_.ident_len(sc_.pos() + 1)) {
      std::size_t l = sc_.ident_len(sc_.pos() + 1);
      auto f = mk(K::Field, s, sc_.pos() + 1 + l);
      f->text = std::string(sc_.text().substr(sc_.pos() + 1, l));
      f->kids.push_back(e);
      sc_.advance(1 + l);
      e = f;
    }
    return e;
  }

  NodeP show_stmt() {
    std::size_t s = sc_.pos();
    sc_.advance(4);
    skip_trivia();
    auto n = mk(K::Show, s, s);
    if (sc_.peek() != ':') {
      n->kids.push_back(target());
      skip_trivia();
    } else {
      // A show rule without a target keeps a null first child, so kids[1] is the right-hand side
      // in both forms. Code that walks the tree must expect the null.
      n->kids.push_back(nullptr);
    }
    if (sc_.peek() != ':') fail("expected colon", sc_.pos(), sc_.pos() + 1);
    sc_.advance();
    skip_trivia();
    if (sc_.ident_len(sc_.pos()) == 3 && sc_.text().substr(sc_.pos(), 3) == "set") n->kids.push_back(set_stmt());
    else n->kids.push_back(expr());
    n->end = pos32();
    return n;
  }

  // Tries the widest forms first ("context", "if", a one-parameter closure), then descends through
  // and_expr, compare, sum, product and unary, each binding tighter than the one before.
  NodeP expr() {
    DepthGuard g(*this);
    std::size_t s = sc_.pos();
    std::size_t il = sc_.ident_len(s);
    if (il) {
      std::string_view w = sc_.text().substr(s, il);
      if (w == "context") {
        sc_.advance(il);
        skip_trivia();
        auto c = mk(K::Context, s, s);
        // The operand is a full expression, so "context a + b" covers the sum.
        c->kids.push_back(expr());
        c->end = pos32();
        return c;
      }
      if (w == "if") return if_expr();
      // ident => body
      std::size_t q = s + il;
      while (q < sc_.text().size() && (sc_.text()[q] == ' ' || sc_.text()[q] == '\t')) ++q;
      // The arrow must be on the same line as the parameter. Parameter lists in parentheses are
      // recognised by paren.
      if (sc_.text().substr(q, 2) == "=>") {
        auto cl = mk(K::Closure, s, s);
        Param p;
        p.name = std::string(w);
        p.kind = w == "_" ? Param::Kind::placeholder : Param::Kind::pos;
        cl->params.push_back(p);
        sc_.seek(q + 2);
        skip_trivia();
        cl->kids.push_back(expr());
        cl->end = pos32();
        return cl;
      }
    }
    return and_expr();
  }

  NodeP if_expr() {
    std::size_t s = sc_.pos();
    sc_.advance(2);
    skip_trivia();
    auto n = mk(K::If, s, s);
    // The condition takes any attached content block as a call argument: "if a [b]" has b as its
    // branch, but "if a[b]" calls a and still needs a block.
    n->kids.push_back(expr());
    skip_trivia();
    n->kids.push_back(block());
    // An "else" may stand on a later line. If there is none, the cursor returns here so that the
    // skipped line break can still end the statement.
    std::size_t before = sc_.pos();
    skip_all_ws();
    if (sc_.ident_len(sc_.pos()) == 4 && sc_.text().substr(sc_.pos(), 4) == "else") {
      sc_.advance(4);
      skip_trivia();
      // An "else if" is stored as a nested If in the third child.
      if (sc_.ident_len(sc_.pos()) == 2 && sc_.text().substr(sc_.pos(), 2) == "if") n->kids.push_back(if_expr());
      else n->kids.push_back(block());
    } else {
      sc_.seek(before);
    }
    n->end = pos32();
    return n;
  }

  NodeP block() {
    if (sc_.peek() == '{') return code_block();
    if (sc_.peek() == '[') return content_block();
    fail("expected block", sc_.pos(), sc_.pos() + 1);
  }

  NodeP and_expr() {
    std::size_t s = sc_.pos();
    NodeP lhs = compare();
    for (;;) {
      // The binary loops share this pattern: skip trivia, look for an operator, and return to this
      // point if there is none, so the caller still sees the line break or blanks.
      std::size_t before = sc_.pos();
      skip_trivia();
      std::size_t il = sc_.ident_len(sc_.pos());
      std::string_view w = sc_.text().substr(sc_.pos(), il);
      if (w == "and") {
        sc_.advance(3);
        skip_trivia();
        auto b = mk(K::Binary, s, s);
        b->text = "and";
        b->kids = {lhs, compare()};
        b->end = pos32();
        // The result becomes the next left operand, so the operators group to the left. sum does
        // the same: "a - b - c" is (a - b) - c.
        lhs = b;
        continue;
      }
      if (w == "or" || w == "in" || w == "not")
        fail("\"" + std::string(w) + "\" is not part of the language", sc_.pos(), sc_.pos() + il);
      sc_.seek(before);
      return lhs;
    }
  }

  // Only inspects the cursor; compare advances by the length of the result. Empty means no
  // comparison here, and "<=" is tested before "<" because it starts the same way.
  std::string compare_op() {
    if (sc_.at("==")) return "==";
    if (sc_.at("!=")) return "!=";
    if (sc_.at("<=")) fail("\"<=\" is not part of the language", sc_.pos(), sc_.pos() + 2);
    if (sc_.at(">=")) fail("\">=\" is not part of the language", sc_.pos(), sc_.pos() + 2);
    if (sc_.peek() == '>') fail("\">\" is not part of the language", sc_.pos(), sc_.pos() + 1);
    // A '<' that begins a label is not an operator: "a < b" compares, "a <b>" doesn't.
    if (sc_.peek() == '<' && !sc_.label_len(sc_.pos())) return "<";
    return {};
  }

  NodeP compare() {
    std::size_t s = sc_.pos();
    NodeP lhs = sum();
    std::size_t before = sc_.pos();
    skip_trivia();
    std::string op = compare_op();
    if (op.empty()) { sc_.seek(before); return lhs; }
    sc_.advance(op.size());
    skip_trivia();
    auto b = mk(K::Binary, s, s);
    b->text = op;
    b->kids = {lhs, sum()};
    b->end = pos32();
    before = sc_.pos();
    skip_trivia();
    // A second comparison is refused, so "a == b == c" is an error and never groups to one side.
    // Otherwise the cursor goes back to the end of the right operand.
    if (!compare_op().empty()) fail("comparisons cannot be chained", sc_.pos(), sc_.pos() + 1);
    sc_.seek(before);
    return b;
  }

  NodeP sum() {
    std::size_t s = sc_.pos();
    NodeP lhs = product();
    for (;;) {
      std::size_t before = sc_.pos();
      skip_trivia();
      char c = sc_.peek();
      if ((c == '+' || c == '-') && sc_.peek(1) != '=' && !(c == '-' && sc_.peek(1) == '>')) {
        sc_.advance();
        skip_trivia();
        auto b = mk(K::Binary, s, s);
        b->text = std::string(1, c);
        b->kids = {lhs, product()};
        b->end = pos32();
        lhs = b;
        continue;
      }
      // "*=" and "/=" are caught here as well, because product declines an operator followed by
      // '=' and returns to this loop.
      if ((c == '+' || c == '-' || c == '*' || c == '/') && sc_.peek(1) == '=')
        fail("assignment is not part of the language", sc_.pos(), sc_.pos() + 2);
      sc_.seek(before);
      return lhs;
    }
  }

  NodeP product() {
    std::size_t s = sc_.pos();
    NodeP lhs = unary();
    for (;;) {
      std::size_t before = sc_.pos();
      skip_trivia();
      char c = sc_.peek();
      if ((c == '*' || c == '/') && sc_.peek(1) != '=' && !(c == '/' && (sc_.peek(1) == '/' || sc_.peek(1) == '*'))) {
        sc_.advance();
        skip_trivia();
        auto b = mk(K::Binary, s, s);
        b->text = std::string(1, c);
        b->kids = {lhs, unary()};
        b->end = pos32();
        lhs = b;
        continue;
      }
      if (c == '%') fail("\"%\" is not part of the language", sc_.pos(), sc_.pos() + 1);
      // "==" is left for compare and "=>" for the closure checks. The '=' of a let never reaches
      // this point, since let_stmt consumes it before parsing the value.
      if (c == '=' && sc_.peek(1) != '=' && sc_.peek(1) != '>')
        fail("assignment is not part of the language", sc_.pos(), sc_.pos() + 1);
      sc_.seek(before);
      return lhs;
    }
  }

  NodeP unary() {
    // Each minus sign recurses, so a long run of them needs the depth check too.
    DepthGuard g(*this);
    std::size_t s = sc_.pos();
    if (sc_.peek() == '-') {
      sc_.advance();
      skip_trivia();
      auto u = mk(K::Unary, s, s);
      u->text = "-";
      u->kids.push_back(unary());
      u->end = pos32();
      return u;
    }
    if (sc_.peek() == '+') fail("unary plus is not part of the language", s, s + 1);
    // Postfixes bind tighter than the minus: "-a.b" negates the field, and "-2 * 3" is (-2) * 3.
    return postfixes(primary(), s, false);
  }

  NodeP ident_or_literal() {
    std::size_t s = sc_.pos();
    std::size_t il = sc_.ident_len(s);
    std::string w(sc_.text().substr(s, il));
    sc_.advance(il);
    if (w == "none") return mk(K::None, s, sc_.pos());
    if (w == "auto") return mk(K::Auto, s, sc_.pos());
    if (w == "true" || w == "false") {
      auto n = mk(K::Bool, s, sc_.pos());
      n->b = w == "true";
      return n;
    }
    if (is_reserved(w)) fail("\"" + w + "\" is not part of the language", s, s + il);
    // expr and embed_expr handle "if" and "context" before coming here, so finding one means it
    // stands as a bare operand, as in "1 + if".
    if (w == "let" || w == "set" || w == "show" || w == "else" || w == "and" || w == "context" || w == "if")
      fail("unexpected keyword \"" + w + "\"", s, s + il);
    auto n = mk(K::Ident, s, sc_.pos());
    n->text = std::move(w);
    return n;
  }

  NodeP primary() {
    std::size_t s = sc_.pos();
    char c = sc_.peek();
    if (sc_.eof()) fail("expected expression", s, s);
    if (c >= '0' && c <= '9') return number();
    if (c == '"') return string_lit();
    if (c == '<') {
      if (std::size_t l = sc_.label_len(s)) {
        // In operand position a label is a value of its own, unlike the one embed attaches to an
        // expression.
        auto n = mk(K::Label, s, s + l);
        n->text = std::string(sc_.text().substr(s + 1, l - 2));
        sc_.advance(l);
        return n;
      }
      fail("expected expression", s, s + 1);
    }
    if (c == '(') {
      bool saved = nl_stop_;
      nl_stop_ = false;
      NodeP p = paren();
      nl_stop_ = saved;
      return p;
    }
    if (c == '{') return code_block();
    if (c == '[') return content_block();
    if (c == '$') fail("math is not part of the language", s, s + 1);
    if (c == '`') fail("raw text is not part of the language", s, s + 1);
    if (sc_.ident_len(s)) return ident_or_literal();
    fail("expected expression", s, s + 1);
  }

  NodeP number() {
    std::size_t s = sc_.pos();
    std::size_t p = s;
    const auto& t = sc_.text();
    while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    bool is_float = false;
    // The dot is part of the number only if a digit follows. In "1.abs" it is left for postfixes,
    // which reads a field.
    if (p + 1 < t.size() && t[p] == '.' && t[p + 1] >= '0' && t[p + 1] <= '9') {
      is_float = true;
      ++p;
      while (p < t.size() && t[p] >= '0' && t[p] <= '9') ++p;
    }
    std::string digits(t.substr(s, p - s));
    std::string unit;
    if (p < t.size() && t[p] == '%') { unit = "%"; ++p; }
    else {
      std::size_t q = p;
      while (q < t.size() && std::isalpha(static_cast<unsigned char>(t[q]))) ++q;
      unit = std::string(t.substr(p, q - p));
      if (!unit.empty() && unit != "pt" && unit != "cm" && unit != "em" && unit != "fr" && unit != "deg") {
        sc_.seek(q);
        fail("unknown unit \"" + unit + "\"", p, q);
      }
      p = q;
    }
    sc_.seek(p);
    // "12pt" becomes a Numeric with text "pt" and value 12, and "50%" keeps the value 50 with "%"
    // as its unit.
    auto n = mk(unit.empty() ? (is_float ? K::Float : K::Int) : K::Numeric, s, p);
    n->text = unit;
    if (!is_float) {
      std::int64_t v = 0;
      for (char d : digits) {
        // Tests before multiplying, since signed overflow is undefined. With v =
        // 922337203685477580 a further 7 passes and gives exactly INT64_MAX; with 8 the bound
        // drops to 922337203685477579 and the number is refused.
        if (v > (INT64_MAX - (d - '0')) / 10) fail("number too large", s, p);
        v = v * 10 + (d - '0');
      }
      n->i = v;
      // Whole numbers fill both fields, so f can be read whether or not the literal had a
      // fraction. A literal with a fraction sets f alone.
      n->f = static_cast<double>(v);
    } else {
      std::from_chars(digits.data(), digits.data() + digits.size(), n->f);
    }
    return n;
  }

  NodeP string_lit() {
    std::size_t s = sc_.pos();
    sc_.advance();
    std::string v;
    for (;;) {
      // Strings may span lines, so a missing quote shows up only at the end of the text; the error
      // points at the opening quote.
      if (sc_.eof()) fail("unclosed string", s, s + 1);
      char c = sc_.peek();
      if (c == '"') { sc_.advance(); break; }
      if (c == '\\') {
        char e = sc_.peek(1);
        std::size_t es = sc_.pos();
        switch (e) {
          case '\\': v += '\\'; sc_.advance(2); continue;
          case '"': v += '"'; sc_.advance(2); continue;
          case 'n': v += '\n'; sc_.advance(2); continue;
          case 't': v += '\t'; sc_.advance(2); continue;
          case 'r': v += '\r'; sc_.advance(2); continue;
          case 'u': {
            // Leaves the switch, not the loop, and so reaches the unknown-escape handling below.
            if (sc_.peek(2) != '{') break;
            std::size_t p = sc_.pos() + 3;
            std::uint32_t cp = 0;
            int nd = 0;
            while (p < sc_.text().size() && std::isxdigit(static_cast<unsigned char>(sc_.text()[p])) && nd < 7) {
              char h = sc_.text()[p];
              cp = cp * 16 + std::uint32_t(std::isdigit(static_cast<unsigned char>(h)) ? h - '0' : (std::tolower(h) - 'a' + 10));
              ++p;
              ++nd;
            }
            if (nd < 1 || nd > 6 || p >= sc_.text().size() || sc_.text()[p] != '}' || cp > 0x10FFFF ||
                (cp >= 0xD800 && cp <= 0xDFFF)) {
              // Moves to the closing quote or the end of the line before throwing, so that the
              // rest of the string isn't parsed as markup.
              sc_.seek(p);
              while (!sc_.eof() && sc_.peek() != '"' && sc_.peek() != '\n') sc_.advance();
              if (sc_.peek() == '"') sc_.advance();
              fail("unknown escape sequence", es, p);
            }
            base::append(v, cp);
            sc_.seek(p + 1);
            continue;
          }
          default: break;
        }
        while (!sc_.eof() && sc_.peek() != '"' && sc_.peek() != '\n') sc_.advance();
        if (sc_.peek() == '"') sc_.advance();
        fail("unknown escape sequence", es, es + 2);
      }
      // the stretch up to the next quote or escape, as it stands
      const std::string_view t = sc_.text();
      std::size_t e = sc_.pos();
      while (e < t.size() && t[e] != '"' && t[e] != '\\') ++e;
      // Copies at least one byte each time, because quotes and backslashes were dealt with above.
      v.append(t.substr(sc_.pos(), e - sc_.pos()));
      sc_.seek(e);
    }
    auto n = mk(K::Str, s, sc_.pos());
    n->text = std::move(v);
    return n;
  }

  // group, array, dictionary, or a parameter list before '=>'
  NodeP paren() {
    DepthGuard g(*this);
    std::size_t s = sc_.pos();
    sc_.advance();
    skip_trivia();
    // What the parentheses mean is known only after the ')', so the entries are collected in this
    // neutral form first. The offset of each one is kept for errors raised later.
    struct Item {
      Arg::Kind kind;
      std::string name;
      NodeP expr;
      std::size_t at;
    };
    std::vector<Item> items;
    // Separates "(a)", a group, from "(a,)", an array with one element.
    bool trailing_comma = false;
    bool empty_dict = false;
    // Looks ahead for "(:)", the empty dictionary; "()" is the empty array. Another leading colon
    // is left for expr to reject.
    if (sc_.peek() == ':' && [&] { std::size_t p = sc_.pos() + 1; while (p < sc_.text().size() && std::isspace(static_cast<unsigned char>(sc_.text()[p]))) ++p; return p < sc_.text().size() && sc_.text()[p] == ')'; }()) {
      sc_.advance();
      skip_trivia();
      empty_dict = true;
    }
    while (sc_.peek() != ')') {
      if (sc_.eof()) fail("unclosed delimiter", s, s + 1);
      Item it{Arg::Kind::pos, {}, nullptr, sc_.pos()};
      if (sc_.at("..")) {
        sc_.advance(2);
        it.kind = Arg::Kind::spread;
        it.expr = expr();
      } else if (std::size_t il = sc_.ident_len(sc_.pos()); il && named_follows(sc_.pos() + il)) {
        it.kind = Arg::Kind::named;
        it.name = std::string(sc_.text().substr(sc_.pos(), il));
        sc_.advance(il);
        skip_trivia();
        sc_.advance();
        skip_trivia();
        it.expr = expr();
      } else {
        it.expr = expr();
      }
      items.push_back(std::move(it));
      skip_trivia();
      trailing_comma = false;
      if (sc_.peek() == ',') { sc_.advance(); skip_trivia(); trailing_comma = true; continue; }
      if (sc_.peek() != ')') fail("expected comma or closing parenthesis", sc_.pos(), sc_.pos() + 1);
    }
    sc_.advance();
    std::size_t after = sc_.pos();
    // a parameter list?
    {
      // A separate index is used, so the cursor stays just after the ')' when no arrow follows.
      std::size_t q = after;
      while (q < sc_.text().size() && (sc_.text()[q] == ' ' || sc_.text()[q] == '\t')) ++q;
      if (sc_.text().substr(q, 2) == "=>" && !empty_dict) {
        auto cl = mk(K::Closure, s, s);
        // Turns the entries into parameters: "(a, _, b: 1, ..r) => a" gives a positional one, a
        // placeholder, a named one with a default and a sink. Anything else has to be a plain
        // identifier.
        for (auto& it : items) {
          Param p;
          if (it.kind == Arg::Kind::named) {
            p.kind = Param::Kind::named;
            p.name = it.name;
            p.def = it.expr;
          } else if (it.expr->kind == K::Ident) {
            p.kind = it.kind == Arg::Kind::spread ? Param::Kind::sink
                     : it.expr->text == "_"        ? Param::Kind::placeholder
                                                   : Param::Kind::pos;
            p.name = it.expr->text;
          } else {
            fail("expected identifier", it.at, it.expr->end);
          }
          cl->params.push_back(std::move(p));
        }
        sc_.seek(q + 2);
        // Both callers turn nl_stop_ off around paren, so the body may begin on a line after the
        // arrow.
        skip_trivia();
        cl->kids.push_back(expr());
        cl->end = pos32();
        return cl;
      }
    }
    if (empty_dict) return mk(K::Dict, s, after);
    bool any_named = std::any_of(items.begin(), items.end(), [](const Item& i) { return i.kind == Arg::Kind::named; });
    // Runs after the closure check, where a spread entry is valid as a sink.
    for (auto& it : items)
      if (it.kind == Arg::Kind::spread) fail("spreading is only allowed in argument lists", it.at, it.at + 2);
    if (any_named) {
      auto d = mk(K::Dict, s, after);
      for (auto& it : items) {
        if (it.kind != Arg::Kind::named) fail("expected named pair in a dictionary", it.at, it.expr->end);
        // keys and kids stay parallel, one pair per entry in source order. Repeated names are not
        // looked for here.
        d->keys.push_back(it.name);
        d->kids.push_back(it.expr);
      }
      return d;
    }
    if (items.size() == 1 && !trailing_comma) {
      auto gr = mk(K::Group, s, after);
      gr->kids.push_back(items[0].expr);
      return gr;
    }
    // Reached with no entries, with several, or with one and a trailing comma.
    auto a = mk(K::Array, s, after);
    for (auto& it : items) a->kids.push_back(it.expr);
    return a;
  }

  NodeP code_block() {
    DepthGuard g(*this);
    std::size_t s = sc_.pos();
    sc_.advance();
    bool saved = nl_stop_;
    nl_stop_ = true;
    auto n = mk(K::CodeBlock, s, s);
    for (;;) {
      // Blank lines and stray semicolons between statements are skipped, so they add no children.
      skip_all_ws();
      while (sc_.peek() == ';') { sc_.advance(); skip_all_ws(); }
      if (sc_.eof()) { nl_stop_ = saved; fail("unclosed delimiter", s, s + 1); }
      if (sc_.peek() == '}') { sc_.advance(); break; }
      n->kids.push_back(statement());
      skip_trivia();
      char c = sc_.peek();
      // The statement stopped in front of its terminator, and one character of it is enough here;
      // the next round skips the rest, such as the '\n' of "\r\n".
      if (c == ';' || c == '\n' || c == '\r') { sc_.advance(); continue; }
      // Left in place for the test at the top of the loop, so the last statement needs no
      // terminator.
      if (c == '}') continue;
      nl_stop_ = saved;
      fail("expected semicolon or line break", sc_.pos(), sc_.pos() + 1);
    }
    nl_stop_ = saved;
    n->end = pos32();
    return n;
  }

  NodeP content_block() {
    DepthGuard g(*this);
    std::size_t s = sc_.pos();
    sc_.advance();
    bool saved_nl = nl_stop_;
    bool saved_ls = line_start_;
    // Text right after '[' doesn't count as the start of a line, so "[- a]" isn't reported as a
    // list. Later lines in the block are checked as usual.
    line_start_ = false;
    auto m = std::make_shared<Node>();
    m->kind = K::Markup;
    m->start = pos32();
    // in_strong is false even when the block sits inside strong text, so the result can only be 0
    // or 1.
    int why = markup(*m, true, false);
    m->end = pos32();
    nl_stop_ = saved_nl;
    line_start_ = saved_ls;
    if (why != 1) fail("unclosed delimiter", s, s + 1);
    sc_.advance();  // ']'
    auto n = mk(K::ContentBlock, s, sc_.pos());
    // The outer node's span includes the brackets, while the Markup child covers just what lies
    // between them.
    n->kids.push_back(m);
    return n;
  }
};

}  // namespace

void line_column(std::string_view text, std::uint32_t offset, std::uint32_t& line, std::uint32_t& column) {
  line = 1;
  column = 1;
  std::size_t i = 0;
  // A leading byte order mark takes up no column, so the first visible character is at column 1.
  if (text.substr(0, 3) == "\xEF\xBB\xBF" && offset >= 3) i = 3;
  while (i < offset && i < text.size()) {
    char c = text[i];
    if (c == '\n') { ++line; column = 1; ++i; continue; }
    if (c == '\r') {
      ++line; column = 1; ++i;
      // "\r\n" counts as one line break. The offset is checked too, so the scan doesn't step over
      // a position that lies between the two characters.
      if (i < text.size() && text[i] == '\n' && i < offset) ++i;
      continue;
    }
    std::size_t l;
    base::decode(text, i, l);
    i += l;
    ++column;
  }
}

Span make_span(std::string_view text, const std::string& path, std::uint32_t start, std::uint32_t end) {
  Span s;
  s.path = path;
  // Errors at the end of the text often ask for one byte more than there is: in a text of 10
  // bytes, 10 to 11 becomes the empty span 10 to 10.
  s.start = std::min<std::uint32_t>(start, std::uint32_t(text.size()));
  s.end = std::min<std::uint32_t>(std::max(start, end), std::uint32_t(text.size()));
  line_column(text, s.start, s.line, s.column);
  return s;
}

ParseResult parse(std::string_view text, const std::string& path) { return Parser(text, path).run(); }

}  // namespace ov_typeset::syn
