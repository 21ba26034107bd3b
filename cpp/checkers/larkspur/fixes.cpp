// The model-field fixes.
//
// Each fix takes the field call that its question matched, edits the callee's
// name and the keyword list in place and returns the same call.  Every node a
// fix makes is linked to its parent, because later questions infer through the
// edited tree.
#include "larkspur.hpp"

#include "checkers/common/nodes.hpp"
#include "helpers/inference.hpp"

#include <algorithm>

namespace larkspur {

namespace {

using namespace checkers::nodes;
using checkers::ensure_keywords;
using checkers::new_const;
using checkers::PassedArguments;
using checkers::rename_callee;
using checkers::set_keyword;

// Where the field classes a fix renames to are imported from.
constexpr const char *kModelsModule = "django.db.models";

// Field(verbose_name, name, primary_key, max_length, unique, blank, null,
// db_index, rel, default, ...): from the sixth positional argument on, a
// field call may pass `blank`, `null` or `default` without naming them.
constexpr Py_ssize_t kPositionalBeforeBlank = 5;

// Whether the call's positional arguments certainly end before `blank`: a
// fix gives a call `blank`, `null` or `default` only then, or the fixed
// call may pass one of them twice.  A `*` sequence counts by its elements;
// one that cannot be read may reach them.
bool ends_before_blank(PassedArguments &passed) {
    std::optional<Py_ssize_t> count = passed.positional_count();
    return count && *count <= kPositionalBeforeBlank;
}

void set_value(py::handle keyword, py::handle value) { keyword.attr("value") = new_const(value, keyword); }

// Whether the choices hold one whose value is the empty text, so that '' is
// a valid default; false also for choices that are no list of pairs.
bool has_empty_choice(py::handle choices) {
    if (!py::isinstance(choices, *Iterable)) return false;
    for (py::handle element : choices) {
        py::object value;
        try {
            value = pyutil::unpack_pair(element).first;
        } catch (py::error_already_set &e) {
            if (!pyutil::matches_any(e, {PyExc_TypeError, PyExc_ValueError})) throw;
            return false;
        }
        if (eq(value, "")) return true;
    }
    return false;
}

// What a default gives a new row, as far as None goes.
enum class NoneDefault {
    Never,    // never None
    Unknown,  // None for all one can tell
    Is,       // None, or a value that may be None
};

// Whether a callable's result may be None for all one can tell: a result it
// infers to is None or not known, or it infers to none.  `expression` is
// what the callable was inferred from; Django calls a callable default with
// no arguments for each new row.
bool result_may_be_none(py::handle expression, py::handle callable) {
    py::object call = checkers::astroid.attr("Call")(py::arg("lineno") = expression.attr("lineno"),
                                                     py::arg("col_offset") = expression.attr("col_offset"),
                                                     py::arg("parent") = expression.attr("parent"));
    call.attr("postinit")(py::arg("func") = expression, py::arg("args") = py::list(),
                          py::arg("keywords") = py::list());
    py::object context = checkers::astroid.attr("context").attr("InferenceContext")();
    context.attr("callcontext") = checkers::astroid.attr("context").attr("CallContext")(
        py::arg("args") = py::list(), py::arg("keywords") = py::list(), py::arg("callee") = callable);
    bool any = false;
    try {
        for (py::handle result : callable.attr("infer_call_result")(py::arg("caller") = call,
                                                                    py::arg("context") = context)) {
            any = true;
            if (result.is(*Uninferable)) return true;
            if (is(result, Const) && result.attr("value").is_none()) return true;
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(*AstroidError)) throw;
        return true;
    }
    return !any;
}

// What the default `value` gives a new row: Is where it is None, or any
// value its expression infers to is (a name bound to None); Unknown where a
// value it infers to is not known, or is a callable whose result may be
// None (the call of a function that returns None, say); Never otherwise.
NoneDefault none_default(py::handle value) {
    if (::helpers::infers_to_itself(value))
        return value.attr("value").is_none() ? NoneDefault::Is : NoneDefault::Never;
    NoneDefault found = NoneDefault::Never;
    try {
        bool any = false;
        for (py::handle inferred : value.attr("infer")()) {
            any = true;
            if (inferred.is(*Uninferable)) {
                found = NoneDefault::Unknown;
            } else if (is(inferred, Const) && inferred.attr("value").is_none()) {
                return NoneDefault::Is;
            } else if (pyutil::truthy(inferred.attr("callable")()) && result_may_be_none(value, inferred)) {
                found = NoneDefault::Unknown;
            }
        }
        if (!any) found = NoneDefault::Unknown;
    } catch (py::error_already_set &e) {
        if (!e.matches(*AstroidError)) throw;
        found = NoneDefault::Unknown;
    }
    return found;
}

// Whether an expression may be None as written: None itself, or an `or`,
// an `and` or a conditional expression with an operand that may be.
bool may_be_none_as_written(py::handle value) {
    if (is(value, Const)) return value.attr("value").is_none();
    if (is(value, BoolOp)) {
        for (py::handle operand : value.attr("values"))
            if (may_be_none_as_written(operand)) return true;
        return false;
    }
    if (is(value, IfExp)) return may_be_none_as_written(value.attr("body")) || may_be_none_as_written(value.attr("orelse"));
    return false;
}

// The expression that an assignment stores through `target`: the value of
// `target = value` or `target: T = value`, or its element in `a, target =
// x, value`; an empty object where it cannot be told.
py::object assigned_value(py::handle target) {
    py::object parent = target.attr("parent");
    if (is(parent, AnnAssign)) {
        py::object value = parent.attr("value");
        return value.is_none() ? py::object() : value;
    }
    if (is(parent, Assign)) return parent.attr("value");
    if (!is(parent, Tuple) && !is(parent, List)) return py::object();
    py::object statement = parent.attr("parent");
    if (!is(statement, Assign)) return py::object();
    py::object value = statement.attr("value");
    if (!is(value, Tuple) && !is(value, List)) return py::object();
    py::list targets = parent.attr("elts"), values = value.attr("elts");
    if (py::len(targets) != py::len(values)) return py::object();
    for (py::handle element : values)
        if (is(element, Starred)) return py::object();
    for (std::size_t i = 0; i < py::len(targets); ++i)
        if (targets[i].ptr() == target.ptr()) return values[i];
    return py::object();
}

// Whether a method of the class `cls` stores in `self.<field>` a value that
// may be None as written (`self.name = self.name or None` in `save`): the
// field's column must then hold NULL.  The methods are the functions that
// the class body defines (nested functions of a method too, where `self`
// is the method's); code elsewhere is not searched.
bool methods_store_none(py::handle cls, py::handle field) {
    for (py::handle method : cls.attr("nodes_of_class")(*FunctionDef, *ClassDef)) {
        if (method.attr("parent").attr("frame")(py::arg("future") = true).ptr() != cls.ptr()) continue;
        if (!eq(method.attr("type"), "method")) continue;
        py::object arguments = method.attr("args");
        py::list positional;
        for (const char *kind : {"posonlyargs", "args"}) {
            py::object names = arguments.attr(kind);
            if (!names.is_none())
                for (py::handle name : names) positional.append(name);
        }
        if (py::len(positional) == 0) continue;
        py::object self = positional[0].attr("name");
        for (py::handle target : method.attr("nodes_of_class")(*AssignAttr, *ClassDef)) {
            py::object receiver = target.attr("expr");
            if (!eq(target.attr("attrname"), field) || !is(receiver, Name) || !eq(receiver.attr("name"), self))
                continue;
            py::object value = assigned_value(target);
            if (value && may_be_none_as_written(value)) return true;
        }
    }
    return false;
}

// Whether the model that declares the field call `node` stores None in it
// through `self` in one of its methods.
bool declaring_class_stores_none(py::handle node) {
    py::object cls = node.attr("frame")(py::arg("future") = true);
    if (!is(cls, ClassDef)) return false;
    py::object field = helpers.attr("get_member_name")(node);
    return !field.is_none() && methods_store_none(cls, field);
}

// Whether the call passes a `null` that may be true: a value it is
// written or unpacked with infers to anything but a false constant, or
// cannot be inferred.
bool passes_true_null(py::handle call) {
    PassedArguments passed(call);
    for (const py::object &value : passed.values("null")) {
        auto values = checkers::all_inferred(value);
        if (!values) return true;
        for (const py::object &inferred : *values)
            if (!is(inferred, Const) || pyutil::truthy(inferred.attr("value"))) return true;
    }
    return false;
}

}  // namespace

// C2000: `null` goes and the default becomes '' where the call has none (or
// one that may be None); `blank=True` is added where the call has no
// `blank`: one the user wrote stays, so that a required field stays
// required in forms.  A keyword that a `**` mapping passes counts as one
// the call writes.  The call stays as it is where that cannot be done
// without passing a keyword twice or leaving a default that may be None: a
// mapping that cannot be read or passes `null`, positional arguments that
// may reach `blank`, a default that a mapping passes and that may be None,
// a default that may be None for all one can tell (one not known, a
// callable whose result may be None or is not known), for which `null`
// stays, and a field in which a method of its class stores a value that
// may be None.
py::object transform_null_to_default_str(py::object node) {
    // A pass that only reads, and may give up before anything is edited;
    // the edits below go by what it read.
    PassedArguments passed(node);
    if (!ends_before_blank(passed) || !passed.keywords_known() || passed.unpacks("null")) return node;
    py::object to_value = helpers.attr("astroid_node_to_value");
    // An empty-text choice must exist for '' to be a valid default.
    for (const py::object &choices : passed.values("choices"))
        if (!has_empty_choice(to_value(choices))) return node;
    for (const py::object &unique : passed.values("unique"))
        if (to_value(unique).ptr() == Py_True) return node;
    std::vector<py::object> defaults = passed.values("default");
    py::object default_kw = passed.written("default");
    NoneDefault none = NoneDefault::Never;
    for (const py::object &value : defaults) none = std::max(none, none_default(value));
    if (none == NoneDefault::Unknown || (none == NoneDefault::Is && !default_kw)) return node;
    if (declaring_class_stores_none(node)) return node;

    py::object keywords = ensure_keywords(node);
    py::object null_kw = passed.written("null");
    if (passed.values("blank").empty()) checkers::add_keyword(node, "blank", py::bool_(true), passed);

    // A default the user wrote stays, unless it may be None, which a column
    // without NULL cannot hold.
    py::str empty("");
    if (!defaults.empty()) {
        if (none == NoneDefault::Is) set_value(default_kw, empty);
        if (null_kw) keywords.attr("remove")(null_kw);
    } else if (null_kw) {
        null_kw.attr("arg") = py::str("default");
        set_value(null_kw, empty);
    } else {
        checkers::add_keyword(node, "default", empty, passed);
    }
    return node;
}

// C2002: every keyword whose value equals the field class's declared default
// goes, but for a false `blank` beside a `null` that may be true: there it
// says that the nullable field stays required in forms, and the fixes that
// give a nullable field `blank=True` where it passes none would read its
// absence otherwise.
py::object transform_redundant_kwargs(py::object node) {
    py::object defaults = helpers.attr("get_node_default_arguments")(node);
    py::object keywords = node.attr("keywords");
    std::vector<Py_ssize_t> redundant;
    Py_ssize_t position = 0;
    std::optional<bool> true_null;  // read where a blank is redundant
    auto keeps = [&](py::handle arg) {
        if (!eq(arg, "blank")) return false;
        if (!true_null) true_null = passes_true_null(node);
        return *true_null;
    };
    for (py::handle keyword : keywords) {
        py::object value = helpers.attr("astroid_node_to_value")(keyword.attr("value"));
        py::object arg = keyword.attr("arg");
        if (defaults.contains(arg) && eq(value, py::object(defaults[arg])) && !keeps(arg))
            redundant.push_back(position);
        ++position;
    }
    for (auto it = redundant.rbegin(); it != redundant.rend(); ++it)
        if (PySequence_DelItem(keywords.ptr(), *it) < 0) throw py::error_already_set();
    return node;
}

// C2003: `blank=True` is added where the call passes no `blank` (string
// fields are left to C2000): a blank=False the call writes, or a `**`
// mapping passes, stays, so that a field that forms require stays
// required.  Nothing changes where a mapping cannot be read or positional
// arguments may reach `blank`.
py::object transform_add_blank_true(py::object node) {
    py::object name = helpers.attr("get_function_name")(node);
    if (helpers.attr("DJANGO_STRING_FIELDS").contains(name)) return node;
    PassedArguments passed(node);
    if (ends_before_blank(passed)) checkers::add_keyword(node, "blank", py::bool_(true), passed);
    return node;
}

// C2006: a CharField too long for its purpose becomes a TextField.
py::object transform_huge_char_field(py::object node) {
    if (!rename_callee(node, "TextField", kModelsModule)) return node;
    checkers::remove_keyword(node, "max_length");
    return node;
}

// C2008: a NullBooleanField becomes a BooleanField with `null=True`; the
// call stays where a `**` mapping or positional arguments may pass `null`.
py::object transform_nullboolean(py::object node) {
    PassedArguments passed(node);
    if (!ends_before_blank(passed) || !passed.may_set("null")) return node;
    if (!rename_callee(node, "BooleanField", kModelsModule)) return node;
    set_keyword(node, "null", py::bool_(true), passed);
    return node;
}

void bind_fixes(py::module_ &m) {
    m.def("transform_null_to_default_str", &transform_null_to_default_str, py::arg("node"),
          "Fix of C2000: blank=True and default='' in place of null.");
    m.def("transform_redundant_kwargs", &transform_redundant_kwargs, py::arg("node"),
          "Fix of C2002: removes the keywords that repeat the field class's defaults.");
    m.def("transform_add_blank_true", &transform_add_blank_true, py::arg("node"),
          "Fix of C2003: sets blank=True.");
    m.def("transform_huge_char_field", &transform_huge_char_field, py::arg("node"),
          "Fix of C2006: the CharField becomes a TextField without max_length.");
    m.def("transform_nullboolean", &transform_nullboolean, py::arg("node"),
          "Fix of C2008: the NullBooleanField becomes a BooleanField with null=True.");
}

}  // namespace larkspur
