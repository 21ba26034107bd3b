"""Small helpers shared by the test modules."""

import os
import textwrap
from pathlib import Path


def write_files(root, files):
    """Writes {relative path: text or bytes} below `root` (text dedented, UTF-8); returns `root`."""
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(textwrap.dedent(content), encoding="utf-8")
    return root


def lint(root, files, *checker_classes, target=None, columns=False, **options):
    """Lints with a real pylint linter, only `checker_classes` registered and the
    Django inference shims loaded, as the engine runs them.

    `files` ({relative path: text}) is written below `root` first; `target` (a
    relative path or a list of them, default every written .py file) is
    linted; `options` are set on the linter ("max_larkspur=5" sets
    max-larkspur).  Answers the findings of the given checkers as (relative
    path, line, code, args) in report order, after checking that nothing
    crashed (no fatal message, no syntax error); with `columns` each finding
    is (relative path, line, column, code, args).  What astroid keeps of
    `root` and of the written modules' names is forgotten before and after
    (see `forget_modules`), so that each lint builds its modules from its own
    files."""
    from pylint.lint import PyLinter
    from pylint.reporters import CollectingReporter

    from quillon.staticanalysis import shims  # noqa: F401  (registers the model transforms)

    write_files(root, files)
    if target is None:
        target = [name for name in files if name.endswith(".py")]
    elif isinstance(target, str):
        target = [target]
    linter = PyLinter(reporter=CollectingReporter())
    own_codes = set()
    for checker_class in checker_classes:
        linter.register_checker(checker_class(linter))
        own_codes.update(checker_class.msgs)
    for name, value in options.items():
        linter.set_option(name.replace("_", "-"), value)
    forget_modules(root, files)
    try:
        linter.check([str(root / name) for name in target])
    finally:
        forget_modules(root, files)
    messages = linter.reporter.messages
    crashes = [m for m in messages if m.msg_id.startswith("F") or m.msg_id == "E0001"]
    assert not crashes, [(m.msg_id, m.msg) for m in crashes]
    found = []
    for m in messages:
        if m.msg_id not in own_codes:
            continue
        where = (str(Path(m.abspath).relative_to(root)), m.line) + ((m.column,) if columns else ())
        found.append(where + (m.msg_id, m.msg))
    return found


def forget_modules(root, files):
    """Drops from astroid's caches, which last as long as the process, what
    would make a lint read another lint's files: the trees built from files
    below `root`, and where a module was found (or that none was) by name,
    when that place lies below `root` or the name lies within a top-level
    module or package that `files` writes."""
    import astroid

    below_root = tuple({os.path.join(str(root), ""), os.path.join(str(root.resolve()), "")})
    written = {Path(name).parts[0].removesuffix(".py") for name in files if name.endswith(".py")}
    manager = astroid.MANAGER
    for modname, module in list(manager.astroid_cache.items()):
        if (module.file or "").startswith(below_root):
            del manager.astroid_cache[modname]
    for key, found in list(manager._mod_file_cache.items()):
        places = [getattr(found, "location", None), *(getattr(found, "submodule_search_locations", None) or ())]
        if key[0].partition(".")[0] in written or any((place or "").startswith(below_root) for place in places):
            del manager._mod_file_cache[key]


def forget_project(root):
    """`forget_modules` for every Python file below `root`."""
    forget_modules(root, [str(path.relative_to(root)) for path in Path(root).rglob("*.py")])
