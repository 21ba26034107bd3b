"""The token-annotated tree builder and its placeholders for blank and
comment-only lines."""

import subprocess
import sys
import textwrap
from token import tok_name

import astroid
import asttokens
import pytest

from quillon.staticanalysis import helpers, shims


def build(source, **kwargs):
    return helpers.build_atok(source, parse_non_code=True, **kwargs)


def is_placeholder(node):
    return (
        isinstance(node, astroid.Call)
        and isinstance(node.func, astroid.Name)
        and node.func.name == "print"
        and not hasattr(node, "first_token")
    )


def body_shape(scope):
    """(kind, line) of each body element; placeholders as ("print", line, text)."""
    return [
        ("print", node.lineno, node.args[0].value) if is_placeholder(node) else (type(node).__name__, node.lineno)
        for node in scope.body
    ]


def placeholder_scopes(tree):
    """Line of each placeholder -> name of the scope whose body holds it."""
    found = {}
    for scope in tree.nodes_of_class((astroid.Module, astroid.ClassDef, astroid.FunctionDef)):
        for node in scope.body:
            if is_placeholder(node):
                assert node.parent is scope
                found[node.lineno] = scope.name
    return found


# --- the tree and its tokens ---------------------------------------------------------------


def test_without_placeholders_the_map_is_empty_and_the_tree_untouched():
    source = "import os\n\n# comment\nx = 1\n"
    atok = helpers.build_atok(source, modname="pkg.mod", absolute_path="/tmp/pkg/mod.py")
    assert atok.extra_line_map == {}
    assert body_shape(atok.tree) == [("Import", 1), ("Assign", 4)]
    assert atok.tree.name == "pkg.mod" and atok.tree.file == "/tmp/pkg/mod.py"
    assert atok.tree.body[1].first_token.string == "x"
    assert any(tok_name[t.type] == "COMMENT" for t in atok.tokens)


def test_blank_line_between_two_statements():
    atok = build("x = 1\n\ny = 2\n")
    assert atok.extra_line_map == {2: ""}
    assert body_shape(atok.tree) == [("Assign", 1), ("print", 2, ""), ("Assign", 3)]
    placeholder = atok.tree.body[1]
    assert placeholder.parent is atok.tree
    assert [type(c).__name__ for c in placeholder.get_children()] == ["Name", "Const"]


@pytest.mark.parametrize("line", ["   \n", "\t\n", "\r\n"])
def test_whitespace_and_crlf_lines_are_not_blank(line):
    atok = build("x = 1\n" + line + "y = 2\n")
    assert atok.extra_line_map == {}
    assert body_shape(atok.tree) == [("Assign", 1), ("Assign", 3)]


@pytest.mark.parametrize(
    "source, expected_map, expected_scopes",
    [
        # Blank line inside brackets: the scope of the statement above.
        ("def f():\n    x = [\n\n        1,\n    ]\n", {3: ""}, {3: "f"}),
        # Trailing comment: nothing; first-line comment: the module, first.
        ("# head\nx = 1  # trailing\n", {1: "# head"}, {1: ""}),
        # A comment in a function body, and one at the left margin right after
        # its last statement, join the function; so does the blank line before
        # the next top-level statement.
        (
            "def f():\n    x = 1\n    # inside\n# margin\n\ny = 2\n",
            {3: "# inside", 4: "# margin", 5: ""},
            {3: "f", 4: "f", 5: "f"},
        ),
        # A comment after the end of a multi-line string is comment-only.
        ('x = """a\nb"""  # after string\n', {2: "# after string"}, {2: ""}),
        # A line right below a class line goes into the class body.
        ("class A:\n    # doc\n    x = 1\n\n\nz = 2\n", {2: "# doc", 4: "", 5: ""}, {2: "A", 4: "A", 5: "A"}),
    ],
)
def test_placeholders_join_the_scope_that_holds_their_line(source, expected_map, expected_scopes):
    atok = build(source)
    assert atok.extra_line_map == expected_map
    assert placeholder_scopes(atok.tree) == expected_scopes


def test_first_line_comment_sorts_first_into_the_module_body():
    atok = build("# head\nimport os\n")
    assert body_shape(atok.tree) == [("print", 1, "# head"), ("Import", 2)]


def test_double_quotes_in_comments_become_apostrophes_in_the_placeholder_only():
    atok = build('x = 1\n# say "hi"\n')
    assert atok.extra_line_map == {2: '# say "hi"'}
    assert atok.tree.body[1].args[0].value == "# say 'hi'"


@pytest.mark.parametrize(
    "comment",
    ["# C:\\Users\\me", "# ends with \\", "# \\N{bad} and \\x", "# caf\u00e9 \\n"],
)
def test_comments_with_backslashes_keep_their_text(comment):
    atok = build(f"x = 1\n{comment}\ny = 2\n")
    assert atok.extra_line_map == {2: comment}
    placeholder = atok.tree.body[1]
    assert is_placeholder(placeholder) and placeholder.lineno == 2
    assert placeholder.args[0].value == comment


@pytest.mark.parametrize("comment", ["# plain", "# caf\u00e9 \u2603", '# "q"'])
def test_placeholders_have_the_shape_of_the_one_line_parse(comment):
    placeholder = build(f"x = 1\n{comment}\n").tree.body[1]
    parsed = astroid.extract_node('print("' + comment.replace('"', "'") + '")')

    def positions(node):
        return [
            (type(n).__name__, n.lineno, n.col_offset, n.end_lineno, n.end_col_offset)
            for n in [node, *node.get_children()]
        ]

    assert positions(placeholder)[1:] == positions(parsed)[1:]
    assert positions(placeholder)[0][2:] == positions(parsed)[0][2:]
    assert placeholder.args[0].value == parsed.args[0].value
    assert placeholder.keywords == parsed.keywords == []
    assert all(child.parent is placeholder for child in placeholder.get_children())


# --- the placeholder pass against the plain per-line walk -----------------------------------

TRICKY_SOURCES = [
    "@dec\n\ndef f():\n    pass\n",
    "@dec\n# c\n@dec2\n\ndef f():\n\n    x = 1\n",
    "   \n\n# c\nx = 1\n",
    "x = [\n\n    1,\n    # in\n]\n\ny = 1\n",
    "class A:\n    '''doc'''\n\n    x = 1\n    # c\n\n    def m(self):\n        pass\n# margin\n\nz = 1\n",
    "match x:\n    case 1:\n\n        pass\n    # c\n    case _:\n        pass\n",
    "# a\n# b\n\n# c",
    '"""doc\n"""\n# c1\n# c2\n\nx = 1\n',
    "a = 1; b = 2\n\nc = 3\n",
    "def f():\n    def g():\n        x = 1\n\n    # c\n    return g\n\n\nclass B:\n    class C:\n        pass\n\n    y = 2\n",
    "@d\n\n# c\nclass A:\n    pass\n",
    "if x:\n    a = 1\n\nelse:\n    # c\n    b = 2\n",
    "async def f():\n\n    async with x:\n        # c\n        pass\n",
]


def reference_pass(source):
    """The placeholder pass done the plain way: a one-line parse per
    placeholder and `add_node`, which walks the tree for every line."""
    atok = helpers.build_atok(source)
    for token in atok.tokens:
        if tok_name[token.type] == "NL" and token.line == "\n":
            text = ""
        elif tok_name[token.type] == "COMMENT":
            if atok.prev_token(token).start[0] == token.start[0]:
                continue
            text = token.string.replace('"', "'")
        else:
            continue
        node = astroid.extract_node('print("' + text + '")')
        helpers.add_node(tree=atok.tree, node=node, line_number=token.start[0])
    return atok


def all_bodies(tree):
    return [
        (scope.qname(), body_shape(scope))
        for scope in tree.nodes_of_class((astroid.Module, astroid.ClassDef, astroid.FunctionDef))
    ]


@pytest.mark.parametrize("source", TRICKY_SOURCES)
def test_placeholder_pass_matches_the_per_line_walk(source):
    assert all_bodies(build(source).tree) == all_bodies(reference_pass(source).tree)


# --- companions ----------------------------------------------------------------------------------

SCOPES = """\
import os

class A:
    x = 1

    def m(self):
        return (1,
                2)
"""


@pytest.mark.parametrize(
    "line, scope",
    [(0, "module"), (1, "module"), (2, "module"), (3, "A"), (4, "A"), (6, "m"), (8, "m"), (20, "m")],
)
def test_find_node_parent(line, scope):
    tree = helpers.build_atok(SCOPES).tree
    found = helpers.find_node_parent(tree, line)
    assert (found.name if scope != "module" else found) == (scope if scope != "module" else tree)


def test_find_node_parent_below_the_first_line_stops():
    # Run apart: a walk without a bound would never return.
    script = textwrap.dedent(
        """
        from quillon.staticanalysis import helpers
        tree = helpers.build_atok("x = 1\\n\\ndef f():\\n    pass\\n").tree
        assert helpers.find_node_parent(tree, -3) is tree
        function = tree.body[1]
        assert helpers.find_node_parent(function, 1) is function
        print("ok")
        """
    )
    result = subprocess.run(
        [sys.executable, "-W", "ignore", "-c", script], capture_output=True, text=True, timeout=120
    )
    assert result.stdout.strip() == "ok", result.stderr


@pytest.mark.parametrize("line, kind", [(1, "Import"), (4, "Assign"), (7, "Return"), (8, "Return"), (2, None), (5, None)])
def test_find_node_by_position(line, kind):
    tree = helpers.build_atok(SCOPES).tree
    found = helpers.find_node_by_position(tree=tree, line=line)
    assert (type(found).__name__ if found is not None else None) == kind


def test_find_node_by_position_of_the_module_line():
    tree = helpers.build_atok(SCOPES).tree
    assert helpers.find_node_by_position(tree, 0) is tree


def test_add_node_places_and_sorts():
    tree = helpers.build_atok(SCOPES).tree
    klass = tree.body[1]
    method = klass.body[1]
    node = astroid.extract_node('print("")')
    assert helpers.add_node(tree=tree, node=node, line_number=5) is None
    assert node.parent is klass and node.lineno == 5
    assert klass.body.index(node) == klass.body.index(method) - 1


@pytest.mark.parametrize("line", [2.0, "2", None])
def test_a_line_that_is_no_integer_is_a_type_error(line):
    tree = helpers.build_atok(SCOPES).tree
    with pytest.raises(TypeError):
        helpers.find_node_parent(tree, line)
    with pytest.raises(TypeError):
        helpers.add_node(tree=tree, node=astroid.extract_node('print("")'), line_number=line)


# --- the private manager ---------------------------------------------------------------------------

MODELS_SOURCE = """\
from django.contrib.contenttypes.fields import GenericForeignKey
from django.db import models

class Book(models.Model):
    target = GenericForeignKey("ct", "oid")

Book.objects.filter(a=1)
"""


def test_the_tree_gets_the_shims_inference():
    tree = build(MODELS_SOURCE, modname="atok_probe.models").tree
    assert tree["Book"].generic_foreign_key_field_names == ["oid"]
    (value,) = tree.body[-1].value.infer()
    assert isinstance(value, shims.QuerySetNode)


def test_the_process_wide_manager_is_left_as_it_was():
    manager = astroid.MANAGER
    registry = manager._transform
    transforms = {cls: list(entries) for cls, entries in registry.transforms.items()}
    cached = dict(manager.astroid_cache)
    name = "django.db.models.manager"
    manager.ast_from_module_name(name)
    cached[name] = manager.astroid_cache[name]

    build(MODELS_SOURCE, modname="atok_probe.fresh")
    build("x = 1\n", modname=name)

    assert manager._transform is registry is astroid.manager.AstroidManager.brain["_transform"]
    assert {cls: list(entries) for cls, entries in registry.transforms.items()} == transforms
    assert "atok_probe.fresh" not in manager.astroid_cache
    assert manager.astroid_cache[name] is cached[name]
    assert all(manager.astroid_cache[key] is value for key, value in cached.items())


def test_the_private_registry_holds_only_the_shims_transforms():
    def mark(node):
        node.marked_by_process_wide_manager = True

    astroid.MANAGER.register_transform(astroid.ClassDef, mark)
    try:
        source = "class A:\n    pass\n"
        assert astroid.parse(source)["A"].marked_by_process_wide_manager
        assert not hasattr(build(source).tree["A"], "marked_by_process_wide_manager")
    finally:
        astroid.MANAGER.unregister_transform(astroid.ClassDef, mark)


def test_a_syntax_error_reaches_the_caller():
    with pytest.raises(astroid.AstroidSyntaxError):
        helpers.build_atok("x = (\n")


# --- the token marks ---------------------------------------------------------------------------


def all_nodes(tree):
    stack = [tree]
    while stack:
        node = stack.pop()
        yield node
        stack.extend(node.get_children())


def marks_of(tree):
    """Node -> (first, last) token index, for every node that carries marks."""
    return {
        node: (node.first_token.index, node.last_token.index)
        for node in all_nodes(tree)
        if "first_token" in vars(node)
    }


MARKED_TEXTS = {
    "decorators": "@deco\n@deco.attr(1)\n@deco()\ndef f(a, /, b=1, *args, c, **kw) -> 'x':\n    pass\n",
    "class with a docstring only": 'class A(B, metaclass=M):\n    """Doc."""\n',
    "async": "async def f():\n    async for x in y:\n        pass\n    async with a as b, c:\n        await d\n",
    "calls and subscripts": "f()\nf(a)(b)[c]\nx[:]\nx[1:2, ::3]\nx[a:]\nx[(1)]\nf(*a, **k)\nf(x=(1), y=[2,])\n",
    "tuples": "a = 1, 2\nb = (1, 2)\nc = 1,\nd = ((1), 2)\ne = ()\nfor i, j in x: pass\n(a, b), c = d\n",
    "strings": "s = 'a' 'b'\nt = f'{x!r:>{w}}' f\"y\"\nu = b'\\x00' rb'''\nz'''\nv = ('p'\n     \"q\")\n",
    "numbers": "a = -1\nb = - 2.5e-3\nc = -2j\nd = 1-2j\ne = 0x_ff\nf = 1_000.\ng = .5J\nh = -(1)\n",
    "statements": "import a.b as c; from . import (d,\n  e)\nglobal g\nx = y = 1; del x\nassert x, 'm'\nraise E from F\n",
    "control flow": "if a:\n    pass\nelif b:\n    pass\nelse:\n    while c:\n        break\ntry:\n    pass\nexcept (E, F) as err:\n    pass\nfinally:\n    pass\n",
    "comprehensions": "[x for x in y if x]\n{k: v for k, v in d.items()}\n{s async for s in t}\n(g for g in h for i in g)\n",
    "attributes": "a . b . c = d\ndel a.b\na.b(\n    c\n).d\n",
    "lambdas and walrus": "f = lambda x, *y, z=1: x\nif (n := len(a)) > 1: pass\nx = a if b else c\n",
    "match": "match p:\n    case Point(x=0, y=1) | [1, *rest] | {'k': v, **kw}:\n        pass\n    case str() as s if s:\n        pass\n",
    "line continuations and semicolons": "x = 1 + \\\n    2; y = 3\nif x: y = 1; z = 2\n",
    "comments and blank lines": "# head\n\nx = [  # one\n    1,\n    # two\n]\n",
    "crlf": "def f():\r\n    return (1,\r\n            2)\r\n",
    "tabs and form feeds": "if x:\n\ty = 1\n\f\nz = 2\n",
    "non-ascii": "café = 'naïve'\nπ = f'{café}→{x}'\nd = {'ключ': café}\n",
    "no final line break": "x = (1,\n     2)",
    "empty": "",
    "comment only": "# nothing here",
    "long strings": "\n".join([
        "x = '''one",
        "  \\",
        "two ' \"\" \"\"\\\" \\''''",
        "y = 'a\\",
        "b'",
        "z = rb'''\\'''' + u'\\''",
        "",
    ]),
    "operators": "a **= b // c >> d; e @= f != g <= h\ndef f(*a) -> b: pass\nx[...] = {**d}\n~a ^ b | c & d % e\n",
    "number forms": "n = [0, 00, 0_0, 7, 1_0, 0xFf, 0B1_0, 0o17, 1., .5, 1.5e-3, 2E+4, 1e5j, 3J, 1.j, 0_1.5]\n",
    "indents and dedents at the end": "class A:\n    def f(self):\n        if x:\n            return 1\n",
    "a last line of spaces": "x = 1\n   ",
    "a comment at the end without a line break": "x = 1\n# done",
    "a name outside ascii": "ñame = 1\nx = ñame\n",
    "a carriage return alone": "x = 1\ry = 2\n",
}


@pytest.mark.parametrize("source", MARKED_TEXTS.values(), ids=MARKED_TEXTS.keys())
def test_the_tokens_and_marks_are_those_asttokens_gives(source):
    atok = helpers.build_atok(source)
    reference = asttokens.ASTTokens(source)
    assert atok.tokens == reference.tokens
    assert atok._token_offsets == reference._token_offsets
    assert [atok.prev_token(token) for token in atok.tokens[1:]] == [
        reference.prev_token(token) for token in reference.tokens[1:]
    ]

    ours = marks_of(atok.tree)
    for node in ours:
        del node.first_token, node.last_token

    atok.mark_tokens(atok.tree)  # asttokens' own marker, on the same tree

    assert atok.tree in ours
    assert ours == marks_of(atok.tree)
