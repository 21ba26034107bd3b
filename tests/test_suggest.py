"""The printer and formatter stand-in: statements no fix touched come back as
written, every change a fix makes is rendered, and only changed statements
are formatted."""

import difflib
import textwrap
from pathlib import Path

import astroid
import pytest
from astroid import nodes

from quillon.staticanalysis import helpers, suggest, transformer

FIXTURES = Path(__file__).parent / "fixtures" / "suggest"
SAMPLE = FIXTURES / "shop_models.py"
LEDGER = FIXTURES / "ledger_models.py"
STYLE = {"line_length": 79}


def build(text):
    return helpers.build_atok(text, modname="shop.models", absolute_path="shop/models.py", parse_non_code=True)


def find(tree, cls, text, line=None):
    """The node of class `cls` that astroid prints as `text` (on `line`)."""
    found = [node for node in tree.nodes_of_class(cls) if node.as_string() == text and line in (None, node.lineno)]
    assert len(found) == 1, (text, found)
    return found[0]


def dedent(text):
    return textwrap.dedent(text).lstrip("\n")


def fix_and_format(text, edit):
    atok = build(text)
    edit(atok.tree)
    printed = suggest.node_as_string(atok=atok, node=atok.tree)
    target = suggest.get_comma_character_target(atok.text)
    formatted = suggest.format_code(printed, indentation="", code_style=STYLE, comma_character_target=target)
    return atok.tree, printed, formatted


def original_lines_changed(original, new):
    """Line numbers (from 1) of `original` that `new` does not keep as they
    were, insertion points included."""
    matcher = difflib.SequenceMatcher(None, original.splitlines(), new.splitlines(), autojunk=False)
    changed = set()
    for tag, i1, i2, _, _ in matcher.get_opcodes():
        if tag != "equal":
            changed.update(range(i1 + 1, max(i2, i1 + 1) + 1) if tag == "insert" else range(i1 + 1, i2 + 1))
    return changed


def printed_alike(tree, text):
    """Whether `text` parses into what the fixed tree stands for."""
    compare = suggest.Printer()
    return compare(astroid.parse(text)) == compare(tree)


# --- edits shaped like the fixes' ----------------------------------------------------------


def keyword(name, value, parent):
    node = nodes.Keyword(arg=name, parent=parent)
    node.postinit(nodes.Const(value, parent=node))
    return node


def rename_callee(tree):
    call = find(tree, nodes.Call, "models.NullBooleanField()")
    call.func.attrname = "BooleanField"
    call.keywords.append(keyword("null", True, call))


def add_keyword(tree):
    call = find(tree, nodes.Call, "models.CharField(max_length=100, null=True)")
    call.keywords.append(keyword("blank", True, call))


def add_keyword_to_laid_out_call(tree):
    call = find(tree, nodes.Call, "models.EmailField(max_length=254, unique=True)")
    call.keywords.append(keyword("db_index", True, call))


def replace_without_marks(tree):
    old = find(tree, nodes.Attribute, "self.customer.id")
    owner = old.expr.expr
    new = nodes.Attribute(attrname="customer_id", lineno=old.lineno, col_offset=old.col_offset, parent=old.parent)
    new.postinit(owner)
    owner.parent = new
    old.parent.value = new


def empty_unary_operator(tree):
    unary = find(tree, nodes.UnaryOp, "not orders.count() == 0")
    unary.op = ""
    exists = astroid.extract_node("orders.exists()")
    exists.parent = unary
    unary.operand = exists


def replace_elif_test(tree):
    test = find(tree, nodes.Call, "orders.count()", line=35)
    exists = astroid.extract_node("orders.exists()")
    exists.parent = test.parent
    test.parent.test = exists


def add_dotted_name(tree):
    call = find(tree, nodes.Call, "migrations.RunPython(forwards)")
    call.args.append(nodes.Name("migrations.RunPython.noop", parent=call))


def append_module_statement(tree):
    statement = astroid.extract_node("SECURE_SSL_REDIRECT = True")
    statement.parent = tree
    tree.body.append(statement)


def remove_class_statement(tree):
    order = next(c for c in tree.nodes_of_class(nodes.ClassDef) if c.name == "Order")
    order.body = [node for node in order.body if not node.as_string().startswith("note =")]


def add_class_statement(tree):
    order = next(c for c in tree.nodes_of_class(nodes.ClassDef) if c.name == "Order")
    statement = astroid.extract_node("objects = models.Manager()")
    statement.parent = order
    order.body.insert(0, statement)


# edit, original lines it may change, snippets the formatted text holds
EDITS = [
    (rename_callee, {16}, ["    vip = models.BooleanField(null=True)\n"]),
    (add_keyword, {11}, ["    name = models.CharField(\n        max_length=100, null=True, blank=True\n    )  # legacy rows\n"]),
    (add_keyword_to_laid_out_call, {13, 14}, ["        max_length=254,  # RFC limit\n        unique=True,\n        db_index=True,\n"]),
    (replace_without_marks, {29}, ["        # the key of the customer\n        return self.customer_id\n"]),
    (empty_unary_operator, {33}, ["        if orders.exists():  # any at all?\n            return 'some'\n"]),
    (replace_elif_test, {35}, ["        elif orders.exists():\n            return \"many\"\n"]),
    (add_dotted_name, {47}, ["    # data first\n    migrations.RunPython(forwards, migrations.RunPython.noop),\n"]),
    (append_module_statement, {49}, ["]\n\nSECURE_SSL_REDIRECT = True\n"]),
    (add_class_statement, {23}, ["class Order(models.Model):\n    objects = models.Manager()\n    customer = "]),
    # A statement list that loses a statement is printed whole, its blank and
    # comment lines given back by the placeholders.
    (remove_class_statement, set(range(22, 39)), ["\n\n    def customer_key(self):\n        # the key of the customer\n"]),
]


@pytest.mark.parametrize("edit, may_change, holds", EDITS, ids=[edit.__name__ for edit, _, _ in EDITS])
def test_an_edit_changes_only_its_own_statement(edit, may_change, holds):
    original = SAMPLE.read_text()
    tree, printed, formatted = fix_and_format(original, edit)
    for text in (printed, formatted):
        assert printed_alike(tree, text)
        assert original_lines_changed(original, text) <= may_change
    for snippet in holds:
        assert snippet in formatted


def test_untouched_text_comes_back_exactly():
    original = SAMPLE.read_text()
    tree, printed, formatted = fix_and_format(original, lambda tree: None)
    assert printed == formatted == original


def test_every_edit_at_once():
    original = SAMPLE.read_text()

    def every_edit(tree):
        for edit, _, _ in EDITS[:-2]:
            edit(tree)

    tree, printed, formatted = fix_and_format(original, every_edit)
    assert printed_alike(tree, formatted)
    assert original_lines_changed(original, formatted) <= set().union(*(lines for _, lines, _ in EDITS[:-2]))
    # A second round over the result finds nothing to change.
    assert fix_and_format(formatted, lambda tree: None)[2] == formatted


# --- f-strings -------------------------------------------------------------------------------


def test_a_key_fix_inside_f_strings_changes_only_those_f_strings():
    # The pieces of an f-string all carry the position of the whole string;
    # the fix must not make the printer give up on the enclosing method.
    original = LEDGER.read_text()
    text, reasons = transformer.transform_code(original, "ledger/models.py", None)
    assert "C9001" in reasons
    assert text == original.replace(
        '        label = f"owner {self.owner.id}"\n        other = f"{self.owner.id} of {values}"   # spaced\n',
        '        label = f"owner {self.owner_id}"\n        other = f"{self.owner_id} of {values}"  # spaced\n',
    ).replace(
        # The text of a debug "=" reads the expression: the f-string is printed whole.
        '        return f"{self.owner.id=}"  # shows',
        '        return f"self.owner.id={self.owner_id!r}"  # shows',
    )


def key_lookup(tree):
    """Each `<x>.owner.id` read as `<x>.owner_id`, by a new node without marks."""
    for old in list(tree.nodes_of_class(nodes.Attribute)):
        if old.attrname == "id" and isinstance(old.expr, nodes.Attribute) and old.expr.attrname == "owner":
            new = nodes.Attribute(attrname="owner_id", parent=old.parent)
            new.postinit(old.expr.expr)
            old.expr.expr.parent = new
            field = next(f for f in old.parent._astroid_fields if getattr(old.parent, f) is old)
            setattr(old.parent, field, new)


KEPT = "def describe(ledger):\n    total = compute(1)  # keep this comment\n    values = [1,2,3]\n"

# the statement as written, as printed after the fix
F_STRINGS = [
    ('label = f"owner {ledger.owner.id}"', 'label = f"owner {ledger.owner_id}"'),
    ('label = f"{ledger.owner.id} and {ledger.owner.id}!"', 'label = f"{ledger.owner_id} and {ledger.owner_id}!"'),
    ('label = f"{ledger.name:>{ledger.owner.id}}"', 'label = f"{ledger.name:>{ledger.owner_id}}"'),
    ('label = f"""owner\n{ledger.owner.id} {values}"""', 'label = f"""owner\n{ledger.owner_id} {values}"""'),
    (
        'label = ("owner "  # the prefix\n             f"{ledger.owner.id}")',
        'label = ("owner "  # the prefix\n             f"{ledger.owner_id}")',
    ),
    ('label = f"{ledger.owner.id=}"', "label = f'ledger.owner.id={ledger.owner_id!r}'"),
]


@pytest.mark.parametrize(
    "written, printed",
    F_STRINGS,
    ids=["text-before", "two-placeholders", "format-spec", "triple-quoted", "concatenated", "debug-equals"],
)
def test_an_edit_inside_an_f_string_is_spliced_into_it(written, printed):
    original = KEPT + "    " + written + "\n    return   label\n"
    tree, text, formatted = fix_and_format(original, key_lookup)
    assert text == KEPT + "    " + printed + "\n    return   label\n"
    assert printed_alike(tree, formatted)
    assert formatted.startswith(KEPT) and formatted.endswith("\n    return   label\n")


# --- statements printed whole ----------------------------------------------------------------


def drop_null(tree):
    """Removes the keyword null=, as the redundant-argument fix does."""
    call = next(c for c in tree.nodes_of_class(nodes.Call) if any(k.arg == "null" for k in c.keywords or ()))
    call.keywords = [k for k in call.keywords if k.arg != "null"]


def swap_arguments(tree):
    call = find(tree, nodes.Call, "items(x, y)")
    call.args.reverse()


def add_to_one_line_body(tree):
    test = next(tree.nodes_of_class(nodes.If))
    statement = astroid.extract_node("z = 2")
    statement.parent = test
    test.body.append(statement)


WHOLE = [
    # A call that loses a keyword is printed whole; its comments stay beside
    # the code they were written at.
    (
        drop_null,
        dedent(
            """
            class Book(models.Model):
                title = models.CharField(
                    max_length=100,  # short titles
                    # imported rows may lack one
                    null=False,
                    # shown in the admin
                    help_text='The title',
                )  # the title
                pages = models.IntegerField( default = 0 )   # untouched
            """
        ),
        dedent(
            """
            class Book(models.Model):
                title = models.CharField(
                    max_length=100,  # short titles
                    # imported rows may lack one
                    # shown in the admin
                    help_text="The title",
                )  # the title
                pages = models.IntegerField( default = 0 )   # untouched
            """
        ),
    ),
    (
        swap_arguments,
        dedent(
            """
            def f(x):
                total = compute(1)  # keep
                for item in items(
                    x,  # the x
                    # the others
                    y):   # odd
                    print( item )
                return  total
            """
        ),
        dedent(
            """
            def f(x):
                total = compute(1)  # keep
                for item in items(
                    y,
                    x  # the x
                    # the others
                ):  # odd
                    print( item )
                return  total
            """
        ),
    ),
    # A new statement in a one-line body cannot be spliced: the if statement
    # is printed whole, not the function around it.
    (
        add_to_one_line_body,
        "def f(x):\n    total = compute(1)  # keep\n    if x: y = 1   # one line\n    return  y\n",
        "def f(x):\n    total = compute(1)  # keep\n    if x:\n        y = 1\n        z = 2  # one line\n    return  y\n",
    ),
]


@pytest.mark.parametrize("edit, original, expected", WHOLE, ids=[edit.__name__ for edit, _, _ in WHOLE])
def test_a_statement_printed_whole_keeps_its_comments_and_its_neighbours(edit, original, expected):
    tree, printed, formatted = fix_and_format(original, edit)
    assert formatted == expected
    assert printed_alike(tree, printed)


def test_a_node_other_than_the_module_is_printed_whole_with_its_lines():
    atok = build(SAMPLE.read_text())
    order = next(c for c in atok.tree.nodes_of_class(nodes.ClassDef) if c.name == "Order")
    text = suggest.node_as_string(atok=atok, node=order)
    assert "\n        # the key of the customer\n" in text
    assert "print(" not in text


# --- formatting ------------------------------------------------------------------------------


FORMAT_CASES = [
    # A changed header is formatted; its body stays as written.
    (
        "if x:\n    y = 'a'\n",
        "if some_function_with_a_long_name(argument_one, argument_two, argument_number_three) :\n    y = 'a'\n",
        dedent(
            """
            if some_function_with_a_long_name(
                argument_one, argument_two, argument_number_three
            ):
                y = 'a'
            """
        ),
    ),
    # elif and except headers are formatted in place.
    (
        "if a:\n    pass\nelif b:\n    z = 'b'\n",
        "if a:\n    pass\nelif  c :\n    z = 'b'\n",
        "if a:\n    pass\nelif c:\n    z = 'b'\n",
    ),
    (
        "try:\n    pass\nexcept E:\n    z = 'b'\n",
        "try:\n    pass\nexcept  ( E,F ) :\n    z = 'b'\n",
        "try:\n    pass\nexcept (E, F):\n    z = 'b'\n",
    ),
    # A nested statement is formatted at its own indentation.
    (
        "class A:\n    def f(self):\n        return 'x'\n",
        "class A:\n    def f(self):\n        return  {'key':'value'}\n",
        'class A:\n    def f(self):\n        return {"key": "value"}\n',
    ),
    # Among repeated lines, only the one that changed is formatted.
    (
        "class A:\n    x = {'a':1}\n\nclass B:\n    x = {'a':1}\n\nclass C:\n    x = {'a':1}\n",
        "class A:\n    x = {'a':1}\n\nclass B:\n    x = {'a':2}\n\nclass C:\n    x = {'a':1}\n",
        "class A:\n    x = {'a':1}\n\nclass B:\n    x = {\"a\": 2}\n\nclass C:\n    x = {'a':1}\n",
    ),
    # Inside a statement, only the changed expressions standing on lines of
    # their own are formatted; what follows them on their line stays.
    (
        "OPS = [\n    run(forwards),  # one-way\n    run('other', elidable=True),\n    run(\n        third,   # keep\n    ),\n]\n",
        "OPS = [\n    run(forwards, noop, reverse_code=migrations.RunPython.noop, elidable=False),  # one-way\n"
        "    run('other', elidable=True),\n    run(\n        third, noop,   # keep\n    ),\n]\n",
        "OPS = [\n    run(\n        forwards, noop, reverse_code=migrations.RunPython.noop, elidable=False\n    ),  # one-way\n"
        "    run('other', elidable=True),\n    run(\n        third,\n        noop,  # keep\n    ),\n]\n",
    ),
    # Pieces are formatted from the last one up, an except clause's before
    # the else clause's that follows it: a piece that grows moves none left
    # to format.
    (
        "try:\n    pass\nexcept E:\n    x = 1\nelse:\n    y = 2\n",
        "try:\n    pass\nexcept E:\n    x = call(first_argument_name, second_argument_name, third_argument_name, fourth)\n"
        "else:\n    y = {'b':3}\n",
        "try:\n    pass\nexcept E:\n    x = call(\n        first_argument_name, second_argument_name, third_argument_name, fourth\n    )\n"
        'else:\n    y = {"b": 3}\n',
    ),
    # A form feed ends no line.
    ("x = 1\n\x0c\ny = 'a'\n", "x = 1\n\x0c\ny = {'a':1}\n", 'x = 1\n\x0c\ny = {"a": 1}\n'),
    # A missing final line break and a byte-order mark stay.
    ("x = 1\ny = 'a'", "x = 1\ny = {'a':1}", 'x = 1\ny = {"a": 1}'),
    ("\ufeffx = {'a':1}\n", "\ufeffx = {'a':2}\n", '\ufeffx = {"a": 2}\n'),
    # A statement sharing its line with another is left as printed.
    ("a = 1; b = 2\n", "a = 'x'; b = 2\n", "a = 'x'; b = 2\n"),
    # Lines inside a string literal keep their indentation.
    (
        "def f():\n    x = 1\n",
        "def f():\n    x = f('''a\n  b''' ,1)\n",
        'def f():\n    x = f(\n        """a\n  b""",\n        1,\n    )\n',
    ),
]


@pytest.mark.parametrize("original, text, expected", FORMAT_CASES)
def test_format_code_formats_only_changed_statements(original, text, expected):
    assert suggest.format_code(text, indentation="", code_style=STYLE, comma_character_target=original) == expected


def test_format_code_line_length_and_no_target():
    text = "x = call(first_argument, second_argument)  # keep\ny = {'a':1}\n"
    narrow = suggest.format_code(text, indentation="", code_style={"line_length": 45}, comma_character_target="")
    assert narrow == 'x = call(\n    first_argument, second_argument\n)  # keep\ny = {"a": 1}\n'
    # Without a target every statement counts as changed; so does an indented text's.
    assert suggest.format_code(text, indentation="", code_style=STYLE, comma_character_target=None) == (
        'x = call(first_argument, second_argument)  # keep\ny = {"a": 1}\n'
    )
    assert suggest.format_code(text, indentation=" " * 34, code_style=STYLE, comma_character_target=None) == narrow


# --- texts without a final line break; new imports ---------------------------------------------


def drop_last_statement(tree):
    tree.body = [node for node in tree.body if not node.as_string().startswith("Y =")]


def change_last_statement(tree):
    find(tree, nodes.Const, "2").value = 3


@pytest.mark.parametrize(
    "edit, expected",
    [
        (change_last_statement, "import os\n\nX = 1\nY = 3"),
        (append_module_statement, "import os\n\nX = 1\nY = 2\n\nSECURE_SSL_REDIRECT = True"),
        # a module that loses a statement is printed whole
        (drop_last_statement, "import os\n\nX = 1"),
    ],
)
def test_a_text_without_a_final_line_break_keeps_it_so(edit, expected):
    _, printed, formatted = fix_and_format("import os\n\nX = 1\nY = 2", edit)
    assert printed == formatted == expected


def add_import_as_the_url_fix_does(tree):
    """`from django.urls import reverse` in front of the first import after
    any `from __future__` import (else first), with that statement's line."""
    body = tree.body
    future = [i + 1 for i, node in enumerate(body) if isinstance(node, nodes.ImportFrom) and node.modname == "__future__"]
    start = future[-1] if future else 0
    position = next((i for i in range(start, len(body)) if isinstance(body[i], (nodes.Import, nodes.ImportFrom))), start)
    statement = astroid.extract_node("from django.urls import reverse")
    statement.parent, statement.lineno, statement.col_offset = tree, body[position].lineno, 0
    tree.body = body[:position] + [statement] + body[position:]


@pytest.mark.parametrize(
    "original, expected",
    [
        (
            "from __future__ import annotations\nimport os\n\nX = 1\n",
            "from __future__ import annotations\nfrom django.urls import reverse\nimport os\n\nX = 1\n",
        ),
        (
            "from __future__ import annotations\n\nimport os  # system\n",
            "from __future__ import annotations\n\nfrom django.urls import reverse\nimport os  # system\n",
        ),
        ("# settings\nX = 1\n", "# settings\nfrom django.urls import reverse\nX = 1\n"),
    ],
)
def test_a_new_import_joins_the_imports(original, expected):
    _, printed, formatted = fix_and_format(original, add_import_as_the_url_fix_does)
    assert printed == formatted == expected
