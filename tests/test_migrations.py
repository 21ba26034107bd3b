"""Migration checker, reverse-code question, reverse-code fix and fix registry."""
import textwrap

import astroid
import pytest

import support
from quillon.staticanalysis import helpers
from quillon.staticanalysis import shims  # noqa: F401  (registers the model transforms)
from quillon.staticanalysis.checkers import migrations


def dedent(source):
    return textwrap.dedent(source).lstrip("\n")


MIGRATION = "app/migrations/0001_initial.py"

# An application as Django lays it out; the migration is added per test.
APP = {
    "app/__init__.py": "",
    "app/models.py": """
        from django.db import models

        LIMIT = 10


        class Author(models.Model):
            name = models.CharField(max_length=10)


        class Book(models.Model):
            title = models.CharField(max_length=10)

            class Edition(models.Model):
                number = models.IntegerField()


        class Helper:
            objects = None
        """,
    "app/broken.py": "def broken(:\n",
    "app/migrations/__init__.py": "",
}


def lint(tmp_path, source, **options):
    """(line, code, args) of every finding of the migration checker on the
    migration `source`, linted inside the application."""
    files = {**APP, MIGRATION: dedent(source)}
    found = support.lint(tmp_path, files, migrations.Checker, target=MIGRATION, **options)
    return [(line, code, args) for _, line, code, args in found]


def line_of(source, text):
    lines = [number for number, line in enumerate(dedent(source).splitlines(), 1) if text in line]
    assert len(lines) == 1, (text, lines)
    return lines[0]


# ---------------------------------------------------------------------------
# C8000: a model of an imported module used through its manager
# ---------------------------------------------------------------------------

HEAD = "from django.db import migrations\n"
MIGRATION_CLASS = """

class Migration(migrations.Migration):
    operations = []
"""


def migration_module(body):
    return HEAD + dedent(body) + MIGRATION_CLASS


# (migration body, [(text of the reported line, args)]); every finding is C8000.
MODEL_USES = [
    pytest.param(
        """
        from app.models import Book

        def forwards(apps, schema_editor):
            Book.objects.all()  # <-
            Book.objects.filter(title="x").count()  # <<-
        """,
        [("# <-", {"name": "Book"}), ("# <<-", {"name": "Book"})],
        id="imported-model",
    ),
    pytest.param(
        """
        from app.models import Book as Volume

        def forwards(apps, schema_editor):
            Volume.objects.all()  # <-
        """,
        [("# <-", {"name": "Book"})],
        id="alias-reports-the-declared-name",
    ),
    pytest.param(
        """
        from ..models import Author

        def forwards(apps, schema_editor):
            Author.objects.all()  # <-
        """,
        [("# <-", {"name": "Author"})],
        id="relative-import",
    ),
    pytest.param(
        """
        from app.models import Book

        def forwards(apps, schema_editor):
            Book.Edition.objects.all()  # <-
        """,
        [("# <-", {"name": "Edition"})],
        id="nested-model-class",
    ),
    pytest.param(
        """
        def forwards(apps, schema_editor):
            from app.models import Author
            Author.objects.all()  # <-
        """,
        [("# <-", {"name": "Author"})],
        id="import-inside-the-function",
    ),
    pytest.param(
        """
        import app.models
        from app.models import LIMIT

        def forwards(apps, schema_editor):
            app.models.Author.objects.all()  # <-
        """,
        [("# <-", {"name": "Author"})],
        id="every-model-of-the-named-module",
    ),
    pytest.param(
        """
        def forwards(apps, schema_editor):
            Book.objects.all()

        from app.models import Book
        """,
        [],
        id="use-walked-before-the-import",
    ),
    pytest.param(
        """
        import app.models

        def forwards(apps, schema_editor):
            app.models.Book.objects.all()
        """,
        [],
        id="plain-import-collects-nothing",
    ),
    pytest.param(
        """
        from app import models

        def forwards(apps, schema_editor):
            models.Book.objects.all()
        """,
        [],
        id="package-module-defines-no-model",
    ),
    pytest.param(
        """
        from app.models import Book

        def forwards(apps, schema_editor):
            Book = apps.get_model("app", "Book")
            Book.objects.all()
            apps.get_model("app", "Author").objects.all()
        """,
        [],
        id="historical-model-from-apps",
    ),
    pytest.param(
        """
        from app.models import Helper

        def forwards(apps, schema_editor):
            Helper.objects.all()
            Helper.object.all()
        """,
        [],
        id="not-a-model",
    ),
    pytest.param(
        """
        from app.models import Book

        def forwards(apps, schema_editor):
            unknown_name.objects.all()
            Book.objects_all
        """,
        [],
        id="receiver-that-does-not-infer",
    ),
    pytest.param(
        """
        from app.missing import Book
        from app.broken import Book
        from nowhere import Book

        def forwards(apps, schema_editor):
            Book.objects.all()
        """,
        [],
        id="modules-not-found-or-not-parsable",
    ),
]


@pytest.mark.parametrize("body, expected", MODEL_USES)
def test_model_use_through_imported_module(tmp_path, body, expected):
    source = migration_module(body)
    assert lint(tmp_path, source) == [(line_of(source, text), "C8000", args) for text, args in expected]


def test_model_defined_in_the_migration_itself(tmp_path):
    source = """
    from django.db import migrations, models


    class Migration(migrations.Migration):
        operations = []


    class Local(models.Model):
        pass


    def forwards(apps, schema_editor):
        Local.objects.all()
    """
    assert lint(tmp_path, source) == []


# A module whose first class with a class chain is no Migration is no
# migration module, even if a Migration class follows.
NOT_MIGRATIONS = [
    """
    from django.db import migrations
    from app.models import Book

    class Migration:
        operations = [migrations.RunPython(Book.objects.all)]
    """,
    """
    from django.db import migrations
    from app.models import Book

    class Before:
        pass

    class Migration(migrations.Migration):
        operations = [migrations.RunPython(Book.objects.all)]
    """,
]


@pytest.mark.parametrize("source", NOT_MIGRATIONS)
def test_modules_that_are_no_migration_give_nothing(tmp_path, source):
    assert lint(tmp_path, source) == []


def test_each_lint_reads_its_own_application(tmp_path):
    """astroid remembers by name where it found a module, or that it found
    none, for the whole process: lints of applications of the same name in
    other directories must each read their own models."""
    migration = migration_module("""
        from app.models import Book

        def forwards(apps, schema_editor):
            Book.objects.all()
        """)
    model = "from django.db import models\n\nclass Book(models.Model):\n    pass\n"
    plain = "class Book:\n    objects = None\n"
    runs = [
        # app.models is not found here, which must not stick either
        ({"proj/__init__.py": "", "proj/migrations/__init__.py": "",
          "proj/migrations/0001_initial.py": migration}, []),
        ({**APP, "app/models.py": model, MIGRATION: migration}, [(5, "C8000", {"name": "Book"})]),
        ({**APP, "app/models.py": plain, MIGRATION: migration}, []),
        ({**APP, "app/models.py": model, MIGRATION: migration}, [(5, "C8000", {"name": "Book"})]),
    ]
    for number, (files, expected) in enumerate(runs):
        target = [name for name in files if name.endswith("0001_initial.py")]
        found = support.lint(tmp_path / str(number), files, migrations.Checker, target=target)
        assert [(line, code, args) for _, line, code, args in found] == expected, number


# ---------------------------------------------------------------------------
# C8001: RunPython without reverse code
# ---------------------------------------------------------------------------

OPERATIONS_MODULE = """
from django.db import migrations
from django.db import migrations as m
from django.db.migrations import RunPython
import django.db.migrations


def forwards(apps, schema_editor):
    pass


backwards = forwards
options = {{}}
steps = [forwards]


class Migration(migrations.Migration):
    operations = [
        {call},
    ]
"""

# (operation, "forwards_name" of the C8001 finding, or None for no finding)
OPERATIONS = [
    ("migrations.RunPython(forwards)", "forwards"),
    ("migrations.RunPython(forwards, backwards)", None),
    ("migrations.RunPython(forwards, reverse_code=backwards)", None),
    ("migrations.RunPython(forwards, reverse_code=None)", None),
    ("migrations.RunPython(code=forwards, reverse_code=backwards)", None),
    ("migrations.RunPython(code=forwards)", "code=forwards"),
    ("migrations.RunPython(forwards, atomic=False)", "forwards"),
    ("migrations.RunPython(forwards, **options)", "forwards"),
    ("migrations.RunPython(*steps)", "*steps"),
    ("migrations.RunPython(atomic=False, code=forwards, elidable=True)", "code=forwards"),
    # neither a positional argument nor code=: the printed argument list
    ("migrations.RunPython()", ""),
    ("migrations.RunPython(**options)", "**options"),
    ("migrations.RunPython(atomic=False, **options)", "atomic=False, **options"),
    # the callee is recognised by its attribute name, whatever the receiver
    ("m.RunPython(forwards)", "forwards"),
    ("django.db.migrations.RunPython(forwards)", "forwards"),
    ("RunPython(forwards)", None),
    ("migrations.RunPython(forwards, backwards, True)", None),
    ("migrations.RunSQL('SELECT 1')", None),
    ("migrations.RunPython.noop(forwards)", None),
]


@pytest.mark.parametrize("call, forwards_name", OPERATIONS)
def test_run_python_without_reverse_code(tmp_path, call, forwards_name):
    source = OPERATIONS_MODULE.format(call=call)
    expected = [] if forwards_name is None else [(line_of(source, call), "C8001", {"forwards_name": forwards_name})]
    assert lint(tmp_path, source) == expected


def test_findings_in_walk_order_and_per_code_disable(tmp_path):
    source = """
    from django.db import migrations
    from app.models import Book


    class Migration(migrations.Migration):
        operations = [
            migrations.RunPython(Book.objects.all),
        ]
    """
    line = line_of(source, "RunPython(")
    call = (line, "C8001", {"forwards_name": "Book.objects.all"})
    use = (line, "C8000", {"name": "Book"})
    # pre-order: the call before its argument
    assert lint(tmp_path, source) == [call, use]
    assert lint(tmp_path, source, disable="migration-model-import") == [call]
    assert lint(tmp_path, source, disable="C8001") == [use]


def test_checker_tables():
    checker_cls = migrations.Checker
    assert checker_cls.name == "migrations"
    assert checker_cls.__implements__ is migrations.IAstroidChecker
    assert checker_cls.msgs == {
        "C8000": ("", "migration-model-import", "Detects importing model in migration"),
        "C8001": ("", "missing-reverse-migration", "Detects if migration has no backwards"),
    }
    for code, (template, _, _) in checker_cls.msgs.items():
        assert isinstance(template, helpers.context_string)
        assert getattr(migrations.Codes, code) == code
    assert migrations.Codes.__bases__ == (object,)
    assert not checker_cls.options
    assert migrations.logger.name == "quillon.staticanalysis.checkers.migrations"


# ---------------------------------------------------------------------------
# The reverse-code question
# ---------------------------------------------------------------------------

QUESTION_MODULE = """
from django.db import migrations

class Migration(migrations.Migration):
    operations = [{call}]
"""


@pytest.mark.parametrize(
    "call, expected",
    [
        ("migrations.RunPython(f)", True),
        ("migrations.RunPython()", True),
        ("migrations.RunPython(f, **k)", True),
        ("migrations.RunPython(f, reverse_code=None)", False),
        ("migrations.RunPython(f, g)", None),
        ("RunPython(f)", None),
        ("migrations.RunSQL(f)", None),
    ],
)
def test_is_missing_reverse(call, expected):
    tree = astroid.parse(QUESTION_MODULE.format(call=call))
    node = tree.body[-1].body[0].value.elts[0]
    assert migrations.is_missing_reverse(node) is expected
    # outside a migration module no call is a candidate
    other = astroid.parse(QUESTION_MODULE.format(call=call).replace("(migrations.Migration)", ""))
    assert migrations.is_missing_reverse(other.body[-1].body[0].value.elts[0]) is None


# ---------------------------------------------------------------------------
# The reverse-code fix
# ---------------------------------------------------------------------------

FIX_MODULE = """
{imports}


def forwards(apps, schema_editor):
    pass


options = {{"atomic": False}}


class Migration({base}.Migration):
    operations = [
        {call},
    ]
"""


def fix(call, imports="from django.db import migrations", base="migrations", codes=("C8001",)):
    """The fixed migration module and its one operation call."""
    source = FIX_MODULE.format(imports=imports, base=base, call=call)
    tree = helpers.build_atok(source).tree
    assert migrations.build_transformer_visitor(list(codes)).visit(tree) is tree
    return tree, tree.body[-1].body[0].value.elts[0]


def assert_linked(node):
    for child in node.get_children():
        assert child.parent is node, (child, node)
        assert_linked(child)


def run_migration(tree):
    """Runs the printed module: it must parse, bind every name it uses and
    build its operations with Django's own classes."""
    printed = tree.as_string()
    astroid.parse(printed)
    namespace = {}
    exec(compile(printed, "0001_fixed.py", "exec"), namespace)
    return namespace["Migration"].operations[0]


ALIASES = "from django.db import migrations as m"
DOTTED = "import django.db.migrations"

# (call before, call after, imports, base of the Migration class)
FIXES = [
    ("migrations.RunPython(forwards)", "migrations.RunPython(forwards, migrations.RunPython.noop)", None),
    (
        "migrations.RunPython(forwards, atomic=False, elidable=True)",
        "migrations.RunPython(forwards, atomic=False, elidable=True, reverse_code=migrations.RunPython.noop)",
        None,
    ),
    (
        "migrations.RunPython(code=forwards)",
        "migrations.RunPython(code=forwards, reverse_code=migrations.RunPython.noop)",
        None,
    ),
    (
        "migrations.RunPython(forwards, **options)",
        "migrations.RunPython(forwards, **options, reverse_code=migrations.RunPython.noop)",
        None,
    ),
    # the reverse is reached through the callee as the module writes it
    ("m.RunPython(forwards)", "m.RunPython(forwards, m.RunPython.noop)", (ALIASES, "m")),
    ("m.RunPython(code=forwards)", "m.RunPython(code=forwards, reverse_code=m.RunPython.noop)", (ALIASES, "m")),
    (
        "django.db.migrations.RunPython(forwards)",
        "django.db.migrations.RunPython(forwards, django.db.migrations.RunPython.noop)",
        (DOTTED, "django.db.migrations"),
    ),
    # a sequence unpacked with `*` counts by its elements
    ("migrations.RunPython(*[forwards])", "migrations.RunPython(*[forwards], migrations.RunPython.noop)", None),
    (
        "migrations.RunPython(*[forwards], atomic=False)",
        "migrations.RunPython(*[forwards], atomic=False, reverse_code=migrations.RunPython.noop)",
        None,
    ),
]


@pytest.mark.parametrize("before, after, names", FIXES)
def test_fix_adds_the_noop_reverse(before, after, names):
    imports, base = names or ("from django.db import migrations", "migrations")
    tree, call = fix(before, imports, base)
    assert call.as_string() == after
    assert_linked(tree)
    added = call.keywords[-1] if call.keywords else call.args[-1]
    assert {node.lineno for node in added.nodes_of_class(astroid.nodes.NodeNG)} == {call.lineno}
    # the fixed module runs, and its operation has Django's no-op reverse
    from django.db.migrations import RunPython

    operation = run_migration(tree)
    assert operation.reverse_code is RunPython.noop and operation.code is not RunPython.noop
    # a second visit changes nothing
    migrations.build_transformer_visitor(["C8001"]).visit(tree)
    assert call.as_string() == after


@pytest.mark.parametrize(
    "call",
    [
        "migrations.RunPython(forwards, forwards)",
        "migrations.RunPython(forwards, reverse_code=None)",
        "migrations.RunSQL('SELECT 1')",
        "migrations.RunPython(forwards, forwards, True)",
    ],
)
def test_fix_leaves_other_calls_alone(call):
    assert fix(call)[1].as_string() == call


UNPACKED = """from django.db import migrations

REVERSE = {"reverse_code": None}
UNKNOWN = {k: v for k, v in []}
PAIR = (None, None)
CHANGED = [None]
CHANGED.append(None)
"""


@pytest.mark.parametrize(
    "call",
    [
        # a `**` mapping that passes reverse_code, or may pass anything
        "migrations.RunPython(forwards, **REVERSE)",
        "migrations.RunPython(forwards, **UNKNOWN)",
        "migrations.RunPython(code=forwards, **unknown)",
        # a `*` sequence that holds the reverse code already, or may
        "migrations.RunPython(*PAIR)",
        "migrations.RunPython(*PAIR, atomic=False)",
        "migrations.RunPython(*[forwards, forwards])",
        "migrations.RunPython(*CHANGED)",
        "migrations.RunPython(*unknown)",
        "migrations.RunPython(*unknown, atomic=False)",
    ],
)
def test_fix_never_gives_the_reverse_code_twice(call):
    # The question holds for each (the unpacked arguments have no name, and
    # a `*` argument counts as one), but the fix leaves the call alone.
    tree, node = fix(call, imports=UNPACKED)
    assert migrations.is_missing_reverse(node)
    assert node.as_string() == call


def test_fix_leaves_modules_that_are_no_migration_alone():
    tree, call = fix("migrations.RunPython(forwards)", base="object, migrations")
    assert call.as_string() == "migrations.RunPython(forwards)"


def test_call_without_arguments_gets_the_noop_as_code_on_each_registration():
    # The call still has no reverse code after one fix, so each registration
    # of the fix adds the no-op once more.
    assert fix("migrations.RunPython()")[1].as_string() == "migrations.RunPython(migrations.RunPython.noop)"
    assert fix("migrations.RunPython()", codes=["C8001", "C8001"])[1].as_string() == (
        "migrations.RunPython(migrations.RunPython.noop, migrations.RunPython.noop)"
    )
    # with one positional argument the second registration finds nothing to do
    assert fix("migrations.RunPython(forwards)", codes=["C8001", "C8001"])[1].as_string() == (
        "migrations.RunPython(forwards, migrations.RunPython.noop)"
    )


def test_fix_needs_the_token_marks():
    call = astroid.extract_node("migrations.RunPython(forwards)")
    with pytest.raises(AttributeError):
        migrations.add_reverse_code(call)
    assert call.as_string() == "migrations.RunPython(forwards)"


def registered(visitor):
    return [(cls, fix.__name__, pred.__name__) for cls, pairs in visitor.transforms.items() for fix, pred in pairs]


@pytest.mark.parametrize(
    "codes, count",
    [([], 0), (["C8000"], 0), (["E0001", None, 8001], 0), (["C8001"], 1), (iter(["C8000", "C8001", "C8001"]), 2)],
)
def test_registry(codes, count):
    visitor = migrations.build_transformer_visitor(codes)
    assert isinstance(visitor, helpers.NodeTransformVisitor)
    assert registered(visitor) == [(astroid.Call, "add_reverse_code", "is_missing_reverse")] * count
    assert migrations.build_transformer_visitor(["C8001"]) is not migrations.build_transformer_visitor(["C8001"])
