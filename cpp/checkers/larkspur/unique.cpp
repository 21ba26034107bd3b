// The fields that a model's Meta names in its sets of unique fields:
// `unique_together` and the `fields` of each UniqueConstraint among its
// `constraints`.  NULL differs from every value on a unique index, '' does
// not: a nullable string field in such a set relies on its NULLs.
#include "larkspur.hpp"

#include "checkers/common/nodes.hpp"

namespace larkspur {

namespace {

using namespace checkers::nodes;

constexpr const char *kUniqueConstraint = "django.db.models.constraints.UniqueConstraint";

bool is_sequence(py::handle value) { return is(value, List) || is(value, Tuple) || is(value, Set); }

// The names a Meta's unique sets hold, gathered; `known` turns false at the
// first part that cannot be read, where any field may be named.
class UniqueSets {
public:
    py::set names;
    bool known = true;

    // A set of texts (a text, or with `depth` a list, tuple or set of such,
    // down to that many levels): `unique_together` is one tuple of names or
    // a tuple of them.
    void texts(py::handle value, int depth) {
        if (!known) return;
        if (is(value, Const)) {
            py::object text = value.attr("value");
            if (PyUnicode_Check(text.ptr()))
                names.add(text);
            else if (!text.is_none())
                known = false;
        } else if (depth > 0 && is_sequence(value)) {
            for (py::handle element : value.attr("elts")) each_value(element, [&](py::handle v) { texts(v, depth - 1); });
        } else {
            known = false;
        }
    }

    // `constraints`: a list of constraints, of which the unique ones count.
    void constraints(py::handle value) {
        if (!known) return;
        if (!is_sequence(value)) {
            known = false;
            return;
        }
        for (py::handle element : value.attr("elts")) {
            if (is(element, Call))
                constraint_call(element);
            else
                each_value(element, [&](py::handle v) {
                    // A constraint made elsewhere: its fields cannot be read
                    // here; one of another kind names none.
                    if (!is(v, Instance) || is_unique_constraint(v.attr("_proxied"))) known = false;
                });
            if (!known) return;
        }
    }

private:
    // Calls `read` with every value `expression` infers to.
    template <typename Read>
    void each_value(py::handle expression, Read read) {
        if (!known) return;
        if (is(expression, Starred)) {
            known = false;
            return;
        }
        auto values = checkers::all_inferred(expression);
        if (!values) {
            known = false;
            return;
        }
        for (const py::object &value : *values) read(value);
    }

    static bool is_unique_constraint(py::handle cls) {
        return is(cls, ClassDef) && pyutil::truthy(cls.attr("is_subtype_of")(kUniqueConstraint));
    }

    // UniqueConstraint(*expressions, fields=(...), name=..., ...): the
    // fields it names, and the texts its expressions name (`Lower("name")`).
    void constraint_call(py::handle call) {
        py::object callee = safe_infer(call.attr("func"));
        if (!is(callee, ClassDef)) {
            known = false;
            return;
        }
        if (!is_unique_constraint(callee)) return;
        for (py::handle expression : call.attr("args")) {
            for (py::handle text : expression.attr("nodes_of_class")(*Const))
                if (PyUnicode_Check(text.attr("value").ptr())) names.add(text.attr("value"));
        }
        py::object keywords = call.attr("keywords");
        if (keywords.is_none()) return;
        for (py::handle keyword : keywords) {
            py::object arg = keyword.attr("arg");
            if (arg.is_none())
                known = false;
            else if (eq(arg, "fields"))
                each_value(keyword.attr("value"), [&](py::handle v) { texts(v, 1); });
        }
    }
};

// The values that the Meta class `meta` (or a Meta it derives from) gives
// the option `option`, read by `read`; nothing where no class sets it.
template <typename Read>
void read_option(UniqueSets &sets, py::handle meta, const char *option, Read read) {
    try {
        meta.attr("getattr")(option);
    } catch (py::error_already_set &e) {
        if (!e.matches(*AstroidError)) throw;
        return;  // not set
    }
    try {
        for (py::handle value : meta.attr("igetattr")(option)) {
            if (value.is(*Uninferable)) sets.known = false;
            if (!sets.known) return;
            read(value);
        }
    } catch (py::error_already_set &e) {
        if (!e.matches(*AstroidError)) throw;
        sets.known = false;
    }
}

// The Meta that Django reads for `cls`: the class's own, else the one it
// inherits, which is an abstract model's (Django takes the Meta of a
// concrete model away from its class) or another base's.  Empty where
// there is none; None where it cannot be told.
py::object model_meta(py::handle cls, ModuleFacts *facts) {
    py::list classes;
    try {
        classes = cls.attr("mro")();
    } catch (py::error_already_set &e) {
        if (!e.matches(*AstroidError)) throw;
        return py::none();
    }
    for (py::handle klass : classes) {
        py::object locals = klass.attr("locals");
        if (!pyutil::contains(locals, py::str("Meta"))) continue;
        if (!klass.is(cls)) {
            bool model = facts ? facts->is_model(klass) : pyutil::truthy(helper("is_model")(klass));
            bool abstract =
                facts ? facts->is_abstract(klass) : pyutil::truthy(helper("is_node_abstract_model")(klass));
            if (model && !abstract) continue;
        }
        py::list bindings = locals["Meta"];
        py::object meta = safe_infer(bindings[py::len(bindings) - 1]);
        return is(meta, ClassDef) ? meta : py::none();
    }
    return py::object();
}

}  // namespace

py::object unique_set_names(py::handle cls, ModuleFacts *facts) {
    py::object meta = model_meta(cls, facts);
    if (!meta) return py::frozenset(py::set());
    if (meta.is_none()) return py::none();
    UniqueSets sets;
    read_option(sets, meta, "unique_together", [&](py::handle value) { sets.texts(value, 2); });
    read_option(sets, meta, "constraints", [&](py::handle value) { sets.constraints(value); });
    return sets.known ? py::object(py::frozenset(sets.names)) : py::none();
}

}  // namespace larkspur
