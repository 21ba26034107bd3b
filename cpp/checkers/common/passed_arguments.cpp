// What a call passes, read without running it (toolkit.hpp).
//
// Inference sees a `**` mapping or a `*` sequence as the statement that
// builds it wrote it.  That view is only as good as what the module lets
// one follow: a statement that changes the container later, under its own
// name or under a name it was bound to since, changes what the call
// passes; a function that the container is handed to may change it out of
// sight; and a function's parameter holds whatever the callers give, although
// inference answers `*args` and `**kwargs` with an empty tuple and dict.
// Where any of these may be, the container is not known.
#include "toolkit.hpp"

#include "nodes.hpp"

#include <unordered_set>

namespace checkers {

namespace {

// Methods of dict and list that change the container they are called on.
constexpr const char *kChangingMethods[] = {"update", "setdefault", "pop",  "popitem",     "clear",
                                            "append", "extend",     "insert", "remove",     "sort",
                                            "reverse", "__setitem__", "__delitem__", "__ior__", "__iadd__"};

using namespace nodes;

bool same(py::handle a, py::handle b) { return a.ptr() == b.ptr(); }

// The name through which an expression reads a container: a name's own, an
// attribute's last, that of a subscript's container (`OPTIONS["field"]` is
// read through `OPTIONS`); None for any other expression.
py::object read_name(py::handle expression) {
    py::object node = py::reinterpret_borrow<py::object>(expression);
    while (is(node, Subscript)) node = node.attr("value");
    if (is(node, Name)) return node.attr("name");
    if (is(node, Attribute)) return node.attr("attrname");
    return py::none();
}

// The name a target of an assignment binds (`x`, the `x` of `self.x`);
// None for a target of another kind.
py::object target_name(py::handle target) {
    if (is(target, AssignName)) return target.attr("name");
    if (is(target, AssignAttr)) return target.attr("attrname");
    return py::none();
}

// Whether a binding that a name's lookup finds is a parameter of a
// function: `*args` and `**kwargs` are bound by the parameter list itself,
// the other parameters by a name inside it.
bool is_parameter(py::handle binding) {
    return is(binding, Arguments) || (is(binding, AssignName) && is(binding.attr("parent"), Arguments));
}

// What the expressions that a container is read or built through are made
// of, followed back through the plain assignments that bind their names:
// the names they read containers through (`OPTIONS`, and `BASE` where
// `OPTIONS = {**BASE, "blank": True}`), and whether the container may be a
// function's parameter, or is built from one, or the walk found more than
// it follows.
class Origins {
public:
    py::set names;
    bool unreadable = false;

    void trace(py::handle expression) {
        try {
            walk(expression);
        } catch (py::error_already_set &e) {
            if (!e.matches(PyExc_Exception)) throw;
            unreadable = true;
        }
    }

private:
    // Enough for any mapping written by hand.
    static constexpr std::size_t kMaxNodes = 64;
    std::unordered_set<PyObject *> seen_;

    void walk(py::handle expression) {
        if (unreadable || !seen_.insert(expression.ptr()).second) return;
        if (seen_.size() > kMaxNodes) {
            unreadable = true;
            return;
        }
        if (is(expression, Name)) {
            names.add(expression.attr("name"));
            py::tuple found = expression.attr("lookup")(expression.attr("name"));
            for (py::handle binding : found[1]) {
                if (is_parameter(binding)) {
                    unreadable = true;
                    return;
                }
                py::object statement = binding.attr("parent");
                if (is(binding, AssignName) && (is(statement, Assign) || is(statement, AnnAssign))) {
                    py::object value = statement.attr("value");
                    if (!value.is_none()) walk(value);
                }
            }
        } else if (is(expression, Attribute)) {
            names.add(expression.attr("attrname"));
        } else if (is(expression, Subscript) || is(expression, NamedExpr)) {
            walk(expression.attr("value"));
        } else if (is(expression, Dict)) {
            for (py::handle item : expression.attr("items")) {
                auto [key, value] = pyutil::unpack_pair(item);
                if (is(key, DictUnpack)) walk(value);
            }
        } else if (is(expression, List) || is(expression, Tuple) || is(expression, Set)) {
            for (py::handle element : expression.attr("elts"))
                if (is(element, Starred)) walk(element.attr("value"));
        } else if (is(expression, BoolOp)) {
            for (py::handle value : expression.attr("values")) walk(value);
        } else if (is(expression, IfExp)) {
            walk(expression.attr("body"));
            walk(expression.attr("orelse"));
        } else if (is(expression, Call)) {
            // `dict(BASE, **MORE)`: what the call is given may be what it gives.
            for (py::handle arg : expression.attr("args")) walk(is(arg, Starred) ? arg.attr("value") : arg);
            py::object keywords = expression.attr("keywords");
            if (!keywords.is_none())
                for (py::handle keyword : keywords) walk(keyword.attr("value"));
        }
    }
};

// Adds to `names` the names that a target list binds (`x`, `self.x`; the
// names of `a, b = ...` take the value's elements, not the value); false
// where a target hands the value on out of sight (`REGISTRY[key] = ...`).
bool add_targets(py::handle targets, py::set &names) {
    for (py::handle target : targets) {
        py::object name = target_name(target);
        if (!name.is_none())
            names.add(name);
        else if (!is(target, Tuple) && !is(target, List))
            return false;
    }
    return true;
}

// Whether the read `node` of a container (a name or an attribute) hands it
// on out of the module's sight: as an argument of a call, an element of
// another container, a return or lambda value.  The names that the read
// binds the container to (`ALIAS = OPTIONS`, `x := OPTIONS`, `A = B or
// OPTIONS`) are added to `names`, to be followed under those too.  An item
// or attribute read, a method called on it, and `*`/`**` unpacking (which
// copies) hand nothing on.
bool hands_away(py::handle node, py::set &names) {
    py::object child = py::reinterpret_borrow<py::object>(node);
    py::object parent = child.attr("parent");
    // The operations whose value may be the operand itself.
    for (;;) {
        if (is(parent, BoolOp) || (is(parent, IfExp) && !same(parent.attr("test"), child))) {
        } else if (is(parent, NamedExpr) && same(parent.attr("value"), child)) {
            names.add(parent.attr("target").attr("name"));
        } else {
            break;
        }
        child = parent;
        parent = child.attr("parent");
    }
    if (is(parent, Call)) return !same(parent.attr("func"), child);
    if (is(parent, Keyword)) return !parent.attr("arg").is_none();
    if (is(parent, Assign)) return same(parent.attr("value"), child) && !add_targets(parent.attr("targets"), names);
    if (is(parent, AnnAssign))
        return same(parent.attr("value"), child) && !add_targets(py::make_tuple(parent.attr("target")), names);
    if (is(parent, Dict)) {
        for (py::handle item : parent.attr("items")) {
            auto [key, value] = pyutil::unpack_pair(item);
            if (value.is(child) && is(key, DictUnpack)) return false;
        }
        return true;
    }
    for (const pyutil::Import *away :
         {&List, &Tuple, &Set, &Return, &Yield, &YieldFrom, &Lambda, &ListComp, &SetComp, &GeneratorExp, &DictComp})
        if (is(parent, *away)) return true;
    return false;
}

// Whether a statement of `module` may change in place a container it reads
// through one of `names` (an item assignment or deletion, an augmented
// assignment, a call of a changing method), or hands it on out of sight;
// the names it binds such a container to join `names`, and are followed
// too.  Names are compared alone, whatever binds them where they stand.
bool changed_or_handed_away(py::handle module, py::set &names) {
    py::object load = Context.attr("Load");
    py::list found = module.attr("nodes_of_class")(py::make_tuple(*Subscript, *AugAssign, *Call, *Name, *Attribute));
    for (;;) {
        std::size_t followed = names.size();
        for (py::handle node : found) {
            if (is(node, Subscript)) {
                if (!py::object(node.attr("ctx")).is(load) && names.contains(read_name(node.attr("value"))))
                    return true;
            } else if (is(node, AugAssign)) {
                if (names.contains(target_name(node.attr("target")))) return true;
            } else if (is(node, Call)) {
                py::object func = node.attr("func");
                if (!is(func, Attribute) || !names.contains(read_name(func.attr("expr")))) continue;
                for (const char *method : kChangingMethods)
                    if (pyutil::eq(func.attr("attrname"), method)) return true;
            } else {
                py::object name = node.attr(is(node, Name) ? "name" : "attrname");
                if (names.contains(name) && hands_away(node, names)) return true;
            }
        }
        if (names.size() == followed) return false;
    }
}

// Whether inference's view of `containers`, the values that the `*` or `**`
// operand `expression` infers to, holds: none is a value inference makes
// up for a parameter, the operand and the statements that build them are
// no parameter and built from none, and no statement of the module of the
// call or of a container changes them or hands them away under the names
// they are read, built or bound through.
bool seen_as_is(py::handle expression, const std::vector<py::object> &containers) {
    Origins origins;
    origins.trace(expression);
    py::object here = expression.attr("root")();
    std::vector<py::object> homes{here};
    for (const py::object &container : containers) {
        py::object parent = container.attr("parent");
        if (is(parent, Arguments)) return false;
        // The statement that builds it, read where it stands (`OPTIONS = {**BASE}`
        // in another module).
        if (is(parent, Assign) || is(parent, AnnAssign)) {
            add_targets(is(parent, Assign) ? py::object(parent.attr("targets"))
                                             : py::object(py::make_tuple(parent.attr("target"))),
                        origins.names);
            origins.trace(parent.attr("value"));
        }
        py::object home = container.attr("root")();
        bool known = false;
        for (const py::object &module : homes) known |= module.is(home);
        if (!known) homes.push_back(home);
    }
    if (origins.unreadable) return false;
    if (origins.names.empty()) return true;
    for (const py::object &module : homes)
        if (changed_or_handed_away(module, origins.names)) return false;
    return true;
}

// Adds each key of the dict `container` to `unpacked`, with its value node;
// false where a key may be something other than a text.
bool add_keys(py::handle container, py::dict &unpacked) {
    for (py::handle item : container.attr("items")) {
        auto [key, value] = pyutil::unpack_pair(item);
        auto keys = all_inferred(key);
        if (!keys) return false;
        for (const py::object &text : *keys) {
            if (!is(text, Const) || !PyUnicode_Check(text.attr("value").ptr())) return false;
            py::object name = text.attr("value");
            if (!unpacked.contains(name)) unpacked[name] = py::list();
            unpacked[name].cast<py::list>().append(value);
        }
    }
    return true;
}

// The number of elements of the `*` operand `expression`; empty where it is
// not known.
std::optional<Py_ssize_t> sequence_length(py::handle expression) {
    auto values = all_inferred(expression);
    if (!values) return std::nullopt;
    std::optional<Py_ssize_t> length;
    for (const py::object &value : *values) {
        if (!is(value, List) && !is(value, Tuple)) return std::nullopt;
        py::object elements = value.attr("elts");
        for (py::handle element : elements)
            if (is(element, Starred)) return std::nullopt;
        Py_ssize_t count = static_cast<Py_ssize_t>(py::len(elements));
        if (length && *length != count) return std::nullopt;
        length = count;
    }
    if (!seen_as_is(expression, *values)) return std::nullopt;
    return length;
}

}  // namespace

std::optional<std::vector<py::object>> all_inferred(py::handle expression) {
    std::vector<py::object> values;
    try {
        for (py::handle value : expression.attr("infer")()) {
            if (value.is(*Uninferable)) return std::nullopt;
            values.push_back(py::reinterpret_borrow<py::object>(value));
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(*AstroidError)) throw;
        return std::nullopt;
    }
    if (values.empty()) return std::nullopt;
    return values;
}

PassedArguments::PassedArguments(py::handle call) : call_(py::reinterpret_borrow<py::object>(call)) {}

void PassedArguments::read_mappings() {
    if (mappings_read_) return;
    mappings_read_ = true;
    py::object keywords = call_.attr("keywords");
    if (keywords.is_none()) return;
    for (py::handle keyword : keywords) {
        if (!keyword.attr("arg").is_none()) continue;
        py::object mapping = keyword.attr("value");
        auto containers = all_inferred(mapping);
        keywords_known_ = containers.has_value();
        for (std::size_t i = 0; keywords_known_ && i < containers->size(); ++i)
            keywords_known_ = is((*containers)[i], Dict) && add_keys((*containers)[i], unpacked_);
        if (keywords_known_) keywords_known_ = seen_as_is(mapping, *containers);
        if (!keywords_known_) {
            unpacked_ = py::dict();
            return;
        }
    }
}

bool PassedArguments::keywords_known() {
    read_mappings();
    return keywords_known_;
}

std::optional<Py_ssize_t> PassedArguments::positional_count() {
    if (positional_read_) return positional_;
    positional_read_ = true;
    Py_ssize_t count = 0;
    py::object args = call_.attr("args");
    if (!args.is_none()) {
        for (py::handle arg : args) {
            if (!is(arg, Starred)) {
                ++count;
                continue;
            }
            std::optional<Py_ssize_t> length = sequence_length(arg.attr("value"));
            if (!length) return positional_;
            count += *length;
        }
    }
    positional_ = count;
    return positional_;
}

py::object PassedArguments::written(const char *arg) const { return find_keyword(call_, arg); }

bool PassedArguments::unpacks(const char *arg) {
    read_mappings();
    return unpacked_.contains(arg);
}

std::vector<py::object> PassedArguments::values(const char *arg) {
    std::vector<py::object> found;
    if (py::object keyword = written(arg)) {
        found.push_back(keyword.attr("value"));
    } else if (unpacks(arg)) {
        for (py::handle value : unpacked_[arg]) found.push_back(py::reinterpret_borrow<py::object>(value));
    }
    return found;
}

bool PassedArguments::may_set(const char *arg) { return written(arg) || (keywords_known() && !unpacks(arg)); }

}  // namespace checkers
