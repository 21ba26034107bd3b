"""Stand-in for the outside code printer and formatter used by fix application.

Users judge a fixer by its diff, so the printer changes only what the fixes
changed:

- ``node_as_string(atok=, node=)`` prints the fixed module back to source.
  Token marks cannot tell which nodes a fix touched (an edited node keeps
  them), so the original text is parsed afresh and each statement of the
  fixed tree is compared, in astroid's printed form, with its twin of the
  fresh parse (twins are found by position, or by order where positions do
  not tell them apart: the pieces of an f-string all carry the position of
  the whole string).  A statement that prints as its twin comes back exactly
  as written; in one that differs, the smallest differing pieces are
  replaced by their printed form, in place of their twins' text (a new
  statement is printed after the one before it, a run of new module-level
  statements set apart from the code above by a blank line; a new import
  joins the imports without one, in front of an import that follows it; an
  f-string's pieces have no text of their own, so an edit inside one goes
  into its braces, or else the f-string is printed whole).  A node that a
  fix made may carry the position of a statement beside it: where several
  statements claim one twin, the one that prints as the twin is paired with
  it.  Every changed statement, at every depth, and every changed f-string
  is checked by parsing its new text: should that not print as the fixed
  node, that node alone is printed whole (a statement list that loses a
  statement makes its owner print whole).  A piece printed
  whole keeps the comments of its text beside the code they followed (or,
  on lines of their own, preceded) where its printed text can break a line
  there.  Printing whole reads the placeholders of ``build_atok`` (call
  nodes in statement lists) as the blank or comment lines that
  ``extra_line_map`` holds.  A text without a final line break comes back
  without one.
- ``get_comma_character_target(text)`` gives the input text itself: the
  layout the formatter is to keep.
- ``format_code(text, indentation=, code_style=, comma_character_target=)``
  formats with black, at the code style's line length less the indentation,
  the statements of ``text`` whose lines are not those of the target text
  (all of them without one), and leaves every other line as it is.  A changed
  compound statement has its header lines formatted, not its body.  A
  leading byte-order mark and a missing final line break stay as they are.
"""

import ast
import bisect
import collections
import dataclasses
import difflib
import io
import itertools
import re
import tokenize

import black
from astroid import nodes
from astroid.builder import AstroidBuilder
from astroid.exceptions import AstroidBuildingError
from astroid.manager import AstroidManager
from astroid.nodes.as_string import AsStringVisitor

# Fields holding statement lists.
BODIES = ("body", "orelse", "handlers", "finalbody", "cases")

# The byte-order mark, kept as the first character of a text read as UTF-8.
BOM = "\ufeff"

# Statements that import.
IMPORTS = (nodes.Import, nodes.ImportFrom)

# Parents under which a replaced child may need parentheses.
OPERATORS = (nodes.BinOp, nodes.BoolOp, nodes.Compare, nodes.UnaryOp, nodes.IfExp)


def is_placeholder(node):
    """A statement-list element standing for a blank or comment line."""
    return isinstance(node, nodes.Call)


class Printer(AsStringVisitor):
    """astroid's printer; placeholders print as the lines in `lines`, or not at
    all without them.  (astroid already prints a unary node whose operator is
    "" as its operand alone.)"""

    def __init__(self, lines=None):
        super().__init__()
        self.lines = lines
        self.printed = {}  # id -> (node, text): nodes do not change while printed

    def __call__(self, node):
        found = self.printed.get(id(node))
        if found is None:
            found = self.printed[id(node)] = (node, super().__call__(node))
        return found[1]

    # astroid sets definitions apart with line breaks of its own ("\n\n"
    # before and "\n" after a class, "\n" before a function); the
    # placeholders give back the real blank lines.
    def visit_classdef(self, node):
        return super().visit_classdef(node)[2:-1]

    def handle_functiondef(self, node, keyword):
        return super().handle_functiondef(node, keyword)[1:]

    def visit_module(self, node):
        docs = f'"""{node.doc_node.value}"""\n\n' if node.doc_node else ""
        return docs + self._stmt_list(node.body, indent=False) + "\n"

    def _stmt_list(self, stmts, indent=True):
        texts = []
        for node in stmts:
            if not is_placeholder(node):
                texts.append(node.accept(self) or None)
            elif self.lines is not None:
                texts.append(self.lines.get(node.lineno, ""))
        text = "\n".join(text for text in texts if text is not None)
        if not indent:
            return text
        # Printed strings hold no line breaks but docstrings' stand-ins.
        return "\n".join(self.indent + line if line else line for line in text.split("\n"))


def split_lines(text):
    """The lines of `text`, each with its line feed: parsed texts number their
    lines by line feeds alone (str.splitlines also breaks at form feeds)."""
    return re.findall(r"[^\n]*\n|[^\n]+$", text)


def string_continuations(text):
    """0-based numbers of the lines of `text` that continue a string literal."""
    lines = set()
    for token in tokenize.generate_tokens(io.StringIO(text).readline):
        if token.type == tokenize.STRING:
            lines.update(range(token.start[0], token.end[0]))
    return lines


def indent_lines(text, indent, first=True):
    """`text` with `indent` before each non-empty line that does not continue a
    string literal (and not before the first line unless `first`)."""
    inside = string_continuations(text) if "\n" in text else ()
    return "".join(
        indent + line if line.strip() and i not in inside and (first or i) else line
        for i, line in enumerate(split_lines(text))
    )


def plain_fields(node):
    return [getattr(node, field, None) for field in node._other_fields if field != "doc"]


def slots(value):
    """Where a field holds child nodes, and what else it holds."""
    if isinstance(value, (list, tuple)):
        return tuple(slots(item) for item in value)
    return "<node>" if isinstance(value, nodes.NodeNG) else value


def child_nodes(value):
    if isinstance(value, (list, tuple)):
        for item in value:
            yield from child_nodes(item)
    elif isinstance(value, nodes.NodeNG):
        yield value


def parse(text):
    """An untransformed astroid tree of `text`, kept out of astroid's cache."""
    manager = AstroidManager()
    manager.astroid_cache = {}
    return AstroidBuilder(manager, apply_transforms=False).string_build(text)


class Splicer:
    """Collects the edits that turn the original text into the fixed tree's."""

    def __init__(self, atok):
        self.atok = atok
        self.text = atok.text
        self.show = Printer(getattr(atok, "extra_line_map", {}))
        self.compare = Printer()
        self.edits = []  # (start, end, text) over the original text
        self.unfaithful = []  # edits of statements printed whole that do not parse back alike
        self.line_starts = [0] + [match.end() for match in re.finditer("\n", self.text)]
        if not self.text.endswith("\n"):
            # The tokenizer ends a text without a final line break on a line of its own.
            self.line_starts.append(len(self.text))
        self._tokens = None

    def run(self):
        tree = self.atok.tree
        twin = parse(self.text)
        if not self.fields(tree, twin, top=True):
            return same_ending(self.show(tree), self.text)
        return apply_edits(self.text, self.edits)

    def splice(self, node, twin):
        """Records the edits for `node`; False when it is to be printed whole."""
        if self.compare(node) == self.compare(twin):
            return True
        before = len(self.edits)
        if self.fields(node, twin) and len(self.edits) > before:
            return True
        del self.edits[before:]
        return False

    def fields(self, node, twin, top=False):
        if type(node) is not type(twin):
            return False
        if not top and plain_fields(node) != plain_fields(twin):  # a module's name and path aside
            return False
        for field in node._astroid_fields:
            value, twin_value = getattr(node, field, None), getattr(twin, field, None)
            if isinstance(value, list) and isinstance(twin_value, list) and field in BODIES:
                done = self.elements(node, [v for v in value if not is_placeholder(v)], twin_value, True)
            elif isinstance(value, list) and isinstance(twin_value, list) and all(
                isinstance(v, nodes.NodeNG) for v in value + twin_value
            ):
                done = self.elements(node, value, twin_value, False)
            elif slots(value) != slots(twin_value):
                return False
            else:
                done = all(self.child(node, *pair) for pair in zip(child_nodes(value), child_nodes(twin_value)))
            if not done:
                return False
        return True

    def child(self, parent, node, twin):
        """Records the edits for a child node: spliced, or else printed whole
        in place of its twin's text; False when neither can be done."""
        before = len(self.edits)
        if self.splice(node, twin):
            # The pieces of an f-string share one position, and an edit inside
            # its braces can change its text (a debug "=") or its meaning.
            if not isinstance(node, nodes.JoinedStr) or len(self.edits) == before or self.faithful(node, twin, before):
                return True
            del self.edits[before:]
        if self.span(twin) is None:
            return False
        self.replace(twin, node, parent)
        return True

    def statement(self, parent, node, twin):
        """Records the edits for a statement, checked by parsing its new text.
        Should that not parse as the fixed statement, the statement is printed
        whole with its comments, or else without them.  Should no text parse
        back alike (astroid does not print every tree faithfully), the smaller
        change stands: the spliced one where it holds such a text of a
        statement inside, else the statement printed whole."""
        before = len(self.edits)
        if not self.child(parent, node, twin):
            return False
        spliced = self.edits[before:]
        if not spliced or self.faithful(node, twin, before):
            return True
        for comments in (True, False):
            del self.edits[before:]
            self.replace(twin, node, None, comments=comments)
            if self.faithful(node, twin, before):
                return True
        if any(edit is unfaithful for edit in spliced for unfaithful in self.unfaithful):
            self.edits[before:] = spliced
        else:
            self.unfaithful.append(self.edits[-1])
        return True

    def elements(self, parent, items, twin_items, statements):
        """Pairs a statement or element list with its twin by position (by
        order where the twins' positions do not tell them apart, as for the
        pieces of an f-string); new items are inserted, a lost one makes the
        owner print whole."""
        positions = {(t.lineno, t.col_offset) for t in twin_items}
        if None in (t.lineno for t in twin_items) or len(positions) < len(twin_items):
            if len(items) != len(twin_items):
                return False
            pairs = list(zip(items, twin_items))
        else:
            twins = {(t.lineno, t.col_offset): t for t in twin_items}
            owners = self.position_owners(items, twins)
            pairs = [(item, twins.pop(owners[id(item)]) if id(item) in owners else None) for item in items]
            if twins:
                return False
        # A run of new module-level statements (settings a fix adds, say) is
        # set apart from the code above it by a blank line; a new import
        # joins the imports: it goes in front of an import that follows it,
        # else right after the statement before it.
        module_level = statements and isinstance(parent, nodes.Module)
        previous, waiting, run = None, [], False
        for index, (item, twin) in enumerate(pairs):
            if twin is None:
                is_import = isinstance(item, IMPORTS)
                following = next((t for _, t in pairs[index + 1 :] if t is not None), None)
                if previous is None or (is_import and isinstance(following, IMPORTS)):
                    waiting.append(item)
                else:
                    self.insert(previous, item, statements, after=True, apart=module_level and not run and not is_import)
                    run = True
                continue
            run = False
            for new in waiting:
                self.insert(twin, new, statements, after=False)
            waiting = []
            if not (self.statement if statements else self.child)(parent, item, twin):
                return False
            previous = twin
        return not waiting

    def position_owners(self, items, twins):
        """id of item -> the position of the twin it pairs with.  A node that a
        fix made may carry the position of a statement it stands next to (a
        new import takes that of the statement it goes in front of): where
        several items claim one twin, the one that prints as the twin gets it,
        else the last of those of its kind."""
        claims = collections.defaultdict(list)
        for item in items:
            position = (item.lineno, item.col_offset)
            if position in twins:
                claims[position].append(item)
        owners = {}
        for position, claimants in claims.items():
            if len(claimants) > 1:
                twin = self.compare(twins[position])
                alike = [item for item in claimants if self.compare(item) == twin]
                same_kind = [item for item in claimants if type(item) is type(twins[position])]
                claimants = alike or same_kind or claimants
            owners[id(claimants[-1])] = position
        return owners

    def span(self, twin):
        """Where a node of the fresh parse stands in the text, or None for a node
        without a position of its own (its columns count UTF-8 bytes).  The
        pieces of an f-string and its format specification carry the position
        of the whole string."""
        if twin.lineno is None or twin.end_lineno is None or twin.lineno < 1:
            return None
        if isinstance(twin.parent, nodes.JoinedStr) or (
            isinstance(twin.parent, nodes.FormattedValue) and twin is twin.parent.format_spec
        ):
            return None
        first = getattr(twin, "decorators", None) or twin  # a class's line is that of "class"
        return self.offset(first.lineno, first.col_offset), self.offset(twin.end_lineno, twin.end_col_offset)

    def offset(self, line, column):
        start = self.line_starts[line - 1]
        return start + len(self.text[start : start + column].encode()[:column].decode(errors="ignore"))

    def line_indent(self, position):
        start = self.text.rfind("\n", 0, position) + 1
        prefix = self.text[start:position]
        return prefix[: len(prefix) - len(prefix.lstrip())]

    def printed(self, node, twin, comments):
        """`node` printed whole to stand at `twin`'s place, its lines indented
        as the line where `twin` starts; with `comments`, the comments of
        `twin`'s text go where the printed text has a place for them."""
        start, _ = self.span(twin)
        text = self.show(node).strip("\n")
        if comments:
            text = self.with_comments(text, node, twin)
        return indent_lines(text, self.line_indent(start), first=False)

    def replace(self, twin, node, parent, comments=True):
        start, end = self.span(twin)
        text = self.printed(node, twin, comments)
        if self.needs_parens(parent, node) and not (
            self.text[start - 1 : start] == "(" and self.text[end : end + 1] == ")"
        ):
            text = "(" + text + ")"
        if isinstance(twin, nodes.If) and self.text.startswith("elif", start):
            text = "el" + text
        self.edits.append((start, end, text))

    def insert(self, twin, node, statements, after, apart=False):
        """`node` as a new statement or element after or before `twin`'s text
        (a statement after it with a blank line between them when `apart`)."""
        start, end = self.span(twin)
        text = self.printed(node, twin, comments=False)
        if not statements:
            self.edits.append((end, end, ", " + text) if after else (start, start, text + ", "))
        elif after:
            position = self.text.find("\n", end)
            position = len(self.text) if position < 0 else position
            self.edits.append((position, position, "\n" * (1 + apart) + self.line_indent(start) + text))
        else:
            self.edits.append((start, start, text + "\n" + self.line_indent(start)))

    def needs_parens(self, parent, node):
        if parent is None or not (
            isinstance(parent, OPERATORS)
            or node is getattr(parent, "func", None)
            or (isinstance(parent, nodes.Attribute) and node is parent.expr)
            or (isinstance(parent, nodes.Subscript) and node is parent.value)
        ):
            return False
        is_right = (
            (isinstance(parent, nodes.BinOp) and node is parent.right)
            or (isinstance(parent, nodes.Compare) and node is not parent.left)
            or (isinstance(parent, nodes.IfExp) and node is parent.orelse)
        )
        return self.compare._should_wrap(parent, node, not is_right)

    def faithful(self, node, twin, before):
        """Whether `twin`'s text with the edits made since `before` parses as
        `node`: a statement, an except clause or an expression."""
        if self.span(twin) is None:
            return True  # checked with its owner
        start, end = self.span(twin)
        end = max([end] + [e for _, e, _ in self.edits[before:]])
        text = apply_edits(self.text[start:end], [(s - start, e - start, t) for s, e, t in self.edits[before:]])
        indent = self.line_indent(start)
        if isinstance(node, nodes.If) and text.startswith("elif"):
            text = text[2:]
        if isinstance(node, nodes.ExceptHandler):
            text = f"try:\n{indent} pass\n{indent}{text}"
        elif not isinstance(node, nodes.Statement):
            text, indent = f"({text})", ""
        if indent:
            text = f"if 1:\n{indent}{text}"
        try:
            body = parse(text).body
        except AstroidBuildingError:  # a syntax error among them
            return False
        if indent:
            body = body[0].body if len(body) == 1 else []
        if len(body) != 1:
            return False
        found = body[0]
        if isinstance(node, nodes.ExceptHandler):
            found = found.handlers[0] if isinstance(found, (nodes.TryExcept, nodes.TryStar)) else None
        elif not isinstance(node, nodes.Statement):
            found = getattr(found, "value", None)
        return found is not None and self.compare(found) == self.compare(node)

    # --- comments of a piece printed whole --------------------------------------------------

    def tokens(self):
        """The tokens of the original text as (offset, bracket depth before
        the token, token), made once."""
        if self._tokens is None:
            self._tokens, depth = [], 0
            try:
                for token in tokenize.generate_tokens(io.StringIO(self.text).readline):
                    self._tokens.append((self.line_starts[token.start[0] - 1] + token.start[1], depth, token))
                    depth += bracket_step(token)
            except (tokenize.TokenError, SyntaxError):
                self._tokens = []
        return self._tokens

    def with_comments(self, text, node, twin):
        """`text`, the printed form of `node`, with the comments that stand in
        `twin`'s text placed beside the same code: a comment that ends a line
        after the token it followed, a comment on a line of its own on a new
        line before the token that followed it.  Lines break only where Python
        lets them: inside brackets, or at the end or start of a logical line.
        A comment without such a place in `text` is left out, and so are the
        comment lines that the placeholders of `node` give back."""
        start, end = self.span(twin)
        shown = placeholder_lines(node)
        tokens = self.tokens()
        first = bisect.bisect_left(tokens, start, key=lambda item: item[0])
        old, comments, inside = [], [], first < len(tokens) and tokens[first][1] > 0  # inside brackets?
        for offset, _, token in itertools.takewhile(lambda item: item[0] < end, tokens[first:]):
            if token.type == tokenize.COMMENT:
                if token.start[0] not in shown:
                    own_line = not token.line[: token.start[1]].strip()
                    comments.append((token.string, len(old), own_line))
            elif token.type not in LAYOUT_TOKENS:
                old.append(token.string)
        if not comments:
            return text
        lead = self.text[self.text.rfind("\n", 0, start) + 1 : start].strip()
        line_end = self.text.find("\n", end)
        rest = (self.text[end:] if line_end < 0 else self.text[end:line_end]).strip()
        try:
            new = Layout(text, inside, starts_line=not lead, ends_line=not rest or rest.startswith("#"))
        except (tokenize.TokenError, SyntaxError):
            return text
        matcher = difflib.SequenceMatcher(None, old, [token.string for token in new.tokens], autojunk=False)
        mapping = {}
        for i, j, size in matcher.get_matching_blocks():
            mapping.update(zip(range(i, i + size), range(j, j + size)))
        insertions = []
        for order, (comment, following, own_line) in enumerate(comments):
            next_token = next((mapping[i] for i in range(following, len(old)) if i in mapping), None)
            last_token = next((mapping[i] for i in range(following - 1, -1, -1) if i in mapping), None)
            places = [new.before(next_token, comment), new.after(last_token, comment)]
            place = next((p for p in (places if own_line else places[::-1]) if p is not None), None)
            if place is not None:
                insertions.append((place[0], order, place[1]))
        edits = []
        for offset, _, piece in sorted(insertions):
            if edits and edits[-1][0] == offset and edits[-1][2].endswith("\n") and piece.startswith("\n"):
                piece = piece[1:]  # no blank line between comments placed together
            edits.append((offset, offset, piece))
        return apply_edits(text, edits)


# Tokens that carry no code.
LAYOUT_TOKENS = (tokenize.COMMENT, tokenize.NL, tokenize.NEWLINE, tokenize.INDENT, tokenize.DEDENT, tokenize.ENDMARKER)


def bracket_step(token):
    if token.type == tokenize.OP and token.string in "([{":
        return 1
    return -1 if token.type == tokenize.OP and token.string in ")]}" else 0


class Layout:
    """The code tokens of a printed text, and where a comment may go beside
    them.  `inside`: the text stands inside brackets; `starts_line`,
    `ends_line`: nothing but indentation precedes it on its line, nothing but
    a comment follows it."""

    def __init__(self, text, inside, starts_line, ends_line):
        self.text, self.inside, self.starts_line, self.ends_line = text, inside, starts_line, ends_line
        starts = [0] + [match.end() for match in re.finditer("\n", text)]
        self.tokens, self.spans, self.depths = [], [], []  # depths: (before, after) each token
        self.line_starts, self.line_ends = set(), set()  # tokens that start or end a logical line
        depth, at_line_start = 0, True
        for token in tokenize.generate_tokens(io.StringIO(text).readline):
            if token.type == tokenize.NEWLINE and self.tokens:
                self.line_ends.add(len(self.tokens) - 1)
                at_line_start = True
            if token.type in LAYOUT_TOKENS:
                continue
            if at_line_start:
                self.line_starts.add(len(self.tokens))
                at_line_start = False
            self.depths.append((depth, depth + bracket_step(token)))
            depth += bracket_step(token)
            self.tokens.append(token)
            self.spans.append((starts[token.start[0] - 1] + token.start[1], starts[token.end[0] - 1] + token.end[1]))
        if self.tokens:
            self.line_ends.add(len(self.tokens) - 1)

    def after(self, index, comment):
        """(offset, text) putting `comment` at the end of a line after token
        `index`, or None where no line may end there."""
        if index is None:
            return None
        end = self.spans[index][1]
        last = index == len(self.tokens) - 1
        if index in self.line_ends and (not last or self.ends_line):
            return end, "  " + comment
        if self.depths[index][1] > 0 or self.inside:
            return end, "  " + comment + "\n"
        return None

    def before(self, index, comment):
        """(offset, text) putting `comment` on a line of its own before token
        `index`, or None where no line may end there."""
        if index is None:
            return None
        start = self.spans[index][0]
        if index in self.line_starts and (index or self.starts_line):
            line_start = self.text.rfind("\n", 0, start) + 1
            return line_start, self.text[line_start:start] + comment + "\n"
        if self.depths[index][0] > 0 or self.inside:  # at the end of the token before
            return (self.spans[index - 1][1] if index else start), "\n" + comment + "\n"
        return None


def placeholder_lines(node):
    """The numbers of the lines that the placeholders below `node` stand for."""
    lines = set()
    for sub in node.nodes_of_class(nodes.NodeNG):
        for field in BODIES:
            items = getattr(sub, field, None)
            if isinstance(items, list):
                lines.update(item.lineno for item in items if is_placeholder(item))
    return lines


def same_ending(text, original):
    """`text` without its final line break where `original` has none."""
    if original and not original.endswith("\n") and text.endswith("\n"):
        return text[:-1]
    return text


def apply_edits(text, edits):
    pieces, cursor = [], 0
    for start, end, new in sorted(edits, key=lambda edit: edit[:2]):
        pieces += [text[cursor:start], new]
        cursor = max(cursor, end)
    return "".join(pieces) + text[cursor:]


def node_as_string(atok, node):
    """The source text of `node` after the fixes: the module of `atok` keeps
    every statement that no fix changed as written; any other node is printed
    whole."""
    if node is atok.tree:
        return Splicer(atok).run()
    return Printer(getattr(atok, "extra_line_map", {}))(node)


def get_comma_character_target(text):
    """The input text, whose layout `format_code` keeps."""
    return text


# --- formatting ------------------------------------------------------------------------------


def first_line(node):
    return min([node.lineno] + [d.lineno for d in getattr(node, "decorator_list", ())])


def starts_line(line, node):
    """Whether nothing but indentation precedes the statement on its line."""
    decorators = getattr(node, "decorator_list", None)
    column = decorators[0].col_offset - 1 if decorators else node.col_offset
    return not line.encode()[:column].strip()


def ends_line(line, node):
    """Whether only a comment follows the statement on its last line."""
    rest = line.encode()[node.end_col_offset :].strip()
    return not rest or rest.startswith(b"#")


def owns_lines(lines, node):
    """Whether an expression stands on lines of its own: nothing but
    indentation before it, and at most a comma and a comment after it."""
    after = lines[node.end_lineno - 1].encode()[node.end_col_offset :].strip()
    if after.startswith(b","):
        after = after[1:].strip()
    return starts_line(lines[node.lineno - 1], node) and (not after or after.startswith(b"#"))


def element_regions(statement, lines, changed):
    """For a statement whose changed lines all lie in expressions standing on
    lines of their own (such as the operations of a migration, one a line):
    (first line, last line, expression) of the outermost of the innermost such
    expressions that hold them; None when a changed line lies in none."""
    first = first_line(statement)
    owners = [
        node
        for node in ast.walk(statement)
        if isinstance(node, ast.expr)
        and not isinstance(node, ast.Starred)
        and node.lineno > first
        and owns_lines(lines, node)
    ]
    chosen = []
    for line in sorted(changed.intersection(range(first - 1, statement.end_lineno))):
        holding = [node for node in owners if node.lineno - 1 <= line < node.end_lineno]
        if not holding:
            return None
        chosen.append(min(holding, key=lambda node: (node.end_lineno - node.lineno, node.end_col_offset)))
    spans = {}
    for node in chosen:
        spans.setdefault((node.lineno, node.end_lineno), node)
    return sorted(
        (start, end, node)
        for (start, end), node in spans.items()
        if not any(other[0] <= start and end <= other[1] and other != (start, end) for other in spans)
    )


def regions(tree, lines, changed):
    """(first line, last line, owner) of each piece to format, in text order,
    the innermost that hold a changed line: a statement (owner None), the header of a
    compound statement (owner: that statement) or, inside a statement, an
    expression on lines of its own (owner: that expression)."""
    found = []

    def walk(statements):
        for node in statements:
            first, last = first_line(node), node.end_lineno
            if not changed.intersection(range(first - 1, last)) or not starts_line(lines[first - 1], node):
                continue
            body = getattr(node, "body", None)
            if not body or isinstance(node, ast.Match) or first_line(body[0]) == first:
                elements = None if body else element_regions(node, lines, changed)
                if elements:
                    found.extend(elements)
                elif ends_line(lines[last - 1], node):
                    found.append((first, last, None))
                continue
            header_end = first_line(body[0]) - 1
            if changed.intersection(range(first - 1, header_end)):
                found.append((first, header_end, node))
            for field in ("body", "handlers", "orelse", "finalbody"):  # in text order
                walk(getattr(node, field, ()))

    walk(tree.body)
    return found


def format_region(lines, first, last, owner, mode, skip):
    block = lines[first - 1 : last]
    indent = block[0][: len(block[0]) - len(block[0].lstrip())]
    suffix = ""
    if isinstance(owner, ast.expr):  # what follows the expression on its last line stays
        end = len(block[-1].encode()[: owner.end_col_offset].decode(errors="ignore"))
        block[-1], suffix = block[-1][:end], block[-1][end:]
    source = "".join(
        line[len(indent) :] if first - 1 + i not in skip and line.startswith(indent) else line
        for i, line in enumerate(block)
    )
    source = source if source.endswith("\n") else source + "\n"
    prefix = stand_in = ""
    if owner is not None and not isinstance(owner, ast.expr):  # a header, over a stand-in body
        if isinstance(owner, ast.ExceptHandler):
            prefix = "try:\n    pass\n"
        elif source.startswith("elif"):
            prefix = "if x:\n    pass\n"
        stand_in = "    pass\n"
    width = mode.line_length - len(indent) - len(suffix.strip()[:1])
    formatted = split_lines(black.format_str(prefix + source + stand_in, mode=dataclasses.replace(mode, line_length=max(width, 1))))
    formatted = formatted[prefix.count("\n") : len(formatted) - bool(stand_in)]
    if suffix:
        formatted[-1] = formatted[-1].rstrip("\n") + suffix
    return split_lines(indent_lines("".join(formatted), indent))


def kept_lines(old, new):
    """Indices of the lines of `new` that are lines of `old` kept in place.

    Lines found once in both serve as anchors (the longest run of them in the
    same order in both), and the stretches between anchors are aligned alike,
    down to stretches without such lines, which difflib aligns."""
    kept = set()

    def align(old_start, old_end, new_start, new_end):
        while old_start < old_end and new_start < new_end and old[old_start] == new[new_start]:
            kept.add(new_start)
            old_start, new_start = old_start + 1, new_start + 1
        while old_start < old_end and new_start < new_end and old[old_end - 1] == new[new_end - 1]:
            kept.add(new_end - 1)
            old_end, new_end = old_end - 1, new_end - 1
        if old_start == old_end or new_start == new_end:
            return
        old_counts = collections.Counter(old[old_start:old_end])
        new_counts = collections.Counter(new[new_start:new_end])
        where = {line: i for i, line in enumerate(old[old_start:old_end], old_start) if old_counts[line] == 1}
        anchors = [
            (where[line], j)
            for j, line in enumerate(new[new_start:new_end], new_start)
            if new_counts[line] == 1 and line in where
        ]
        if not anchors:
            matcher = difflib.SequenceMatcher(None, old[old_start:old_end], new[new_start:new_end], autojunk=False)
            for _, j, size in matcher.get_matching_blocks():
                kept.update(range(new_start + j, new_start + j + size))
            return
        for i, j in increasing_run(anchors):
            align(old_start, i, new_start, j)
            kept.add(j)
            old_start, new_start = i + 1, j + 1
        align(old_start, old_end, new_start, new_end)

    align(0, len(old), 0, len(new))
    return kept


def increasing_run(pairs):
    """The longest subsequence of `pairs` (in increasing second items) whose
    first items increase too."""
    tails, ends, previous = [], [], []  # per run length: its last pair, that pair's first item
    for index, (first, _) in enumerate(pairs):
        place = bisect.bisect_left(ends, first)
        previous.append(tails[place - 1] if place else None)
        tails[place : place + 1] = [index]
        ends[place : place + 1] = [first]
    run, index = [], tails[-1] if tails else None
    while index is not None:
        run.append(pairs[index])
        index = previous[index]
    return run[::-1]


def format_code(text, indentation="", code_style=None, comma_character_target=None):
    """`text` with the statements that differ from `comma_character_target`
    formatted by black; see the module's description."""
    # A byte-order mark and a missing final line break are the file's own:
    # they stay, and the statements are formatted without them.
    mark = BOM if text.startswith(BOM) else ""
    ending = text
    text = complete_lines(text[len(mark) :])
    if comma_character_target is not None:
        comma_character_target = complete_lines(comma_character_target.removeprefix(BOM))
    return mark + same_ending(format_lines(text, indentation, code_style, comma_character_target), ending)


def complete_lines(text):
    """`text` ending with a line break (an empty text stays empty)."""
    return text + "\n" if text and not text.endswith("\n") else text


def format_lines(text, indentation, code_style, comma_character_target):
    style = code_style or {}
    mode = black.Mode(
        line_length=style.get("line_length", black.DEFAULT_LINE_LENGTH) - len(indentation),
        target_versions=set(style.get("target_versions") or ()),
    )
    lines = split_lines(text)
    if comma_character_target is None:
        changed = set(range(len(lines)))
    else:
        changed = set(range(len(lines))) - kept_lines(split_lines(comma_character_target), lines)
    if not changed:
        return text
    skip = string_continuations(text)
    for first, last, owner in reversed(regions(ast.parse(text), lines, changed)):
        try:
            lines[first - 1 : last] = format_region(lines, first, last, owner, mode, skip)
        except black.InvalidInput:
            if not isinstance(owner, ast.expr):
                raise
            # An expression that is no statement by itself (a bare generator
            # argument, say) stays as printed.
    return "".join(lines)
