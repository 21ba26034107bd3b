"""Model-field checker, field questions, fixes and fix registry."""
import os
import subprocess
import sys
import textwrap
import warnings

import astroid
import pytest
from pylint.lint import PyLinter
from pylint.reporters import CollectingReporter

import support
from quillon.staticanalysis import helpers
from quillon.staticanalysis import shims  # noqa: F401  (registers the model transforms)
from quillon.staticanalysis.checkers import larkspur

warnings.filterwarnings("ignore", category=DeprecationWarning)

def dedent(source):
    return textwrap.dedent(source).lstrip("\n")


def lint(tmp_path, source, **options):
    """(code, line, column, args) of every finding of the model-field checker
    on `source`, linted as a module of its own."""
    found = support.lint(tmp_path, {"models.py": dedent(source)}, larkspur.Checker, columns=True, **options)
    return [(code, line, column, args) for _, line, column, code, args in found]


def line_of(source, text):
    for number, line in enumerate(dedent(source).splitlines(), 1):
        if text in line:
            return number
    raise AssertionError(text)


# ---------------------------------------------------------------------------
# The checker under pylint
# ---------------------------------------------------------------------------

MODELS = """
from django.db import models

LENGTH = 1000


class Article(models.Model):
    body = models.CharField(max_length=LENGTH)
    title = models.CharField(max_length=512)
    subtitle = models.CharField(max_length=513, null=True)
    summary = models.TextField(null=True)
    author = models.ForeignKey("Author", on_delete=models.CASCADE)
    editor = models.ForeignKey("Author", on_delete=models.CASCADE, related_name="+")
    reviewer = models.ForeignKey("Author", on_delete=models.CASCADE, related_name="")
    mentor = models.OneToOneField("Author", on_delete=models.CASCADE)
    published = models.NullBooleanField()
    featured = models.BooleanField(null=True)
    code = models.IntegerField(primary_key=True, unique=False)
    number = models.IntegerField(primary_key=True, unique=0)
    rank = models.IntegerField(null=True)
    score = models.IntegerField(null=True, blank=True)
    votes = models.IntegerField(null=True, default=0)
    slug = models.SlugField(null=False, db_index=True)
    day = models.DateField(unique_for_date=None)
    objects = models.Manager()
    a = b = models.CharField(null=True)
    (c, d) = (models.IntegerField(null=False), 1)
    e: int = models.IntegerField(null=False)
    models.IntegerField(null=False)
    multi = models.IntegerField(
        null=False,
    )
    options = dict(null=False)

    def method(self):
        local = models.CharField(null=True)


class Base(models.Model):
    owner = models.ForeignKey("Author", on_delete=models.CASCADE)

    class Meta:
        abstract = True
"""


def test_models_module_gives_exactly_the_expected_findings(tmp_path):
    def at(text, code, args):
        return (code, line_of(MODELS, text), args)

    expected = [
        at("body =", "C2006", {"name": "body", "value": 1000}),
        at("subtitle =", "C2006", {"name": "subtitle", "value": 513}),
        at("subtitle =", "C2000", {"name": "subtitle"}),
        at("summary =", "C2000", {"name": "summary"}),
        at("author =", "C2005", {"name": "author"}),
        at("reviewer =", "C2005", {"name": "reviewer"}),
        at("published =", "C2008", {"name": "published"}),
        at("code =", "C2011", {"name": "code"}),
        at("code =", "C2002", {"name": "code", "option": "unique", "value": False}),
        at("number =", "C2002", {"name": "number", "option": "unique", "value": 0}),
        at("rank =", "C2003", {"name": "rank"}),
        at("slug =", "C2002", {"name": "slug", "option": "null", "value": False}),
        # SlugField's own keyword-only default
        at("slug =", "C2002", {"name": "slug", "option": "db_index", "value": True}),
        at("day =", "C2002", {"name": "day", "option": "unique_for_date", "value": None}),
        at("day =", "C2004", {"name": "day", "option": "unique_for_date"}),
        at("a = b", "C2000", {"name": "a"}),
        # no member name: the call is not judged, its keywords are
        at("(c, d)", "C2002", {"name": None, "option": "null", "value": False}),
        at("e: int", "C2002", {"name": None, "option": "null", "value": False}),
        at("    models.IntegerField(null=False)", "C2002", {"name": None, "option": "null", "value": False}),
        # a keyword finding is located at its call
        at("multi =", "C2002", {"name": "multi", "option": "null", "value": False}),
        at("local =", "C2000", {"name": "local"}),
    ]
    found = lint(tmp_path, MODELS)
    assert [(code, line, args) for code, line, _, args in found] == expected
    # located at the call itself
    assert found[0][2] == len("    body = ")


# Findings that Django's own rules make wrong: a keyword-only default of the
# field class itself, a unique string field (null=True keeps blank values off
# the unique index), a date field that sets itself (Django makes it blank).
DJANGO_RULES = [
    ("models.SlugField(db_index=False)", [], None),
    ("models.SlugField(db_index=True)", [("C2002", {"option": "db_index", "value": True})],
     "models.SlugField()"),
    ("models.CharField(max_length=5, db_collation=None)", [("C2002", {"option": "db_collation", "value": None})],
     "models.CharField(max_length=5)"),
    ("models.CharField(max_length=5, unique=True, blank=True, null=True)", [], None),
    ("models.CharField(max_length=5, null=True)", [("C2000", {})], "models.CharField(max_length=5, default='', blank=True)"),
    ("models.DateTimeField(auto_now=True, null=True)", [], None),
    ("models.DateField(auto_now_add=True, null=True)", [], None),
    ("models.DateField(null=True)", [("C2003", {})], "models.DateField(null=True, blank=True)"),
]


@pytest.mark.parametrize("call, findings, fixed", DJANGO_RULES)
def test_django_rules(tmp_path, call, findings, fixed):
    source = f"from django.db import models\n\nclass M(models.Model):\n    f = {call}\n"
    found = lint(tmp_path, source)
    assert [(code, args) for code, _, _, args in found] == [
        (code, {"name": "f", **args}) for code, args in findings
    ]
    codes = [code for code, _ in findings] or ["C2000", "C2002", "C2003"]
    tree = helpers.build_atok(source).tree
    larkspur.build_transformer_visitor(codes).visit(tree)
    assert tree.body[-1].body[0].value.as_string() == (fixed or call)


def test_keywords_of_class_statements_are_no_field_options(tmp_path):
    source = """
    from typing import TypedDict

    from django.db import models

    class Options(TypedDict, total=False):
        dashed: bool

    class M(models.Model, metaclass=models.base.ModelBase):
        f = models.CharField(max_length=5, null=True)
    """
    assert [(code, args) for code, _, _, args in lint(tmp_path, source)] == [("C2000", {"name": "f"})]


SCOPED_CALLEES = """
from django.db import models


class Fake:
    @staticmethod
    def CharField(**options):
        return options


class Plain(models.Model):
    title = models.CharField(max_length=10, null=True)  # field


class Shadowed(models.Model):
    models = Fake
    title = models.CharField(max_length=10, null=True)


class Outer(models.Model):
    class Inner:
        title = models.CharField(max_length=10, null=True)  # field

    title = models.CharField(max_length=10, null=True)  # field


def build():
    models = Fake

    class Local:
        title = models.CharField(max_length=10, null=True)

    return Local


class Later(models.Model):
    title = CharField(max_length=10, null=True)


try:
    from django.db.models import CharField
except ImportError:
    CharField = Fake.CharField

try:
    from django.db import models as dj

    class InTry(models.Model):
        title = dj.CharField(max_length=10, null=True)  # field
except ImportError:
    dj = Fake


class AfterTry(models.Model):
    title = dj.CharField(max_length=10, null=True)
"""


def test_a_callee_is_resolved_where_its_call_stands(tmp_path):
    # One callee text, bound differently from class to class: the checker
    # answers as the module-level question does for each call on its own.
    fields = [number for number, line in enumerate(dedent(SCOPED_CALLEES).splitlines(), 1) if "# field" in line]
    found = [line for code, line, _, _ in lint(tmp_path, SCOPED_CALLEES) if code == "C2000"]
    assert found == fields
    tree = astroid.parse(dedent(SCOPED_CALLEES))
    calls = tree.nodes_of_class(astroid.nodes.Call)
    assert [call.lineno for call in calls if larkspur.is_null_stringfield(call)] == fields


UNIQUE_SETS = """
from django.db import models
from django.db.models import UniqueConstraint
from django.db.models.functions import Lower

SITE_NAME = ("site", "name")


def together(*names):
    return [tuple(name.split()) for name in names]


class Rack(models.Model):
    facility_id = models.CharField(max_length=10, null=True)
    serial = models.CharField(max_length=10, null=True)  # reported

    class Meta:
        unique_together = (("location", "name"), ("location", "facility_id"))


class Device(models.Model):
    name = models.CharField(max_length=10, null=True)
    label = models.CharField(max_length=10, null=True)  # reported

    class Meta:
        unique_together = SITE_NAME


class Invitation(models.Model):
    to_email = models.EmailField(null=True)
    other = models.EmailField(null=True)  # reported

    class Meta:
        constraints = [
            models.UniqueConstraint(fields=["project", "to_email"], name="unique_invitation"),
            models.CheckConstraint(check=models.Q(other__gt=""), name="other_set"),
        ]


class Rule(models.Model):
    end = models.CharField(max_length=10, null=True)
    label = models.CharField(max_length=10, null=True)

    class Meta:
        constraints = [UniqueConstraint(fields=("start", "end"), name="r"), UniqueConstraint(Lower("label"), name="l")]


class Base(models.Model):
    code = models.CharField(max_length=10, null=True)

    class Meta:
        abstract = True
        unique_together = [["site", "code"], ["site", "slug"]]


class Child(Base):
    slug = models.SlugField(null=True)
    note = models.CharField(max_length=10, null=True)  # reported


class OwnMeta(Base):
    slug = models.SlugField(null=True)  # reported

    class Meta:
        ordering = ["slug"]


class DerivedMeta(Base):
    slug = models.SlugField(null=True)

    class Meta(Base.Meta):
        ordering = ["slug"]


class Concrete(models.Model):
    class Meta:
        unique_together = [("site", "slug")]


class Table(Concrete):
    slug = models.SlugField(null=True)  # reported


class Unread(models.Model):
    name = models.CharField(max_length=10, null=True)

    class Meta:
        unique_together = together("site name")
"""


def test_fields_in_a_unique_set_of_their_models_meta_keep_null(tmp_path):
    # NULLs never collide on a unique index, empty texts do: a nullable text
    # field that the model's Meta (its own, or the one it inherits from an
    # abstract model) names in unique_together or in a UniqueConstraint is
    # neither reported nor fixed; one whose unique sets cannot be read may
    # be in them.
    reported = [number for number, line in enumerate(dedent(UNIQUE_SETS).splitlines(), 1) if "# reported" in line]
    assert [line for code, line, _, _ in lint(tmp_path, UNIQUE_SETS) if code == "C2000"] == reported
    tree = parse_tree(dedent(UNIQUE_SETS))
    calls = list(tree.nodes_of_class(astroid.nodes.Call))
    assert [call.lineno for call in calls if larkspur.is_null_stringfield(call)] == reported
    larkspur.build_transformer_visitor(["C2000"]).visit(tree)
    fixed = [call.lineno for call in calls if "null=True" not in call.as_string() and "default=''" in call.as_string()]
    assert fixed == reported


def test_calls_of_functions_that_make_fields_count_but_are_not_judged(tmp_path):
    source = """
    from django.db import models

    def optional_int(blank=True, null=True):
        return models.IntegerField(blank=blank, null=null, default=0)

    class M(models.Model):
        a = optional_int(null=False)
        b = optional_int(null=True, blank=False)
        c = models.IntegerField(null=False)
    """
    found = lint(tmp_path, source, max_larkspur=2)
    assert [(code, line) for code, line, _, _ in found] == [
        ("C2002", line_of(source, "c =")),
        ("C2001", line_of(source, "class M")),
    ]


BASE_FIELDS = """
from django.contrib.postgres.fields import ArrayField
from django.db import models


class TranslatedFields:
    def __init__(self, **fields):
        self.fields = fields


class Wrap:
    def __init__(self, field):
        self.field = field


class Tag(models.Model):
    colors = ArrayField(ArrayField(models.TextField(null=True, blank=True), size=2), default=list)
    labels = ArrayField(base_field=models.CharField(max_length=10, null=True, blank=False))
    names = TranslatedFields(title=models.CharField(max_length=10, null=True))
    wrapped = Wrap(models.CharField(max_length=10, null=True))
"""


def test_the_base_field_of_an_array_is_no_field_of_the_model(tmp_path):
    # An ArrayField's base field makes the array's elements: a None element
    # is what the model stores, and no question of the model's fields
    # judges or counts it.  A call passed to anything but a field class
    # still makes a field.
    found = lint(tmp_path, BASE_FIELDS, max_larkspur=3)
    assert [(code, line) for code, line, _, _ in found] == [
        ("C2000", line_of(BASE_FIELDS, "names =")),
        ("C2000", line_of(BASE_FIELDS, "wrapped =")),
        ("C2001", line_of(BASE_FIELDS, "class Tag")),
    ]
    assert found[-1][3] == {"count": 4}
    tree = parse_tree(dedent(BASE_FIELDS))
    calls = list(tree.nodes_of_class(astroid.nodes.Call))
    assert [call.lineno for call in calls if larkspur.is_null_stringfield(call)] == [
        line_of(BASE_FIELDS, "names ="), line_of(BASE_FIELDS, "wrapped =")
    ]
    larkspur.build_transformer_visitor(["C2000", "C2002", "C2003"]).visit(tree)
    assert [statement.value.as_string() for statement in tree.body[-1].body] == [
        "ArrayField(ArrayField(models.TextField(null=True, blank=True), size=2), default=list)",
        "ArrayField(base_field=models.CharField(max_length=10, null=True, blank=False))",
        "TranslatedFields(title=models.CharField(max_length=10, default='', blank=True))",
        "Wrap(models.CharField(max_length=10, default='', blank=True))",
    ]


def test_migration_modules_are_skipped(tmp_path):
    source = """
    from django.db import migrations, models

    class Migration(migrations.Migration):
        operations = [
            migrations.AddField(
                model_name="article",
                name="body",
                field=models.CharField(max_length=1000, null=True, unique_for_date="day"),
            ),
            migrations.AddField(model_name="a", name="n", field=models.IntegerField(null=False)),
        ]
    """
    assert lint(tmp_path, source) == []


def model_with_fields(count, extra=""):
    fields = "\n".join(f"    f{i} = models.IntegerField()" for i in range(count))
    return f"from django.db import models\n\nclass Tall(models.Model):\n{fields}\n{extra}"


@pytest.mark.parametrize(
    "count, options, reported",
    [
        (20, {}, False),
        (21, {}, True),
        (5, {"max-larkspur": 5}, False),
        (6, {"max-larkspur": 5}, True),
    ],
)
def test_field_count_limit(tmp_path, count, options, reported):
    found = lint(tmp_path, model_with_fields(count), **options)
    expected = [("C2001", 3, 0, {"count": count})] if reported else []
    assert found == expected


def test_only_model_class_fields_count(tmp_path):
    # Fields of a plain class, of a method and of a nested class do not count
    # for the model; a plain class is never reported whatever its count.
    extra = dedent(
        """
            def build(self):
                x1 = models.IntegerField()
                x2 = models.IntegerField()

            class Inner:
                y1 = models.IntegerField()
                y2 = models.IntegerField()

        class Plain:
        """
    ) + "\n".join(f"    p{i} = models.IntegerField()" for i in range(30))
    assert lint(tmp_path, model_with_fields(20, extra)) == []
    assert lint(tmp_path, model_with_fields(21, extra)) == [("C2001", 3, 0, {"count": 21})]


@pytest.mark.parametrize("made_in_model, reported", [(True, True), (False, False)])
def test_a_field_a_function_makes_counts_for_its_model(tmp_path, made_in_model, reported):
    # The callee is no class, so none of the field questions applies, but
    # the field is one of the model's own.
    maker = "def optional_int():\n    return models.IntegerField(null=True)\n\n"
    extra = "    age = optional_int()\n" if made_in_model else "\n    def build(self):\n        age = optional_int()\n"
    source = model_with_fields(20, extra).replace("class Tall", maker + "class Tall")
    expected = [("C2001", line_of(source, "class Tall"), 0, {"count": 21})] if reported else []
    assert lint(tmp_path, source) == expected


def test_max_charfield_length_option_changes_nothing(tmp_path):
    source = """
    from django.db import models

    class Page(models.Model):
        small = models.CharField(max_length=300)
        large = models.CharField(max_length=600)
    """
    for limit in (100, 512, 1000):
        assert lint(tmp_path, source, **{"max-charfield-length": limit}) == [
            ("C2006", 5, 12, {"name": "large", "value": 600})
        ]


def test_generic_foreign_key_object_id_is_exempt(tmp_path):
    source = """
    from django.contrib.contenttypes.fields import GenericForeignKey
    from django.contrib.contenttypes.models import ContentType
    from django.db import models

    class Tagged(models.Model):
        content_type = models.ForeignKey(ContentType, on_delete=models.CASCADE, related_name="+")
        object_id = models.CharField(max_length=50, null=True)
        other_id = models.CharField(max_length=50, null=True)
        content_object = GenericForeignKey("content_type", "object_id")
    """
    assert lint(tmp_path, source) == [("C2000", 8, 15, {"name": "other_id"})]


def test_lengths_int_refuses_are_not_huge(tmp_path):
    # An exception inside a checker would drop every finding of the module.
    source = """
    from django.db import models

    class Page(models.Model):
        word = models.CharField(max_length="abc", null=True)
        listed = models.CharField(max_length=[600], null=True)
        digits = models.CharField(max_length=" 600 ")
        module = models.CharField(max_length=models)
    """
    assert [(code, args) for code, _, _, args in lint(tmp_path, source)] == [
        ("C2000", {"name": "word"}),
        ("C2000", {"name": "listed"}),
        ("C2006", {"name": "digits", "value": " 600 "}),
    ]


def test_huge_length_from_class_defaults_reports_the_effective_length(tmp_path):
    source = """
    from django.db import models

    class CharField(models.CharField):
        def __init__(self, verbose_name=None, name=None, max_length=2000, **kwargs):
            super().__init__(verbose_name, name, max_length=max_length, **kwargs)

    class Page(models.Model):
        notes = CharField()
        short = CharField(max_length=20)
    """
    assert lint(tmp_path, source) == [("C2006", 8, 12, {"name": "notes", "value": 2000})]


def test_options_are_read_from_the_linter_config(tmp_path):
    linter = PyLinter(reporter=CollectingReporter())
    linter.register_checker(larkspur.Checker(linter))
    linter.config.max_larkspur = 2
    path = tmp_path / "tiny_models.py"
    path.write_text(model_with_fields(3))
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        linter.check([str(path)])
    assert not [w for w in caught if "config" in str(w.message)]
    assert [(m.msg_id, m.msg) for m in linter.reporter.messages] == [("C2001", {"count": 3})]


def test_checker_tables():
    checker_cls = larkspur.Checker
    assert checker_cls.name == "larkspur"
    assert list(checker_cls.msgs) == [
        "C2000", "C2001", "C2002", "C2003", "C2004", "C2005", "C2006", "C2008", "C2011",
    ]
    for code, (template, symbol, description) in checker_cls.msgs.items():
        assert isinstance(template, helpers.context_string) and template == ""
        assert getattr(larkspur.Codes, code) == code
    assert checker_cls.msgs["C2005"][1:] == ("missing-related-name", "ForeignKey missing")
    assert [name for name, _ in checker_cls.options] == ["max-larkspur", "max-charfield-length"]
    assert [list(settings) for _, settings in checker_cls.options] == [["default", "type", "metavar", "help"]] * 2
    assert larkspur.MAX_CHARFIELD_LENGTH == 512
    assert larkspur.logger.name == "quillon.staticanalysis.checkers.larkspur"


# ---------------------------------------------------------------------------
# Field questions
# ---------------------------------------------------------------------------

def field_call(call, prelude="", member="f"):
    """The call node of `member = <call>` in a model class body."""
    source = (
        "from django.db import models\n"
        f"{prelude}\n"
        "class M(models.Model):\n"
        f"    {member} = {call}\n"
    )
    module = astroid.parse(source)
    return module.body[-1].body[0].value


CUSTOM_NULL = """
class NullInt(models.IntegerField):
    def __init__(self, verbose_name=None, name=None, primary_key=False, max_length=None,
                 unique=False, blank=False, null=True, **kwargs):
        super().__init__(verbose_name, name, **kwargs)
"""
SUBCLASS = "class Wide(models.CharField):\n    pass\n"
MAKERS = """
def made(**kwargs):
    return models.IntegerField(**kwargs)


def text(null=False):
    return models.CharField(max_length=10, null=null)


def parent():
    return models.ForeignKey("self", models.CASCADE)


make_field = lambda **kwargs: models.IntegerField(**kwargs)
"""


@pytest.mark.parametrize(
    "predicate, call, prelude, expected",
    [
        ("is_huge_char_field", "models.CharField(max_length=512)", "", False),
        ("is_huge_char_field", "models.CharField(max_length=513)", "", True),
        ("is_huge_char_field", "models.CharField()", "", False),
        ("is_huge_char_field", "models.CharField(max_length=0)", "", False),
        ("is_huge_char_field", "models.CharField(max_length='600')", "", True),
        ("is_huge_char_field", "models.CharField(max_length='6x')", "", False),
        ("is_huge_char_field", "models.CharField(max_length=1e999)", "", False),
        ("is_huge_char_field", "models.CharField(max_length=600.5)", "", True),
        ("is_huge_char_field", "models.TextField(max_length=1000)", "", None),
        ("is_huge_char_field", "Wide(max_length=1000)", SUBCLASS, None),
        ("is_huge_char_field", "dict(max_length=1000)", "", False),
        ("is_null_stringfield", "models.CharField(null=True)", "", True),
        ("is_null_stringfield", "models.CharField()", "", False),
        ("is_null_stringfield", "models.CharField(null=False)", "", False),
        ("is_null_stringfield", "models.IntegerField(null=True)", "", None),
        ("is_fk_mising_related_name", "models.ForeignKey('A', models.CASCADE)", "", True),
        ("is_fk_mising_related_name", "models.ForeignKey('A', models.CASCADE, related_name='+')", "", False),
        ("is_fk_mising_related_name", "models.ForeignKey('A', models.CASCADE, related_name=None)", "", True),
        ("is_fk_mising_related_name", "models.OneToOneField('A', models.CASCADE)", "", None),
        ("is_nullboolean", "models.NullBooleanField()", "", True),
        ("is_nullboolean", "models.BooleanField(null=True)", "", False),
        ("is_non_unique_fk", "models.IntegerField(primary_key=True, unique=False)", "", True),
        ("is_non_unique_fk", "models.IntegerField(primary_key=True, unique=0)", "", False),
        ("is_non_unique_fk", "models.IntegerField(primary_key=True)", "", False),
        ("is_non_unique_fk", "models.IntegerField(unique=False)", "", False),
        ("is_missing_blank_true", "models.IntegerField(null=True)", "", True),
        ("is_missing_blank_true", "models.IntegerField(null=True, blank=True)", "", False),
        ("is_missing_blank_true", "models.IntegerField(null=True, default=0)", "", False),
        ("is_missing_blank_true", "models.IntegerField(null=True, default=None)", "", True),
        ("is_missing_blank_true", "models.IntegerField()", "", None),
        ("is_missing_blank_true", "models.CharField(null=True)", "", None),
        ("is_missing_blank_true", "models.BooleanField(null=True)", "", None),
        ("is_missing_blank_true", "NullInt()", CUSTOM_NULL, None),
        ("has_redundant_kwargs", "models.CharField()", "", False),
        ("has_redundant_kwargs", "models.CharField(null=True, blank=0)", "", True),
        ("has_redundant_kwargs", "models.CharField(null=True, default='')", "", False),
        # A keyword whose value cannot be inferred counts as not written.
        ("is_null_stringfield", "models.CharField(null=undefined())", "", False),
        ("is_huge_char_field", "models.CharField(max_length=undefined())", "", False),
        ("is_missing_blank_true", "models.IntegerField(null=True, blank=undefined())", "", True),
        ("is_non_unique_fk", "models.IntegerField(primary_key=True, unique=undefined())", "", False),
        # the keywords of a function that makes a field are the function's
        ("is_missing_blank_true", "made(null=True)", MAKERS, False),
        ("is_null_stringfield", "text(null=True)", MAKERS, False),
        ("has_redundant_kwargs", "made(null=False)", MAKERS, False),
        ("is_fk_mising_related_name", "parent()", MAKERS, False),
        ("is_non_unique_fk", "made(primary_key=True, unique=False)", MAKERS, False),
        ("is_missing_blank_true", "make_field(null=True)", MAKERS, False),
    ],
)
def test_field_questions(predicate, call, prelude, expected):
    answer = getattr(larkspur, predicate)(field_call(call, prelude))
    assert answer == expected and type(answer) is type(expected)


def test_fk_in_abstract_model_is_exempt():
    module = astroid.parse(dedent(
        """
        from django.db import models

        class Base(models.Model):
            owner = models.ForeignKey("A", on_delete=models.CASCADE)

            class Meta:
                abstract = True
        """
    ))
    assert larkspur.is_fk_mising_related_name(module.body[-1].body[0].value) is False


@pytest.mark.parametrize(
    "keyword, expected",
    [
        ("null=False", True),
        ("blank=0", True),
        ("unique=False", True),
        ("max_length=None", True),
        ("null=True", False),
        ("default=None", None),
        ("db_index=bool()", False),
    ],
)
def test_is_redundant_kwargs(keyword, expected):
    call = field_call(f"models.CharField({keyword})")
    assert larkspur.is_redundant_kwargs(call.keywords[0]) is expected
    assert larkspur.is_redundant_kwargs(node=field_call(f"dict({keyword})").keywords[0]) is None


@pytest.mark.parametrize(
    "arg, expected",
    [("unique_for_date", True), ("unique_for_month", True), ("unique_for_year", True), ("unique", None)],
)
def test_is_fragile_unique_for(arg, expected):
    keyword = astroid.extract_node(f"f({arg}=object())").keywords[0]
    assert larkspur.is_fragile_unique_for(keyword_node=keyword) is expected


def test_questions_take_one_argument():
    call = field_call("models.CharField()")
    with pytest.raises(TypeError):
        larkspur.is_huge_char_field(call, call)
    with pytest.raises(TypeError):
        larkspur.is_fragile_unique_for(node=call)


# ---------------------------------------------------------------------------
# Fixes, through the registry's visitor
# ---------------------------------------------------------------------------

MODELS_IMPORT = "from django.db import models"
BARE_IMPORTS = "from django.db.models import BooleanField, CharField, NullBooleanField, TextField"


def parse_tree(source):
    """A token-annotated tree, as fix application builds it."""
    return helpers.build_atok(source).tree


def fixed_call(call, codes, prelude=MODELS_IMPORT):
    source = f"{prelude}\nfrom django.db import models as _m\noptions = {{}}\n\nclass M(_m.Model):\n    f = {call}\n"
    tree = parse_tree(source)
    result = larkspur.build_transformer_visitor(codes).visit(tree)
    assert result is tree
    node = tree.body[-1].body[0].value
    assert_linked(node)
    return node


def assert_linked(node):
    for child in node.get_children():
        assert child.parent is node, (child, node)
        assert_linked(child)


@pytest.mark.parametrize(
    "code, before, after",
    [
        ("C2000", "models.CharField(null=True)", "models.CharField(default='', blank=True)"),
        # a blank the user wrote stays: a required field stays required in forms
        (
            "C2000",
            "models.CharField(null=True, default=None, blank=False)",
            "models.CharField(default='', blank=False)",
        ),
        ("C2000", "models.URLField(null=True, blank=False)", "models.URLField(default='', blank=False)"),
        ("C2000", "models.URLField(blank=True, null=True)", "models.URLField(blank=True, default='')"),
        ("C2000", "models.CharField(null=True, **options)", "models.CharField(default='', blank=True, **options)"),
        # a default of the user's own stays: only None gives way to ''; one
        # that is not known may be None, and null stays
        ("C2000", "models.CharField(null=True, default=new_key)", None),
        ("C2000", "models.CharField(default='x', null=True)", "models.CharField(default='x', blank=True)"),
        ("C2000", "models.CharField(null=True, choices=[('a', 'A')])", None),
        ("C2000", "models.CharField(null=True, unique=True)", None),
        ("C2000", "models.CharField(null=True, unique=1)", "models.CharField(default='', unique=1, blank=True)"),
        (
            "C2000",
            "models.CharField(null=True, choices=[('', 'None'), ('a', 'A')])",
            "models.CharField(default='', choices=[('', 'None'), ('a', 'A')], blank=True)",
        ),
        # a choice that does not unpack into two leaves the call alone
        ("C2000", "models.CharField(null=True, choices=[('', 'None', 'x')])", None),
        ("C2000", "models.CharField(null=True, choices=[1, ('', 'None')])", None),
        ("C2002", "models.IntegerField(null=False, blank=False, db_index=True)", "models.IntegerField(db_index=True)"),
        ("C2002", "models.IntegerField(db_index=True, null=0)", "models.IntegerField(db_index=True)"),
        ("C2002", "models.IntegerField(null=False, blank=bool())", "models.IntegerField(blank=bool())"),
        ("C2003", "models.IntegerField(null=True)", "models.IntegerField(null=True, blank=True)"),
        # a blank the call writes stays: a required field stays required in forms
        ("C2003", "models.IntegerField(null=True, blank=False)", None),
        ("C2006", "models.CharField(max_length=1024, null=True)", "models.TextField(null=True)"),
        ("C2008", "models.NullBooleanField()", "models.BooleanField(null=True)"),
    ],
)
def test_fix_through_visitor(code, before, after):
    assert fixed_call(before, [code]).as_string() == (after or before)


@pytest.mark.parametrize(
    "code, before, after, prelude",
    [
        # the new name resolves: the module binds it
        ("C2006", "CharField(max_length=1000)", "TextField()", BARE_IMPORTS),
        ("C2008", "NullBooleanField(default=None, null=False)", "BooleanField(default=None, null=True)", BARE_IMPORTS),
        # it does not yet: the module's own import from django.db.models binds it
        ("C2006", "CharField(max_length=1000)", "TextField()", "from django.db.models import CharField"),
        ("C2008", "NullBooleanField()", "BooleanField(null=True)", "from django.db.models import NullBooleanField"),
        # no such import to extend: the call stays as it is
        ("C2006", "CharField(max_length=1000)", None, "from django.db.models.fields import CharField"),
        ("C2008", "NullBooleanField()", None, "try:\n    from django.db.models import NullBooleanField\nexcept ImportError:\n    pass"),
    ],
)
def test_renaming_fixes_rename_only_to_bound_names(code, before, after, prelude):
    assert fixed_call(before, [code], prelude=prelude).as_string() == (after or before)


NONE_DEFAULTS = """\
NONE_CONST = None
EMPTY = ''


def new_key():
    return 'k'


def no_code():
    return None


def no_return():
    pass


def some_code():
    return 'k' if flag else None


def unknown_code():
    return input()


class Coder:
    def __call__(self):
        return None


class Word(str):
    pass


"""


@pytest.mark.parametrize(
    "before, after",
    [
        # a default that is None through a name gives way like a literal None
        ("CharField(null=True, default=NONE_CONST)", "CharField(default='', blank=True)"),
        ("CharField(null=True, default=NONE_CONST if flag else 'x')", "CharField(default='', blank=True)"),
        # any other default of the user's own stays
        ("CharField(null=True, default=EMPTY)", "CharField(default=EMPTY, blank=True)"),
        ("CharField(null=True, default=new_key)", "CharField(default=new_key, blank=True)"),
        ("CharField(null=True, default=Word)", "CharField(default=Word, blank=True)"),
        ("CharField(null=True, default=lambda: 'k')", "CharField(default=lambda: 'k', blank=True)"),
        # Django calls a callable default for each new row: where its result
        # may be None or is not known, as where the value itself is not
        # known, null stays and the call is left as it is
        ("CharField(max_length=9, null=True, default=no_code)", None),
        ("CharField(null=True, default=no_return)", None),
        ("CharField(null=True, default=some_code)", None),
        ("CharField(null=True, default=unknown_code)", None),
        ("CharField(null=True, default=lambda: None)", None),
        ("CharField(null=True, default=Coder())", None),
        ("CharField(null=True, default=undefined_name)", None),
        ("CharField(null=True, default=new_key if flag else no_code)", None),
    ],
)
def test_nullable_string_fix_gives_up_defaults_that_may_be_none(before, after):
    source = f"from django.db.models import CharField, Model\nflag = input()\n{NONE_DEFAULTS}class M(Model):\n    f = {before}\n"
    tree = parse_tree(source)
    larkspur.build_transformer_visitor(["C2000"]).visit(tree)
    assert tree.body[-1].body[0].value.as_string() == (after or before)


# Mappings that field calls unpack with `**`.
MAPPINGS = """\
import os

flag = "FLAG" in os.environ
OPTIONS = {"blank": False, "max_length": 9}
NULL = {"null": True}
DEFAULT = {"default": "x"}
NONE_DEFAULT = {"default": None}
UNIQUE = {"unique": True}
CHOICES = {"choices": [("a", "A")]}
EMPTY_CHOICE = {"choices": [("", "-"), ("a", "A")]}
KEY = "blank"
BY_NAME = {KEY: False}
MERGED = {**DEFAULT, "blank": True}
EITHER = OPTIONS if flag else {}
ANY_KEY = {os.environ.get("KEY", "max_length"): 9}
UNKNOWN = {k: v for k, v in []}
CHANGED = {"max_length": 9}
CHANGED["blank"] = False
UPDATED = {"max_length": 9}
UPDATED.update(null=False)


def switch_on(options, key):
    options[key] = True


FLAGS = {}
switch_on(FLAGS, "null")
SHARED = {}
ALIAS = SHARED
ALIAS["blank"] = False
ROW = {"max_length": 9}
TABLE = [ROW]
TABLE[0]["blank"] = False
BASE = {}
BASE["blank"] = False
FROM_BASE = {**BASE, "max_length": 9}
"""


@pytest.mark.parametrize(
    "codes, before, after",
    [
        # a false blank beside a null that may be true says the field stays
        # required in forms: the redundant-keyword fix keeps it, and so the
        # fixes that give a nullable field blank=True find it
        (["C2002"], "models.IntegerField(blank=False, null=True)", None),
        (["C2002"], "models.IntegerField(blank=0, null=True, db_index=False)", "models.IntegerField(blank=0, null=True)"),
        (["C2002"], "models.IntegerField(blank=False, **NULL)", None),
        (["C2002"], "models.IntegerField(blank=False, null=undefined())", None),
        (["C2002"], "models.IntegerField(blank=False, null=False)", "models.IntegerField()"),
        (["C2002", "C2003"], "models.IntegerField(blank=False, null=True)", None),
        (["C2003", "C2002"], "models.IntegerField(null=True, blank=False)", None),
        (["C2002", "C2003"], "models.DateField(blank=False, null=True, db_index=False)",
         "models.DateField(blank=False, null=True)"),
        (["C2002", "C2000"], "models.CharField(blank=False, null=True)", "models.CharField(blank=False, default='')"),
        # a blank the call does not write is still given
        (["C2002", "C2003"], "models.IntegerField(null=True, db_index=False)", "models.IntegerField(null=True, blank=True)"),
    ],
)
def test_a_blank_the_call_passes_stays_whichever_fixes_run(codes, before, after):
    prelude = f"{MODELS_IMPORT}\n{MAPPINGS}"
    assert fixed_call(before, codes, prelude=prelude).as_string() == (after or before)


@pytest.mark.parametrize(
    "code, before, after",
    [
        # a keyword that a mapping passes counts as one the call writes
        ("C2000", "models.CharField(null=True, **OPTIONS)", "models.CharField(default='', **OPTIONS)"),
        ("C2000", "models.CharField(null=True, **BY_NAME)", "models.CharField(default='', **BY_NAME)"),
        ("C2000", "models.CharField(null=True, **DEFAULT)", "models.CharField(blank=True, **DEFAULT)"),
        ("C2000", "models.CharField(null=True, **MERGED)", "models.CharField(**MERGED)"),
        ("C2000", "models.CharField(null=True, **EMPTY_CHOICE)", "models.CharField(default='', blank=True, **EMPTY_CHOICE)"),
        ("C2000", "models.CharField(null=True, **UNIQUE)", None),
        ("C2000", "models.CharField(null=True, **CHOICES)", None),
        # a None default in a mapping cannot give way there
        ("C2000", "models.CharField(null=True, **NONE_DEFAULT)", None),
        ("C2003", "models.IntegerField(null=True, **OPTIONS)", None),
        ("C2003", "models.IntegerField(null=True, **DEFAULT)", "models.IntegerField(null=True, blank=True, **DEFAULT)"),
        ("C2008", "models.NullBooleanField(**NULL)", None),
        ("C2008", "models.NullBooleanField(**DEFAULT)", "models.BooleanField(null=True, **DEFAULT)"),
        # a mapping that may be one dict or another passes the keys of both
        ("C2000", "models.CharField(null=True, **EITHER)", "models.CharField(default='', **EITHER)"),
        ("C2003", "models.IntegerField(null=True, **EITHER)", None),
        # a mapping that cannot be read, or that the module changes after
        # inference has seen it, leaves the call as it is
        ("C2000", "models.CharField(null=True, **UNKNOWN)", None),
        ("C2000", "models.CharField(null=True, **ANY_KEY)", None),
        ("C2003", "models.IntegerField(null=True, **UNKNOWN)", None),
        ("C2003", "models.IntegerField(null=True, **CHANGED)", None),
        ("C2008", "models.NullBooleanField(**UNKNOWN)", None),
        ("C2008", "models.NullBooleanField(**UPDATED)", None),
        # so does one that the module hands to a function or puts into
        # another container, changes under another name, or builds from a
        # mapping that it changes
        ("C2008", "models.NullBooleanField(**FLAGS)", None),
        ("C2003", "models.IntegerField(null=True, **SHARED)", None),
        ("C2003", "models.IntegerField(null=True, **ROW)", None),
        ("C2003", "models.IntegerField(null=True, **FROM_BASE)", None),
    ],
)
def test_fixes_never_pass_a_keyword_twice(code, before, after):
    prelude = f"{MODELS_IMPORT}\n{MAPPINGS}"
    fixed = fixed_call(before, [code], prelude=prelude).as_string()
    assert fixed == (after or before)
    # the fixed call builds Django's field: no keyword comes twice
    namespace = {}
    exec(compile(prelude, "models", "exec"), namespace)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        field = eval(fixed, namespace)
    if after and code == "C2000":
        # a column without NULL, and a default that a new row can hold
        assert not field.null and field.get_default() is not None


# Modules whose field calls the fixes may not change as they did: each
# fixed module must still build its model, the field keeping the value that
# the probe reads.
FIELD_MODULES = {
    # a helper that passes its own ** or * parameter passes whatever its
    # callers give
    "** parameter": (
        """
        def char_field(**kwargs):
            return models.CharField(max_length=10, null=True, **kwargs)

        class M(models.Model):
            b = char_field(default=None)
            c = char_field(blank=False)
        """,
        "c.blank", False,
    ),
    "mapping built from a ** parameter": (
        """
        def char_field(**kwargs):
            options = {"max_length": 10, **kwargs}
            return models.CharField(null=True, **options)

        class M(models.Model):
            b = char_field(blank=False)
        """,
        "b.blank", False,
    ),
    "* parameter": (
        """
        def int_field(*args):
            return models.IntegerField(*args, null=True)

        class M(models.Model):
            b = int_field("B", "b", False, None, False, False)
        """,
        "b.blank", False,
    ),
    # the keywords of the project's own function are its own
    "function's null": (
        """
        def optional_int(blank=True, null=True):
            return models.IntegerField(blank=blank, null=null, default=0)

        class M(models.Model):
            b = optional_int(null=False)
        """,
        "b.null", False,
    ),
    "function without default": (
        """
        def text(max_length=10, null=False):
            return models.CharField(max_length=max_length, null=null)

        class M(models.Model):
            b = text(null=True)
        """,
        "b.null", True,
    ),
    "function without blank": (
        """
        def rank(null=False):
            return models.IntegerField(null=null)

        class M(models.Model):
            b = rank(null=True)
        """,
        "b.null", True,
    ),
    # positional arguments from the sixth on may pass blank, null or default
    "* sequence": (
        """
        ARGS = ("B", "b", False, None, False, False)

        class M(models.Model):
            b = models.IntegerField(*ARGS, null=True)
        """,
        "b.blank", False,
    ),
    "positional arguments": (
        """
        class M(models.Model):
            b = models.CharField("B", "b", False, 10, False, False, null=True)
        """,
        "b.null", True,
    ),
}

# Runs the module shop/models.py of the working directory with Django set up
# and prints the probed option of the field.
RUN_MODELS = """
import sys
import django
from django.conf import settings
settings.configure(INSTALLED_APPS=["shop"])
django.setup()
from shop.models import M
name, option = sys.argv[1].split(".")
print(getattr(M._meta.get_field(name), option))
"""


@pytest.mark.parametrize("source, probe, value", FIELD_MODULES.values(), ids=FIELD_MODULES)
def test_fixed_field_modules_still_build_their_fields(tmp_path, source, probe, value):
    source = f"{MODELS_IMPORT}\n\n{dedent(source)}"
    tree = parse_tree(source)
    larkspur.build_transformer_visitor(["C2000", "C2002", "C2003", "C2006", "C2008"]).visit(tree)
    support.write_files(tmp_path, {"shop/__init__.py": "", "shop/models.py": tree.as_string()})
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    run = subprocess.run([sys.executable, "-c", RUN_MODELS, probe], cwd=tmp_path, env=env, capture_output=True,
                         text=True, timeout=120)
    assert run.returncode == 0, tree.as_string() + run.stderr
    assert run.stdout.split() == [str(value)]


# A module-level class of the new name.
OWN_TEXTFIELD = "class TextField:\n    pass\n"
# A namespace that offers NullBooleanField but no BooleanField.
COMPAT = "class compat:\n    NullBooleanField = NullBooleanField\n"


@pytest.mark.parametrize(
    "code, imports, before, after",
    [
        # the bare new name is another class: through a name bound to
        # django.db.models, or not at all
        ("C2008", "from django.forms import BooleanField", "NullBooleanField()", None),
        ("C2008", "from django.forms import BooleanField\nfrom django.db import models", "NullBooleanField()",
         "models.BooleanField(null=True)"),
        ("C2006", OWN_TEXTFIELD, "CharField(max_length=1000)", None),
        ("C2006", "import django.db.models as dm\n" + OWN_TEXTFIELD, "CharField(max_length=1000)", "dm.TextField()"),
        # a name bound to django.db.models that the class body has bound to
        # something else by then does not serve
        ("C2008", "from django.forms import BooleanField\nfrom django.db import models",
         "models = None\n    f = NullBooleanField()", None),
        # the callee's receiver offers no such class
        ("C2008", COMPAT, "compat.NullBooleanField()", None),
        ("C2008", "from django.db import models as m\n" + COMPAT, "compat.NullBooleanField()", "m.BooleanField(null=True)"),
    ],
)
def test_renamed_callee_is_djangos_model_field_or_the_call_stays(code, imports, before, after):
    body = before if "\n" in before else f"f = {before}"
    source = f"from django.db.models import CharField, Model, NullBooleanField\n{imports}\n\nclass M(Model):\n    {body}\n"
    tree = parse_tree(source)
    larkspur.build_transformer_visitor([code]).visit(tree)
    call = tree.body[-1].body[-1].value
    assert call.as_string() == (after or before.split(" = ")[-1])
    assert_linked(call)
    if after:
        assert call.func.inferred()[0].qname() == f"django.db.models.fields.{call.func.attrname}"


@pytest.mark.parametrize(
    "imports, fixed_imports",
    [
        (
            "from django.db.models import CharField, NullBooleanField\n",
            "from django.db.models import BooleanField, CharField, NullBooleanField, TextField\n",
        ),
        # the statement that imports the field's class is the one extended
        (
            "from django.db.models import Q\nfrom django.db.models import CharField, NullBooleanField as NB\n"
            "from django.db.models import NullBooleanField\n",
            "from django.db.models import Q\nfrom django.db.models import CharField, NullBooleanField as NB, TextField\n"
            "from django.db.models import BooleanField, NullBooleanField\n",
        ),
    ],
)
def test_renaming_fixes_import_the_new_name(tmp_path, imports, fixed_imports):
    """The renamed calls refer to Django's classes, and the fixed module
    still imports and lints without an undefined name."""
    fields = "class M(models.Model):\n    text = CharField(max_length=1000)\n    flag = NullBooleanField()\n"
    source = imports + "from django.db import models\n\n\n" + fields
    tree = parse_tree(source)
    larkspur.build_transformer_visitor(["C2006", "C2008"]).visit(tree)
    assert [node.as_string() for node in tree.body[: imports.count("\n")]] == fixed_imports.splitlines()
    text, flag = (statement.value for statement in tree.body[-1].body)
    assert (text.as_string(), flag.as_string()) == ("TextField()", "BooleanField(null=True)")
    for call, django_class in ((text, "TextField"), (flag, "BooleanField")):
        assert call.func.inferred()[0].qname() == f"django.db.models.fields.{django_class}"
    namespace = {"__name__": "fixed"}
    exec(compile("\n".join(node.as_string() for node in tree.body[:-1]), "fixed", "exec"), namespace)
    assert namespace["TextField"].__name__ == "TextField" and namespace["BooleanField"].__name__ == "BooleanField"


def call_node(text):
    return astroid.extract_node(text)


STORES_NONE = """
from django.db import models


def compute():
    return "x"


class Timer(models.Model):
    name = models.CharField(max_length=255, null=True)
    label = models.CharField(max_length=255, null=True)  # fixed
    extra = models.TextField(null=True)
    note = models.TextField(null=True)
    code = models.TextField(null=True)  # fixed
    tag = models.TextField(null=True)
    pair = models.TextField(null=True)
    alias = models.TextField(null=True)  # fixed
    renamed = models.TextField(null=True)
    inner = models.TextField(null=True)  # fixed

    def save(self, *args, **kwargs):
        self.name = self.name or None
        self.label = self.label or ""
        super().save(*args, **kwargs)

    def reset(self):
        self.extra = None
        self.note = "x" if self.label else (self.label and None)
        other = Timer()
        other.code = None
        self.tag: str = None
        self.pair, self.alias = None, compute()

    def clear(this):
        this.renamed = None

    class Inner:
        def reset(self):
            self.inner = None
"""


def test_nullable_string_fix_leaves_fields_that_their_class_sets_to_none():
    # A method of the model that stores None in the field (None, or an or,
    # and or conditional expression with a None operand) needs NULL in its
    # column: the fix leaves the field; the finding stays.
    source = dedent(STORES_NONE)
    tree = parse_tree(source)
    calls = [statement.value for statement in tree.body[-1].body if isinstance(statement, astroid.nodes.Assign)]
    assert all(larkspur.is_null_stringfield(call) for call in calls)
    larkspur.build_transformer_visitor(["C2000"]).visit(tree)
    fixed = [number for number, line in enumerate(source.splitlines(), 1) if "# fixed" in line]
    assert [call.lineno for call in calls if "null=True" not in call.as_string()] == fixed


@pytest.mark.parametrize(
    "fix, before, after",
    [
        # fixes called without their question
        ("transform_huge_char_field", "from django.db.models import CharField, TextField\nCharField(**options)", "TextField(**options)"),
        ("transform_huge_char_field", "fields['CharField'](max_length=1000)", None),
        ("transform_nullboolean", "fields['NullBooleanField']()", None),
        ("transform_add_blank_true", "models.CharField(null=True)", None),
        ("transform_add_blank_true", "make()(null=True)", "make()(null=True, blank=True)"),
        ("transform_null_to_default_str", "models.CharField()", "models.CharField(blank=True, default='')"),
        # a keyword that a mapping passes, or may pass, is never added again
        ("transform_null_to_default_str", "models.CharField(**{'null': True})", None),
        ("transform_null_to_default_str", "models.CharField(**{'blank': False})", "models.CharField(default='', **{'blank': False})"),
        ("transform_add_blank_true", "make()(null=True, **options)", None),
        ("transform_nullboolean", "from django.db.models import BooleanField, NullBooleanField\nNullBooleanField(**options)", None),
    ],
)
def test_fixes_directly(fix, before, after):
    node = call_node(before)
    result = getattr(larkspur, fix)(node=node)
    assert result is node
    assert node.as_string() == (after or before.splitlines()[-1])
    assert_linked(node)


def test_null_to_default_blank_keyword_takes_the_call_line():
    node = call_node("x = 1\nmodels.CharField(null=True)")
    larkspur.transform_null_to_default_str(node)
    blank = node.keywords[-1]
    assert (blank.arg, blank.lineno, blank.parent) == ("blank", 2, node)


def test_fixes_keep_the_tree_inferable():
    # Later questions infer through nodes the fixes made.
    node = fixed_call("models.CharField(null=True)", ["C2000", "C2002", "C2000"])
    assert node.as_string() == "models.CharField(default='', blank=True)"
    assert larkspur.is_null_stringfield(node) is False
    assert larkspur.has_redundant_kwargs(node) is False


# ---------------------------------------------------------------------------
# Fix registry
# ---------------------------------------------------------------------------

def registered(visitor):
    return [(cls, fix.__name__, pred.__name__) for cls, pairs in visitor.transforms.items() for fix, pred in pairs]


@pytest.mark.parametrize("codes", [[], ["C2001", "C2004", "C2005", "C2011", "E0001", None, 2000]])
def test_registry_ignores_codes_without_fix(codes):
    visitor = larkspur.build_transformer_visitor(codes)
    assert isinstance(visitor, helpers.NodeTransformVisitor)
    assert registered(visitor) == []
    source = f"{MODELS_IMPORT}\nclass M(models.Model):\n    f = models.NullBooleanField(null=False)\n"
    tree = parse_tree(source)
    visitor.visit(tree)
    assert tree.body[-1].body[0].value.as_string() == "models.NullBooleanField(null=False)"


@pytest.mark.parametrize(
    "codes, expected",
    [
        (["C2008", "C2000"], ["transform_nullboolean", "transform_null_to_default_str"]),
        (["C2000", "C2008"], ["transform_null_to_default_str", "transform_nullboolean"]),
        (
            ("C2006", "C2003", "C2002", "C2006"),
            ["transform_huge_char_field", "transform_add_blank_true", "transform_redundant_kwargs",
             "transform_huge_char_field"],
        ),
    ],
)
def test_registry_order_follows_the_codes(codes, expected):
    visitor = larkspur.build_transformer_visitor(message_ids=codes)
    assert [fix for _, fix, _ in registered(visitor)] == expected


def test_registry_builds_a_new_visitor_each_time():
    first = larkspur.build_transformer_visitor(["C2000"])
    second = larkspur.build_transformer_visitor(iter(["C2000"]))
    assert first is not second and first.transforms is not second.transforms
    assert registered(first) == registered(second)
    with pytest.raises(TypeError):
        larkspur.build_transformer_visitor(None)


def test_visitor_fixes_a_whole_model():
    source = dedent(
        f"""
        {MODELS_IMPORT}

        class Article(models.Model):
            body = models.CharField(max_length=1000, null=True)
            flag = models.NullBooleanField(blank=False)
            rank = models.IntegerField(null=True, db_index=False)
            untouched = models.IntegerField(db_index=True)
        """
    )
    tree = parse_tree(source)
    larkspur.build_transformer_visitor(["C2006", "C2000", "C2008", "C2003", "C2002"]).visit(tree)
    assert [stmt.value.as_string() for stmt in tree.body[-1].body] == [
        "models.TextField(default='', blank=True)",
        "models.BooleanField(blank=False, null=True)",
        "models.IntegerField(null=True, blank=True)",
        "models.IntegerField(db_index=True)",
    ]
