"""Small helpers shared by the test modules."""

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
    is (relative path, line, column, code, args).  The trees built from `root`
    are dropped from astroid's cache afterwards, so that the next test's
    modules of the same name are built from their own files."""
    import astroid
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
    try:
        linter.check([str(root / name) for name in target])
    finally:
        resolved = str(root.resolve())
        cache = astroid.MANAGER.astroid_cache
        for modname, module in list(cache.items()):
            if (module.file or "").startswith(resolved) or (module.file or "").startswith(str(root)):
                del cache[modname]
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
