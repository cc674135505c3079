/*
 * Reads JSON text into a Json tree, writes it back in compact form, compares trees and turns
 * values into typed results or worded errors. parse() drives the library's event parser with a
 * Builder, which attaches each value to the innermost open container, while a counting iterator
 * shares the read position so that errors can name a place. Writing and comparing keep their own
 * list of pending work, so deep nesting does not use up the call stack. The as_ helpers and key
 * checks work on finished values and report errors without a position.
 */
#include "ov_model/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ov_model/quoted.hpp"

namespace ov_model::json {
namespace {

using Object = Json::object_t;
using Array = Json::array_t;
// ordered_map is a vector of pairs underneath; members are appended through it directly
// so that building an object stays linear in its size.
using ObjectVector = std::vector<std::pair<const std::string, Json>>;

// "at line L column C" for a byte position (columns count bytes, from 1).
std::string place(std::string_view text, std::size_t pos) {
    if (pos > text.size()) pos = text.size();
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < pos; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    if (column == 0) column = 1;
    return "at line " + std::to_string(line) + " column " + std::to_string(column);
}

// A character iterator that remembers how far the lexer has read.
struct CountingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char* base = nullptr;
    // Points at the one count owned by parse(), so copies of the iterator advanced inside the
    // library still update it. The count only grows, so an older copy cannot pull it back.
    std::size_t* consumed = nullptr;

    reference operator*() const { return *p; }
    CountingIterator& operator++() {
        ++p;
        std::size_t n = static_cast<std::size_t>(p - base);
        if (n > *consumed) *consumed = n;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p == b.p; }
};

// Builds the tree from parser events. stack_ holds the open containers from the outside in, and
// keys_ holds one name index for each open object, so the end of an object must pop both. Pointers
// into the tree stay valid because a container gets new members only while it is on top of the
// stack, not while one of its children is open. A handler that returns false stops the parse.
class Builder final : public nlohmann::json_sax<Json> {
public:
    Builder(std::string_view text, ParseOptions options, const std::size_t* consumed)
        : text_(text), options_(options), consumed_(consumed) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override {
        if (!std::isfinite(v)) return fail("number out of range");
        return put(Json(v));
    }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        if (!open(Json::object())) return false;
        keys_.emplace_back();
        return true;
    }
    // Chooses the slot for the next value and leaves pending_ pointing at it. When repeats are
    // allowed, {"a":1,"b":2,"a":3} ends as {"a":3,"b":2}.
    bool key(string_t& k) override {
        auto& object = static_cast<ObjectVector&>(*stack_.back()->get_ptr<Object*>());
        auto& seen = keys_.back();
        auto found = seen.find(k);
        if (found != seen.end()) {
            if (options_.refuse_duplicate_keys) return fail(duplicate_field(k).message);
            // The later value replaces the earlier one in its first place.
            pending_ = &object[found->second].second;
            *pending_ = Json();
            return true;
        }
        // The index is recorded before the append, when size() is still the place the new member
        // will take. The name is copied here because the next line moves it away.
        seen.emplace(k, object.size());
        object.emplace_back(std::move(k), Json());
        pending_ = &object.back().second;
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (!error_) {
            // nlohmann writes "[json.exception.parse_error.101] parse error at line 1, column 2: <what>"
            // or "[json.exception.out_of_range.406] number overflow parsing '1e400'";
            // keep <what> and give the place in our own form.
            std::string what = ex.what();
            if (ex.id == 406) {
                what = "number out of range";
            } else {
                if (auto bracket = what.find("] "); what.starts_with("[") && bracket != std::string::npos)
                    what = what.substr(bracket + 2);
                if (what.starts_with("parse error"))
                    if (auto colon = what.find(": "); colon != std::string::npos) what = what.substr(colon + 2);
            }
            error_ = JsonError{what + " " + place(text_, position)};
        }
        return false;
    }

    Json take() { return std::move(root_); }
    std::optional<JsonError> error() const { return error_; }

private:
    // Records the error with the place read so far, unless an earlier one is already kept, and
    // returns false so that a handler can pass it on and stop the parser.
    bool fail(std::string message) {
        if (!error_) error_ = JsonError{std::move(message) + " " + place(text_, *consumed_)};
        return false;
    }
    // Stores a scalar at the current place.
    bool put(Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            have_root_ = true;
            return true;
        }
        Json* top = stack_.back();
        // Inside an object the parser reports a key before each value, so pending_ is already the
        // slot for the current name.
        if (top->is_array()) {
            top->get_ptr<Array*>()->push_back(std::move(value));
        } else {
            *pending_ = std::move(value);
        }
        return true;
    }
    bool open(Json container) {
        // Checked before anything is added: with max_depth 2, "[[[" fails at the third bracket,
        // when two containers are already open.
        if (stack_.size() >= options_.max_depth) return fail("recursion limit exceeded");
        if (stack_.empty()) {
            root_ = std::move(container);
            stack_.push_back(&root_);
            return true;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            auto* array = top->get_ptr<Array*>();
            array->push_back(std::move(container));
            // The address is taken after the push, since growing the array can move its elements.
            stack_.push_back(&array->back());
        } else {
            *pending_ = std::move(container);
            stack_.push_back(pending_);
        }
        return true;
    }

    std::string_view text_;
    ParseOptions options_;
    const std::size_t* consumed_;
    Json root_;
    bool have_root_ = false;
    std::vector<Json*> stack_;
    std::vector<std::unordered_map<std::string, std::size_t>> keys_;
    Json* pending_ = nullptr;
    std::optional<JsonError> error_;
};

// The bytes that a string cannot hold as they are.
constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = true;
    table['"'] = true;
    table['\\'] = true;
    return table;
}();

// Copies plain stretches whole and escapes only control bytes below 0x20, the quote and the
// backslash; other bytes, UTF-8 included, pass through unchanged. For a, newline, b the loop
// appends "a", then the escape, and sets plain to 2 so that the last append adds "b".
void write_string(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the stretch that needs no escape
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (!kEscaped[c]) continue;
        out.append(s, plain, i - plain);
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s, plain, s.size() - plain);
    out.push_back('"');
}

void write_scalar(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case Json::value_t::number_float: out += write_float(v.get<double>()); break;
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::binary: {
            // Not produced by the reader; written as an array of byte values.
            out.push_back('[');
            bool first = true;
            for (auto b : v.get_binary()) {
                if (!first) out.push_back(',');
                first = false;
                out += std::to_string(static_cast<unsigned>(b));
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::discarded: out += "null"; break;
        default: break;
    }
}

// Signed and unsigned integers count as one kind, but an integer never equals a float, so 1 and
// 1.0 differ. 0.0 and -0.0 are equal, and NaN equals nothing, itself included.
bool same_scalar(const Json& a, const Json& b) {
    using T = Json::value_t;
    auto is_int = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
    if (is_int(a.type()) && is_int(b.type())) {
        if (a.type() == b.type()) return a == b;
        // One signed, one unsigned: equal only when the signed one is not negative.
        const Json& s = a.type() == T::number_integer ? a : b;
        const Json& u = a.type() == T::number_integer ? b : a;
        auto sv = s.get<std::int64_t>();
        // The sign test is needed because -1 cast to unsigned is 18446744073709551615 and would
        // match that number.
        return sv >= 0 && static_cast<std::uint64_t>(sv) == u.get<std::uint64_t>();
    }
    if (a.type() != b.type()) return false;
    if (a.is_number_float()) return a.get<double>() == b.get<double>();
    return a == b;
}

}  // namespace

std::expected<Json, JsonError> parse(std::string_view text, ParseOptions options) {
    std::size_t consumed = 0;
    Builder builder(text, options, &consumed);
    CountingIterator first{text.data(), text.data(), &consumed};
    CountingIterator last{text.data() + text.size(), text.data(), &consumed};
    // The last two arguments demand that nothing but whitespace follows the value and that
    // comments are refused.
    bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
    if (!ok || builder.error()) {
        if (auto e = builder.error()) return std::unexpected(*e);
        return std::unexpected(JsonError{"invalid JSON " + place(text, consumed)});
    }
    return builder.take();
}

// Writes a finite double with the fewest digits that read back to the same value, and with a point
// or an exponent so that it still looks like a float. Magnitudes from 1e-5 up to but not including
// 1e16 use plain decimals, others an exponent. Infinity and NaN have no JSON form and become null.
std::string write_float(double value) {
    if (!std::isfinite(value)) return "null";
    // Zero is handled first because its magnitude is below 1e-5 and it would come out as 0e0.
    if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot
    // run out and ec needs no check.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    // sci reads like "-1.2345e+07": sign, digits with one point, exponent.
    std::string out;
    std::size_t i = 0;
    if (sci[0] == '-') {
        out.push_back('-');
        i = 1;
    }
    std::string digits;
    std::size_t epos = sci.find('e');
    for (std::size_t k = i; k < epos; ++k)
        if (sci[k] != '.') digits.push_back(sci[k]);
    int exponent = 0;
    // from_chars accepts a minus but not a plus, so the plus in e+07 is skipped.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                    exponent);
    double magnitude = std::fabs(value);
    if (magnitude >= 1e-5 && magnitude < 1e16) {
        if (exponent >= 0) {
            // The number of digits before the point. 1500 gives digits 15 and exponent 3, so two
            // zeros and ".0" are added; 12.5 gives 125 and 1, so the point goes after the second
            // digit.
            auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole) {
                out += digits;
                out.append(whole - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, whole);
                out.push_back('.');
                out += digits.substr(whole);
            }
        } else {
            // 0.00125 gives digits 125 and exponent -3, so two zeros come before the digits.
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
    } else {
        out.push_back(digits[0]);
        if (digits.size() > 1) {
            out.push_back('.');
            out += digits.substr(1);
        }
        out.push_back('e');
        out += std::to_string(exponent);
    }
    return out;
}

// Appends to out without clearing it, and members keep their stored order. Each pass of the loop
// either closes the top container or writes one child, so [1,[2]] grows by "1", ",[", "2", "]" and
// "]" after the first bracket.
void write_to(std::string& out, const Json& value) {
    if (!value.is_structured()) {
        write_scalar(out, value);
        return;
    }
    // An explicit stack of open containers with the index of the next member.
    struct Frame {
        const Json* container;
        std::size_t next;
    };
    std::vector<Frame> stack;
    auto open = [&](const Json& v) {
        out.push_back(v.is_array() ? '[' : '{');
        stack.push_back({&v, 0});
    };
    open(value);
    while (!stack.empty()) {
        Frame& f = stack.back();
        const Json* child = nullptr;
        if (f.container->is_array()) {
            const auto& array = f.container->get_ref<const Array&>();
            if (f.next == array.size()) {
                out.push_back(']');
                stack.pop_back();
                continue;
            }
            if (f.next > 0) out.push_back(',');
            child = &array[f.next++];
        } else {
            const auto& object = static_cast<const ObjectVector&>(f.container->get_ref<const Object&>());
            if (f.next == object.size()) {
                out.push_back('}');
                stack.pop_back();
                continue;
            }
            if (f.next > 0) out.push_back(',');
            const auto& member = object[f.next++];
            write_string(out, member.first);
            out.push_back(':');
            child = &member.second;
        }
        if (child->is_structured()) {
            // This pushes onto the stack and may move its frames, so f must not be used
            // afterwards; its next was already advanced above.
            open(*child);
        } else {
            write_scalar(out, *child);
        }
    }
}

void write_string_to(std::string& out, std::string_view text) { write_string(out, text); }

std::string write(const Json& value) {
    std::string out;
    write_to(out, value);
    return out;
}

// Takes pairs off a work list until one differs or none is left. Arrays must match in order, while
// object members are looked up by name, so {"a":1,"b":2} equals {"b":2,"a":1}. A container never
// equals a scalar.
bool equal(const Json& a, const Json& b) {
    if (!a.is_structured() && !b.is_structured()) return same_scalar(a, b);
    std::vector<std::pair<const Json*, const Json*>> work{{&a, &b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->is_array()) {
            if (!y->is_array() || x->size() != y->size()) return false;
            const auto& xa = x->get_ref<const Array&>();
            const auto& ya = y->get_ref<const Array&>();
            for (std::size_t i = 0; i < xa.size(); ++i) work.emplace_back(&xa[i], &ya[i]);
        } else if (x->is_object()) {
            if (!y->is_object() || x->size() != y->size()) return false;
            // With equal sizes and no repeated names, finding each name of x in y is enough to
            // show that both have the same set.
            for (const auto& [key, value] : x->items()) {
                auto found = y->find(key);
                if (found == y->end()) return false;
                work.emplace_back(&value, &*found);
            }
        } else if (!same_scalar(*x, *y)) {
            return false;
        }
    }
    return true;
}

// Words a value for error texts, such as integer `5` or floating point `1.0`. Arrays and objects
// give only their kind, so a message does not grow with their contents.
std::string describe(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + write_float(value.get<double>()) + "`";
        case Json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "byte array";
    }
}

JsonError invalid_type(const Json& value, std::string_view expected) {
    return JsonError{"invalid type: " + describe(value) + ", expected " + std::string(expected)};
}

JsonError missing_field(std::string_view key) {
    return JsonError{"missing field `" + std::string(key) + "`"};
}

JsonError duplicate_field(std::string_view key) {
    return JsonError{"duplicate field `" + std::string(key) + "`"};
}

JsonError unknown_field(std::string_view key, std::span<const std::string_view> expected) {
    std::string m = "unknown field `" + std::string(key) + "`, ";
    if (expected.empty()) {
        m += "there are no fields";
    } else if (expected.size() == 1) {
        m += "expected `";
        m += expected[0];
        m += "`";
    } else {
        m += "expected one of ";
        for (std::size_t i = 0; i < expected.size(); ++i) {
            if (i > 0) m += ", ";
            m += "`";
            m += expected[i];
            m += "`";
        }
    }
    return JsonError{std::move(m)};
}

// Stops at the first name, in the object's order, that is not in known. The text in what is used
// only when the value is not an object, as the expected part of the message.
std::expected<void, JsonError> refuse_unknown_keys(const Json& object,
                                                   std::span<const std::string_view> known,
                                                   std::string_view what) {
    if (!object.is_object()) return std::unexpected(invalid_type(object, what));
    for (const auto& [key, value] : object.items()) {
        bool found = false;
        for (auto k : known) found = found || k == key;
        if (!found) return std::unexpected(unknown_field(key, known));
    }
    return {};
}

std::expected<void, JsonError> refuse_unknown_keys(const Json& object,
                                                   std::initializer_list<std::string_view> known,
                                                   std::string_view what) {
    return refuse_unknown_keys(object, std::span<const std::string_view>(known.begin(), known.size()), what);
}

// The result points into object, so it is valid only while object stays unchanged. A null pointer
// means not an object or no such name; a member that holds JSON null still gives a non-null
// pointer.
const Json* find(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    for (const auto& member : static_cast<const ObjectVector&>(object.get_ref<const Object&>()))
        if (member.first == key) return &member.second;
    return nullptr;
}

std::expected<std::string, JsonError> as_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

std::expected<bool, JsonError> as_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::int64_t, JsonError> as_i64(const Json& value) {
    // is_number_integer() is true for unsigned values too, so they are excluded here and
    // range-checked below. The parser stores non-negative integers as unsigned, so a plain 5 takes
    // the second branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
        return std::unexpected(JsonError{"invalid value: " + describe(value) + ", expected i64"});
    }
    return std::unexpected(invalid_type(value, "i64"));
}

std::expected<std::uint64_t, JsonError> as_u64(const Json& value) {
    // Unsigned is tested first, so the next branch sees only signed values; there 0 and above
    // convert, and -1 is refused as an invalid value.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        auto s = value.get<std::int64_t>();
        if (s >= 0) return static_cast<std::uint64_t>(s);
        return std::unexpected(JsonError{"invalid value: " + describe(value) + ", expected u64"});
    }
    return std::unexpected(invalid_type(value, "u64"));
}

std::expected<double, JsonError> as_f64(const Json& value) {
    // Integers are accepted as well, and above 2^53 the conversion can round: 9007199254740993
    // becomes 9007199254740992.
    if (value.is_number()) return value.get<double>();
    return std::unexpected(invalid_type(value, "f64"));
}

// Wrapping at each level builds a path from the outside in: in_field("a", in_field("b", e)) gives
// "a: b: " and then the message of e.
JsonError in_field(std::string_view field, JsonError error) {
    return JsonError{std::string(field) + ": " + error.message};
}

}  // namespace ov_model::json
