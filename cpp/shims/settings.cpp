// The settings-source builder: for the length of one `with` block, calls of
// `os.path` functions on constants fold to their results and environment
// lookups with a text default fold to that default.
#include "shims.hpp"

namespace shims {

namespace {

// --- path fold -----------------------------------------------------------------

py::object looks_like_path_manipulation(py::handle node) {
    // The callee is compared as printed source text, so `os.path.join(...)` matches, while a bare
    // `join(...)` imported from `os.path` does not. Each entry ends in a name that the fold can
    // look up on the host's `os.path`.
    static const char *const allowed[] = {"os.path.abspath", "os.path.dirname",
                                          "os.path.basename", "os.path.join"};
    py::object printed = node.attr("func").attr("as_string")();
    for (const char *callee : allowed)
        if (equals(printed, py::str(callee))) return py::bool_(true);
    return py::bool_(false);
}

// Folds only when every positional argument infers to one value: `safe_infer` gives None when it
// finds none or several that disagree, and then the call node is handed back unchanged.
py::object transform_path_manipulation(py::handle node) {
    py::list args;
    for (py::handle argument : node.attr("args")) args.append(safe_infer(argument));
    for (py::handle value : args)
        if (equals(value, *Uninferable) || equals(value, py::none()))
            return py::reinterpret_borrow<py::object>(node);

    // The host's own function does the computing, so `os.path.join("conf", "base.py")` folds to
    // what this platform joins, and `abspath` resolves against the working directory of this
    // process.
    py::object host = os.attr("path").attr(node.attr("func").attr("attrname"));
    py::object result;
    try {
        py::list values;
        for (py::handle value : args) values.append(value.attr("value"));
        // Keyword arguments are not in `args`: a call made with them alone reaches the function
        // without arguments, and its TypeError leaves the call as it was.
        result = host(*values);
    } catch (py::error_already_set &e) {
        // An argument that is not a constant has no value; a value the host
        // function rejects (a number, None, bytes mixed with text) leaves the
        // call as it is rather than ending the whole parse.
        if (!e.matches(PyExc_AttributeError) && !e.matches(PyExc_TypeError) &&
            !e.matches(PyExc_ValueError))
            throw;
        return py::reinterpret_borrow<py::object>(node);
    }
    // The constant takes over the call's position and parent, so scope lookups and line numbers
    // still work from the new node.
    return astroid.attr("Const")(result, py::arg("lineno") = node.attr("lineno"),
                                 py::arg("col_offset") = node.attr("col_offset"),
                                 py::arg("parent") = node.attr("parent"));
}

// --- environment-lookup fold -------------------------------------------------------

bool contains(py::handle text, const char *part) {
    int r = PySequence_Contains(text.ptr(), py::str(part).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// Takes exactly two positional arguments, both text literals: `os.environ.get("HOST",
// "localhost")` qualifies, but a default of None or 5 does not. None and False both count as a
// refusal.
py::object looks_like_environment_variable_lookup(py::handle node) {
    py::object args = node.attr("args");
    if (py::len(args) != 2) return py::none();
    py::object printed = node.attr("as_string")();
    // `setdefault` is ruled out because `os.environ.setdefault("A", "b")` also contains "env" and
    // has two text arguments.
    if (!(contains(printed, "env") && !contains(printed, "setdefault"))) return py::none();
    py::object first = args[py::int_(0)], second = args[py::int_(1)];
    if (!(isinstance(first, *ConstNode) && isinstance(second, *ConstNode))) return py::none();
    const py::str text_type("builtins.str");
    if (!equals(first.attr("pytype")(), text_type)) return py::bool_(false);
    return py::bool_(equals(second.attr("pytype")(), text_type));
}

// The environment itself is never read: the node of the default, already in the tree, stands in
// for the whole call. Indexing is sound because the predicate has checked that there are two
// arguments.
py::object transform_environment_variable_lookup(py::handle node) {
    return node.attr("args")[py::int_(1)];
}

// --- the builder ----------------------------------------------------------------------

// `node_class, transform, predicate = entry`
py::tuple unpack3(py::handle entry) {
    // Converts any iterable, such as the lists that `entry` makes, to a tuple; a wrong length
    // raises ValueError as Python's own unpacking does.
    py::tuple items(py::reinterpret_borrow<py::object>(entry));
    if (items.size() < 3)
        pyutil::raise(py::handle(PyExc_ValueError),
                      py::str("not enough values to unpack (expected 3, got {})").format(items.size()));
    if (items.size() > 3)
        pyutil::raise(py::handle(PyExc_ValueError), py::str("too many values to unpack (expected 3)"));
    return items;
}

py::list entry(py::handle node_class, py::handle transform, py::handle predicate) {
    py::list items;
    items.append(node_class);
    items.append(transform);
    items.append(predicate);
    return items;
}

// The functions are read from the module object when an instance is made, so one rebound there
// earlier is the one used. Keeping them in `transforms` lets entering and leaving pass the same
// objects.
void init(py::handle self) {
    py::handle m = *self_module;
    py::object call = astroid.attr("Call");
    py::list transforms;
    transforms.append(entry(call, m.attr("transform_path_manipulation"),
                            m.attr("looks_like_path_manipulation")));
    transforms.append(entry(call, m.attr("transform_environment_variable_lookup"),
                            m.attr("looks_like_environment_variable_lookup")));
    py::setattr(self, "transforms", transforms);
}

// Registration is on the process-wide manager, so other modules built inside the block are folded
// too. The `as` target receives a new astroid builder, not this object.
py::object enter(py::handle self) {
    py::object manager = astroid.attr("MANAGER");
    for (py::handle item : self.attr("transforms")) {
        py::tuple items = unpack3(item);
        manager.attr("register_transform")(items[0], items[1], items[2]);
    }
    return py::module_::import("astroid.builder").attr("AstroidBuilder")();
}

// astroid finds a transform to remove by its function and predicate, so `transforms` must not
// change within the block. Returning None lets an exception from the block go on.
py::object exit_(py::handle self, py::args /*args*/, py::kwargs /*kwargs*/) {
    py::object manager = astroid.attr("MANAGER");
    for (py::handle item : self.attr("transforms")) {
        py::tuple items = unpack3(item);
        manager.attr("unregister_transform")(items[0], items[1], items[2]);
    }
    return py::none();
}

}  // namespace

void bind_settings(py::module_ &m) {
    // These four names must stay on the module, since `init` looks them up there.
    m.def("looks_like_path_manipulation", &looks_like_path_manipulation, py::arg("node"));
    m.def("transform_path_manipulation", &transform_path_manipulation, py::arg("node"));
    m.def("looks_like_environment_variable_lookup", &looks_like_environment_variable_lookup,
          py::arg("node"));
    m.def("transform_environment_variable_lookup", &transform_environment_variable_lookup,
          py::arg("node"));

    pyutil::ClassBuilder(m, "BuilderWithSettingsTransforms")
        .method("__init__", &init)
        .method("__enter__", &enter)
        .method("__exit__", &exit_)
        .finish();
}

}  // namespace shims
