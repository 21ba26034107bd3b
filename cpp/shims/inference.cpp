// Manager and query-set inference: `Model.objects` as a manager, manager and
// query-set lookups as query sets of model instances, `get`/`first`/`last` as
// model instances, and the table that registers these on an astroid manager.
//
// Building a module must not infer: the entries are registered with the
// syntactic half of each predicate (attribute name, node shapes), so every
// `.objects`, `.filter()`, `.get()` ... gets a tip that makes the semantic
// half of the test (what the receiver infers to) only when the node is really
// inferred, and hands the node back to astroid's own inference when it fails.
// The public predicates keep the full test.
#include "shims.hpp"

#include "helpers/inference.hpp"

namespace shims {

namespace {

const char *const QUERYSET_QNAME = "django.db.models.query.QuerySet";

// The QuerySetNode class, created at load.
const pyutil::Import QuerySetNode{"quillon.staticanalysis.shims", "QuerySetNode"};

py::object is_model(py::handle value) { return helpers.attr("is_model")(value); }
py::object is_queryset(py::handle value) { return helpers.attr("is_queryset")(value); }
py::object is_model_manager(py::handle value) { return helpers.attr("is_model_manager")(value); }

py::object infer(py::handle node) { return safe_infer(node); }

// A tip's receiver is inferred with its links asked first: astroid keeps a
// tip's answer for the node for good, so it must not be one cut short by
// astroid's budget (helpers/inference.hpp).
using helpers::infer_links_first;

bool attrname_in(py::handle attribute, std::initializer_list<const char *> names) {
    py::object attrname = attribute.attr("attrname");
    for (const char *name : names)
        if (equals(attrname, py::str(name))) return true;
    return false;
}

// The method call's callee when it is an attribute named one of `names`,
// else nothing.
std::optional<py::object> method_callee(py::handle node, std::initializer_list<const char *> names) {
    py::object func = node.attr("func");
    if (!isinstance(func, *AttributeNode)) return std::nullopt;
    if (!attrname_in(func, names)) return std::nullopt;
    return func;
}

// An instance of what `model_class` stands for, or Uninferable when there is
// nothing to instantiate (inference failed, or the value is no class).  An
// inference tip must yield a value: astroid asserts on an empty tip.
py::object instantiate(py::handle model_class) {
    if (model_class.is_none() || model_class.is(*Uninferable) ||
        !py::hasattr(model_class, "instantiate_class"))
        return py::reinterpret_borrow<py::object>(*Uninferable);
    return model_class.attr("instantiate_class")();
}

// Infers the expression on the left of the attribute `attribute` as the model
// class (`Book` in `Book.objects`).  An expression without a receiver of its
// own, or one that is no model (`self` in `self.manager`), gives None: the
// owner of a manager attribute is not the model its query sets hold.
py::object infer_receiver_of(py::handle attribute) {
    if (!py::hasattr(attribute, "expr")) return py::none();
    py::object value = infer(attribute.attr("expr"));
    if (!pyutil::truthy(is_model(value))) return py::none();
    return value;
}

py::object new_queryset(py::handle model_class) {
    py::object instance = instantiate(model_class);
    if (instance.is(*Uninferable)) return instance;
    py::list elements;
    elements.append(instance);
    return QuerySetNode.attr("from_elements")(elements);
}

py::object one(py::handle value) {
    py::list result;
    result.append(value);
    return py::iter(result);
}

const std::initializer_list<const char *> LOOKUPS = {"all", "filter", "exclude"};
const std::initializer_list<const char *> GETS = {"first", "last", "get"};

// --- predicates -------------------------------------------------------------

py::object looks_like_model_manager(py::handle node) {
    if (!equals(node.attr("attrname"), py::str("objects"))) return py::none();
    return is_model(infer(node.attr("expr")));
}

py::object looks_like_model_manager_lookup(py::handle node) {
    auto func = method_callee(node, LOOKUPS);
    if (!func) return py::none();
    py::object receiver = func->attr("expr");
    if (!isinstance(receiver, *AttributeNode)) return py::none();
    return is_model_manager(infer(receiver));
}

py::object looks_like_queryset_lookup(py::handle node) {
    auto func = method_callee(node, LOOKUPS);
    if (!func) return py::none();
    return is_queryset(infer(func->attr("expr")));
}

py::object looks_like_model_get(py::handle node) {
    auto func = method_callee(node, GETS);
    if (!func) return py::none();
    py::object receiver = func->attr("expr");
    if (!isinstance(receiver, *AttributeNode)) return py::none();
    py::object value = infer(receiver);
    py::object answer = is_model_manager(value);
    if (pyutil::truthy(answer)) return answer;
    return is_queryset(value);
}

// --- inference tips -----------------------------------------------------------

py::object apply_model_manager_shim(py::handle /*node*/, py::handle /*_context*/) {
    py::object manager = astroid.attr("MANAGER");
    py::object module = manager.attr("ast_from_module_name")("django.db.models.manager");
    py::tuple found = module.attr("lookup")("Manager");
    py::list result;
    for (py::handle statement : found[1]) {
        if (isinstance(statement, *ImportFromNode)) continue;
        result.append(statement.attr("instantiate_class")());
    }
    if (result.empty()) result.append(*Uninferable);
    return py::iter(result);
}

py::object apply_model_manager_lookup_shim(py::handle node, py::handle /*_context*/) {
    py::object model_class = infer_receiver_of(node.attr("func").attr("expr"));
    return one(new_queryset(model_class));
}

py::object apply_queryset_lookup_shim(py::handle node, py::handle /*_context*/) {
    py::object receiver = node.attr("func").attr("expr");
    py::object value = infer(receiver);
    if (pyutil::truthy(is_queryset(value))) return one(value);
    return one(new_queryset(infer_receiver_of(receiver)));
}

// The model instance of `receiver.get()` (or `first`, `last`), given what the
// receiver infers to.
py::object model_get(py::handle receiver, py::handle value) {
    if (!pyutil::truthy(is_model_manager(value)) && pyutil::truthy(is_queryset(value))) {
        // A query set reached through an attribute (`self.qs.get()`): its
        // element is the model instance; the owner of the attribute is not.
        if (isinstance(value, *QuerySetNode)) {
            py::object elements = value.attr("elts");
            if (py::len(elements) > 0) return one(elements[py::int_(0)]);
        }
        return one(*Uninferable);
    }
    return one(instantiate(infer_receiver_of(receiver)));
}

py::object apply_model_get_shim(py::handle node, py::handle /*_context*/) {
    py::object receiver = node.attr("func").attr("expr");
    return model_get(receiver, infer(receiver));
}

// --- registered entries: shape at build time, meaning at inference time ----------

// The tips below hand a node whose receiver turns out to be no manager or query
// set back to astroid's own inference, as if no tip had been set.
[[noreturn]] void use_inference_default() { pyutil::raise(*UseInferenceDefault); }

// `X.objects`.
py::object is_objects_attribute(py::handle node) {
    return py::bool_(equals(node.attr("attrname"), py::str("objects")));
}

py::object infer_objects_attribute(py::handle node, py::handle context) {
    if (!pyutil::truthy(looks_like_model_manager(node))) use_inference_default();
    return apply_model_manager_shim(node, context);
}

// `a.b.all()`, `a.b.filter(...)`, `a.b.exclude(...)`: the receiver is an
// attribute, which may be a manager or a query set.
py::object is_lookup_on_attribute(py::handle node) {
    auto func = method_callee(node, LOOKUPS);
    return py::bool_(func && isinstance(func->attr("expr"), *AttributeNode));
}

py::object infer_lookup_on_attribute(py::handle node, py::handle context) {
    py::object value = infer_links_first(node.attr("func").attr("expr"), node);
    // A receiver that is both a query set and a manager is taken for a query
    // set and passed on as it is.
    if (pyutil::truthy(is_queryset(value))) return one(value);
    if (pyutil::truthy(is_model_manager(value))) return apply_model_manager_lookup_shim(node, context);
    use_inference_default();
}

// `qs.filter(...)`, `f().all()` ...: any other receiver, which may be a query set.
py::object is_lookup_on_other(py::handle node) {
    auto func = method_callee(node, LOOKUPS);
    return py::bool_(func && !isinstance(func->attr("expr"), *AttributeNode));
}

py::object infer_lookup_on_other(py::handle node, py::handle /*context*/) {
    py::object value = infer_links_first(node.attr("func").attr("expr"), node);
    if (pyutil::truthy(is_queryset(value))) return one(value);
    use_inference_default();
}

// `a.b.get(...)`, `a.b.first()`, `a.b.last()`.
py::object is_get_on_attribute(py::handle node) {
    auto func = method_callee(node, GETS);
    return py::bool_(func && isinstance(func->attr("expr"), *AttributeNode));
}

py::object infer_get_on_attribute(py::handle node, py::handle /*context*/) {
    py::object receiver = node.attr("func").attr("expr");
    py::object value = infer_links_first(receiver, node);
    if (!pyutil::truthy(is_model_manager(value)) && !pyutil::truthy(is_queryset(value)))
        use_inference_default();
    return model_get(receiver, value);
}

// `list(x)`: astroid's built-in inference hands a list argument back
// unchanged, and a query set is a list node, so `list(qs)` would infer to the
// query set itself (and `len(list(qs))` read as a query-set length).  The
// built-in tip on such a call is wrapped: a query-set argument gives a plain
// list of its elements, anything else goes to the built-in tip as before.
py::object looks_like_list_call(py::handle node) {
    py::object func = node.attr("func");
    return py::bool_(isinstance(func, *NameNode) && equals(func.attr("name"), py::str("list")) &&
                     py::len(node.attr("args")) == 1 && !pyutil::truthy(node.attr("keywords")) &&
                     helpers::has_inference_tip(node));
}

py::object apply_list_of_queryset_shim(py::object node) {
    py::object builtin = node.attr("_explicit_inference");
    node.attr("_explicit_inference") = py::cpp_function(
        [builtin](py::handle call, py::object context, py::kwargs kwargs) -> py::object {
            py::object value = infer(call.attr("args")[py::int_(0)]);
            if (!isinstance(value, *QuerySetNode)) return builtin(call, context, **kwargs);
            py::object list = astroid.attr("nodes").attr("List")(
                py::arg("lineno") = call.attr("lineno"), py::arg("col_offset") = call.attr("col_offset"),
                py::arg("parent") = call.attr("parent"));
            list.attr("postinit")(py::list(value.attr("elts")));
            return one(list);
        },
        py::arg("node"), py::arg("context") = py::none());
    return node;
}

// --- registration ---------------------------------------------------------------

py::object register_transforms(py::handle manager) {
    py::handle m = *self_module;
    py::object inference_tip = astroid.attr("inference_tip");
    struct Row {
        const char *node_class;
        const char *transform;
        bool tip;
        const char *predicate;
    };
    // The call entries' shapes do not overlap, so no node gets two tips.
    static const Row rows[] = {
        {"ClassDef", "apply_is_used_in_generic_fk_shim", false, "looks_like_model"},
        {"ClassDef", "apply_declared_members_shim", false, "looks_like_model"},
        {"Call", "infer_lookup_on_attribute", true, "is_lookup_on_attribute"},
        {"Call", "infer_lookup_on_other", true, "is_lookup_on_other"},
        {"Call", "infer_get_on_attribute", true, "is_get_on_attribute"},
        {"Attribute", "infer_objects_attribute", true, "is_objects_attribute"},
        {"Call", "apply_list_of_queryset_shim", false, "looks_like_list_call"},
    };
    for (const Row &row : rows) {
        py::object transform = m.attr(row.transform);
        if (row.tip) transform = inference_tip(transform);
        manager.attr("register_transform")(astroid.attr(row.node_class), transform,
                                           m.attr(row.predicate));
    }
    return py::none();
}

}  // namespace

void bind_inference(py::module_ &m) {
    py::object cls =
        pyutil::ClassBuilder(m, "QuerySetNode",
                             py::make_tuple(astroid.attr("nodes").attr("ClassDef"),
                                            astroid.attr("nodes").attr("List")))
            .doc("The inferred value of a query-set expression: a class node whose\n"
                 "qualified name is Django's QuerySet, holding one element, an\n"
                 "instance of the model; any subscript gives that instance.")
            .method(
                "getitem",
                [](py::handle self, py::handle, py::handle) {
                    return self.attr("elts")[py::int_(0)];
                },
                py::arg("index"), py::arg("context") = py::none())
            .finish();
    // One function under both names, as `pytype = qname` would bind it.
    py::cpp_function qname([](py::handle) { return py::str(QUERYSET_QNAME); }, py::name("qname"),
                           py::is_method(cls));
    py::setattr(cls, "qname", qname);
    py::setattr(cls, "pytype", qname);
    QuerySetNode.bind(cls);

    m.def("register_transforms", &register_transforms, py::arg("manager"),
          "Registers the Django inference shims on `manager`, in table order.");
    m.def("looks_like_model_manager", &looks_like_model_manager, py::arg("node"));
    m.def("apply_model_manager_shim", &apply_model_manager_shim, py::arg("node"),
          py::arg("_context") = py::none());
    m.def("looks_like_model_manager_lookup", &looks_like_model_manager_lookup, py::arg("node"));
    m.def("apply_model_manager_lookup_shim", &apply_model_manager_lookup_shim, py::arg("node"),
          py::arg("_context") = py::none());
    m.def("looks_like_queryset_lookup", &looks_like_queryset_lookup, py::arg("node"));
    m.def("apply_queryset_lookup_shim", &apply_queryset_lookup_shim, py::arg("node"),
          py::arg("_context") = py::none());
    m.def("looks_like_model_get", &looks_like_model_get, py::arg("node"));
    m.def("apply_model_get_shim", &apply_model_get_shim, py::arg("node"),
          py::arg("_context") = py::none());

    // The registered entries.
    m.def("is_objects_attribute", &is_objects_attribute, py::arg("node"));
    m.def("infer_objects_attribute", &infer_objects_attribute, py::arg("node"),
          py::arg("_context") = py::none());
    m.def("is_lookup_on_attribute", &is_lookup_on_attribute, py::arg("node"));
    m.def("infer_lookup_on_attribute", &infer_lookup_on_attribute, py::arg("node"),
          py::arg("_context") = py::none());
    m.def("is_lookup_on_other", &is_lookup_on_other, py::arg("node"));
    m.def("infer_lookup_on_other", &infer_lookup_on_other, py::arg("node"),
          py::arg("_context") = py::none());
    m.def("looks_like_list_call", &looks_like_list_call, py::arg("node"));
    m.def("apply_list_of_queryset_shim", &apply_list_of_queryset_shim, py::arg("node"));
    m.def("is_get_on_attribute", &is_get_on_attribute, py::arg("node"));
    m.def("infer_get_on_attribute", &infer_get_on_attribute, py::arg("node"),
          py::arg("_context") = py::none());
}

}  // namespace shims
