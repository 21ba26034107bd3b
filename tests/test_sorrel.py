"""Query-set checker, predicates, fixes and fix registry."""
import logging
import textwrap
import warnings

import astroid
import pytest
from pylint.checkers.utils import safe_infer

import support
from quillon.staticanalysis import helpers
from quillon.staticanalysis import shims  # noqa: F401  (registers the model transforms)
from quillon.staticanalysis.checkers import sorrel

warnings.filterwarnings("ignore", category=DeprecationWarning)

ALL_CODES = ["C9000", "C9001", "C9002", "C9003"]

# Every snippet below runs in a model method, where `qs` and `other` are query
# sets, `self.author` a foreign key, `c` and `items` unknown values.
PRELUDE = '''\
from django.db import models

ZERO = 0
ONE = 1


class Author(models.Model):
    name = models.CharField(max_length=10)
    code = models.CharField(max_length=4, unique=True)


class Book(models.Model):
    title = models.CharField(max_length=10)
    author = models.ForeignKey(Author, on_delete=models.CASCADE)
    # Relations that store another field than the key: book.coded_id is the
    # author's code, not book.coded.pk.
    coded = models.ForeignKey(Author, on_delete=models.CASCADE, to_field="code", related_name="+")
    editor = models.OneToOneField(Author, models.CASCADE, "code", related_name="+")

    def probe(self, c, items):
        qs = Book.objects.all()
        other = Book.objects.filter(title="x")
'''
SNIPPET_INDENT = 8
FIRST_SNIPPET_LINE = PRELUDE.count("\n") + 1


def dedent(source):
    return textwrap.dedent(source).lstrip("\n")


def module_source(snippet):
    return PRELUDE + textwrap.indent(dedent(snippet), " " * SNIPPET_INDENT)


def findings(tmp_path, snippet):
    """(snippet line, column within the snippet, code, args) of every finding."""
    found = support.lint(tmp_path, {"models.py": module_source(snippet)}, sorrel.Checker, columns=True)
    return [
        (line - FIRST_SNIPPET_LINE + 1, column - SNIPPET_INDENT, code, args)
        for _, line, column, code, args in found
    ]


QS = {"queryset": "qs"}
LEN = {"foo": "bar"}


# ---------------------------------------------------------------------------
# Module surface
# ---------------------------------------------------------------------------


def test_codes_messages_and_checker_class():
    assert {name: getattr(sorrel.Codes, name) for name in ALL_CODES} == {name: name for name in ALL_CODES}
    assert sorrel.Checker.name == "sorrel"
    assert [(code, symbol, text) for code, (_, symbol, text) in sorrel.Checker.msgs.items()] == [
        ("C9000", "queryset-length", "Detects using len(queryset) instead of queryset.count()"),
        ("C9001", "indirect-foreign-key", "Traversting foo.bar.pk instead of using foo.bar_pk"),
        ("C9002", "count-instead-exists", "Using count() where exists() could be better"),
        ("C9003", "truthy-instead-exists", "Using truthy/falsey check on queryset when exists could be better"),
    ]
    # The template gives back the argument mapping itself.
    template = sorrel.Checker.msgs["C9002"][0]
    assert isinstance(template, helpers.context_string)
    args = {"queryset": "qs"}
    assert template % args is args
    own = vars(sorrel.Checker)
    assert "options" not in own and "visit_module" not in own
    assert not [name for name in own if name.startswith("leave_")]
    assert sorrel.logger is logging.getLogger("quillon.staticanalysis.checkers.sorrel")


# ---------------------------------------------------------------------------
# The checker under pylint
# ---------------------------------------------------------------------------

LINT_CASES = [
    # len() of a query set, and the lengths that are not one
    ("len(Book.objects.filter(title='a'))", [(1, 0, "C9000", LEN)]),
    ("x = len(qs)", [(1, 4, "C9000", LEN)]),
    ("len([1, 2])", []),
    ("len(items)", []),
    ("len(qs, qs)", []),
    ("import builtins\nbuiltins.len(qs)", []),
    # a count compared for existence is reported on its statement
    ("qs.count() > 0", [(1, 0, "C9002", QS)]),
    ("qs.count() >= 1", [(1, 0, "C9002", QS)]),
    ("qs.count() == 0", [(1, 0, "C9002", QS)]),
    ("qs.count() < 1", [(1, 0, "C9002", QS)]),
    ("qs.count() > 0.0", [(1, 0, "C9002", QS)]),
    ("qs.count() == False", [(1, 0, "C9002", QS)]),
    ("qs.count() >= True", [(1, 0, "C9002", QS)]),
    ("qs.count() > ZERO", [(1, 0, "C9002", QS)]),
    ("x = (\n    qs.count()\n    < ONE\n)", [(1, 0, "C9002", QS)]),
    ("qs.count(x=1) > 0", [(1, 0, "C9002", QS)]),
    (
        "if Book.objects.filter(title='a').count() > 0:\n    pass",
        [(1, 0, "C9002", {"queryset": "Book.objects.filter(title='a')"})],
    ),
    ("qs.count() >= 2", []),
    ("qs.count() <= 0", []),
    ("qs.count() != 0", []),
    ("qs.count() is 0", []),
    ("qs.count() > '0'", []),
    ("qs.count() > c", []),
    ("0 < qs.count()", []),
    ("0 < qs.count() < 5", []),
    ("qs.count() == 0 == c", []),
    ("qs.count(1) > 0", []),
    ("Book.objects.count() > 0", []),
    # a counter that the code before may have increased is no 0 for the
    # comparison (astroid infers it to 0 and 1; safe_infer answered 0)
    ("made = 0\nfor i in items:\n    made += 1\nqs.count() == made", []),
    ("made = 0\nfor i in items:\n    made += 1\nx = len(qs) == made", [(4, 4, "C9000", LEN)]),
    ("how_many = 5\nn = 0\nfor i in items:\n    n += 1\nassert qs.count() == how_many * n", []),
    # a length compared for existence: both findings, walk order
    ("x = len(qs) == 0", [(1, 0, "C9002", QS), (1, 4, "C9000", LEN)]),
    ("if len(qs) > 0:\n    pass", [(1, 0, "C9002", QS), (1, 3, "C9000", LEN)]),
    ("len(qs) >= 2", [(1, 0, "C9000", LEN)]),
    # truth values: on the if statement, or on the unary operation
    ("if qs.count():\n    pass", [(1, 0, "C9002", QS)]),
    ("if qs:\n    pass", [(1, 0, "C9003", QS)]),
    (
        "if qs.filter(title='a'):\n    pass",
        [(1, 0, "C9003", {"queryset": "qs.filter(title='a')"})],
    ),
    ("if not qs:\n    pass", [(1, 3, "C9003", QS)]),
    ("if not qs.count():\n    pass", [(1, 3, "C9002", QS)]),
    ("x = -qs.count()", [(1, 4, "C9002", QS)]),
    ("x = ~qs", [(1, 4, "C9003", QS)]),
    ("if Book.objects:\n    pass", []),
    ("if not Book.objects.count():\n    pass", []),
    # an ambiguous name is never a query set
    ("if c:\n    maybe = qs\nelse:\n    maybe = []\nif maybe:\n    pass\nx = len(maybe)", []),
    # foreign keys read through the relation
    ("x = self.author.pk", [(1, 4, "C9001", {"me": "self", "related_name": "author", "pk_attribute": "pk"})]),
    (
        "x = Book.objects.first().author.id",
        [(1, 4, "C9001", {"me": "model", "related_name": "author", "pk_attribute": "id"})],
    ),
    ("x = self.author.name", []),
    ("x = self.coded.pk", []),
    ("x = Book.objects.first().editor.id", []),
    ("x = self.title.pk", []),
    ("author = self.author\nx = author.pk", []),
    # a count() without a receiver is no query-set count
    ("count() > 0", []),
    ("if count():\n    pass", []),
    ("x = not count()", []),
    # an owner that is no model instance owns no key column
    ("x = Book.author.pk", []),
    ("def fn():\n    pass\nfn.author = Book.author\nx = fn.author.pk", []),
]


@pytest.mark.parametrize("snippet, expected", LINT_CASES)
def test_findings(tmp_path, snippet, expected):
    assert findings(tmp_path, snippet) == expected


HOLDER = """
from django.db import models


class Author(models.Model):
    pass


class Book(models.Model):
    author = models.ForeignKey(Author, on_delete=models.CASCADE)


author = Book.author


def fn():
    pass


fn.author = Book.author
"""


def test_owner_that_is_no_model_instance_owns_no_key():
    cache = astroid.MANAGER.astroid_cache
    cache["sorrel_holder"] = astroid.parse(HOLDER, module_name="sorrel_holder")
    try:
        *others, instance = astroid.extract_node(
            """
            import sorrel_holder
            from sorrel_holder import Book, fn
            sorrel_holder.author.pk  #@
            Book.author.pk  #@
            fn.author.id  #@
            Book().author.pk  #@
            """
        )
        for node in others:
            # the field test holds: only the owner decides
            assert helpers.is_related_field(safe_infer(node.expr)._proxied)
            assert sorrel.is_indirect_fk_lookup(node) is False
        assert sorrel.is_indirect_fk_lookup(node=instance)
    finally:
        del cache["sorrel_holder"]


def test_disabled_codes_are_not_reported(tmp_path):
    source = module_source("x = len(qs) == 0\nif not qs:\n    pass\ny = self.author.pk")
    found = support.lint(tmp_path, {"models.py": source}, sorrel.Checker, disable="C9000,C9003")
    assert [code for _, _, code, _ in found] == ["C9002", "C9001"]


# ---------------------------------------------------------------------------
# Predicates called directly (the fix driver asks them)
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "comparison, exists, not_exists",
    [
        ("n > 0", True, False),
        ("n >= 1", True, False),
        ("n >= 1.0", True, False),
        ("n == 0", False, True),
        ("n < 1", False, True),
        ("n == False", False, True),
        ("n < True", False, True),
        ("n > 1", False, False),
        ("n <= 0", False, False),
        ("n != 0", False, False),
        ("n in 0", False, False),
        ("n == '0'", False, False),
        ("n == f()", False, False),
        ("0 < n < 1", False, False),
    ],
)
def test_compare_predicates(comparison, exists, not_exists):
    ops = astroid.extract_node(comparison).ops
    assert sorrel.is_compare_exists(ops=ops) is exists
    assert sorrel.is_compare_not_exists(ops) is not_exists


@pytest.mark.parametrize(
    "source, not_exists",
    [
        # 0 whatever ran before: a constant, a name bound only to constants,
        # an operation over them
        ("NOTHING = 0\nn == NOTHING", True),
        ("if c:\n    z = 0\nelse:\n    z = 0 * 7\nn == z", True),
        ("z: int = 0\nn == z * 3", True),
        ("ZERO = 0\ndef f():\n    n == ZERO  #@", True),
        # several values, or a binding whose value astroid does not follow
        ("made = 0\nfor i in x:\n    made += 1\nn == made", False),
        ("if c:\n    z = 0\nelse:\n    z = 1\nn == z", False),
        ("z = 0\ndef bump():\n    global z\n    z += 1\nn == z", False),
        ("z = 0\ndef bump():\n    global z\n    z = 5\ndef f():\n    n == z  #@", False),
        ("def f():\n    z = 0\n    def bump():\n        nonlocal z\n        z += 1\n    bump()\n    n == z  #@", False),
        ("class A:\n    z = 0\nA.z += 1\nn == A.z", False),
        ("def f():\n    z = 0\n    def later():\n        n < z  #@\n    z = 1\n    return later", False),
    ],
)
def test_compared_value_must_be_fixed(source, not_exists):
    ops = astroid.extract_node(source).ops
    assert sorrel.is_compare_not_exists(ops) is not_exists


# ---------------------------------------------------------------------------
# Fixes, through the registry's visitor
# ---------------------------------------------------------------------------


def probe_tree(snippet):
    """A token-annotated tree, as fix application builds it, and the snippet's
    last statement."""
    tree = helpers.build_atok(module_source(snippet)).tree
    return tree, tree.body[-1].body[-1].body[-1]


def assert_linked(node):
    for child in node.get_children():
        assert child.parent is node, (child, node)
        assert_linked(child)


def fix(snippet, codes):
    """The printed last statement of `snippet` after one visit with the fixes of
    `codes`; checks that the fixed module parses and that a second visit
    changes nothing."""
    tree, _ = probe_tree(snippet)
    assert sorrel.build_transformer_visitor(codes).visit(tree) is tree
    statement = tree.body[-1].body[-1].body[-1]
    printed = tree.as_string()
    astroid.parse(printed)
    sorrel.build_transformer_visitor(codes).visit(tree)
    assert tree.as_string() == printed
    return statement.as_string()


FIX_CASES = [
    ("C9000", "x = len(qs)", "x = qs.count()"),
    # asttokens marks no node inside an f-string: nothing there to hand marks
    # on to, so the fixes leave it (they raised AttributeError)
    ("C9000", "x = f'{len(qs)} books'", None),
    ("C9002", "x = f'{qs.count() > 0}'", None),
    ("C9003", "x = f'{not qs}'", None),
    (
        "C9000",
        "x = len(Book.objects.filter(author=self.author))",
        "x = Book.objects.filter(author=self.author).count()",
    ),
    ("C9000", "x = len(items)", None),
    ("C9001", "x = self.author.pk", "x = self.author_id"),
    ("C9001", "x = self.author.id", "x = self.author_id"),
    ("C9001", "x = Book.objects.first().author.pk", "x = Book.objects.first().author_id"),
    ("C9001", "x = Book.author.pk", None),
    ("C9001", "x = self.coded.pk", None),
    ("C9001", "x = Book.objects.first().editor.id", None),
    ("C9002", "if qs.count():\n    pass", "if qs.exists():\n    pass"),
    ("C9002", "x = not qs.count()", "x = not qs.exists()"),
    ("C9002", "x = qs.count() > 0", "x = qs.exists()"),
    ("C9002", "x = qs.count() >= 1", "x = qs.exists()"),
    ("C9002", "x = qs.count() == 0", "x = not qs.exists()"),
    ("C9002", "x = qs.count() < 1", "x = not qs.exists()"),
    ("C9002", "if qs.count() > 0:\n    pass", "if qs.exists():\n    pass"),
    ("C9002", "x = not (qs.count() > 0)", "x = not qs.exists()"),
    ("C9002", "x = qs.count() != 0", None),
    ("C9002", "made = 0\nfor i in items:\n    made += 1\nx = qs.count() == made", "x = qs.count() == made"),
    (
        "C9002",
        "how_many = 5\nn = 0\nfor i in items:\n    n += 1\nassert qs.count() == how_many * n",
        "assert qs.count() == how_many * n",
    ),
    ("C9000 C9002", "made = 0\nfor i in items:\n    made += 1\nx = len(qs) == made", "x = qs.count() == made"),
    ("C9002", "x = len(qs) == 0", None),
    ("C9002", "x = Book.objects.count() > 0", None),
    ("C9003", "if qs:\n    pass", "if qs.exists():\n    pass"),
    ("C9003", "x = not qs", "x = not qs.exists()"),
    ("C9003", "if Book.objects:\n    pass", None),
    # fixes below a node are seen by the fixes of the node
    ("C9000 C9002", "x = len(qs) == 0", "x = not qs.exists()"),
    ("C9000 C9002", "if len(qs) > 0:\n    pass", "if qs.exists():\n    pass"),
    ("C9002 C9003", "if not qs:\n    pass", "if not qs.exists():\n    pass"),
    ("C9002 C9003", "if not qs.count():\n    pass", "if not qs.exists():\n    pass"),
    ("C9001 C9003", "if self.author.pk:\n    pass", "if self.author_id:\n    pass"),
    ("C9001 C9002", "if not self.author.id:\n    pass", "if not self.author_id:\n    pass"),
    ("C9000 C9002 C9003", "if not (len(qs) == 0):\n    pass", "if qs.exists():\n    pass"),
    # a query set that is no atom keeps its parentheses
    ("C9000", "x = len(qs if c else other)", "x = (qs if c else other).count()"),
    ("C9002", "x = (None or qs).count() > 0", "x = (None or qs).exists()"),
    ("C9002", "x = (qs if c else other).count() == 0", "x = not (qs if c else other).exists()"),
    ("C9002", "if (qs if c else other).count():\n    pass", "if (qs if c else other).exists():\n    pass"),
    ("C9003", "if qs if c else other:\n    pass", "if (qs if c else other).exists():\n    pass"),
    ("C9003", "x = not (None or qs)", "x = not (None or qs).exists()"),
    # only a `not` becomes an existence test: other operators keep their value
    ("C9002", "x = -qs.count()", None),
    ("C9002", "x = ~qs.count()", None),
    ("C9003", "x = -qs", None),
    ("C9002", "x = -(qs.count() == 0)", "x = -(not qs.exists())"),
    ("C9002", "x = -(qs.count() > 0)", "x = -qs.exists()"),
]


@pytest.mark.parametrize("codes, before, after", FIX_CASES)
def test_fix_through_visitor(codes, before, after):
    assert fix(before, codes.split()) == (after or before)


def test_count_fix_keeps_the_if_node_and_links_the_new_test():
    tree, statement = probe_tree("if qs.count() == 0:\n    pass")
    old_test = statement.test
    sorrel.build_transformer_visitor(["C9002"]).visit(tree)
    assert tree.body[-1].body[-1].body[-1] is statement
    new_test = statement.test
    assert new_test is not old_test and new_test.parent is statement
    assert (new_test.lineno, new_test.col_offset) == (old_test.lineno, old_test.col_offset)
    assert (new_test.first_token, new_test.last_token) == (old_test.first_token, old_test.last_token)
    assert {node.lineno for node in new_test.nodes_of_class(astroid.nodes.NodeNG)} == {old_test.lineno}


def test_negated_no_rows_comparison_empties_the_not():
    tree, statement = probe_tree("x = not (qs.count() == 0)")
    unary = statement.value
    sorrel.build_transformer_visitor(["C9002"]).visit(tree)
    assert statement.value is unary and unary.op == ""
    assert unary.operand.as_string() == "qs.exists()" and unary.operand.parent is unary
    assert statement.as_string() == "x = qs.exists()"


def test_key_fix_moves_the_owner_under_a_linked_attribute():
    _, statement = probe_tree("if self.author.pk:\n    pass")
    node = statement.test
    owner, related = node.expr.expr, node.expr
    new = sorrel.transform_indirect_fk_lookup(node=node)
    assert isinstance(new, astroid.nodes.Attribute) and new.attrname == "author_id"
    assert new.expr is owner and owner.parent is new and new.parent is statement
    assert (new.lineno, new.col_offset) == (related.lineno, related.col_offset)
    # later predicates infer through the new node
    statement.test = new
    assert not sorrel.is_queryset(new) and not sorrel.is_queryset_count(new)
    assert_linked(statement)


def test_count_of_bare_name_is_no_count_and_never_raises():
    node = astroid.extract_node("count()")
    assert sorrel.is_queryset_count(node=node) is False


def registered(visitor):
    return [(cls.__name__, fix.__name__) for cls, pairs in visitor.transforms.items() for fix, _ in pairs]


@pytest.mark.parametrize(
    "codes, expected",
    [
        ([], []),
        (["C2000", "E0001"], []),
        (
            ["C9003", "C9002"],
            [
                ("Compare", "transform_queryset_exists_compare"),
                ("UnaryOp", "transform_queryset_exists_count_unaryop"),
                ("UnaryOp", "transform_queryset_exists_naked_unaryop"),
                ("If", "transform_queryset_exists_count_if"),
                ("If", "transform_queryset_exists_naked_if"),
            ],
        ),
        (
            ("C9001", "C9000", "C9001"),
            [
                ("Call", "transform_queryset_length"),
                ("Attribute", "transform_indirect_fk_lookup"),
                ("Attribute", "transform_indirect_fk_lookup"),
            ],
        ),
    ],
)
def test_registry(codes, expected):
    visitor = sorrel.build_transformer_visitor(message_ids=codes)
    assert isinstance(visitor, helpers.NodeTransformVisitor)
    assert registered(visitor) == expected


def test_registry_predicates_ask_the_named_field():
    visitor = sorrel.build_transformer_visitor(["C9002", "C9003"])
    (_, count_pred), (_, naked_pred) = visitor.transforms[astroid.nodes.UnaryOp]
    tree, _ = probe_tree("x = not qs.count()\ny = not qs")
    count, naked = (statement.value for statement in tree.body[-1].body[-1].body[-2:])
    assert count_pred(count) and not naked_pred(count)
    assert naked_pred(naked) and not count_pred(naked)


def test_registry_without_codes_changes_nothing():
    tree, _ = probe_tree("x = len(qs) == 0\nif qs:\n    y = self.author.pk")
    printed = tree.as_string()
    sorrel.build_transformer_visitor(["C2000"]).visit(tree)
    assert tree.as_string() == printed


@pytest.mark.parametrize("codes, error", [(None, TypeError), (["C9000", 1], TypeError)])
def test_registry_rejects_what_cannot_be_sorted(codes, error):
    with pytest.raises(error):
        sorrel.build_transformer_visitor(codes)


# ---------------------------------------------------------------------------
# Query sets built by long chains of Django's own query-set methods
# ---------------------------------------------------------------------------

# Django's select_related, annotate, only, alias, order_by and distinct have no
# inference tip, so astroid infers their bodies, a few dozen nodes each.  One
# question about `latest`, `ordered` or `newest` asked from the outside in runs
# out of astroid's budget of inferred nodes before it reaches `self`, and the
# cut-short answer is kept for every later question: the lint (which asks
# outer nodes first) and the fix driver (which asks inner nodes first) then
# disagreed about which of them are query sets.  All of them are.
CHAIN = """\
from django.db import models


class BookQuerySet(models.QuerySet):
    def recent(self):
        base = self.select_related("author").annotate(n=models.Count("id")).only("title")
        latest = base.order_by("-n").distinct()
        if latest:
            return latest
        ordered = base.alias(rank=models.F("n")).filter(n__gt=1).order_by("-rank")
        if not ordered:
            return base
        if ordered.count():
            return ordered
        return len(ordered)

    def newest(self):
        newest = (
            self.select_related("author")
            .annotate(n=models.Count("id"))
            .only("title")
            .order_by("-n")
            .distinct()
        )
        if not newest:
            return None
        return newest
"""
# (line, code, the line as the fix driver rewrites it)
CHAIN_FIXES = [
    (8, "C9003", "        if latest.exists():"),
    (11, "C9003", "        if not ordered.exists():"),
    (13, "C9002", "        if ordered.exists():"),
    (15, "C9000", "        return ordered.count()"),
    (25, "C9003", "        if not newest.exists():"),
]


def chain_questions(tree):
    """Each query-set question of CHAIN, with the predicate that answers it."""
    recent, newest = tree.body[-1].body
    return [
        (sorrel.is_queryset, recent.body[2].test),
        (sorrel.is_queryset, recent.body[4].test.operand),
        (sorrel.is_queryset_count, recent.body[5].test),
        (sorrel.is_queryset_length, recent.body[6].value),
        (sorrel.is_queryset, newest.body[1].test.operand),
    ]


def infer_calls_inner_first(node):
    """Infers every call below `node`, children before parents, as the fix
    driver's model-field questions do."""
    for child in node.get_children():
        infer_calls_inner_first(child)
    if isinstance(node, astroid.nodes.Call):
        safe_infer(node)


def infer_names_as_the_engine_does(tree):
    """The first value of every name, in tree order, as the engine's in-memory
    lint asks before its checkers run."""
    from quillon.staticanalysis import checker

    checker.check_names(tree)


@pytest.mark.parametrize(
    "asked_before",
    [None, infer_calls_inner_first, infer_names_as_the_engine_does],
    ids=["nothing", "calls-inner-first", "names-first-value"],
)
def test_long_chains_are_query_sets_whatever_was_asked_before(asked_before):
    name = asked_before.__name__ if asked_before else "nothing"
    tree = helpers.build_atok(CHAIN, modname=f"sorrel_chain_{name}").tree
    if asked_before:
        asked_before(tree)
    assert [bool(predicate(node)) for predicate, node in chain_questions(tree)] == [True] * len(CHAIN_FIXES)


def engine_findings(text, path):
    """(line, code) of the query-set findings of the engine's in-memory lint,
    every checker registered, as the fix driver lints a text."""
    from quillon.staticanalysis import checker

    linter = checker.create_linter(linter_class=checker.CodeLinter)
    linter.set_option("settings-files", [None])
    linter.check(text, files_or_modules=[path])
    return [(m["line"], m["message-id"]) for m in linter.reporter.messages if m["message-id"].startswith("C9")]


@pytest.mark.parametrize("lint_first", [True, False], ids=["lint-then-fix", "fix-then-lint"])
def test_long_chains_lint_and_fixes_agree(lint_first):
    from quillon.staticanalysis import transformer

    path = f"sorrel_chain_{'lint' if lint_first else 'fix'}_first/models.py"
    expected = [(line, code) for line, code, _ in CHAIN_FIXES]
    if lint_first:
        assert sorted(engine_findings(CHAIN, path)) == expected
    fixed, reasons = transformer.transform_code(CHAIN, path, None)
    rewritten = CHAIN.splitlines()
    for line, _, text in CHAIN_FIXES:
        rewritten[line - 1] = text
    assert fixed.splitlines() == rewritten
    assert {code for _, code in expected} <= reasons
    if not lint_first:
        assert sorted(engine_findings(CHAIN, path)) == expected


def test_long_chains_under_pylint(tmp_path):
    found = support.lint(tmp_path, {"chain_app/models.py": CHAIN}, sorrel.Checker)
    assert [(line, code) for _, line, code, _ in found] == [(line, code) for line, code, _ in CHAIN_FIXES]
