// Where an attribute assignment is recorded.
//
// Once astroid's builder has built a module, it infers the object of every
// `x.attr = value` in it and records the assignment on what x infers to: in
// the `instance_attrs` of a class when x is one of its instances, of a
// function when x is a function, else in the `locals` of the class or module
// that x is.  Lookups answer from those records before, or instead of, what
// the code declares.  When x is another module's object, the record changes a
// node that lasts as long as the process: every later reader, in any module,
// then answers from it, so a module's findings would depend on which modules
// the process happened to build before (the file order, which worker got
// which files, an earlier call).
//
// So the builder records an assignment only on a node of the module that
// makes it: a module's own `self.x = ...`, `Cls.x = ...` and `module.x = ...`
// are recorded as astroid records them, and every node's records come from
// its own module alone, whatever else was built and in whichever order.
// Everything else about the step is astroid's: which objects take records at
// all, the instance-attribute guard for `__slots__`, and `__init__`'s
// assignments first.
#include "shims.hpp"

namespace shims {

namespace {

const pyutil::Import AstroidBuilder{"astroid.builder", "AstroidBuilder"};
const pyutil::Import can_assign_attr{"astroid.builder", "_can_assign_attr"};
const pyutil::Import Instance{"astroid.bases", "Instance"};
const pyutil::Import Proxy{"astroid.bases", "Proxy"};
const pyutil::Import ExceptionInstance{"astroid.objects", "ExceptionInstance"};
const pyutil::Import UninferableBase{"astroid.util", "UninferableBase"};
const pyutil::Import InferenceError{"astroid.exceptions", "InferenceError"};
const pyutil::Import ImportNode{"astroid.nodes", "Import"};

// Whether the object of `expr` is reached through names that only imports
// bind (`models.Book` after `from app import models`): it is then another
// module's object, and is not inferred (inferring it would build that module
// in the middle of this one's build, only to find nothing to record).
bool reached_through_imports(py::handle expr) {
    py::object base = py::reinterpret_borrow<py::object>(expr);
    while (isinstance(base, *AttributeNode)) base = base.attr("expr");
    if (!isinstance(base, *NameNode)) return false;
    py::object bindings = pyutil::unpack_pair(base.attr("lookup")(base.attr("name"))).second;
    if (py::len(bindings) == 0) return false;
    for (py::handle binding : bindings)
        if (!isinstance(binding, *ImportNode) && !isinstance(binding, *ImportFromNode)) return false;
    return true;
}

// Where astroid records an assignment to an attribute of `inferred`: the
// node that holds the record, and its table.  Nothing for an object that
// takes no records.
struct Record {
    py::object owner;
    py::object table;
    bool on_instances;  // an instance's class, whose __slots__ may refuse the name
};

std::optional<Record> record_of(py::handle inferred) {
    if (isinstance(inferred, *UninferableBase)) return std::nullopt;
    py::handle kind = py::type::handle_of(inferred);
    // Exactly an instance: the record goes on its class.  Constants,
    // containers and other values that derive from Instance take none.
    if (kind.is(*Instance) || kind.is(*ExceptionInstance)) {
        py::object cls = inferred.attr("_proxied");
        return Record{cls, cls.attr("instance_attrs"), true};
    }
    if (isinstance(inferred, *Instance) || isinstance(inferred, *Proxy)) return std::nullopt;
    py::object owner = py::reinterpret_borrow<py::object>(inferred);
    if (pyutil::truthy(owner.attr("is_function"))) return Record{owner, owner.attr("instance_attrs"), false};
    return Record{owner, owner.attr("locals"), false};
}

// The record of `node` on `inferred`, when that is a node of `module`.  An
// object without the attributes that records need (AttributeError) takes
// none, as in astroid.
std::optional<Record> own_record(py::handle inferred, py::handle module, py::handle attrname) {
    try {
        std::optional<Record> record = record_of(inferred);
        if (!record || !record->owner.attr("root")().is(module)) return std::nullopt;
        if (record->on_instances && !pyutil::truthy(can_assign_attr(record->owner, attrname))) return std::nullopt;
        return record;
    } catch (py::error_already_set &e) {
        if (!e.matches(PyExc_AttributeError)) throw;
        return std::nullopt;
    }
}

// `AstroidBuilder.delayed_assattr`: records the assignment `node` on what
// its object infers to, when that is a node of the module being built.
void delayed_assattr(py::handle /*builder*/, py::handle node) {
    py::object expr = node.attr("expr");
    if (reached_through_imports(expr)) return;
    py::object module = node.attr("root")();
    py::object attrname = node.attr("attrname");
    const py::str init("__init__");
    try {
        py::object frame = node.attr("frame")(py::arg("future") = true);
        for (py::handle inferred : expr.attr("infer")()) {
            std::optional<Record> record = own_record(inferred, module, attrname);
            if (!record) continue;
            py::object values = record->table.attr("setdefault")(attrname, py::list());
            if (pyutil::contains(values, node)) continue;
            // An assignment in __init__ goes ahead of those of other methods.
            if (equals(frame.attr("name"), init) && py::len(values) > 0 &&
                !equals(values[py::int_(0)].attr("frame")(py::arg("future") = true).attr("name"), init))
                values.attr("insert")(0, node);
            else
                values.attr("append")(node);
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(*InferenceError)) throw;
    }
}

}  // namespace

// The step replaces astroid's on the builder class, so that every builder of
// the process takes it: the manager's, the fix drivers' private one and the
// settings reader's.  The module offers the same method as
// `delayed_assattr`.
void bind_assignments(py::module_ &m) {
    py::object cls = py::reinterpret_borrow<py::object>(*AstroidBuilder);
    py::cpp_function step(&delayed_assattr, py::name("delayed_assattr"), py::is_method(cls), py::arg("node"),
                          "astroid's delayed attribute-assignment step, recording an assignment only on\n"
                          "a node of the module that makes it.");
    m.attr("delayed_assattr") = step;
}

void register_assignments(py::module_ &m) {
    py::setattr(*AstroidBuilder, "delayed_assattr", m.attr("delayed_assattr"));
}

}  // namespace shims
