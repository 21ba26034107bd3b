// The token-annotated tree builder: one source text becomes an astroid tree,
// built with the Django inference shims under a private transform registry and
// marked with its tokens; on request, blank and comment-only lines become
// placeholder statements so that a printer can put them back.
#include "helpers.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace helpers {

namespace {

py::object module_attr(const char *name) { return self_module.attr(name); }

const pyutil::Import ClassDefNode{"astroid.nodes", "ClassDef"};
const pyutil::Import FunctionDefNode{"astroid.nodes", "FunctionDef"};
const pyutil::Import MatchCaseNode{"astroid.nodes", "MatchCase"};
const pyutil::Import CallNode{"astroid.nodes", "Call"};
const pyutil::Import NameNode{"astroid.nodes", "Name"};
const pyutil::Import ConstNode{"astroid.nodes", "Const"};
const pyutil::Import find_statement_by_line{"astroid.builder", "_find_statement_by_line"};

py::object scope_holding(py::handle node) { return statement_of(node).attr("scope")(); }

// --- public companions ----------------------------------------------------------

py::object find_node_parent(py::handle tree, py::handle line) {
    long long current = pyutil::as_index(line);
    // A module has line 0, so the walk ends there at the latest; a line below
    // that (or a subtree without a node on line 0) falls back to the scope that
    // holds the tree instead of counting down for ever.
    for (; current >= 0; --current) {
        py::object node = find_statement_by_line(tree, current);
        if (pyutil::truthy(node)) return scope_holding(node);
    }
    return tree.attr("scope")();
}

py::object find_node_by_position(py::handle tree, py::handle line) {
    py::object node = find_statement_by_line(tree, line);
    if (!pyutil::truthy(node)) return py::none();
    return statement_of(node);
}

py::object add_node(py::handle tree, py::handle node, py::handle line_number) {
    py::object parent = module_attr("find_node_parent")(tree, py::arg("line") = line_number);
    py::setattr(node, "lineno", line_number);
    parent.attr("_append_node")(node);
    parent.attr("body").attr("sort")(py::arg("key") = module_attr("attrgetter")("lineno"));
    return py::none();
}

// --- placeholders -------------------------------------------------------------------

// The placeholder for one blank or comment-only line: the call `print("text")`
// with the shape of its one-line parse (positions on line 1 of that parse),
// built directly so that any comment text, backslashes included, makes one.
py::object make_placeholder(const py::str &text) {
    py::bytes encoded = py::reinterpret_steal<py::bytes>(PyUnicode_AsUTF8String(text.ptr()));
    if (!encoded) throw py::error_already_set();
    const long long literal_end = 6 + static_cast<long long>(PyBytes_GET_SIZE(encoded.ptr())) + 2;
    py::object call = CallNode(py::arg("lineno") = 1, py::arg("col_offset") = 0,
                               py::arg("parent") = py::none(), py::arg("end_lineno") = 1,
                               py::arg("end_col_offset") = literal_end + 1);
    py::object func = NameNode(py::arg("name") = "print", py::arg("lineno") = 1,
                               py::arg("col_offset") = 0, py::arg("parent") = call,
                               py::arg("end_lineno") = 1, py::arg("end_col_offset") = 5);
    py::object value = ConstNode(text, py::arg("lineno") = 1, py::arg("col_offset") = 6,
                                 py::arg("parent") = call, py::arg("kind") = py::none(),
                                 py::arg("end_lineno") = 1,
                                 py::arg("end_col_offset") = literal_end);
    py::list args;
    args.append(value);
    call.attr("postinit")(py::arg("func") = func, py::arg("args") = args,
                          py::arg("keywords") = py::list());
    return call;
}

// Answers astroid's `_find_statement_by_line(tree, line)` (the first node in a
// depth-first, parent-before-children walk whose line equals `line`) from an
// index of the tree built once, kept in step as placeholders join the tree.
class LineIndex {
public:
    explicit LineIndex(py::handle tree) : tree_(py::reinterpret_borrow<py::object>(tree)) {
        std::vector<py::object> stack{tree_};
        while (!stack.empty()) {
            py::object node = std::move(stack.back());
            stack.pop_back();
            long long line;
            if (line_of(node, line)) first_.emplace(line, node);  // keeps the first
            py::list children(node.attr("get_children")());
            for (size_t i = children.size(); i-- > 0;) stack.push_back(children[i]);
        }
    }

    // The node the walk finds for `line`, or None.
    py::object find(long long line) const {
        if (exact_only_ || stale_.count(line)) return find_statement_by_line(tree_, line);
        auto it = first_.find(line);
        return it == first_.end() ? py::none() : it->second;
    }

    // Placeholder `node` now sits on `line` in the body of `parent`, its
    // children on the lines of its one-line parse.  A line it is alone on is
    // answered by it; a line it shares with other nodes is left to the walk.
    void added(py::handle node, long long line) {
        if (!stale_.count(line) && first_.find(line) == first_.end())
            first_.emplace(line, py::reinterpret_borrow<py::object>(node));
        else
            stale_.insert(line);
        for (py::handle child : node.attr("get_children")()) {
            long long child_line;
            if (line_of(child, child_line) && child_line != line) stale_.insert(child_line);
        }
    }

    bool exact_only() const { return exact_only_; }

    // The index assumes that a body it inserts into is in line order, as a
    // parsed body is; if one is not, sorting it reorders the tree and every
    // answer comes from the walk itself.
    void check_sorted(py::handle body) {
        if (exact_only_ || !checked_.insert(body.ptr()).second) return;
        checked_bodies_.push_back(py::reinterpret_borrow<py::object>(body));
        py::object previous = py::none();
        for (py::handle element : body) {
            py::object lineno = element.attr("lineno");
            if (!PyLong_Check(lineno.ptr())) {
                exact_only_ = true;
                return;
            }
            if (!previous.is_none() && previous > lineno) {
                exact_only_ = true;
                return;
            }
            previous = lineno;
        }
    }

private:
    static bool line_of(py::handle node, long long &line) {
        py::object value;
        if (py::isinstance(node, *ClassDefNode) || py::isinstance(node, *FunctionDefNode) ||
            py::isinstance(node, *MatchCaseNode))
            value = node.attr("fromlineno");
        else
            value = node.attr("lineno");
        if (!PyLong_Check(value.ptr())) return false;
        line = PyLong_AsLongLong(value.ptr());
        if (line == -1 && PyErr_Occurred()) throw py::error_already_set();
        return true;
    }

    py::object tree_;
    std::unordered_map<long long, py::object> first_;
    std::unordered_set<long long> stale_;
    std::unordered_set<PyObject *> checked_;
    std::vector<py::object> checked_bodies_;  // keeps the checked bodies alive
    bool exact_only_ = false;
};

// `add_node` over the index: the parent scope of the nearest line at or above
// `line` where a node starts, then append and re-sort its body by line.
void add_placeholder(LineIndex &index, py::handle tree, py::handle node, long long line,
                     py::handle by_line) {
    py::object parent;
    for (long long current = line; current >= 0 && !parent; --current) {
        py::object found = index.find(current);
        if (pyutil::truthy(found)) parent = scope_holding(found);
    }
    if (!parent) parent = tree.attr("scope")();
    py::setattr(node, "lineno", py::int_(line));
    index.check_sorted(parent.attr("body"));
    parent.attr("_append_node")(node);
    py::object body = parent.attr("body");
    if (index.exact_only() || !PyList_CheckExact(body.ptr())) {
        body.attr("sort")(py::arg("key") = by_line);
    } else {
        // The body was in line order: a stable sort moves the new node behind
        // the last element on its line or above, which is where bisecting
        // puts it, without reading every element's line again.
        PyObject *list = body.ptr();
        Py_ssize_t size = PyList_GET_SIZE(list);
        Py_ssize_t low = 0, high = size - 1;
        while (low < high) {
            Py_ssize_t mid = (low + high) / 2;
            py::object lineno = py::handle(PyList_GET_ITEM(list, mid)).attr("lineno");
            long long value = PyLong_AsLongLong(lineno.ptr());
            if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (value <= line) low = mid + 1;
            else high = mid;
        }
        if (low != size - 1) {
            if (PyList_SetSlice(list, size - 1, size, nullptr) < 0) throw py::error_already_set();
            if (PyList_Insert(list, low, node.ptr()) < 0) throw py::error_already_set();
        }
    }
    index.added(node, line);
}

py::object build_atok(py::object source, py::object modname, py::object absolute_path,
                      py::object parse_non_code) {
    py::object shims = py::module_::import("quillon.staticanalysis.shims");

    // A manager whose transform registry is its own: astroid's managers share
    // one state, so the registry (and the module cache the built tree goes
    // into) must be replaced on the instance, never in the shared state.
    py::object manager = module_attr("AstroidManager")();
    py::object registry = module_attr("TransformVisitor")();
    py::setattr(manager, "_transform", registry);
    try {
        py::setattr(manager, "register_transform", registry.attr("register_transform"));
        py::setattr(manager, "unregister_transform", registry.attr("unregister_transform"));
    } catch (py::error_already_set &e) {
        // The manager's own register_transform and unregister_transform act on
        // its `_transform`, which is the private registry now.
        if (!e.matches(PyExc_AttributeError)) throw;
    }
    // The tree belongs to the caller, who edits it with fixes: it must not
    // join (or shadow an entry of) the module cache every inference reads.
    py::setattr(manager, "astroid_cache", py::dict());

    shims.attr("register_transforms")(manager);

    py::object builder = py::module_::import("astroid.builder")
                             .attr("AstroidBuilder")(py::arg("manager") = manager);
    py::object tree = builder.attr("string_build")(source, py::arg("modname") = modname,
                                                   py::arg("path") = absolute_path);
    // The annotated tree of the text, its nodes marked by the toolbox's own
    // marker, which places asttokens' marks faster than asttokens does.
    py::object atok = annotated_text(source);
    py::setattr(atok, "_tree", tree);
    if (pyutil::truthy(tree)) mark_tokens(atok, tree);
    py::dict extra_line_map;
    py::setattr(atok, "extra_line_map", extra_line_map);
    if (!pyutil::truthy(parse_non_code)) return atok;

    py::object tok_name = module_attr("tok_name");
    py::object by_line = module_attr("attrgetter")("lineno");
    py::object module = atok.attr("tree");
    LineIndex index(module);
    const py::str nl("NL"), comment("COMMENT"), newline("\n"), quote("\""), apostrophe("'");
    for (py::handle token : atok.attr("tokens")) {
        py::object kind = tok_name[token.attr("type")];
        if (kind.equal(nl) && py::object(token.attr("line")).equal(newline)) {
            py::object line_number = token.attr("start")[py::int_(0)];
            add_placeholder(index, module, make_placeholder(py::str("")),
                            pyutil::as_index(line_number), by_line);
            extra_line_map[line_number] = py::str("");
        } else if (kind.equal(comment)) {
            py::object line_number = token.attr("start")[py::int_(0)];
            py::object previous = atok.attr("prev_token")(token);
            if (py::object(previous.attr("start")[py::int_(0)]).equal(line_number)) continue;
            py::object text = token.attr("string");
            py::str shown = text.attr("replace")(quote, apostrophe);
            add_placeholder(index, module, make_placeholder(shown), pyutil::as_index(line_number),
                            by_line);
            extra_line_map[line_number] = text;
        }
    }
    return atok;
}

}  // namespace

void bind_atok(py::module_ &m) {
    m.def("build_atok", &build_atok, py::arg("source"), py::arg("modname") = "",
          py::arg("absolute_path") = py::none(), py::arg("parse_non_code") = false,
          "Builds the token-annotated tree of `source`, with placeholders for its\n"
          "blank and comment-only lines when `parse_non_code` is true.");
    m.def("add_node", &add_node, py::arg("tree"), py::arg("node"), py::arg("line_number"),
          "Places a placeholder node into the scope that holds `line_number`.");
    m.def("find_node_parent", &find_node_parent, py::arg("tree"), py::arg("line"),
          "The scope node (module, class or function) that holds `line`.");
    m.def("find_node_by_position", &find_node_by_position, py::arg("tree"), py::arg("line"),
          "The statement holding the first node that starts on `line`, or None.");
}

}  // namespace helpers
