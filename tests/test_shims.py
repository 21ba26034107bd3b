"""Django inference shims: managers, query sets, generic foreign keys and the
settings-source builder, on Django's real sources through astroid."""

import json
import os
import subprocess
import sys
import textwrap
import uuid

import astroid
import pytest
from astroid.context import InferenceContext
from astroid.exceptions import AstroidSyntaxError, InferenceError, UseInferenceDefault
from astroid.manager import AstroidManager
from pylint.checkers.utils import safe_infer

import support
from quillon.staticanalysis import helpers, shims, transformer
from quillon.staticanalysis.checkers import larkspur

QUERYSET = "django.db.models.query.QuerySet"
MANAGER = "django.db.models.manager.Manager"

MODELS = """
from django.db import models
from django.db.models.query import QuerySet

class Book(models.Model):
    title = models.CharField(max_length=10)

class Shelf(models.Model):
    objects = models.Manager()

class NotModel:
    objects = 5
"""


def extract(body):
    return astroid.extract_node(MODELS + textwrap.dedent(body))


def infer_all(node):
    return list(node.infer())


def is_instance_of(value, name):
    return isinstance(value, astroid.Instance) and value._proxied.name == name


# --- managers and query sets ------------------------------------------------------


@pytest.mark.parametrize("model", ["Book", "Shelf"])
def test_objects_on_a_model_infers_to_djangos_manager(model):
    (value,) = infer_all(extract(f"{model}.objects #@"))
    assert isinstance(value, astroid.Instance)
    assert value._proxied.qname() == MANAGER
    assert helpers.is_model_manager(value)


def test_other_attributes_infer_as_astroid_would():
    # `objects` of a class that is no model has the tip's shape, and the tip
    # hands it back to astroid's own inference; other attributes get no tip.
    objects, title = extract("NotModel.objects #@\nBook.title #@")
    assert not shims.looks_like_model_manager(objects)
    assert [v.value for v in infer_all(objects)] == [5]
    assert title._explicit_inference is None


@pytest.mark.parametrize("method", ["all", "filter", "exclude"])
def test_manager_lookup_infers_to_a_query_set_of_the_model(method):
    (value,) = infer_all(extract(f"Book.objects.{method}(a=1) #@"))
    assert isinstance(value, shims.QuerySetNode)
    assert value.qname() == value.pytype() == QUERYSET
    assert len(value.elts) == 1 and is_instance_of(value.elts[0], "Book")
    assert helpers.is_queryset(value) is True
    assert shims.QuerySetNode.qname is shims.QuerySetNode.pytype


def test_chained_lookups_pass_the_receivers_query_set_on():
    chain, inner, via_name, qs = extract(
        """
        Book.objects.filter(a=1).exclude(b=2).all() #@
        Book.objects.filter(a=1) #@
        qs = Book.objects.all()
        qs.filter(a=1) #@
        qs #@
        """
    )
    (chained,) = infer_all(chain)
    assert chained is chain.func.expr.func.expr.inferred()[0]
    assert isinstance(inner.inferred()[0], shims.QuerySetNode)
    assert via_name.inferred()[0] is qs.inferred()[0]


def test_lookup_on_a_long_chain_of_djangos_own_methods_passes_the_chains_query_set_on():
    # select_related ... order_by have no tip: astroid infers their bodies, and
    # the receiver asked in one question would run out of astroid's budget.
    # The tip asks the receiver's links one at a time, so its answer, which
    # astroid keeps for the node, is the chain's query set also when the
    # lookup is the first thing asked.
    chosen = extract(
        """
        class BookQuerySet(QuerySet):
            def recent(self):
                chosen = self.select_related("a").annotate(n=models.Count("id")).only("t").order_by("-n").filter(n=1)
                chosen #@
        """
    )
    (value,) = infer_all(chosen)
    assert is_instance_of(value, "BookQuerySet") and helpers.is_queryset(value)


@pytest.mark.parametrize("subscript", ["qs[0]", "qs[7]", "qs[1:3]"])
def test_any_subscript_of_a_query_set_gives_its_instance(subscript):
    node, qs = extract(f"qs = Book.objects.all()\n{subscript} #@\nqs #@")
    (value,) = infer_all(node)
    assert value is qs.inferred()[0].elts[0]


@pytest.mark.parametrize("call", ["get(pk=1)", "first()", "last()"])
def test_get_first_last_on_a_manager_give_a_model_instance(call):
    (value,) = infer_all(extract(f"Book.objects.{call} #@"))
    assert is_instance_of(value, "Book")
    assert helpers.is_model(value)


@pytest.mark.parametrize(
    "expression",
    [
        "qs.get(pk=1) #@",  # receiver is a name
        "Book.objects.filter(a=1).get() #@",  # receiver is a call
        "Book.objects.count() #@",  # another method
        "Book.objects.values() #@",
        "data.get(1) #@",  # receiver is neither a manager nor a query set
    ],
)
def test_calls_that_get_no_tip(expression):
    node = extract("qs = Book.objects.all()\nclass D:\n    data = {}\ndata = D()\n" + expression)
    assert node._explicit_inference is None


def test_get_on_a_query_set_reached_through_an_attribute_gives_its_element():
    # The instance is the query set's element, not the view that holds it.
    get, first = extract(
        """
        class View:
            qs = Book.objects.filter(a=1)
            raw = QuerySet()

            def handle(self):
                self.qs.get() #@
                self.raw.first() #@
        """
    )
    (value,) = infer_all(get)
    assert is_instance_of(value, "Book")
    # A query set of unknown element: nothing to give.
    assert infer_all(first) == [astroid.Uninferable]


def test_manager_reached_through_an_attribute_of_a_non_model_gives_no_owner_instance():
    # `self.manager` is a manager, but `self` (the view) is not its model: the
    # view must not come back as the model instance or the query-set element.
    nodes = extract(
        """
        class View:
            manager = Book.objects

            def handle(self):
                self.manager.get() #@
                self.manager.filter(a=1) #@

        View.manager.get() #@
        View.manager.filter(a=1) #@
        """
    )
    for node in nodes:
        assert infer_all(node) == [astroid.Uninferable]


@pytest.mark.parametrize(
    "tip, expression",
    [
        (shims.apply_model_manager_lookup_shim, "unknown.objects.filter() #@"),
        (shims.apply_queryset_lookup_shim, "unknown.filter() #@"),
        (shims.apply_queryset_lookup_shim, "unknown.attr.filter() #@"),
        (shims.apply_model_get_shim, "unknown.objects.get() #@"),
    ],
)
def test_tips_with_nothing_to_instantiate_yield_uninferable(tip, expression):
    assert list(tip(extract(expression))) == [astroid.Uninferable]


def test_manager_tip_without_a_class_statement_yields_uninferable(monkeypatch):
    only_imports = astroid.parse("from somewhere import Manager\n")
    monkeypatch.setattr(astroid.MANAGER, "ast_from_module_name", lambda name: only_imports)
    assert list(shims.apply_model_manager_shim(extract("Book.objects #@"))) == [
        astroid.Uninferable
    ]


def test_predicates_answer_none_for_other_shapes():
    call, attribute = extract("print(1) #@\nBook.title #@")
    for predicate in (
        shims.looks_like_model_manager_lookup,
        shims.looks_like_queryset_lookup,
        shims.looks_like_model_get,
    ):
        assert predicate(call) is None
    assert shims.looks_like_model_manager(attribute) is None
    assert shims.looks_like_model_manager(node=extract("Book.objects #@")) is True


# --- inference deferred to the moment a node is inferred ----------------------------

NOT_DJANGO = """
class Store:
    def get(self):
        return 1

    def filter(self):
        return 2

    def all(self):
        return 3

class Holder:
    store = Store()
"""


@pytest.mark.parametrize(
    "expression, expected",
    [
        ("Holder.store.get() #@", 1),
        ("Holder.store.filter() #@", 2),
        ("Store().all() #@", 3),
    ],
)
def test_calls_of_the_shape_on_other_receivers_infer_as_astroid_would(expression, expected):
    node = extract(NOT_DJANGO + expression)
    assert node._explicit_inference is not None  # the shape matched
    assert [v.value for v in infer_all(node)] == [expected]


def test_building_a_module_infers_no_receiver(tmp_path, monkeypatch):
    # The receivers live in a module that only inference would build.
    probe = "shims_lazy_probe_" + uuid.uuid4().hex
    (tmp_path / f"{probe}.py").write_text("class Store:\n    items = {}\nstore = Store()\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    source = f"""
import {probe} as probe
from django.db import models

class Entry(models.Model):
    made = probe.make()

probe.store.items.get("a")
probe.store.filter()
probe.objects
probe.store.objects.first()
"""
    try:
        module = astroid.parse(source)
        assert module["Entry"].generic_foreign_key_field_names == []
        assert probe not in astroid.MANAGER.astroid_cache
        for statement in module.body[-4:]:
            assert statement.value._explicit_inference is not None
        assert safe_infer(module.body[-4].value) is None  # no manager: astroid's own answer
        assert probe in astroid.MANAGER.astroid_cache
    finally:
        astroid.MANAGER.astroid_cache.pop(probe, None)


# --- registration -------------------------------------------------------------------

def test_loading_registers_once_on_the_process_wide_manager():
    script = textwrap.dedent(
        """
        import json
        import astroid
        transforms = astroid.MANAGER._transform.transforms
        before = {cls: list(entries) for cls, entries in transforms.items()}
        from quillon.staticanalysis import shims
        import quillon.staticanalysis.shims
        added = []
        for cls, entries in transforms.items():
            for transform, predicate in entries[len(before.get(cls, [])):]:
                # An inference tip is a partial without a name of its own.
                added.append((cls.__name__, predicate.__name__, getattr(transform, "__name__", "tip")))
        print(json.dumps(added))
        """
    )
    result = subprocess.run(
        [sys.executable, "-c", script], capture_output=True, text=True, check=True,
        env={**os.environ, "PYTHONWARNINGS": "ignore"},
    )
    added = json.loads(result.stdout.strip().splitlines()[-1])
    # Importing twice registers each entry once, each with one of the shims' predicates.
    assert added and len(added) == len(set(map(tuple, added)))
    assert {cls for cls, _, _ in added} == {"ClassDef", "Call", "Attribute"}
    assert all(hasattr(shims, predicate) for _, predicate, _ in added)


def test_every_builder_records_an_assignment_only_in_the_module_that_makes_it():
    from astroid.builder import AstroidBuilder

    assert vars(AstroidBuilder)["delayed_assattr"] is shims.delayed_assattr
    owner = astroid.parse(
        """
        class Holder:
            def __init__(self):
                self.late = 1

            def fill(self):
                self.early = 2
                self.late = 3

        def make():
            pass

        holder = Holder()
        holder.own = 4
        Holder.level = 5
        make.calls = 6
        """,
        module_name=f"owner_{uuid.uuid4().hex}",
    )
    writer = f"writer_{uuid.uuid4().hex}"
    try:
        astroid.MANAGER.cache_module(owner)
        astroid.parse(
            f"""
            import {owner.name}
            from {owner.name} import Holder, holder, make
            holder.other = 1
            Holder.other = 2
            make.other = 3
            {owner.name}.other = 4
            Holder().other = 5
            alias = Holder
            alias.other = 6
            """,
            module_name=writer,
        )
        holder_class = owner["Holder"]
        # astroid's own records of the module's own assignments, __init__'s first.
        assert [n.lineno for n in holder_class.instance_attrs["late"]] == [4, 8]
        assert set(holder_class.instance_attrs) == {"late", "early", "own"}
        assert "level" in holder_class.locals and "calls" in owner["make"].instance_attrs
        # Nothing from the other module, on the class, its instances, the function or the module.
        for table in (holder_class.instance_attrs, holder_class.locals, owner["make"].instance_attrs, owner.locals):
            assert "other" not in table
    finally:
        for name in (owner.name, writer):
            astroid.MANAGER.astroid_cache.pop(name, None)


# --- answers cut short by the inference budget ----------------------------------------

TWO_VALUES = """
x = 1
if cond:
    x = "one"
x #@
"""


def two_valued_name():
    return astroid.extract_node(TWO_VALUES)


def kept(node, context=None):
    """What the process-wide inference cache holds for the node, asked in
    `context`'s circumstances (lookup name, call, bound node)."""
    context = context or InferenceContext()
    return context.inferred.get((node, context.lookupname, context.callcontext, context.boundnode))


def spent():
    """A question whose budget has run out."""
    context = InferenceContext()
    context.nodes_inferred = context.max_inferred + 1
    return context


def described(values):
    return None if values is None else [value.value if isinstance(value, astroid.Const) else repr(value)
                                        for value in values]


def counting(node):
    """Counts the node's own inferences (each call's keywords)."""
    calls = []
    own = node._infer

    def _infer(context=None, **kwargs):
        calls.append(kwargs)
        return own(context=context, **kwargs)

    node._infer = _infer
    return calls


def test_an_answer_the_budget_cut_short_stays_with_its_question():
    node = two_valued_name()
    calls = counting(node)
    question = spent()
    assert described(node.infer(question)) == ["Uninferable"]
    assert kept(node) is None
    # The question itself (its context or any clone) reads it back without
    # inferring again.
    assert described(node.infer(question.clone())) == ["Uninferable"]
    assert len(calls) == 1
    # Another question infers the node in full and keeps that answer for all.
    assert described(node.infer(InferenceContext())) == [1, "one"]
    assert described(kept(node)) == [1, "one"]
    assert described(node.infer(question.clone())) == [1, "one"]
    assert len(calls) == 2


@pytest.mark.parametrize(
    "inner_question, values, is_kept",
    [
        # A question of its own, inside the outer one, runs out of budget.
        ("spent", ["Uninferable"], False),
        # The inner node's answer is read from the question that cut it short.
        ("reads-a-cut-answer", ["Uninferable"], False),
        # Nothing cut: the inner node's earlier cut answer is not what it reads.
        ("fresh", [1, "one"], True),
    ],
)
def test_an_answer_that_read_a_cut_short_one_is_not_kept_either(inner_question, values, is_kept):
    outer, inner = two_valued_name(), two_valued_name()
    earlier = spent()
    list(inner.infer(earlier))
    questions = {"spent": spent, "reads-a-cut-answer": earlier.clone, "fresh": InferenceContext}

    def _infer(context=None, **kwargs):
        yield from inner.infer(questions[inner_question]())

    outer._infer = _infer
    assert described(outer.infer(InferenceContext())) == values
    assert (kept(outer) is not None) == is_kept


def test_an_inference_tip_that_failed_for_want_of_budget_is_asked_again():
    # A tip that fails leaves astroid's own inference to answer for the node
    # for good: the tip of a namedtuple call fails in a spent question.
    call = astroid.extract_node(
        """
        import collections
        fields = ["x", "y"]
        collections.namedtuple("Point", fields) #@
        """
    )
    assert described(call.infer(spent())) == ["Uninferable"]
    (point,) = call.infer(InferenceContext())
    assert isinstance(point, astroid.ClassDef) and point.name == "Point"


def test_an_inference_tips_values_cut_short_are_not_kept_for_the_node():
    node, inner = two_valued_name(), two_valued_name()
    questions = [spent(), InferenceContext()]

    def tip(node, context=None, **kwargs):
        return iter(list(inner.infer(questions.pop(0))))

    astroid.inference_tip(tip)(node)
    assert described(node.infer()) == ["Uninferable"]
    assert described(node.infer()) == [1, "one"]


def astroid_own_infer():
    """astroid's NodeNG.infer as its source writes it (the shims replace it)."""
    import __future__
    import ast

    from astroid.nodes import node_ng

    with open(node_ng.__file__, encoding="utf-8") as file:
        tree = ast.parse(file.read())
    node_class = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "NodeNG")
    function = next(n for n in node_class.body if isinstance(n, ast.FunctionDef) and n.name == "infer")
    namespace = dict(vars(node_ng))
    code = compile(ast.Module([function], []), node_ng.__file__, "exec", flags=__future__.annotations.compiler_flag)
    exec(code, namespace)
    return namespace["infer"]


def failing(context=None, **kwargs):
    raise InferenceError("no answer")
    yield  # a generator, as astroid's own inferences are


def deferring(node, context=None, **kwargs):
    raise UseInferenceDefault()


def observe(infer, case, monkeypatch):
    """What inferring a fresh node in `case` shows: its values, what the
    question counted, what the cache keeps, what ran."""
    node, context = two_valued_name(), InferenceContext()
    calls = counting(node)
    seen = {}
    if case == "plain":
        seen["values"] = described(infer(node, context))
    elif case == "no-context":
        seen["values"] = described(infer(node))
    elif case == "lazy":
        values = infer(node, context)
        seen["before-first"] = len(calls)
        seen["values"] = described(values)
    elif case == "one-value-taken":
        values = infer(node, context)
        seen["first"] = described([next(values)])
        del values
    elif case == "keywords":
        seen["values"] = described(infer(node, context, extra="x"))
    elif case == "tip":
        node._explicit_inference = lambda n, context=None, **kwargs: iter([astroid.Const(7), astroid.Const(8)])
        seen["values"] = described(infer(node, context))
    elif case == "tip-defers":
        node._explicit_inference = deferring
        seen["values"] = described(infer(node, context))
    elif case == "extra-context":
        other = InferenceContext()
        other.boundnode = node
        context.extra_context = {node: other}
        seen["values"] = described(infer(node, context))
        seen["other-counted"] = other.nodes_inferred
        seen["kept-for-other"] = described(kept(node, other))
    elif case == "error":
        node._infer = failing
        values = infer(node, context)
        with pytest.raises(InferenceError):
            next(values)
        seen["after"] = next(values, "finished")
    elif case == "limit":
        monkeypatch.setattr(AstroidManager, "max_inferable_values", 1)
        seen["values"] = described(infer(node, context))
    elif case == "waiting-while-another-question-runs-out":
        values = infer(node, context)
        seen["first"] = described([next(values)])
        list(two_valued_name().infer(spent()))
        seen["rest"] = described(values)
    elif case == "cached":
        context.inferred[(node, None, None, None)] = (astroid.Const(5),)
        seen["values"] = described(infer(node, context))
    seen["counted"] = context.nodes_inferred
    seen["kept"] = described(kept(node))
    seen["calls"] = calls
    return seen


@pytest.mark.parametrize(
    "case",
    ["plain", "no-context", "lazy", "one-value-taken", "keywords", "tip", "tip-defers", "extra-context", "error",
     "limit", "waiting-while-another-question-runs-out", "cached"],
)
def test_inference_without_a_cut_is_astroids_own(case, monkeypatch):
    # The replacement of NodeNG.infer answers, counts and keeps what astroid's
    # own function does wherever no budget cut an answer short.
    from astroid.nodes import NodeNG

    assert NodeNG.infer is shims.infer
    assert observe(NodeNG.infer, case, monkeypatch) == observe(astroid_own_infer(), case, monkeypatch)


def test_list_of_a_queryset_is_a_list_of_instances():
    # astroid hands a list argument of list() back unchanged; a query set is a
    # list node, but list(qs) is a plain list of model instances.
    module = astroid.parse(textwrap.dedent(
        """
        from django.db import models

        class Book(models.Model):
            title = models.CharField(max_length=5)

        qs = Book.objects.all()
        books = list(qs)
        first = list(qs)[0]
        numbers = list([1, 2])
        """
    ))
    books = next(module["books"].infer())
    assert isinstance(books, astroid.List) and not helpers.is_queryset(books)
    assert next(module["first"].infer()).name == "Book"
    assert [e.value for e in next(module["numbers"].infer()).elts] == [1, 2]
    assert helpers.is_queryset(next(module["qs"].infer()))


# --- generic foreign keys -------------------------------------------------------------

GFK_MODULE = """
from django.contrib.contenttypes.fields import GenericForeignKey
from django.db import models

FIELD = "object_id"

class Tagged(models.Model):
{body}
"""


@pytest.mark.parametrize(
    "body, expected",
    [
        ('target = GenericForeignKey("content_type", "object_id")', ["object_id"]),
        ('target = GenericForeignKey(ct_field="ct", fk_field="obj_pk")', ["obj_pk"]),
        # By position, whatever keywords the call passes besides.
        ('target = GenericForeignKey("ct", "object_id", for_concrete_model=False)', ["object_id"]),
        ("target = GenericForeignKey()", []),
        ('target = GenericForeignKey("content_type")', []),
        (
            'a = GenericForeignKey("ct", "first_id")\n'
            "def method(self):\n"
            '    return GenericForeignKey(fk_field="second_id")',
            ["first_id", "second_id"],
        ),
        ("name = models.CharField(max_length=3)", []),
        # Not constants: nothing to add, and the pass goes on.
        ('a = GenericForeignKey("ct", FIELD)\nb = GenericForeignKey(fk_field="b_id")', ["b_id"]),
        ('a = GenericForeignKey(fk_field=FIELD)\nb = GenericForeignKey("ct", "b_id")', ["b_id"]),
        # A call whose value has no name is no generic foreign key.
        ('part = slice(1, 2)\nb = GenericForeignKey("ct", "b_id")', ["b_id"]),
    ],
)
def test_generic_foreign_key_field_names(body, expected):
    module = astroid.parse(GFK_MODULE.format(body=textwrap.indent(body, "    ")))
    assert module["Tagged"].generic_foreign_key_field_names == expected


def test_object_id_field_of_a_generic_foreign_key_with_keywords_is_neither_reported_nor_fixed(tmp_path):
    source = textwrap.dedent(
        """\
        from django.contrib.contenttypes.fields import GenericForeignKey
        from django.contrib.contenttypes.models import ContentType
        from django.db import models

        class Tagged(models.Model):
            content_type = models.ForeignKey(ContentType, on_delete=models.CASCADE)
            object_id = models.CharField(max_length=50, null=True)
            content_object = GenericForeignKey("content_type", "object_id", for_concrete_model=False)
        """
    )
    found = support.lint(tmp_path, {"tagged/models.py": source}, larkspur.Checker)
    assert [code for _, _, code, _ in found if code == "C2000"] == []
    fixed, _ = transformer.transform_code(source, "tagged/models.py", None)
    assert fixed == source


def test_a_project_class_named_generic_foreign_key_counts_and_plain_classes_carry_nothing():
    module = astroid.parse(
        """
        from django.db import models

        class GenericForeignKey:
            def __init__(self, ct=None, fk=None):
                pass

        class Tagged(models.Model):
            target = GenericForeignKey("ct", "oid")

        class Plain:
            target = GenericForeignKey("ct", "oid")
        """
    )
    assert module["Tagged"].generic_foreign_key_field_names == ["oid"]
    assert not hasattr(module["Plain"], "generic_foreign_key_field_names")
    assert shims.looks_like_model(module["Tagged"]) is True
    assert shims.looks_like_model(node=module["Plain"]) is False


# --- model members read through an instance ----------------------------------------------

MEMBERS_MODELS = """
from django.db import models

class Channel(models.Model):
    code = models.CharField(max_length=8)

class Stamped(models.Model):
    stamp = models.DateTimeField()

    class Meta:
        abstract = True

class Order(Stamped):
    channel = models.ForeignKey(Channel, on_delete=models.CASCADE)

    def reset(self):
        self.channel = None
        self.cache = {}

class Plain:
    channel = 1
"""

# Another module that assigns to instances and to a class: none of it may
# change what the models module's objects answer.
MEMBERS_WRITER = """
from {models} import Order, Plain, Stamped

def copy(source):
    twin = Order()
    twin.channel = source.channel
    twin.stamp = source.stamp
    twin.extra = 5
    stamped = Stamped()
    stamped.channel = "from an instance of the base"
    plain = Plain()
    plain.channel = "plain"

Order.stamp = None
"""


def inferred_values(node):
    """What `node` infers to, each value as a qualified class name or a constant."""
    try:
        values = list(node.infer())
    except astroid.InferenceError:
        return []
    return [v.value if isinstance(v, astroid.Const) else v._proxied.qname() if isinstance(v, astroid.Instance)
            else type(v).__name__ for v in values]


@pytest.mark.parametrize(
    "expression, expected",
    [
        # Declared by the model; its own `self.channel = None` in a method
        # does not hide the field.
        ("Order().channel", ["django.db.models.fields.related.ForeignKey"]),
        # Declared by an abstract base.
        ("Order().stamp", ["django.db.models.fields.DateTimeField"]),
        ("Order.stamp", ["django.db.models.fields.DateTimeField"]),
        # Not declared: what the model's own module assigns.
        ("Order().cache", ["builtins.dict"]),
        ("Order().extra", []),
        # A class that is no model: its own body.
        ("Plain().channel", [1]),
    ],
)
def test_what_a_models_objects_answer_is_their_own_modules_whatever_another_assigns(expression, expected):
    models, writer = (f"members_{kind}_{uuid.uuid4().hex}" for kind in ("models", "writer"))
    read = lambda: astroid.extract_node(f"from {models} import Order, Plain\n{expression} #@")  # noqa: E731
    try:
        astroid.parse(MEMBERS_MODELS, module_name=models)
        assert inferred_values(read()) == expected
        astroid.parse(MEMBERS_WRITER.format(models=models), module_name=writer)
        assert inferred_values(read()) == expected
    finally:
        for name in (models, writer):
            astroid.MANAGER.astroid_cache.pop(name, None)


# --- settings-source builder ------------------------------------------------------------

SETTINGS = """
import os
from os import path
from pathlib import Path

BASE_DIR = os.path.dirname(os.path.abspath(__file__))
STATIC_ROOT = os.path.join(BASE_DIR, "static")
RELATIVE = os.path.abspath("relative")
OBJECT_PATH = os.path.join(Path("x"), "y")
UNKNOWN = os.path.join(undefined_name, "y")
NUMBER = os.path.join("a", 1)
NONE_DEFAULT = os.path.join(BASE_DIR, os.environ.get("X"))
FROM_IMPORT = path.join("a", "b")
STATIC_URL = os.environ.get("STATIC_URL", "/static/")
ENV_CALL = env("KEY", "fallback")
SETDEFAULT = os.environ.setdefault("DJANGO_SETTINGS_MODULE", "proj.settings")
ONE_ARG = os.environ.get("ONE")
KEYWORD_DEFAULT = env("KEY", default="x")
NUMBER_DEFAULT = os.environ.get("KEY", 5)
ANY_CALL = lookup("environment", "other")
ENV_JOIN = os.path.join("env", "x")
"""

FOLDED = {
    "BASE_DIR": "/srv/proj",
    "STATIC_ROOT": "/srv/proj/static",
    "STATIC_URL": "/static/",
    "ENV_CALL": "fallback",
    "ANY_CALL": "other",
    "ENV_JOIN": "env/x",
}
UNCHANGED = [
    "OBJECT_PATH", "UNKNOWN", "NUMBER", "NONE_DEFAULT", "FROM_IMPORT",
    "SETDEFAULT", "ONE_ARG", "KEYWORD_DEFAULT", "NUMBER_DEFAULT",
]


def assigned(tree):
    return {node.targets[0].name: node.value for node in tree.body if isinstance(node, astroid.Assign)}


def registered_calls():
    return list(astroid.MANAGER._transform.transforms[astroid.Call])


@pytest.fixture
def folded(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    before = registered_calls()
    with shims.BuilderWithSettingsTransforms() as builder:
        assert len(registered_calls()) == len(before) + 2
        tree = builder.string_build(SETTINGS, modname="settings", path="/srv/proj/settings.py")
    assert registered_calls() == before
    return assigned(tree), tmp_path


@pytest.mark.parametrize("name, value", sorted(FOLDED.items()))
def test_settings_folds(folded, name, value):
    values, _ = folded
    assert isinstance(values[name], astroid.Const)
    assert values[name].value == value


def test_abspath_of_a_relative_text_resolves_against_the_working_directory(folded):
    values, cwd = folded
    assert values["RELATIVE"].value == os.path.join(str(cwd), "relative")


@pytest.mark.parametrize("name", UNCHANGED)
def test_settings_calls_left_unchanged(folded, name):
    values, _ = folded
    assert isinstance(values[name], astroid.Call)


def test_folded_constants_take_the_calls_place():
    with shims.BuilderWithSettingsTransforms() as builder:
        tree = builder.string_build('import os\nX = os.path.join("a", "b")\nY = os.environ.get("K", "d")\n')
    x, y = tree.body[1], tree.body[2]
    assert (x.value.lineno, x.value.col_offset, x.value.parent) == (2, 4, x)
    # The lookup fold puts the default node itself in place.
    assert y.value.value == "d" and isinstance(y.value.parent, astroid.Call)


def test_after_the_block_the_same_text_parses_unfolded():
    with shims.BuilderWithSettingsTransforms() as builder:
        builder.string_build(SETTINGS)
    values = assigned(astroid.parse(SETTINGS))
    assert all(isinstance(values[name], astroid.Call) for name in list(FOLDED) + UNCHANGED)


def test_an_error_inside_the_block_reaches_the_caller_and_removes_the_transforms():
    before = registered_calls()
    with pytest.raises(AstroidSyntaxError):
        with shims.BuilderWithSettingsTransforms() as builder:
            builder.string_build("x = (\n")
    assert registered_calls() == before


@pytest.mark.parametrize("error, left_unchanged", [(ValueError, True), (RuntimeError, False)])
def test_host_function_errors(monkeypatch, error, left_unchanged):
    def host(value):
        raise error("rejected")

    monkeypatch.setattr(os.path, "basename", host)
    before = registered_calls()
    source = 'import os\nX = os.path.basename("a/b")\n'
    if left_unchanged:
        with shims.BuilderWithSettingsTransforms() as builder:
            tree = builder.string_build(source)
        assert isinstance(tree.body[1].value, astroid.Call)
    else:
        with pytest.raises(error):
            with shims.BuilderWithSettingsTransforms() as builder:
                builder.string_build(source)
    assert registered_calls() == before


def test_builder_shape_and_repeated_entry():
    instance = shims.BuilderWithSettingsTransforms()
    assert instance.transforms == [
        [astroid.Call, shims.transform_path_manipulation, shims.looks_like_path_manipulation],
        [
            astroid.Call,
            shims.transform_environment_variable_lookup,
            shims.looks_like_environment_variable_lookup,
        ],
    ]
    before = registered_calls()
    with instance as builder:
        assert isinstance(builder, astroid.builder.AstroidBuilder)
        with shims.BuilderWithSettingsTransforms():
            assert len(registered_calls()) == len(before) + 4
        assert len(registered_calls()) == len(before) + 2
    assert registered_calls() == before


@pytest.mark.parametrize(
    "source, expected",
    [
        ('os.environ.get("A", "b")', True),
        ('os.environ.get("A", 5)', False),
        ('os.environ.get(5, "b")', False),
        ('os.environ.get("A")', None),
        ('os.environ.setdefault("A", "b")', None),
        ('config.get("A", "b")', None),
        ('os.environ.get(key, "b")', None),
    ],
)
def test_environment_lookup_predicate(source, expected):
    assert shims.looks_like_environment_variable_lookup(astroid.extract_node(source)) is expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ('os.path.join("a")', True),
        ('os.path.basename("a")', True),
        ('path.join("a")', False),
        ('join("a")', False),
        ('os.path.exists("a")', False),
    ],
)
def test_path_predicate(source, expected):
    assert shims.looks_like_path_manipulation(node=astroid.extract_node(source)) is expected
