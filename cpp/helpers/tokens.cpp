// The token list of an annotated tree: the tokens that the standard library's
// `tokenize.generate_tokens` gives for a text, as asttokens keeps them (its
// `Token`, with the token's index and its start and end offsets in the text).
//
// The standard tokenizer is written in Python and reads each line with a large
// regular expression; for the annotated trees of the fix road that is a third
// of the cost of building one.  The same line-by-line machine runs here, for
// a text that the parser has already accepted.  What it does not follow to
// the letter (a name or a token that starts with a character outside ASCII, a
// carriage return alone, any token the standard tokenizer would mark as an
// error) makes it give up, and asttokens tokenizes that text itself.
#include "helpers.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace helpers {

namespace {

const pyutil::Import token_module{"token"};
const pyutil::Import Token{"asttokens.util", "Token"};

struct Untokenizable {};

[[noreturn]] void give_up() { throw Untokenizable{}; }

// The standard tokenizer's operators, longest first: its expression tries
// them in an order that always prefers the longer of two that share a start.
const std::vector<std::u32string> &operators() {
    static const std::vector<std::u32string> found = [] {
        std::vector<std::u32string> all;
        for (auto item : py::dict(token_module.attr("EXACT_TOKEN_TYPES"))) {
            std::string text = py::str(item.first);
            all.emplace_back(text.begin(), text.end());
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const auto &a, const auto &b) { return a.size() > b.size(); });
        return all;
    }();
    return found;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_word(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_';
}
char32_t lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

class Tokenizer {
public:
    explicit Tokenizer(py::handle text) : text_(py::reinterpret_borrow<py::str>(text)) {
        Py_UCS4 *copy = PyUnicode_AsUCS4Copy(text_.ptr());
        if (!copy) throw py::error_already_set();
        chars_.assign(copy, copy + PyUnicode_GET_LENGTH(text_.ptr()));
        PyMem_Free(copy);
        // The line starts of asttokens' line numbers: the text's start and
        // every position after a line feed, the end of the text included.
        line_starts_.push_back(0);
        for (size_t i = 0; i < chars_.size(); ++i) {
            if (chars_[i] == '\n') line_starts_.push_back(static_cast<long long>(i) + 1);
            else if (chars_[i] == '\r' && (i + 1 == chars_.size() || chars_[i + 1] != '\n')) give_up();
        }
    }

    // The tokens, and the list of their start offsets asttokens keeps beside.
    std::pair<py::list, py::list> run() {
        long long parens = 0;
        bool continued = false;
        std::vector<long long> indents{0};
        long long line_number = 0;
        // A string that goes on over lines: where it starts, the start of its
        // first line, and whether its lines must end in a backslash.
        long long string_start = -1, string_row = 0, string_column = 0, string_line_start = 0;
        bool need_continuation = false;
        char32_t string_quote = 0;
        bool string_triple = false;
        long long last_line = -1;  // index of the line read before the current one
        long long line = -1;

        while (true) {
            last_line = line;
            ++line_number;
            line = line_number - 1 < static_cast<long long>(line_starts_.size()) &&
                           line_begin(line_number - 1) < static_cast<long long>(chars_.size())
                       ? line_number - 1
                       : -1;
            const long long begin = line >= 0 ? line_begin(line) : 0;
            const long long end = line >= 0 ? line_end(line) : 0;
            long long pos = begin;
            line_object_ = line >= 0 ? substring(begin, end) : py::str("");

            if (string_start >= 0) {
                if (line < 0) give_up();  // a string the text never ends
                long long close = string_end(begin, end, string_quote, string_triple);
                if (close >= 0) {
                    pos = close;
                    emit(types_.string, string_start, close, string_row, string_column,
                         line_number, close - begin, substring(string_line_start, end));
                    string_start = -1;
                    need_continuation = false;
                } else if (need_continuation && !ends_with_continuation(begin, end)) {
                    give_up();  // the standard tokenizer's error token
                } else {
                    continue;
                }
            } else if (parens == 0 && !continued) {
                if (line < 0) break;
                long long column = 0;
                for (; pos < end; ++pos) {
                    char32_t c = chars_[pos];
                    if (c == ' ') ++column;
                    else if (c == '\t') column = (column / 8 + 1) * 8;
                    else if (c == '\f') column = 0;
                    else break;
                }
                if (pos == end) break;
                char32_t c = chars_[pos];
                if (c == '#' || c == '\r' || c == '\n') {
                    if (c == '#') {
                        long long stop = end;
                        while (stop > pos && (chars_[stop - 1] == '\n' || chars_[stop - 1] == '\r'))
                            --stop;
                        emit(types_.comment, pos, stop, line_number, pos - begin, line_number,
                             stop - begin, line_object_);
                        pos = stop;
                    }
                    emit(types_.nl, pos, end, line_number, pos - begin, line_number, end - begin,
                         line_object_);
                    continue;
                }
                if (column > indents.back()) {
                    indents.push_back(column);
                    emit(types_.indent, begin, pos, line_number, 0, line_number, pos - begin,
                         line_object_);
                }
                while (column < indents.back()) {
                    if (std::find(indents.begin(), indents.end(), column) == indents.end())
                        give_up();  // an IndentationError
                    indents.pop_back();
                    emit(types_.dedent, pos, pos, line_number, pos - begin, line_number,
                         pos - begin, line_object_);
                }
            } else {
                if (line < 0) give_up();  // the text ends inside a statement
                continued = false;
            }

            while (pos < end) {
                long long start = pos;
                while (start < end && (chars_[start] == ' ' || chars_[start] == '\f' ||
                                       chars_[start] == '\t'))
                    ++start;
                if (start == end) break;  // the end of a last line without a line feed
                const char32_t initial = chars_[start];
                const long long row = line_number, column = start - begin;
                if (initial >= 0x80) give_up();

                if (initial == '\\') {
                    long long after = start + 1;
                    if (after < end && chars_[after] == '\r') ++after;
                    if (after < end && chars_[after] == '\n') {
                        continued = true;
                        pos = after + 1;
                        continue;
                    }
                    give_up();
                }
                if (initial == '#') {
                    long long stop = start;
                    while (stop < end && chars_[stop] != '\r' && chars_[stop] != '\n') ++stop;
                    emit(types_.comment, start, stop, row, column, row, stop - begin, line_object_);
                    pos = stop;
                    continue;
                }
                long long quote = string_quote_at(start, end);
                if (quote >= 0 && triple_at(quote, end)) {
                    const char32_t q = chars_[quote];
                    long long close = string_end(quote + 3, end, q, true);
                    if (close >= 0) {
                        emit(types_.string, start, close, row, column, row, close - begin,
                             line_object_);
                        pos = close;
                        continue;
                    }
                    string_start = start, string_row = row, string_column = column;
                    string_line_start = begin, string_quote = q, string_triple = true;
                    break;
                }
                if (long long stop = number_end(start, end); stop > start) {
                    emit(types_.number, start, stop, row, column, row, stop - begin, line_object_);
                    pos = stop;
                    continue;
                }
                if (initial == '\n' || (initial == '\r' && start + 1 < end && chars_[start + 1] == '\n')) {
                    long long stop = initial == '\n' ? start + 1 : start + 2;
                    emit(parens > 0 ? types_.nl : types_.newline, start, stop, row, column, row,
                         stop - begin, line_object_);
                    pos = stop;
                    continue;
                }
                if (long long stop = operator_end(start, end); stop > start) {
                    if (initial == '(' || initial == '[' || initial == '{') ++parens;
                    else if (initial == ')' || initial == ']' || initial == '}') --parens;
                    emit(types_.op, start, stop, row, column, row, stop - begin, line_object_);
                    pos = stop;
                    continue;
                }
                if (quote >= 0) {
                    const char32_t q = chars_[quote];
                    long long stop = continued_string_end(quote + 1, end, q);
                    if (stop < 0) give_up();  // the standard tokenizer's error token
                    if (chars_[stop - 1] == '\n') {
                        string_start = start, string_row = row, string_column = column;
                        string_line_start = begin, string_quote = q, string_triple = false;
                        need_continuation = true;
                        break;
                    }
                    emit(types_.string, start, stop, row, column, row, stop - begin, line_object_);
                    pos = stop;
                    continue;
                }
                if (is_word(initial)) {
                    long long stop = start;
                    while (stop < end && is_word(chars_[stop])) ++stop;
                    if (stop < end && chars_[stop] >= 0x80) give_up();  // a name that goes on
                    emit(types_.name, start, stop, row, column, row, stop - begin, line_object_);
                    pos = stop;
                    continue;
                }
                give_up();  // the standard tokenizer's error token
            }
        }

        // The line feed a text without one at its end is given.
        if (last_line >= 0) {
            const long long begin = line_begin(last_line), end = line_end(last_line);
            py::str text = substring(begin, end);
            const char32_t c = end > begin ? chars_[end - 1] : 0;
            if (end > begin && c != '\r' && c != '\n' &&
                !pyutil::truthy(text.attr("strip")().attr("startswith")("#")))
                emit(types_.newline, end, end, line_number - 1, end - begin, line_number - 1,
                     end - begin + 1, py::str(""));
        }
        for (size_t i = 1; i < indents.size(); ++i)
            emit(types_.dedent, 0, 0, line_number, 0, line_number, 0, py::str(""));
        emit(types_.endmarker, 0, 0, line_number, 0, line_number, 0, py::str(""));
        return {tokens_, starts_};
    }

private:
    long long size() const { return static_cast<long long>(chars_.size()); }
    long long line_begin(long long line) const { return line_starts_[line]; }
    long long line_end(long long line) const {
        return line + 1 < static_cast<long long>(line_starts_.size()) ? line_starts_[line + 1]
                                                                       : size();
    }
    py::str substring(long long begin, long long end) const {
        return py::reinterpret_steal<py::str>(
            pyutil::steal_or_throw(PyUnicode_Substring(text_.ptr(), begin, end)).release());
    }

    // asttokens' offset of a (row, column) position.
    long long offset(long long row, long long column) const {
        long long line = row - 1;
        if (line >= static_cast<long long>(line_starts_.size())) return size();
        if (line < 0) return 0;
        long long at = line_starts_[line] + (column > 0 ? column : 0);
        return at < size() ? at : size();
    }

    void emit(long long type, long long begin, long long end, long long row, long long column,
              long long end_row, long long end_column, const py::str &line) {
        py::str string = begin < end ? substring(begin, end) : py::str("");
        const long long index = static_cast<long long>(PyList_GET_SIZE(tokens_.ptr()));
        py::int_ start(offset(row, column));
        py::tuple items = py::make_tuple(type, string, py::make_tuple(row, column),
                                         py::make_tuple(end_row, end_column), line, index, start,
                                         offset(end_row, end_column));
        py::tuple arguments = py::make_tuple(items);
        PyTypeObject *token_type = reinterpret_cast<PyTypeObject *>(Token.get().ptr());
        py::object token =
            pyutil::steal_or_throw(PyTuple_Type.tp_new(token_type, arguments.ptr(), nullptr));
        tokens_.append(token);
        starts_.append(start);
    }

    bool ends_with_continuation(long long begin, long long end) const {
        if (end - begin >= 2 && chars_[end - 1] == '\n' && chars_[end - 2] == '\\') return true;
        return end - begin >= 3 && chars_[end - 1] == '\n' && chars_[end - 2] == '\r' &&
               chars_[end - 3] == '\\';
    }

    // Where the quote of a string that starts at `start` is (after a prefix of
    // up to two letters that the language allows), or -1.
    long long string_quote_at(long long start, long long end) const {
        auto quote = [&](long long at) {
            return at < end && (chars_[at] == '\'' || chars_[at] == '"');
        };
        if (quote(start)) return start;
        if (start + 1 < end && quote(start + 1)) {
            char32_t a = lower(chars_[start]);
            if (a == 'b' || a == 'r' || a == 'u' || a == 'f') return start + 1;
        }
        if (start + 2 < end && quote(start + 2)) {
            char32_t a = lower(chars_[start]), b = lower(chars_[start + 1]);
            if ((a == 'b' && b == 'r') || (a == 'r' && b == 'b') || (a == 'f' && b == 'r') ||
                (a == 'r' && b == 'f'))
                return start + 2;
        }
        return -1;
    }

    bool triple_at(long long quote, long long end) const {
        return quote + 2 < end && chars_[quote + 1] == chars_[quote] &&
               chars_[quote + 2] == chars_[quote];
    }

    // The end of a string's text from `from` on this line (just after its
    // closing quote, or three for a triple-quoted one), or -1 when it goes on
    // past the line.
    long long string_end(long long from, long long end, char32_t q, bool triple) const {
        for (long long i = from; i < end;) {
            char32_t c = chars_[i];
            if (c == '\\') {
                if (i + 1 < end && chars_[i + 1] != '\n') i += 2;
                else return -1;
            } else if (c == q && !triple) {
                return i + 1;
            } else if (c == q && i + 2 < end && chars_[i + 1] == q && chars_[i + 2] == q) {
                return i + 3;
            } else {
                ++i;
            }
        }
        return -1;
    }

    // A one-quote string from just after its opening quote: the end of the
    // string, or of its line when a backslash carries it on, or -1.
    long long continued_string_end(long long from, long long end, char32_t q) const {
        for (long long i = from; i < end;) {
            char32_t c = chars_[i];
            if (c == '\n') return -1;
            if (c == q) return i + 1;
            if (c == '\\') {
                if (i + 1 < end && chars_[i + 1] == '\n') return i + 2;
                if (i + 2 < end && chars_[i + 1] == '\r' && chars_[i + 2] == '\n') return i + 3;
                if (i + 1 >= end) return -1;
                i += 2;
            } else {
                ++i;
            }
        }
        return -1;
    }

    // --- numbers, as the standard tokenizer's expression reads them ------------------

    // [0-9](?:_?[0-9])*
    long long digits(long long at, long long end) const {
        if (at >= end || !is_digit(chars_[at])) return -1;
        long long i = at + 1;
        while (true) {
            if (i < end && is_digit(chars_[i])) ++i;
            else if (i + 1 < end && chars_[i] == '_' && is_digit(chars_[i + 1])) i += 2;
            else return i;
        }
    }
    // (?:_?[class])+ after a base prefix
    template <typename Class>
    long long based(long long at, long long end, Class in_class) const {
        long long i = at;
        while (true) {
            if (i < end && in_class(chars_[i])) ++i;
            else if (i + 1 < end && chars_[i] == '_' && in_class(chars_[i + 1])) i += 2;
            else break;
        }
        return i > at ? i : -1;
    }
    // [eE][-+]?[0-9](?:_?[0-9])*
    long long exponent(long long at, long long end) const {
        if (at >= end || (chars_[at] != 'e' && chars_[at] != 'E')) return -1;
        long long i = at + 1;
        if (i < end && (chars_[i] == '-' || chars_[i] == '+')) ++i;
        return digits(i, end);
    }
    long long point_float(long long at, long long end) const {
        long long i = -1;
        if (long long whole = digits(at, end); whole >= 0 && whole < end && chars_[whole] == '.') {
            i = whole + 1;
            if (long long fraction = digits(i, end); fraction >= 0) i = fraction;
        } else if (at < end && chars_[at] == '.') {
            i = digits(at + 1, end);
        }
        if (i < 0) return -1;
        if (long long e = exponent(i, end); e >= 0) i = e;
        return i;
    }
    long long float_number(long long at, long long end) const {
        if (long long p = point_float(at, end); p >= 0) return p;
        long long whole = digits(at, end);
        return whole >= 0 ? exponent(whole, end) : -1;
    }
    bool imaginary_mark(long long at, long long end) const {
        return at >= 0 && at < end && (chars_[at] == 'j' || chars_[at] == 'J');
    }
    long long number_end(long long at, long long end) const {
        const char32_t c = chars_[at];
        if (!is_digit(c) && c != '.') return -1;
        if (long long whole = digits(at, end); imaginary_mark(whole, end)) return whole + 1;
        long long f = float_number(at, end);
        if (imaginary_mark(f, end)) return f + 1;
        if (f >= 0) return f;
        if (c == '0' && at + 1 < end) {
            const char32_t base = lower(chars_[at + 1]);
            long long stop = -1;
            if (base == 'x')
                stop = based(at + 2, end, [](char32_t d) {
                    return is_digit(d) || (lower(d) >= 'a' && lower(d) <= 'f');
                });
            else if (base == 'b')
                stop = based(at + 2, end, [](char32_t d) { return d == '0' || d == '1'; });
            else if (base == 'o')
                stop = based(at + 2, end, [](char32_t d) { return d >= '0' && d <= '7'; });
            if (stop >= 0) return stop;
        }
        if (c == '0') {
            long long i = at + 1;
            while (true) {
                if (i < end && chars_[i] == '0') ++i;
                else if (i + 1 < end && chars_[i] == '_' && chars_[i + 1] == '0') i += 2;
                else return i;
            }
        }
        if (c >= '1' && c <= '9') return digits(at, end);
        return -1;  // a dot that starts no number
    }

    long long operator_end(long long at, long long end) const {
        for (const std::u32string &op : operators()) {
            const long long length = static_cast<long long>(op.size());
            if (at + length <= end && std::equal(op.begin(), op.end(), chars_.begin() + at))
                return at + length;
        }
        return -1;
    }

    const TokenTypes &types_ = token_types();
    py::str text_;
    std::u32string chars_;
    std::vector<long long> line_starts_;
    py::str line_object_;
    py::list tokens_;
    py::list starts_;
};

}  // namespace

const TokenTypes &token_types() {
    static const TokenTypes types = [] {
        auto type_of = [](const char *name) { return py::cast<long long>(token_module.attr(name)); };
        return TokenTypes{type_of("OP"),       type_of("NAME"),     type_of("NUMBER"),
                          type_of("STRING"),   type_of("NEWLINE"),  type_of("NL"),
                          type_of("COMMENT"),  type_of("ENCODING"), type_of("INDENT"),
                          type_of("DEDENT"),   type_of("ENDMARKER")};
    }();
    return types;
}

py::object annotated_text(py::handle source) {
    py::object ASTTokens = self_module.attr("ASTTokens");
    if (PyUnicode_CheckExact(source.ptr())) {
        std::pair<py::list, py::list> tokens;
        try {
            tokens = Tokenizer(source).run();
        } catch (const Untokenizable &) {
            return ASTTokens(source);
        }
        // asttokens' own object, given the tokens instead of making them.
        py::object atok = ASTTokens(source, py::arg("tokens") = py::list());
        py::setattr(atok, "_tokens", tokens.first);
        py::setattr(atok, "_token_offsets", tokens.second);
        return atok;
    }
    return ASTTokens(source);
}

}  // namespace helpers
