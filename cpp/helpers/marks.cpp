// Token marks for a tree: every node reached from the root gets `first_token`
// and `last_token`, the first and last tokens of its text in the annotated
// tree's token list, exactly as asttokens' own marker places them.
//
// asttokens walks the tree in Python and answers each node with a few token
// searches; over a module of a few hundred lines that is most of the cost of
// an annotated tree.  The same walk and the same rules run here over an
// array of the tokens' kinds, texts and offsets, and the marks are written
// only when every node has its answer.  A tree or a text that the rules below
// do not cover (a node whose position is not a plain integer, a text that is
// not Unicode all through, a token search that asttokens would answer with an
// error) is handed whole to asttokens' marker, which gives its own answer or
// its own error.
#include "helpers.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace helpers {

namespace {

const pyutil::Import ast_module{"ast"};
const pyutil::Import Number{"numbers", "Number"};

// Whatever the fast marker does not answer the way asttokens would.
struct Unmarkable {};

// Leaves the fast path from whatever depth it was met at; `mark_tokens` catches the exception and
// runs asttokens' marker instead. A Python error still pending must be cleared before this is
// thrown, because the fallback calls back into Python.
[[noreturn]] void unmarkable() { throw Unmarkable{}; }

long long int_value(py::handle value) {
    if (!PyLong_Check(value.ptr())) unmarkable();
    long long result = PyLong_AsLongLong(value.ptr());
    // -1 is both a valid value and the C API's error return, so the error indicator tells them
    // apart. An integer too large for `long long` ends here.
    if (result == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        unmarkable();
    }
    return result;
}

// What a node's class decides: the adjusting rule (by the lower-cased class
// name, as asttokens looks its rules up) and the class-name tests.
enum class Rule {
    none, comprehension, if_, attribute, def, async_def, call, match_class, subscript,
    slice, tuple, joined_str, constant, keyword, starred, assign_name, async_block
};

// Computed once per class and shared by its nodes. `rule` comes from the lower-cased class name,
// while `statement`, `module`, `joined_str` and `slice` compare the name with its case kept.
// `ast_node` is a real instance test, so a class merely named like a standard one does not set it.
struct ClassFacts {
    Rule rule = Rule::none;
    bool statement = false;
    bool module = false;
    bool joined_str = false;
    bool slice = false;
    bool ast_node = false;
};

// Several names lead to one rule because trees other than the standard `ast` name the same
// construct differently: `constant` and `const`, or `attribute`, `assignattr` and `delattr`. Keys
// must be lower case, since `facts_of` lowers the class name before the lookup.
const std::unordered_map<std::string, Rule> &rules_by_name() {
    static const std::unordered_map<std::string, Rule> rules{
        {"comprehension", Rule::comprehension}, {"if", Rule::if_},
        {"attribute", Rule::attribute},         {"assignattr", Rule::attribute},
        {"delattr", Rule::attribute},           {"classdef", Rule::def},
        {"functiondef", Rule::def},             {"asyncfunctiondef", Rule::async_def},
        {"call", Rule::call},                   {"matchclass", Rule::match_class},
        {"subscript", Rule::subscript},         {"slice", Rule::slice},
        {"tuple", Rule::tuple},                 {"joinedstr", Rule::joined_str},
        {"const", Rule::constant},              {"constant", Rule::constant},
        {"keyword", Rule::keyword},             {"starred", Rule::starred},
        {"assignname", Rule::assign_name},      {"asyncfor", Rule::async_block},
        {"asyncwith", Rule::async_block},
    };
    return rules;
}

class Marker {
public:
    // Copies out of each token tuple what the searches read, into parallel vectors indexed by
    // token number: field 0 is the kind, 1 the text, 5 the token's own index and 6 its start
    // offset. From here on a token is just its index, and Python objects for tokens are needed
    // again only when the marks are written.
    Marker(py::handle atok, const TokenTypes &types) : types_(types) {
        tokens_ = py::list(atok.attr("_tokens"));
        const Py_ssize_t count = PyList_GET_SIZE(tokens_.ptr());
        if (count == 0) unmarkable();
        kind_.reserve(count);
        text_.reserve(count);
        start_.reserve(count);
        for (Py_ssize_t i = 0; i < count; ++i) {
            py::handle token = PyList_GET_ITEM(tokens_.ptr(), i);
            if (!PyTuple_Check(token.ptr()) || PyTuple_GET_SIZE(token.ptr()) < 8) unmarkable();
            kind_.push_back(int_value(PyTuple_GET_ITEM(token.ptr(), 0)));
            PyObject *string = PyTuple_GET_ITEM(token.ptr(), 1);
            if (!PyUnicode_Check(string)) unmarkable();
            Py_ssize_t size;
            const char *data = PyUnicode_AsUTF8AndSize(string, &size);
            if (!data) {
                PyErr_Clear();
                unmarkable();
            }
            // The view points into the UTF-8 buffer cached in the Python string, so it is valid
            // only while that string lives. `tokens_` keeps the list, and through it the tuples
            // and their strings, alive.
            text_.emplace_back(data, static_cast<size_t>(size));
            // The rest of the class uses a token's index as its position in the list, so a list
            // where the two differ cannot be handled here.
            if (int_value(PyTuple_GET_ITEM(token.ptr(), 5)) != i) unmarkable();
            start_.push_back(int_value(PyTuple_GET_ITEM(token.ptr(), 6)));
        }
        py::object numbers = atok.attr("_line_numbers");
        text_object_ = numbers.attr("_text");
        if (!PyUnicode_Check(text_object_.ptr())) unmarkable();
        text_length_ = PyUnicode_GET_LENGTH(text_object_.ptr());
        for (py::handle offset : py::list(numbers.attr("_line_offsets")))
            line_offsets_.push_back(int_value(offset));
        // `column_from_utf8` wraps negative lines by the number of lines, which needs at least one
        // offset.
        if (line_offsets_.empty()) unmarkable();
    }

    // Walks the tree with an explicit stack, so deep nesting does not use up the C++ stack.
    // `enter` finds a node's start token on the way down and `finish` computes its marks on the
    // way up, after its children have theirs. The attributes are set in a last pass over `order_`.
    void mark(py::handle root) {
        struct Frame {
            py::object node;
            const ClassFacts *facts;
            long long parent_token;  // -1: None
            long long token;         // -1: None
            std::vector<py::object> children;
            size_t next = 0;
        };
        std::vector<Frame> stack;
        auto enter = [&](py::object node, long long parent_token) {
            // Marks are stored by node identity, so a node reached twice could hold only one
            // answer; such a tree is given up.
            if (!seen_.insert(node.ptr()).second) unmarkable();
            const ClassFacts &facts = facts_of(node);
            long long token = start_token(node, facts);
            Frame frame{std::move(node), &facts, parent_token, token, {}, 0};
            // A JoinedStr is treated as a leaf: its inner nodes are not entered, and its end is
            // found from the string tokens by its own rule.
            if (!facts.joined_str)
                for (py::handle child : frame.node.attr("get_children")())
                    frame.children.push_back(py::reinterpret_borrow<py::object>(child));
            stack.push_back(std::move(frame));
        };
        enter(py::reinterpret_borrow<py::object>(root), -1);
        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next < top.children.size()) {
                // The child is taken out and `passed` is worked out before `enter`, because
                // `enter` pushes onto `stack`, which may move the frames and leave `top` dangling.
                // Nothing may use `top` after that call.
                py::object child = top.children[top.next++];
                // A node without a position hands on the token it was given, so a child receives
                // the start of its nearest positioned ancestor.
                long long passed = top.token >= 0 ? top.token : top.parent_token;
                enter(std::move(child), passed);
                continue;
            }
            Frame done = std::move(stack.back());
            stack.pop_back();
            finish(done.node, *done.facts, done.parent_token, done.token, done.children);
        }
        // Interned once and kept for the life of the process (a static
        // py::object would be released after the interpreter has gone).
        static PyObject *const first_name = PyUnicode_InternFromString("first_token");
        static PyObject *const last_name = PyUnicode_InternFromString("last_token");
        if (!first_name || !last_name) throw py::error_already_set();
        for (const auto &[node, marks] : order_) {
            py::handle first = PyList_GET_ITEM(tokens_.ptr(), marks.first);
            py::handle last = PyList_GET_ITEM(tokens_.ptr(), marks.second);
            if (PyObject_SetAttr(node.ptr(), first_name, first.ptr()) < 0 ||
                PyObject_SetAttr(node.ptr(), last_name, last.ptr()) < 0)
                throw py::error_already_set();
        }
    }

private:
    // --- the token list, indexed as a Python list is ------------------------------

    long long count() const { return static_cast<long long>(kind_.size()); }

    // Python's rule for list indices: with 10 tokens, -1 becomes 9 and -10 becomes 0, while -11
    // and 10 are out of range.
    long long wrap(long long index) const {
        long long real = index < 0 ? index + count() : index;
        if (real < 0 || real >= count()) unmarkable();  // an IndexError in asttokens
        return real;
    }

    // NEWLINE counts as coding, unlike NL, so the end of a logical line stops a search while a
    // line break inside brackets is passed over.
    bool coding(long long index) const {
        long long kind = kind_[wrap(index)];
        return kind != types_.nl && kind != types_.comment && kind != types_.encoding;
    }

    // A default `string_view` has a null data pointer and means that the text does not matter; an
    // empty literal has a non-null one and would be compared. The index is not wrapped here, so it
    // must already be in range.
    bool is(long long index, long long kind, std::string_view text = {}) const {
        return kind_[index] == kind && (text.data() == nullptr || text_[index] == text);
    }
    bool is_op(long long index, std::string_view text) const { return is(index, types_.op, text); }

    // With `extra` the very next token is returned, whatever its kind; without it, non-coding
    // tokens are skipped. Running off the end of the list is caught by `wrap`.
    long long next(long long index, bool extra = false) const {
        long long i = index + 1;
        if (!extra)
            while (!coding(i)) ++i;
        return wrap(i);
    }

    // Going back from token 0 gives index -1, which wraps to the last token of the list instead of
    // failing. Callers for which that matters test `first > 0` beforehand.
    long long previous(long long index, bool extra = false) const {
        long long i = index - 1;
        if (!extra)
            while (!coding(i)) --i;
        return wrap(i);
    }

    // The search includes `start` itself. It also stops at ENDMARKER and returns that index when
    // there is no match, so a caller that needs a real match must check what it got. The step
    // limit ends a backward search that would otherwise circle the list through the wrap at token
    // 0.
    long long find(long long start, long long kind, std::string_view text, bool reverse) const {
        long long t = start;
        for (long long steps = 0; !is(t, kind, text) && kind_[t] != types_.endmarker; ++steps) {
            if (steps > count()) unmarkable();
            t = reverse ? previous(t, true) : next(t, true);
        }
        return t;
    }

    // --- positions ------------------------------------------------------------------

    // A 1-based line and a column in UTF-8 bytes, as the parser gives them, to
    // the column in characters.
    long long column_from_utf8(long long line, long long utf8_column) const {
        const long long lines = static_cast<long long>(line_offsets_.size());
        // A line of 0 or less counts from the end, as a Python index would, within the length of
        // the offset table.
        if (line - 1 >= lines || line - 1 < -lines) unmarkable();
        long long begin = line_offsets_[line - 1 < 0 ? line - 1 + lines : line - 1];
        // The last line has no following offset, so it ends with the text. The clamps below act as
        // a Python slice does: an end beyond the text is cut back and a reversed range becomes
        // empty.
        long long end = line < lines ? line_offsets_[line < 0 ? line + lines : line] : text_length_;
        if (end > text_length_) end = text_length_;
        if (begin > end) begin = end;
        const int kind = PyUnicode_KIND(text_object_.ptr());
        const void *data = PyUnicode_DATA(text_object_.ptr());
        long long bytes = 0;
        const long long wanted = utf8_column < 0 ? 0 : utf8_column;
        // Adds up the UTF-8 length of each character until the total passes the wanted byte. In `é
        // = x` the name `x` is at byte 5: the totals run 2, 3, 4, 5, 6, and 6 passes 5 at the
        // fifth character, giving column 4. A byte inside a character gives that character, and a
        // column past the end gives the line's length.
        for (long long i = begin; i < end; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c >= 0xD800 && c <= 0xDFFF) unmarkable();  // no UTF-8 for it
            bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
            if (bytes > wanted) return i - begin;
        }
        return end - begin;
    }

    // Out-of-range positions are clamped rather than refused: a line past the last gives the
    // text's length, one before the first gives 0, and a negative column counts as 0.
    long long offset_of(long long line, long long column) const {
        long long index = line - 1;
        if (index >= static_cast<long long>(line_offsets_.size())) return text_length_;
        if (index < 0) return 0;
        long long offset = line_offsets_[index] + (column > 0 ? column : 0);
        return offset < text_length_ ? offset : text_length_;
    }

    long long token_at(long long line, long long column) const {
        long long offset = offset_of(line, column);
        // Finds the last token starting at or before the offset, which relies on `start_` being in
        // ascending order. With starts 0, 4, 4, 9, offset 6 gives `after` at index 3 and so token
        // 2; of tokens sharing a start the last is chosen. An offset before the first start gives
        // -1, which `wrap` turns into the last token.
        auto after = std::upper_bound(start_.begin(), start_.end(), offset);
        return wrap(static_cast<long long>(after - start_.begin()) - 1);
    }

    // Returns -1 for a node without a position, leaving `finish` to use its children or the
    // inherited token. A Module without one starts at the token found for the beginning of the
    // text.
    long long start_token(py::handle node, const ClassFacts &facts) const {
        py::object column = pyutil::getattr_or_none(node, "col_offset");
        long long token = -1;
        if (!column.is_none()) {
            long long line = int_value(node.attr("lineno"));
            token = token_at(line, column_from_utf8(line, int_value(column)));
        }
        if (token < 0 && facts.module) token = token_at(1, 0);
        return token;
    }

    // --- nodes ------------------------------------------------------------------------

    const ClassFacts &facts_of(py::handle node) {
        PyTypeObject *type = Py_TYPE(node.ptr());
        auto found = facts_.find(type);
        if (found != facts_.end()) return found->second;
        ClassFacts facts;
        const std::string name =
            py::str(py::handle(reinterpret_cast<PyObject *>(type)).attr("__name__"));
        std::string lower = name;
        for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Rules asttokens keeps for the standard library's own trees, or a
        // method of its marker that a class of that name would reach.
        if (lower == "str" || lower == "bytes" || lower == "num" || lower == "tree") unmarkable();
        auto rule = rules_by_name().find(lower);
        if (rule != rules_by_name().end()) facts.rule = rule->second;
        facts.statement = statement_names().count(name) > 0;
        facts.module = name == "Module";
        facts.joined_str = name == "JoinedStr";
        facts.slice = name == "Slice";
        facts.ast_node = PyObject_IsInstance(node.ptr(), ast_module.attr("AST").ptr()) == 1;
        // `PyObject_IsInstance` returns -1 on failure, which the comparison above reads as false,
        // so the pending error has to be checked separately.
        if (PyErr_Occurred()) throw py::error_already_set();
        // The cache is keyed by the type's address. Holding a reference keeps the class alive, so
        // its address cannot be reused by another class while the cache exists.
        keep_.push_back(py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject *>(type)));
        // References to elements of an `unordered_map` survive later insertions, which lets the
        // frames in `mark` keep pointers to these facts.
        return facts_.emplace(type, facts).first->second;
    }

    // The names of the statement classes of the standard `ast` module, which
    // asttokens reads as statements whatever tree they are in.
    static const std::unordered_set<std::string> &statement_names() {
        static const std::unordered_set<std::string> names = [] {
            std::unordered_set<std::string> found;
            py::handle ast = *ast_module;
            py::handle statement = ast.attr("stmt");
            for (auto item : py::dict(ast.attr("__dict__"))) {
                py::handle value = item.second;
                if (PyType_Check(value.ptr()) &&
                    PyObject_IsSubclass(value.ptr(), statement.ptr()) == 1)
                    found.insert(std::string(py::str(item.first)));
            }
            // A failed subclass test counts as no match, and its error must not stay pending for
            // later calls.
            PyErr_Clear();
            return found;
        }();
        return names;
    }

    // Children are finished before their parent, so their marks are present when the parent asks.
    // The lookup is by identity: an object equal to a child but distinct from it is not found.
    const std::pair<long long, long long> &marks_of(py::handle node) const {
        auto found = marks_.find(node.ptr());
        if (found == marks_.end()) unmarkable();  // asttokens: no attribute
        return found->second;
    }

    // True for a slice with no bounds and no step in a tree that is not the standard one. `finish`
    // leaves such a child out of its parent's range.
    bool empty_slice(py::handle node, const ClassFacts &facts) const {
        if (!facts.slice || facts.ast_node) return false;
        return node.attr("lower").is_none() && node.attr("upper").is_none() &&
               node.attr("step").is_none();
    }

    // Starts from the node's own token and widens to the smallest first and largest last of its
    // children; without children the range is a single token. The order of the later steps
    // matters: a statement is extended to its end, open brackets are completed, and only then does
    // the class's rule see the range. The result goes to `marks_` for the parent and to `order_`
    // for writing.
    void finish(const py::object &node, const ClassFacts &facts, long long parent_token,
                long long token, const std::vector<py::object> &children) {
        long long first = token, last = -1;
        for (const py::object &child : children) {
            if (empty_slice(child, facts_of(child))) continue;
            const auto &marks = marks_of(child);
            if (first < 0 || marks.first < first) first = marks.first;
            if (last < 0 || marks.second > last) last = marks.second;
        }
        if (first < 0) first = parent_token;
        if (last < 0) last = first;
        if (first < 0) unmarkable();
        if (facts.statement) last = last_in_statement(last);
        std::tie(first, last) = expand_to_matching_pairs(first, last);
        auto [new_first, new_last] = adjust(node, facts, children, first, last);
        // A rule may have taken in a bracket whose partner is still outside. For `f()`, tokens 0
        // to 2, the only child gives 0..0, the call rule moves the end to `(` at 1, and this
        // second pass brings in `)` at 2.
        if (new_first != first || new_last != last)
            std::tie(new_first, new_last) = expand_to_matching_pairs(new_first, new_last);
        marks_[node.ptr()] = {new_first, new_last};
        order_.emplace_back(node, std::make_pair(new_first, new_last));
    }

    // Scans to the NEWLINE, `;` or ENDMARKER that closes the statement and returns the coding
    // token before it. In `x = (1)  # c` the children end at token 3; the scan stops at NEWLINE,
    // 6, and stepping back over the comment gives `)` at 4.
    long long last_in_statement(long long start) const {
        long long t = start;
        for (long long steps = 0; !is(t, types_.newline) && !is_op(t, ";") &&
                                  kind_[t] != types_.endmarker;
             ++steps) {
            if (steps > count()) unmarkable();
            t = next(t, true);
        }
        return previous(t);
    }

    // Collects the brackets left unmatched inside the range, then extends each side where the
    // neighbouring token is the missing partner. A bracket whose partner is not there is simply
    // left as it is.
    std::pair<long long, long long> expand_to_matching_pairs(long long first, long long last) const {
        std::vector<char> to_match_right, to_match_left;
        for (long long i = first; i <= last; ++i) {
            if (!coding(i)) continue;
            if (kind_[i] != types_.op || text_[i].size() != 1) continue;
            const char c = text_[i][0];
            if (!to_match_right.empty() && c == to_match_right.back()) {
                to_match_right.pop_back();
            } else if (c == '(' || c == '[' || c == '{') {
                to_match_right.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
            } else if (c == ')' || c == ']' || c == '}') {
                to_match_left.push_back(c == ')' ? '(' : c == ']' ? '[' : '{');
            }
        }
        // The innermost open bracket was pushed last, so it is closed first. Commas and colons
        // before the closer are passed over: in `f(a,)` the range 0..2 skips `,` at 3 and ends at
        // `)`, token 4.
        for (auto it = to_match_right.rbegin(); it != to_match_right.rend(); ++it) {
            long long candidate = next(last);
            while (is_op(candidate, ",") || is_op(candidate, ":")) candidate = next(candidate);
            if (is_op(candidate, std::string_view(&*it, 1))) last = candidate;
        }
        // Unmatched closers were met from the inside out, so their openers are sought in that
        // order. For `(a) + b` with range 1..4 the `)` at 2 has no opener, and stepping back from
        // 1 finds `(` at 0.
        for (char opener : to_match_left) {
            long long candidate = previous(first);
            if (is_op(candidate, std::string_view(&opener, 1))) first = candidate;
        }
        return {first, last};
    }

    long long following_bracket(const std::vector<py::object> &children, long long last,
                                std::string_view bracket) const {
        if (children.empty()) unmarkable();  // asttokens: StopIteration
        // The search starts at the end of the first child, the part before the bracket, so
        // brackets within that part are not mistaken for it. The end only moves forward; the
        // closing bracket is left to the expansion in `finish`.
        long long start = find(marks_of(children.front()).second, types_.op, bracket, false);
        return start > last ? start : last;
    }

    // Adjacent string literals form one value, so the end moves over each following STRING token,
    // also across line breaks and comments within brackets.
    long long end_of_string(long long last) const {
        for (long long candidate = next(last); is(candidate, types_.string);
             candidate = next(candidate))
            last = candidate;
        return last;
    }

    // Widens the range by one pair of parentheses at a time, as long as both neighbours match. At
    // token 0 it stops, since stepping back would wrap to the end of the list.
    std::pair<long long, long long> gobble_parens(long long first, long long last) const {
        while (first > 0) {
            long long before = previous(first), after = next(last);
            if (!is_op(before, "(") || !is_op(after, ")")) break;
            first = before;
            last = after;
        }
        return {first, last};
    }

    std::pair<long long, long long> adjust_def(py::handle node, long long first, long long last) const {
        // When the docstring is kept apart from an empty body, no child covers it, so the end is
        // moved to the next STRING token.
        if (!pyutil::truthy(node.attr("body")) &&
            (pyutil::truthy(pyutil::getattr_or_none(node, "doc_node")) ||
             pyutil::truthy(pyutil::getattr_or_none(node, "doc"))))
            last = find(last, types_.string, {}, false);
        // A decorator's own range starts after its `@`. In a decorated definition the first child
        // token can therefore be the one right behind it, and one step back includes the sign.
        if (first > 0) {
            long long before = previous(first);
            if (is_op(before, "@")) first = before;
        }
        return {first, last};
    }

    std::pair<long long, long long> adjust(py::handle node, const ClassFacts &facts,
                                           const std::vector<py::object> &children,
                                           long long first, long long last) const {
        switch (facts.rule) {
        case Rule::none:
            break;
        case Rule::comprehension:
            // The children begin at the loop target, so the search goes back to `for`. In `[x for
            // x in y]` it moves from token 3 to 2.
            first = find(first, types_.name, "for", true);
            break;
        case Rule::if_:
            for (long long steps = 0; text_[first] != "if" && text_[first] != "elif"; ++steps) {
                if (steps > count()) unmarkable();
                first = previous(first);
            }
            break;
        case Rule::attribute: {
            // The children end with the object before the dot, so the attribute's name is the
            // coding token after the next `.`: in `a.b` the end moves from 0 to 2.
            long long dot = find(last, types_.op, ".", false);
            long long name = next(dot);
            if (kind_[name] != types_.name) unmarkable();  // asttokens: ValueError
            last = name;
            break;
        }
        case Rule::async_def:
            // Only a range that starts at `def` itself is moved back to `async`; with a decorator
            // the start is already earlier.
            if (is(first, types_.name, "def")) first = previous(first);
            return adjust_def(node, first, last);
        case Rule::def:
            return adjust_def(node, first, last);
        case Rule::call:
            last = following_bracket(children, last, "(");
            if (is_op(first, "@")) first = next(first);
            break;
        case Rule::match_class:
            last = following_bracket(children, last, "(");
            break;
        case Rule::subscript:
            last = following_bracket(children, last, "[");
            break;
        case Rule::slice:
            // Colons belong to no child, so they are gathered on both sides. In `x[:2]` the bound
            // is token 3 and the start moves to `:` at 2; the loop also takes both colons of
            // `x[::2]`.
            for (long long before = previous(first); text_[before] == ":"; before = previous(first))
                first = before;
            for (long long after = next(last); text_[after] == ":"; after = next(last))
                last = after;
            break;
        case Rule::tuple: {
            py::object elements = node.attr("elts");
            if (!pyutil::truthy(elements)) break;
            const auto &child = marks_of(elements[py::int_(0)]);
            // If the tuple starts where its first element does, counting parentheses around that
            // element, it has none of its own and a trailing comma belongs to it. In `a, b,` both
            // start at 0, so the end moves from 2 to 3. In `(a, b)` the element starts at 1 and
            // the tuple at 0, so nothing changes.
            if (gobble_parens(child.first, child.second).first == first) {
                long long comma = next(last);
                if (is_op(comma, ",")) last = comma;
            }
            break;
        }
        case Rule::joined_str:
            last = end_of_string(last);
            break;
        case Rule::constant: {
            py::object value = node.attr("value");
            // A negative number may be one node over two tokens. For -5 a range on `-` alone has
            // its end moved to `5`, and a range on `5` alone has its start moved back to `-`.
            if (PyObject_IsInstance(value.ptr(), Number.get().ptr()) == 1) {
                while (kind_[last] == types_.op) last = next(last);
                // Complex numbers have no ordering, so the sign is taken from the imaginary part.
                if (PyComplex_Check(value.ptr())) value = value.attr("imag");
                py::object negative = pyutil::steal_or_throw(
                    PyObject_RichCompare(value.ptr(), py::int_(0).ptr(), Py_LT));
                if (pyutil::truthy(negative) && kind_[first] == types_.number)
                    first = previous(first);
            } else if (PyErr_Occurred()) {
                throw py::error_already_set();
            } else if (PyUnicode_Check(value.ptr()) || PyBytes_Check(value.ptr())) {
                last = end_of_string(last);
            }
            break;
        }
        case Rule::keyword: {
            py::object argument = node.attr("arg");
            // Without a line number the range starts at the value, so the name is found by going
            // back over `=`: in `f(x=1)` from token 4 to `=` at 3 and `x` at 2. The token must
            // match the argument's name. A `**` argument has no name and is left alone.
            if (!argument.is_none() && pyutil::getattr_or_none(node, "lineno").is_none()) {
                long long equals = find(first, types_.op, "=", true);
                long long name = previous(equals);
                const char *text =
                    PyUnicode_Check(argument.ptr()) ? PyUnicode_AsUTF8(argument.ptr()) : nullptr;
                if (!text) PyErr_Clear();
                if (kind_[name] != types_.name || !text || text_[name] != std::string_view(text))
                    unmarkable();  // asttokens: ValueError
                first = name;
            }
            break;
        }
        case Rule::starred:
            if (!is_op(first, "*")) {
                long long star = previous(first);
                if (is_op(star, "*")) first = star;
            }
            break;
        case Rule::assign_name:
            // A name bound by an `except` clause may be positioned at the keyword. The name is the
            // token before the colon, so in `except E as e:` both marks become token 3.
            if (is(first, types_.name, "except")) {
                long long colon = find(last, types_.op, ":", false);
                first = last = previous(colon);
            }
            break;
        case Rule::async_block:
            if (text_[first] != "async") first = previous(first);
            break;
        }
        return {first, last};
    }

    // Held by reference, so it must outlive the Marker.
    const TokenTypes &types_;
    py::list tokens_;
    std::vector<long long> kind_;
    std::vector<std::string_view> text_;
    std::vector<long long> start_;
    py::object text_object_;
    long long text_length_ = 0;
    std::vector<long long> line_offsets_;

    std::unordered_map<PyTypeObject *, ClassFacts> facts_;
    std::vector<py::object> keep_;
    std::unordered_set<PyObject *> seen_;
    // Keyed by raw pointers. A node stays alive through its frame during the walk and through
    // `order_` once finished, so no key can come to stand for another object.
    std::unordered_map<PyObject *, std::pair<long long, long long>> marks_;
    std::vector<std::pair<py::object, std::pair<long long, long long>>> order_;
};

}  // namespace

void mark_tokens(py::handle atok, py::handle tree) {
    try {
        Marker(atok, token_types()).mark(tree);
        return;
    } catch (const Unmarkable &) {
    } catch (py::error_already_set &e) {
        if (!pyutil::is_exception_family(e)) throw;
    }
    atok.attr("mark_tokens")(tree);
}

}  // namespace helpers
