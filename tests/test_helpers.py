"""Tests of the syntax-tree toolbox `quillon.staticanalysis.helpers`.

The Django class predicates read Django's own sources through astroid, so
Django must be installed in the test environment.
"""
import gc
import json
import pickle
import subprocess
import sys
import warnings
from datetime import datetime
from decimal import Decimal
from pathlib import Path, PurePosixPath
from unittest import mock

import astroid
import asttokens
import pytest
from astroid import nodes, util

from quillon.staticanalysis import helpers

MRO_PREDICATES = [
    helpers.is_model,
    helpers.is_related_field,
    helpers.is_queryset,
    helpers.is_model_admin,
    helpers.is_model_manager,
]

DJANGO_MODULE = """
from django.contrib import admin
from django.db import models
from django.db.models.query import QuerySet

class Author(models.Model):
    name = models.CharField(max_length=10)
    friend = models.ForeignKey("Author", on_delete=models.CASCADE)

class AuthorAdmin(admin.ModelAdmin):
    pass

class AuthorInline(admin.TabularInline):
    pass

class AuthorManager(models.Manager):
    pass

class AuthorQuerySet(QuerySet):
    pass

author = Author()
"""


@pytest.fixture(scope="module")
def django_module():
    return astroid.parse(DJANGO_MODULE)


def classes(module):
    return {node.name: node for node in module.body if isinstance(node, nodes.ClassDef)}


def value_of(source):
    """The value expression of the last statement of `source`."""
    return astroid.parse(source).body[-1].value


# ---------------------------------------------------------------------------
# Module, shared types and field tables
# ---------------------------------------------------------------------------


class TestContextString:
    @pytest.mark.parametrize("operand", [{"name": "x"}, (), None, [1], "text"])
    def test_percent_returns_the_operand_itself(self, operand):
        assert helpers.context_string() % operand is operand

    def test_text_with_placeholders_is_ignored(self):
        args = {"other": 1}
        assert helpers.context_string("%(name)s and %s") % args is args

    def test_is_an_empty_string(self):
        template = helpers.context_string()
        assert isinstance(template, str)
        assert template == "" and len(template) == 0
        assert type(template).__module__ == "quillon.staticanalysis.helpers"

    def test_survives_pickling(self):
        # pylint pickles the linter, msgs tables included, to run jobs in parallel.
        template = pickle.loads(pickle.dumps(helpers.context_string()))
        assert type(template) is helpers.context_string
        args = {"name": "x"}
        assert template % args is args


@pytest.mark.parametrize(
    "name, is_string, is_boolean",
    [
        ("CharField", True, False),
        ("TextField", True, False),
        ("SlugField", True, False),
        ("NullBooleanField", False, True),
        ("BooleanField", False, True),
        ("IntegerField", False, False),
        ("models.CharField", False, False),
        ("charfield", False, False),
    ],
)
def test_field_tables(name, is_string, is_boolean):
    assert (name in helpers.DJANGO_STRING_FIELDS) is is_string
    assert (name in helpers.DJANGO_BOOLEAN_FIELDS) is is_boolean


def test_field_tables_are_exact():
    assert helpers.DJANGO_STRING_FIELDS == {"TextField", "CharField", "URLField", "EmailField", "SlugField"}
    assert helpers.DJANGO_BOOLEAN_FIELDS == {"BooleanField", "NullBooleanField"}


def test_node_value_undefinable_is_a_type_error():
    assert issubclass(helpers.NodeValueUndefinable, TypeError)


class TestNodeTransformVisitor:
    def test_nothing_registered(self):
        visitor = helpers.NodeTransformVisitor()
        node = astroid.extract_node("f(x)")
        assert visitor.visit(node) is node
        assert node.as_string() == "f(x)"
        assert visitor.visit(None) is None
        members = [node, node.func]
        walked = visitor.visit(members)
        assert walked == members and walked is not members

    @staticmethod
    def replacing_visitor():
        visitor = helpers.NodeTransformVisitor()
        visitor.register_transform(
            nodes.Call,
            lambda node: astroid.extract_node("replacement()"),
            lambda node: node.func.as_string() == "f",
        )
        return visitor

    def test_replacement_below_the_visited_node_takes_its_place(self):
        statement = astroid.parse("f(1)").body[0]
        result = self.replacing_visitor().visit(statement)
        assert result is statement
        assert statement.value.as_string() == "replacement()"

    def test_replacement_of_the_visited_node_is_returned_only(self):
        statement = astroid.parse("f(1)").body[0]
        call = statement.value
        result = self.replacing_visitor().visit(call)
        assert result.as_string() == "replacement()"
        assert statement.value is call

    def test_children_are_transformed_before_their_parent(self):
        seen = []
        visitor = helpers.NodeTransformVisitor()
        visitor.register_transform(nodes.Name, lambda node: seen.append(node.name))
        visitor.register_transform(nodes.Call, lambda node: seen.append(node.as_string()))
        visitor.visit(astroid.extract_node("f(a, g(b))"))
        assert seen == ["f", "a", "g", "b", "g(b)", "f(a, g(b))"]

    def test_errors_of_transforms_reach_the_caller(self):
        visitor = helpers.NodeTransformVisitor()
        visitor.register_transform(nodes.Name, lambda node: 1 / 0)
        with pytest.raises(ZeroDivisionError):
            visitor.visit(astroid.extract_node("f(a)"))


def test_const_factory_is_astroids():
    assert helpers.const_factory is nodes.const_factory
    assert helpers.const_factory(True).value is True


LOAD_CHECK = """
import sys
import warnings
import astroid
{setup}
from quillon.staticanalysis import helpers
assert helpers.const_factory is {expected}, helpers.const_factory
assert "quillon.staticanalysis.shims" not in sys.modules
"""


@pytest.mark.parametrize(
    "setup, expected",
    [
        # The pinned astroid offers const_factory only in astroid.nodes.
        ("assert not hasattr(astroid, 'const_factory')", "astroid.nodes.const_factory"),
        ("astroid.const_factory = marker = object()", "marker"),
    ],
)
def test_module_load_binds_const_factory(setup, expected):
    code = LOAD_CHECK.format(setup=setup, expected=expected)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr


# ---------------------------------------------------------------------------
# Django class predicates
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("predicate", MRO_PREDICATES)
@pytest.mark.parametrize("value", [None, util.Uninferable, astroid.extract_node("f(1)"), 3])
def test_mro_predicates_answer_false_for_non_classes(predicate, value):
    assert predicate(value) is False


def test_mro_predicates_follow_djangos_hierarchy(django_module):
    found = classes(django_module)
    author_instance = django_module.body[-1].value.inferred()[0]
    friend_field = found["Author"].body[1].value.inferred()[0]
    model_class = next(found["Author"].ancestors())
    assert model_class.qname() == "django.db.models.base.Model"

    positives = {
        helpers.is_model: [found["Author"], model_class, author_instance],
        helpers.is_model_admin: [found["AuthorAdmin"], found["AuthorInline"]],
        helpers.is_model_manager: [found["AuthorManager"]],
        helpers.is_queryset: [found["AuthorQuerySet"]],
        helpers.is_related_field: [friend_field],
    }
    for predicate, values in positives.items():
        for value in values:
            assert predicate(value) is True, (predicate.__name__, value)
        for other in MRO_PREDICATES:
            if other is not predicate:
                for value in values:
                    assert other(value) is False, (other.__name__, value)


@pytest.mark.parametrize(
    "source",
    [
        "class Post(UnknownBase):\n    pass",  # bases that cannot be inferred
        "class A: pass\nclass B(A): pass\nclass Post(A, B): pass",  # no consistent MRO
        "import django.db.models.base as base\nclass Model: pass\nclass Post(Model): pass",
    ],
)
def test_classes_outside_djangos_hierarchy(source):
    post = astroid.parse(source).body[-1]
    for predicate in MRO_PREDICATES:
        assert predicate(post) is False


def test_fields_are_told_by_inference(django_module):
    call = classes(django_module)["Author"].body[0].value
    assert helpers.is_model(call) is False
    assert helpers.is_model_field(call) is True
    assert helpers.is_model_field(call.func) is True  # the name models.CharField
    assert helpers.is_model_field(astroid.extract_node("undefined_name(1)")) is False
    assert helpers.is_model_field(None) is False


def test_predicate_arguments(django_module):
    author = classes(django_module)["Author"]
    assert helpers.is_model(node=author) is True
    assert helpers.is_model(author, kind="anything", other=1) is True
    assert helpers.is_related_field(author, kind="anything") is False
    assert helpers.is_queryset(node=author) is False
    with pytest.raises(TypeError):
        helpers.is_queryset(author, extra=1)
    with pytest.raises(TypeError):
        helpers.is_model()


class FakeClass:
    def __init__(self, qname):
        self._qname = qname

    def qname(self):
        if isinstance(self._qname, BaseException):
            raise self._qname
        return self._qname


class FakeValue:
    def __init__(self, *entries):
        self.entries = entries

    def mro(self):
        return list(self.entries)


def test_mro_test_compares_whole_names_and_swallows_only_exceptions():
    model = FakeClass("django.db.models.base.Model")
    assert helpers.is_model(FakeValue(FakeClass("x"), model)) is True
    assert helpers.is_model(FakeValue(FakeClass("django.db.models.base.Model2"))) is False
    assert helpers.is_model(FakeValue(FakeClass("app.django.db.models.base.Model"))) is False
    # An error on an earlier entry ends the test with False.
    assert helpers.is_model(FakeValue(FakeClass(ValueError()), model)) is False
    with pytest.raises(KeyboardInterrupt):
        helpers.is_model(FakeValue(FakeClass(KeyboardInterrupt())))


MIGRATION = """
from django.db import migrations

class Migration(migrations.Migration):
    operations = [migrations.RunPython(forwards)]
"""


@pytest.mark.parametrize(
    "source, expected",
    [
        (MIGRATION, True),
        # A class whose MRO test fails is skipped.
        ("class Broken(object, object): pass\n" + MIGRATION, True),
        ("from django.db import migrations\noperations = []", False),
        ("from django.db import models\nclass M(models.Model): pass", False),
        # The first class whose MRO test completes decides.
        ("class Other: pass\n" + MIGRATION, False),
        (
            "from django.db import migrations\n"
            "try:\n    import compat\nexcept ImportError:\n"
            "    class Migration(migrations.Migration):\n        pass\n",
            True,
        ),
    ],
)
def test_is_migration_file(source, expected):
    module = astroid.parse(source)
    for node in [module, module.body[-1], *module.nodes_of_class(nodes.Call)]:
        assert helpers.is_migration_file(node) is expected


def classes_offered(node):
    """The classes whose MRO test `is_migration_file(node)` runs, in order.

    Every class's MRO test fails here, so the walk goes through all of them.
    """
    offered = []

    def failing_mro(self, context=None):
        offered.append(self)
        raise ValueError("no MRO")

    with mock.patch.object(nodes.ClassDef, "mro", failing_mro):
        assert helpers.is_migration_file(node) is False
    return offered


CLASS_LAYOUTS = {
    "except handler, else, finally": (
        """
try:
    import compat
except ImportError:
    class A: pass
except (TypeError, ValueError) as error:
    class B: pass
else:
    class C:
        class D: pass
finally:
    class E: pass
class F: pass
""",
        "ABCDEF",
    ),
    "try/finally and except*": (
        """
try:
    class A: pass
finally:
    class B: pass
try:
    class C: pass
except* ValueError:
    class D: pass
else:
    class E: pass
finally:
    class F: pass
""",
        "ABCDEF",
    ),
    "match cases": (
        """
match command:
    case [x, *rest] if x:
        class A: pass
    case {"k": 1}:
        pass
    case _:
        def f():
            class B: pass
class C: pass
""",
        "ABC",
    ),
    "function in a class": (
        """
@decorate(lambda: 1)
class A(Base, metaclass=Meta):
    x = [i for i in range(3)]
    def method(self):
        class B:
            class C: pass
        return B
    class D: pass
class E: pass
""",
        "ABCDE",
    ),
    "else branches and loops": (
        """
if a:
    pass
elif b:
    class A: pass
else:
    class B: pass
for i in items:
    class C: pass
else:
    class D: pass
while cond:
    break
else:
    class E: pass
with open(p) as f, other():
    class F: pass
""",
        "ABCDEF",
    ),
    "async statements": (
        """
async def run():
    async with lock:
        async for item in feed:
            class A: pass
        else:
            class B: pass
    class C: pass
""",
        "ABC",
    ),
}


@pytest.mark.parametrize("source, expected", CLASS_LAYOUTS.values(), ids=CLASS_LAYOUTS.keys())
def test_is_migration_file_walks_classes_in_tree_order(source, expected):
    module = astroid.parse(source)
    offered = classes_offered(module.body[-1])
    assert "".join(c.name for c in offered) == expected
    assert [id(c) for c in offered] == [id(c) for c in module.nodes_of_class(nodes.ClassDef)]


def test_is_migration_file_walks_nodes_of_other_types():
    """Nodes of classes astroid does not define are walked by their own
    `nodes_of_class`, which counts subclasses of ClassDef as classes."""

    class OwnIf(nodes.If):
        pass

    class OwnClassDef(nodes.ClassDef):
        pass

    module = astroid.parse(
        "if x:\n    class A:\n        class B: pass\nclass C:\n    class D: pass\nclass E: pass\n"
    )
    module.body[0].__class__ = OwnIf
    module.body[1].__class__ = OwnClassDef
    assert "".join(c.name for c in classes_offered(module)) == "ABCDE"


def test_is_migration_file_stops_at_the_first_class_that_decides():
    module = astroid.parse("class A: pass\nif x:\n    class B: pass\nclass C: pass\n")
    offered = []

    def mro(self, context=None):
        offered.append(self.name)
        if self.name == "A":
            raise ValueError("no MRO")
        return []

    with mock.patch.object(nodes.ClassDef, "mro", mro):
        assert helpers.is_migration_file(module) is False
    assert offered == ["A", "B"]


def test_is_migration_file_reads_the_module_anew_at_each_call():
    module = astroid.parse("from django.db import migrations\nif True:\n    pass\n")
    assert helpers.is_migration_file(module) is False
    migration = astroid.parse(MIGRATION).body[-1]
    module.body[-1].body.append(migration)
    assert helpers.is_migration_file(module) is True
    module.body[-1].body.remove(migration)
    assert helpers.is_migration_file(module) is False


# Compares, for every Python file of the installed Django package that
# parses, the classes that `is_migration_file` walks with
# `nodes_of_class(ClassDef)`, in worker processes.  Run as a script of its
# own: under pytest's warning filters astroid builds trees through its slow
# deprecation checks.  The trees are those astroid's builder makes before its
# post-build steps (wildcard imports, instance attributes, transforms), which
# add no child nodes and take three quarters of the time.
DJANGO_CLASS_WALKS = """
import json, multiprocessing, os
from concurrent.futures import ProcessPoolExecutor
from pathlib import Path
from unittest import mock

import astroid, django
from astroid import nodes
from astroid.builder import AstroidBuilder
from astroid.manager import AstroidManager
from quillon.staticanalysis import helpers

def offered(module):
    seen = []
    def failing_mro(self, context=None):
        seen.append(self)
        raise ValueError("no MRO")
    with mock.patch.object(nodes.ClassDef, "mro", failing_mro):
        assert helpers.is_migration_file(module) is False
    return seen

def walks(paths):
    builder = AstroidBuilder(AstroidManager(), apply_transforms=False)
    compared, differences = 0, []
    for path in paths:
        try:
            module = builder._data_build(Path(path).read_text(encoding="utf-8"), "", path)[0]
        except (OSError, UnicodeDecodeError, astroid.AstroidSyntaxError):
            continue
        expected = list(module.nodes_of_class(nodes.ClassDef))
        walked = offered(module)
        compared += len(expected)
        if [id(c) for c in walked] != [id(c) for c in expected]:
            where = lambda classes: [(c.name, c.lineno) for c in classes]
            differences.append((path, where(expected), where(walked)))
    return compared, differences

paths = sorted(str(p) for p in Path(django.__file__).parent.rglob("*.py"))
workers = min(8, os.cpu_count() or 1)
with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("fork")) as pool:
    results = list(pool.map(walks, [paths[i::workers] for i in range(workers)]))
print(json.dumps({
    "files": len(paths),
    "classes": sum(compared for compared, _ in results),
    "differences": [d for _, differences in results for d in differences],
}))
"""


def test_is_migration_file_walks_djangos_classes_in_tree_order():
    run = subprocess.run(
        [sys.executable, "-c", DJANGO_CLASS_WALKS], capture_output=True, text=True, check=False
    )
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)
    assert result["differences"] == []
    assert result["files"] > 500 and result["classes"] > 1000


ABSTRACT_MODELS = """
import os
from django.db import models
from somewhere import Settings

IS_ABSTRACT = True
IS_CONCRETE = False

class Base(models.Model):
    class Meta:
        abstract = True

class NoMeta(models.Model):
    pass

class MetaWithoutAbstract(models.Model):
    class Meta:
        ordering = ["id"]

class Concrete(Base):
    class Meta:
        abstract = False

class InheritsMeta(Base):
    pass

class BorrowsMeta(Base):
    Meta = Base.Meta

class ImportsMeta(Base):
    from somewhere import Meta

class AssignsMeta(Base):
    Meta = Settings

class Unknown(Base):
    class Meta:
        abstract = UNDEFINED_FLAG

class FromEnvironment(models.Model):
    class Meta:
        abstract = os.environ.get("ABSTRACT") == "1"

class EitherWay(models.Model):
    class Meta:
        abstract = True if os.environ.get("ABSTRACT") else False

class NamedTrue(models.Model):
    class Meta:
        abstract = IS_ABSTRACT

class NamedFalse(models.Model):
    class Meta:
        abstract = IS_CONCRETE

class Zero(models.Model):
    class Meta:
        abstract = 0

class NoneFlag(models.Model):
    class Meta:
        abstract = None

class AnnotatedOnly(models.Model):
    class Meta:
        abstract: bool
"""


@pytest.mark.parametrize(
    "name, abstract",
    [
        ("Base", True),
        ("NoMeta", False),
        ("MetaWithoutAbstract", False),
        ("Concrete", False),
        ("InheritsMeta", False),
        ("BorrowsMeta", False),
        ("ImportsMeta", False),
        ("AssignsMeta", False),
        # only a value known to be false takes the exemption away
        ("Unknown", True),
        ("FromEnvironment", True),
        ("EitherWay", True),
        ("NamedTrue", True),
        ("NamedFalse", False),
        ("Zero", False),
        ("NoneFlag", False),
        ("AnnotatedOnly", True),
    ],
)
def test_is_node_abstract_model(name, abstract):
    cls = classes(astroid.parse(ABSTRACT_MODELS))[name]
    result = helpers.is_node_abstract_model(cls)
    if abstract:
        assert isinstance(result, nodes.AssignName) and result.name == "abstract"
        assert result.parent.parent is cls["Meta"]
    else:
        assert result is False


def test_is_node_abstract_model_of_other_scopes():
    module = astroid.parse("class Meta:\n    abstract = True")
    assert helpers.is_node_abstract_model(node=module).name == "abstract"
    assert helpers.is_node_abstract_model(astroid.parse("x = 1")) is False


# ---------------------------------------------------------------------------
# Node values and call arguments
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        ("pass\n'text'", "text"),
        ("None", None),
        ("b'x'", b"x"),
        ("1 + 2", 3),
        ("('a', 'b')", ["a", "b"]),
        ("['a', 'b']", ["a", "b"]),
        ("{'a': [1, 2], 'b': ('c',)}", {"a": [1, 2], "b": ["c"]}),
        ("{'a': 1, 'a': 2}", {"a": 2}),
        ("NAME = 'value'\nNAME", "value"),
        ("BASE = '/x'\nURL = BASE + '/y'\nURL", "/x/y"),
        ("PARTS = ['a', ('b', 'c')]\nPARTS", ["a", ["b", "c"]]),
    ],
)
def test_node_to_plain_value(source, expected):
    node = astroid.extract_node(source)
    value = helpers.astroid_node_to_value(node)
    assert value == expected
    assert type(value) is type(expected)


@pytest.mark.parametrize(
    "source, node_class",
    [
        ("-1", nodes.UnaryOp),
        ("{'a', 'b'}", nodes.Set),
        ("f(1)", nodes.Call),
        ("undefined_name", nodes.Name),
        ("undefined_name.attribute", nodes.Attribute),
        # ambiguous: an int or a text
        (
            "class A:\n    def __init__(self, flag):\n        if flag:\n            self.v = 1\n"
            "        else:\n            self.v = 'x'\nA(1).v",
            nodes.Attribute,
        ),
    ],
)
def test_nodes_without_plain_value_come_back_unchanged(source, node_class):
    node = astroid.extract_node(source)
    assert isinstance(node, node_class)
    assert helpers.astroid_node_to_value(node=node) is node


def test_names_resolve_through_their_first_binding():
    node = astroid.extract_node("from os import environ\nenviron")
    assert isinstance(helpers.astroid_node_to_value(node), nodes.ImportFrom)
    node = astroid.extract_node("def build(): pass\nbuild")
    assert isinstance(helpers.astroid_node_to_value(node), nodes.FunctionDef)


def test_dict_with_unhashable_keys_keeps_the_key_nodes():
    node = astroid.extract_node("{('a', 'b'): 1, 'c': ('d',), **other}")
    value = helpers.astroid_node_to_value(node)
    keys = list(value)
    assert isinstance(keys[0], nodes.Tuple) and value[keys[0]] == 1
    assert value["c"] == ["d"]
    assert isinstance(keys[2], nodes.DictUnpack)


@pytest.mark.parametrize(
    "source",
    [
        "class A:\n    x = [A.x]\nA.x",
        "class A:\n    x = {'k': y}\ny = [A.x]\ny",
    ],
)
def test_cyclic_bindings_end_with_recursion_error(source):
    node = astroid.extract_node(source)
    with pytest.raises(RecursionError):
        helpers.astroid_node_to_value(node)
    # The interpreter is still sound afterwards.
    assert helpers.astroid_node_to_value(astroid.extract_node("('a', 1)")) == ["a", 1]


CONSTANTS = """
from os import environ
NAME = 'value'
LIST = ('a', 'b')
BROKEN = undefined_function()
"""


def test_get_astroid_node_constant_values():
    module = astroid.parse(CONSTANTS)
    assert helpers.get_astroid_node_constant_values(module, "NAME") == "value"
    assert helpers.get_astroid_node_constant_values(node=module, key="LIST") == ["a", "b"]
    assert helpers.get_astroid_node_constant_values(module, "MISSING") is None
    assert helpers.get_astroid_node_constant_values(module, "environ") is None
    with pytest.raises(helpers.NodeValueUndefinable) as caught:
        helpers.get_astroid_node_constant_values(module, "BROKEN")
    assert caught.value.args == ()


EXPLICIT = """
from django.db import models
OPTIONS = {"blank": True}

def declare(param):
    models.CharField(null=True, blank=undefined(), max_length=param.size)  #@
    models.CharField(**OPTIONS)  #@
    models.CharField(max_length=1, **OPTIONS, **{"null": False})  #@
    models.CharField()  #@
"""


def test_get_node_explicit_arguments():
    plain, unpacked, twice, bare = astroid.extract_node(EXPLICIT)
    # blank's inference raises and is left out; param.size is uninferable.
    assert helpers.get_node_explicit_arguments(plain) == {"null": True, "max_length": util.Uninferable}
    assert helpers.get_node_explicit_arguments(node=unpacked) == {None: {"blank": True}}
    assert helpers.get_node_explicit_arguments(twice) == {"max_length": 1, None: {"null": False}}
    assert helpers.get_node_explicit_arguments(bare) == {}


def test_keyword_whose_inference_yields_nothing_is_left_out():
    call = astroid.extract_node("f(a=1, b=x)")
    call.keywords[1].value._explicit_inference = lambda node, context=None, **kwargs: iter(())
    assert helpers.get_node_explicit_arguments(call) == {"a": 1}


DEFAULTS = """
from django.db import models

class Base:
    def __init__(self, null=False, blank=False, other=None):
        pass

class Middle(Base):
    pass

class Field(Middle):
    def __init__(self, size, null=True, label="x", *, hidden=True):
        super().__init__()

class Plain:
    pass

Field(1)  #@
models.CharField(max_length=10)  #@
Plain()  #@
undefined_class()  #@
"""


def test_get_node_default_arguments():
    own, django_field, plain, unknown = astroid.extract_node(DEFAULTS)
    defaults = helpers.get_node_default_arguments(own)
    # The most derived declaration wins; keyword-only defaults count too.
    assert defaults == {"null": True, "label": "x", "hidden": True, "blank": False, "other": None}
    assert list(defaults) == ["null", "label", "hidden", "blank", "other"]
    field_defaults = helpers.get_node_default_arguments(node=django_field)
    assert field_defaults["null"] is False and field_defaults["max_length"] is None
    assert "default" not in field_defaults  # default=NOT_PROVIDED
    # builtins.object's __init__ has no defaults list at all.
    assert helpers.get_node_default_arguments(plain) == {}
    assert helpers.get_node_default_arguments(unknown) == {}


# ---------------------------------------------------------------------------
# Tree editors for fixes
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        ("models.CharField(max_length=1)", "CharField"),
        ("CharField()", "CharField"),
        ("len(q)", "len"),
        ("factory()()", None),
        ("fields[0]()", None),
    ],
)
def test_get_function_name(source, expected):
    assert helpers.get_function_name(astroid.extract_node(source)) == expected


@pytest.mark.parametrize(
    "source, expected",
    [
        ("models.NullBooleanField(null=True)", "models.BooleanField(null=True)"),
        ("NullBooleanField(1)", "BooleanField(1)"),
    ],
)
def test_set_function_name(source, expected):
    call = astroid.extract_node(source)
    assert helpers.set_function_name(node=call, new_name="BooleanField") is None
    assert call.as_string() == expected


def test_set_function_name_of_other_callees():
    call = astroid.extract_node("fields[0](1)")
    with pytest.raises(NotImplementedError) as caught:
        helpers.set_function_name(node=call, new_name="BooleanField")
    assert caught.value.args == ()
    assert call.as_string() == "fields[0](1)"


@pytest.mark.parametrize(
    "call_source, expected",
    [
        ("f()", ["new=True"]),
        ("f(a=1)", ["a=1", "new=True"]),
        ("f(a=1, **b)", ["a=1", "new=True", "**b"]),
        ("f(**b, a=1)", ["**b", "a=1", "new=True"]),
        ("f(**b, **c)", ["**b", "new=True", "**c"]),
    ],
)
def test_add_to_keywords(call_source, expected):
    call = astroid.extract_node(call_source)
    keywords = call.keywords or []
    keyword = nodes.Keyword(arg="new", parent=call)
    keyword.postinit(helpers.const_factory(True))
    assert helpers.add_to_keywords(keywords=keywords, keyword=keyword) is None
    assert [item.as_string() for item in keywords] == expected


def test_add_to_keywords_needs_a_list():
    with pytest.raises(AttributeError):
        helpers.add_to_keywords(keywords=None, keyword=nodes.Keyword(arg="new"))


MEMBERS = """
class Post(models.Model):
    title = models.CharField()  #@
    first = second = models.CharField()  #@
    self.attribute = models.CharField()  #@
    left, right = models.CharField(), models.CharField()  #@
    annotated: str = models.CharField()  #@

models.CharField()  #@

def build():
    if True:
        value = wrap([models.CharField()])  #@
"""


def test_get_member_name():
    statements = astroid.extract_node(MEMBERS)
    calls = [next(statement.nodes_of_class(nodes.Call)) for statement in statements]
    calls[-1] = next(n for n in statements[-1].nodes_of_class(nodes.Call) if n.func.as_string() != "wrap")
    names = [helpers.get_member_name(call) for call in calls]
    assert names == ["title", "first", None, None, None, None, "value"]
    assert helpers.get_member_name(statements[0].parent) is None  # a class statement
    assert helpers.get_member_name(astroid.parse("x = 1")) is None  # the module itself


def test_preserve_metadata():
    source = "def view(q):\n    x = 1\n\n    if True:\n        return len(q)\n"
    tree = astroid.parse(source)
    asttokens.ASTTokens(source, tree=tree)
    old = next(tree.nodes_of_class(nodes.Call))
    new = astroid.extract_node("q.count()")
    inner = new.func
    inner_parent, inner_column = inner.parent, inner.col_offset

    result = helpers.preserve_metadata(new_node=new, old_node=old)

    assert result is new
    assert old.lineno == 5 and old.col_offset == 15
    assert {node.lineno for node in asttokens.util.walk(new)} == {5}
    assert new.col_offset == 15
    assert new.first_token is old.first_token and new.last_token is old.last_token
    assert new.parent is old.parent
    assert inner.parent is inner_parent and inner.col_offset == inner_column
    assert not hasattr(inner, "first_token")


def test_preserve_metadata_needs_token_marks():
    old = astroid.extract_node("x = 1\nlen(q)")
    new = astroid.extract_node("q.count()")
    with pytest.raises(AttributeError):
        helpers.preserve_metadata(new_node=new, old_node=old)
    assert new.lineno == 2 and new.func.lineno == 2  # set before the failure
    assert new.parent is not old.parent


# ---------------------------------------------------------------------------
# Module paths and small utilities
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("name, expected", [("a.b.c", "c"), ("abc", "abc"), ("a.b.", "")])
def test_get_module_name(name, expected):
    assert helpers.get_module_name(name) == expected


class TestGetHyperlink:
    def test_link_uses_the_host_set_at_call_time(self, monkeypatch):
        monkeypatch.setenv("QUILLON_ADVICE_HOST", "advice.example.org")
        assert helpers.get_hyperlink("C2000") == "https://advice.example.org/advice/C2000"
        monkeypatch.setenv("QUILLON_ADVICE_HOST", "other.example.net")
        assert helpers.get_hyperlink(message_id=2000) == "https://other.example.net/advice/2000"

    @pytest.mark.parametrize("value", [None, ""])
    def test_missing_host_is_an_error(self, monkeypatch, value):
        if value is None:
            monkeypatch.delenv("QUILLON_ADVICE_HOST", raising=False)
        else:
            monkeypatch.setenv("QUILLON_ADVICE_HOST", value)
        with pytest.raises(RuntimeError, match="QUILLON_ADVICE_HOST"):
            helpers.get_hyperlink("C2000")


class SetOfNames(set):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (Decimal(3), 3),
        (Decimal("2.7"), 2),
        (Decimal("-2.7"), -2),
        ({"one"}, ["one"]),
        (SetOfNames(["x"]), ["x"]),
    ],
)
def test_serializer(value, expected):
    result = helpers.serializer(value)
    assert result == expected and type(result) is type(expected)


@pytest.mark.parametrize(
    "value, type_name",
    [
        (frozenset([1]), "frozenset"),
        (datetime(2020, 1, 1), "datetime"),
        (PurePosixPath("/x"), "PurePosixPath"),
        (Path("/x"), type(Path("/x")).__name__),
    ],
)
def test_serializer_rejects_other_values(value, type_name):
    with pytest.raises(TypeError) as caught:
        helpers.serializer(obj=value)
    assert str(caught.value) == f"Object of type {type_name} is not JSON serializable"


def test_serializer_as_json_default():
    text = json.dumps({"price": Decimal("9.99"), "codes": {"C2000"}}, default=helpers.serializer)
    assert json.loads(text) == {"price": 9, "codes": ["C2000"]}
    with pytest.raises(ValueError):  # not finite
        helpers.serializer(Decimal("NaN"))


@pytest.mark.parametrize(
    "text, expected",
    [
        ("a\n\t  b", "a b"),
        ("word", "word"),
        (" \n\t ", " "),
        ("  {% a %}\u00a0\u00a0b\n", " {% a %} b "),
    ],
)
def test_normalize_django_template(text, expected):
    assert helpers.normalize_django_template(template_content=text) == expected


@pytest.mark.parametrize(
    "middlewares, middleware, expected",
    [
        ([], "a", None),
        (["a", "b", "c", "d"], "a", 25.0),
        (["a", "b", "c", "d"], "d", 100.0),
        (["a", "b", "a"], "a", 100 / 3),
        (["a", "b", "c"], "c", 100.0),
        (["a"], "a", 100.0),
        ([str(i) for i in range(11)], "10", 100.00000000000001),
        (("a", "b"), "b", 100.0),
        (["a"], "z", None),
    ],
)
def test_get_middleware_position(middlewares, middleware, expected):
    assert helpers.get_middleware_position(middlewares, middleware) == expected


def test_get_middleware_position_needs_a_sequence():
    with pytest.raises(AttributeError):
        helpers.get_middleware_position({"a"}, "a")


@pytest.mark.parametrize(
    "content, expected",
    [
        (b"a = 1\r\nb = 2\r\n", ["a = 1\n", "b = 2\n"]),
        (b"a = 1\nb = 2", ["a = 1\n", "b = 2"]),
        (b"", []),
    ],
)
def test_read_code_from_file(tmp_path, content, expected):
    path = tmp_path / "module.py"
    path.write_bytes(content)
    assert helpers.read_code_from_file(str(path)) == expected
    assert helpers.read_code_from_file(path=path) == expected


@pytest.mark.parametrize("make", [lambda tmp: tmp / "missing.py", lambda tmp: tmp])
def test_read_code_from_file_errors(tmp_path, make):
    with pytest.raises(OSError):
        helpers.read_code_from_file(make(tmp_path))


@pytest.mark.parametrize("content", [b"x = 1\n", b"x = '\xff\xfe\x80'\n"])
def test_read_code_from_file_reads_like_open_and_closes(tmp_path, content):
    path = tmp_path / "module.py"
    path.write_bytes(content)
    try:
        with open(path) as stream:  # the interpreter's default encoding
            expected = stream.readlines()
    except UnicodeDecodeError as error:
        expected = type(error)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ResourceWarning)
        if isinstance(expected, list):
            assert helpers.read_code_from_file(path) == expected
        else:
            with pytest.raises(expected):
                helpers.read_code_from_file(path)
        gc.collect()
    assert not [w for w in caught if issubclass(w.category, ResourceWarning)]


def test_read_code_from_file_finds_open_at_call_time(tmp_path):
    # Callers replace the built-in open to feed a text; the first call must not
    # pin the original.
    path = tmp_path / "module.py"
    path.write_text("x = 1\n")
    assert helpers.read_code_from_file(path) == ["x = 1\n"]
    with mock.patch("builtins.open", mock.mock_open(read_data="a = 1\nb = 2")) as fake_open:
        assert helpers.read_code_from_file("elsewhere.py") == ["a = 1\n", "b = 2"]
    fake_open.assert_called_once_with("elsewhere.py", "r")
    fake_open.return_value.__exit__.assert_called_once()


def test_module_path_from_file(tmp_path, monkeypatch):
    root = tmp_path / "root"
    (root / "project" / "settings").mkdir(parents=True)
    settings = root / "project" / "settings" / "base.py"
    settings.write_text("DEBUG = True\n")
    outside = tmp_path / "elsewhere" / "mod.py"
    outside.parent.mkdir()
    outside.write_text("")
    monkeypatch.syspath_prepend(str(root))

    # No __init__.py anywhere: every directory still counts as a package.
    assert helpers.module_path_from_file(str(settings)) == "project.settings.base"
    assert helpers.module_path_from_file(path=str(settings), file="ignored") == "project.settings.base"
    with pytest.raises(ImportError):
        helpers.module_path_from_file(str(outside))
