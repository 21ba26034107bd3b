"""Settings checker stand-in: findings under pylint, predicates and in-place fixes."""
import subprocess
import sys
import warnings

import astroid
import pytest
from pylint.checkers import BaseChecker

import support
from quillon.staticanalysis import helpers
from quillon.staticanalysis.checkers import settings

warnings.filterwarnings("ignore", category=DeprecationWarning)

SECURITY = settings.SECURITY_MIDDLEWARE
CSRF = settings.CSRF_MIDDLEWARE
XFRAME = settings.XFRAME_MIDDLEWARE
SESSION = "django.contrib.sessions.middleware.SessionMiddleware"
COMMON = "django.middleware.common.CommonMiddleware"
AUTH = "django.contrib.auth.middleware.AuthenticationMiddleware"

# code: (predicate, fix), in the order the fix driver registers them
PAIRS = {
    rule.code: (getattr(settings, rule.predicate), getattr(settings, rule.fix)) for rule in settings.RULES
}

INSECURE = f"""\
DEBUG = False
# session and cookies
SESSION_COOKIE_HTTPONLY = False
CSRF_COOKIE_SECURE = 0

MIDDLEWARE = [
    "{SESSION}",
    "{COMMON}",
    "{AUTH}",
]
"""

SECURE = f"""\
MIDDLEWARE = (
    "{SECURITY}",
    "{CSRF}",
    "{XFRAME}",
)
SECURE_HSTS_SECONDS = 60 * 60
SECURE_HSTS_INCLUDE_SUBDOMAINS = True
SECURE_HSTS_PRELOAD = True
SECURE_CONTENT_TYPE_NOSNIFF = True
SECURE_SSL_REDIRECT = True
SESSION_COOKIE_SECURE = True
CSRF_COOKIE_SECURE = True
"""


class EngineOptions(BaseChecker):
    """Declares the engine's settings-files option on a bare test linter."""

    name = "engine-options"
    msgs = {}
    options = (("settings-files", {"default": [], "type": "csv", "metavar": "<file>", "help": "."}),)


def lint(tmp_path, source, **options):
    files = {"mysite/__init__.py": "", "mysite/settings.py": source, "mysite/other.py": source}
    found = support.lint(tmp_path, files, settings.Checker, EngineOptions, **options)
    return [(path, line, code, args) for path, line, code, args in found]


def fix_all(tree, settings_modpath="mysite.settings", codes=PAIRS):
    visitor = astroid.transforms.TransformVisitor()
    for code in codes:
        predicate, fix = PAIRS[code]
        visitor.register_transform(
            astroid.Module, fix, lambda node, p=predicate: p(module_node=node, settings_modpath=settings_modpath)
        )
    visitor.visit(tree)
    return tree


def build(source, modname="mysite.settings"):
    return helpers.build_atok(source, modname=modname, parse_non_code=True).tree


def run(source):
    """The settings a module's printed source defines."""
    namespace = {}
    exec(source, namespace)
    return namespace


# ---------------------------------------------------------------------------
# The checker under pylint
# ---------------------------------------------------------------------------


def test_settings_module_findings(tmp_path):
    def at(line, code, setting, value):
        return ("mysite/settings.py", line, code, {"setting": setting, "value": repr(value)})

    assert lint(tmp_path, INSECURE, settings_files=["mysite.settings"]) == [
        at(6, "C4007", "MIDDLEWARE", SECURITY),
        at(6, "C4008", "MIDDLEWARE", XFRAME),
        at(6, "C4009", "MIDDLEWARE", CSRF),
        at(1, "C4010", "SECURE_HSTS_SECONDS", 3600),
        at(1, "C4011", "SECURE_HSTS_INCLUDE_SUBDOMAINS", True),
        at(1, "C4012", "SECURE_CONTENT_TYPE_NOSNIFF", True),
        at(1, "C4013", "SECURE_SSL_REDIRECT", True),
        at(1, "C4014", "SESSION_COOKIE_SECURE", True),
        at(3, "C4015", "SESSION_COOKIE_HTTPONLY", True),
        at(4, "C4016", "CSRF_COOKIE_SECURE", True),
        at(1, "C4017", "SECURE_HSTS_PRELOAD", True),
    ]


@pytest.mark.parametrize(
    "source, options",
    [
        (SECURE, {"settings_files": ["mysite.settings"]}),
        (INSECURE, {}),
        (INSECURE, {"settings_files": ["other.settings", "settings", "mysite.settings.base"]}),
    ],
    ids=["secure", "no-settings-files", "not-named"],
)
def test_no_findings(tmp_path, source, options):
    assert lint(tmp_path, source, **options) == []


def test_disabled_code_is_not_reported(tmp_path):
    found = lint(tmp_path, INSECURE, settings_files=["mysite.settings"], disable="C4012,C4007")
    assert {code for _, _, code, _ in found} == set(PAIRS) - {"C4012", "C4007"}


def test_checker_protocol():
    assert [getattr(settings.Codes, code) for code in PAIRS] == [f"C40{n:02}" for n in range(7, 18)]
    assert list(settings.Checker.msgs) == list(PAIRS)
    for template, symbol, description in settings.Checker.msgs.values():
        assert isinstance(template, helpers.context_string)
        assert symbol and description
    assert len({entry[1] for entry in settings.Checker.msgs.values()}) == 11


# ---------------------------------------------------------------------------
# Predicates and fixes through a transform visitor
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("code", PAIRS)
def test_each_fix_removes_its_finding_once(code):
    predicate, _ = PAIRS[code]
    tree = build(INSECURE)
    assert predicate(module_node=tree, settings_modpath="mysite.settings")
    fixed = fix_all(tree, "mysite.settings", [code])
    assert fixed is tree
    assert not predicate(module_node=tree, settings_modpath="mysite.settings")
    printed = tree.as_string()
    astroid.parse(printed)
    fix_all(tree, "mysite.settings", [code])
    assert tree.as_string() == printed
    # the other findings are untouched
    for other, (other_predicate, _) in PAIRS.items():
        assert bool(other_predicate(module_node=tree, settings_modpath="mysite.settings")) is (other != code)


def test_all_fixes_make_a_secure_module():
    tree = fix_all(build(INSECURE))
    printed = tree.as_string()
    values = run(printed)
    assert values["MIDDLEWARE"] == [SECURITY, SESSION, COMMON, CSRF, AUTH, XFRAME]
    assert values["SECURE_HSTS_SECONDS"] == 3600
    for name in ("SECURE_HSTS_INCLUDE_SUBDOMAINS", "SECURE_HSTS_PRELOAD", "SECURE_CONTENT_TYPE_NOSNIFF",
                 "SECURE_SSL_REDIRECT", "SESSION_COOKIE_SECURE", "SESSION_COOKIE_HTTPONLY", "CSRF_COOKIE_SECURE"):
        assert values[name] is True, name
    # insecure values are replaced where they stand, not overridden below
    assert printed.count("SESSION_COOKIE_HTTPONLY") == 1 and printed.count("CSRF_COOKIE_SECURE") == 1
    assert not any(p(module_node=tree, settings_modpath="mysite.settings") for p, _ in PAIRS.values())
    fix_all(tree)
    assert tree.as_string() == printed
    # new nodes are bound and linked where inference looks for them
    appended = tree.body[-6:]
    assert [statement.targets[0].name for statement in appended] == [
        "SECURE_HSTS_SECONDS", "SECURE_HSTS_INCLUDE_SUBDOMAINS", "SECURE_CONTENT_TYPE_NOSNIFF",
        "SECURE_SSL_REDIRECT", "SESSION_COOKIE_SECURE", "SECURE_HSTS_PRELOAD",
    ]
    assert tree.locals["SECURE_SSL_REDIRECT"] == [appended[3].targets[0]]
    for node in tree.nodes_of_class(astroid.nodes.NodeNG):
        assert all(child.parent is node for child in node.get_children())


def test_secure_module_is_left_alone():
    tree = build(SECURE)
    before = tree.as_string()
    assert not any(p(module_node=tree, settings_modpath="mysite.settings") for p, _ in PAIRS.values())
    assert fix_all(tree, "mysite.settings").as_string() == before


@pytest.mark.parametrize(
    "middleware, added, expected",
    [
        ([], SECURITY, [SECURITY]),
        (["custom"], SECURITY, [SECURITY, "custom"]),
        ([SESSION, COMMON, AUTH], CSRF, [SESSION, COMMON, CSRF, AUTH]),
        (["custom", AUTH], CSRF, [CSRF, "custom", AUTH]),
        ([SECURITY, AUTH, "custom"], XFRAME, [SECURITY, AUTH, XFRAME, "custom"]),
        ([SECURITY, CSRF], XFRAME, [SECURITY, CSRF, XFRAME]),
    ],
)
@pytest.mark.parametrize("brackets", ["[]", "()"])
def test_middleware_goes_in_djangos_order(middleware, added, expected, brackets):
    code = next(rule.code for rule in settings.RULES if rule.value == added)
    items = "".join(f"{m!r}, " for m in middleware)
    tree = fix_all(build(f"MIDDLEWARE = {brackets[0]}{items}{brackets[1]}\n"), codes=[code])
    assert list(run(tree.as_string())["MIDDLEWARE"]) == expected


# (source, codes whose predicate holds); every other predicate is false
JUDGED = [
    # values that infer to a false constant are insecure; SESSION_COOKIE_HTTPONLY
    # is secure by default
    ("SECURE_HSTS_SECONDS = 60 * 0\nSECURE_SSL_REDIRECT: bool = None\n", {"C4010", "C4013"}),
    ("DEBUG = True\nSESSION_COOKIE_HTTPONLY = not DEBUG\n", {"C4015"}),
    ("SESSION_COOKIE_HTTPONLY = True\nSESSION_COOKIE_HTTPONLY = False\n", {"C4015"}),
    # whatever may be intended is left alone
    ("import os\nSECURE_SSL_REDIRECT = os.environ.get('SSL') == '1'\n", set()),
    ("SECURE_SSL_REDIRECT = False\nif True:\n    SECURE_SSL_REDIRECT = True\n", set()),
    ("try:\n    SECURE_SSL_REDIRECT = False\nexcept ImportError:\n    pass\n", set()),
    ("SECURE_SSL_REDIRECT = SESSION_COOKIE_SECURE = False\n", {"C4013", "C4014"}),
    ("SECURE_SSL_REDIRECT, x = False, 1\n", set()),
    ("from os.path import sep as SECURE_SSL_REDIRECT\n", set()),
    ("MIDDLEWARE = BASE + []\n", set()),
    ("MIDDLEWARE = [x]\n", set()),
    ("MIDDLEWARE = []\nMIDDLEWARE.append('a')\n", set()),
    ("MIDDLEWARE = []\nif DEBUG:\n    MIDDLEWARE += ['a']\n", set()),
    ("MIDDLEWARE = []\n", {"C4007", "C4008", "C4009"}),
]


@pytest.mark.parametrize("source, expected", JUDGED)
def test_what_is_judged(source, expected):
    settings_names = {rule.setting for rule in settings.RULES} - {"MIDDLEWARE"}
    # every scalar setting the source does not mention is made secure first
    padding = "".join(f"\n{name} = True" for name in settings_names if name not in source)
    tree = build(source + padding + "\n")
    found = {code for code, (p, _) in PAIRS.items() if p(module_node=tree, settings_modpath="mysite.settings")}
    assert found == expected
    if expected:
        printed = fix_all(tree).as_string()
        astroid.parse(printed)
        assert not any(p(module_node=tree, settings_modpath="mysite.settings") for p, _ in PAIRS.values())
        assert fix_all(tree).as_string() == printed


@pytest.mark.parametrize(
    "modname, settings_modpath, judged",
    [
        ("mysite.settings", "mysite.settings", True),
        ("mysite.settings.production", "mysite.settings.production", True),
        ("anything", None, False),
        ("mysite.settings", None, False),
        ("mysite.settings", "other.settings", False),
        ("settings", "mysite.settings", False),
        ("mysite.settings_local", "mysite.settings", False),
        ("src.mysite.settings", "mysite.settings", False),
        ("mysite.settings", "settings", False),
        ("mysite.settings.production", "mysite.settings", False),
    ],
)
def test_which_module_is_the_settings_module(modname, settings_modpath, judged):
    tree = build(INSECURE, modname=modname)
    before = tree.as_string()
    assert all(bool(p(module_node=tree, settings_modpath=settings_modpath)) is judged for p, _ in PAIRS.values())
    changed = fix_all(tree, settings_modpath).as_string() != before
    assert changed is judged


LOCAL = "try:\n    from .local_settings import *\nexcept ImportError:\n    pass\n"


@pytest.mark.parametrize(
    "source, statements",
    [
        # local overrides keep overriding: new settings go ahead of them
        ("DEBUG = False\nfrom .local_settings import *\n", ["DEBUG", "NEW", "import"]),
        (f"DEBUG = False\n\n# local overrides\n{LOCAL}", ["DEBUG", "NEW", "try"]),
        (f"DEBUG = False\nif DEBUG:\n    from .dev import *\n\n{LOCAL}\n", ["DEBUG", "NEW", "if", "try"]),
        # the star import among the leading imports (bare or in a block) is the
        # base, no override: without a star import after it, at the end
        ("from .base import *\nDEBUG = False\n", ["import", "DEBUG", "NEW"]),
        (f"{LOCAL}DEBUG = False\n", ["try", "DEBUG", "NEW"]),
        ("DEBUG = False\nfrom .names import SECRET_KEY\n", ["DEBUG", "import", "NEW"]),
        ("DEBUG = False\n# the end\n", ["DEBUG", "NEW"]),
        # never above the leading imports (the base's values would override
        # them), and ahead of the blank and comment lines before the override
        (f"from .base import *\n\n{LOCAL}", ["import", "NEW", "try"]),
        (f"# split settings\nimport os\nfrom .base import *\n{LOCAL}", ["os", "import", "NEW", "try"]),
        # the first star import among the leading imports is the base: new
        # settings go ahead of the first star import after it
        ("from .base import *\nfrom .other import *\nif DEBUG:\n    from .dev import *\n", ["import", "NEW", "import", "if"]),
        ("from .base import *\nfrom .local import *\n", ["import", "NEW", "import"]),
        ("import os\nfrom .base import *\nfrom .local import *\n", ["os", "import", "NEW", "import"]),
        (f"try:\n    from .base import *\nexcept ImportError:\n    pass\n{LOCAL}", ["try", "NEW", "try"]),
        # a plain import between the base and the override ends no run of imports
        ("from .base import *\nimport os\nfrom .local import *\n", ["import", "os", "NEW", "import"]),
        # the override is no trailing one: whatever follows it stays after it
        ("from .base import *\nfrom .local import *\nTEMPLATE_DEBUG = DEBUG\n", ["import", "NEW", "import", "TEMPLATE_DEBUG"]),
        (f"DEBUG = False\n{LOCAL}LOGGING = {{}}\n", ["DEBUG", "NEW", "try", "LOGGING"]),
        (
            f"import os\nfrom .base import *\n\nDEBUG = True\n\n# local\nif not os.environ.get('CI'):\n"
            f"    try:\n        from .local_settings import *\n    except ImportError:\n        pass\n\nLOGGING = {{}}\n",
            ["os", "import", "DEBUG", "NEW", "if", "LOGGING"],
        ),
        # a star import under with counts as one under if or try
        (
            "from contextlib import suppress\nfrom .base import *\nDEBUG = False\n\n"
            "with suppress(ImportError):\n    from .local_settings import *\n",
            ["import", "import", "DEBUG", "NEW", "with"],
        ),
        # split-settings' include runs the files it names (the base and the
        # local settings at once): never the base, always an override
        (
            "from split_settings.tools import include, optional\n\ninclude('base.py', optional('local.py'))\n",
            ["import", "NEW", "include"],
        ),
        (
            "from split_settings.tools import include as inc\nDEBUG = False\ninc('local.py')\nLOGGING = {}\n",
            ["import", "DEBUG", "NEW", "include", "LOGGING"],
        ),
        ("from split_settings.tools import include\nif DEBUG:\n    include('dev.py')\n", ["import", "NEW", "if"]),
        # another module's include is a call like any other
        ("from django.urls import include\nDEBUG = False\ninclude('a')\n", ["import", "DEBUG", "include", "NEW"]),
    ],
)
def test_new_settings_go_ahead_of_the_local_override(source, statements):
    tree = fix_all(build(source), codes=["C4013", "C4014"])
    shown = {"Assign": lambda node: "NEW" if node.lineno is None else node.targets[0].name,
             "ImportFrom": lambda node: "import", "Import": lambda node: "os", "If": lambda node: "if",
             "TryExcept": lambda node: "try", "With": lambda node: "with", "Expr": lambda node: "include"}
    kinds = [shown[type(node).__name__](node) for node in tree.body if not isinstance(node, astroid.nodes.Call)]
    assert [kind for i, kind in enumerate(kinds) if kind != "NEW" or kinds[i - 1] != "NEW"] == statements
    assert sum(kind == "NEW" for kind in kinds) == 2
    # the comment and blank lines before the overrides stay with them
    placeholders = [i for i, node in enumerate(tree.body) if isinstance(node, astroid.nodes.Call)]
    new = [i for i, node in enumerate(tree.body) if node.lineno is None]
    if "# local" in source:
        comment = next(i for i in placeholders if i > min(new))
        assert max(new) < comment


# (settings module, the name of its local override module): a plain import
# between the base and the override, code after the override, the override
# under if/try with code after it
OVERRIDDEN = [
    ("from .base import *\nimport os\nfrom .local import *\n", "local"),
    ("from .base import *\nfrom .local import *\nTEMPLATE_DEBUG = DEBUG\n", "local"),
    (
        "import os\n\nfrom .base import *\n\nDEBUG = True\n\nif not os.environ.get('NO_LOCAL'):\n    try:\n"
        "        from .local_settings import *\n    except ImportError:\n        pass\n\nTEMPLATE_DEBUG = DEBUG\n",
        "local_settings",
    ),
    (
        "from contextlib import suppress\n\nfrom .base import *\n\nwith suppress(ImportError):\n"
        "    from .local_settings import *\n",
        "local_settings",
    ),
]


@pytest.mark.parametrize("source, local", OVERRIDDEN, ids=["import-between", "code-after", "if-try", "with"])
def test_local_settings_still_override_the_fixed_module(tmp_path, source, local):
    """The fixed text, run as a settings package: the new settings are set,
    local settings override them, and the code after the override still
    runs after it."""
    from quillon.staticanalysis import transformer

    fixed, reasons = transformer.transform_code(source, "mysite/settings.py", "mysite.settings")
    assert {"C4013", "C4014"} <= reasons
    package = tmp_path / "mysite"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "base.py").write_text("DEBUG = False\nSECURE_SSL_REDIRECT = None\n")
    (package / f"{local}.py").write_text("DEBUG = True\nSECURE_SSL_REDIRECT = False\n")
    (package / "settings.py").write_text(fixed)
    probe = "import mysite.settings as s; print(s.SECURE_SSL_REDIRECT, s.SESSION_COOKIE_SECURE, s.TEMPLATE_DEBUG)"
    if "TEMPLATE_DEBUG" not in source:
        probe = probe.replace("s.TEMPLATE_DEBUG", "s.DEBUG")
    ran = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True, text=True)
    assert ran.stdout.split() == ["False", "True", "True"], ran.stderr
    assert transformer.transform_code(fixed, "mysite/settings.py", "mysite.settings")[0] == fixed


# A stand-in for django-split-settings' include: runs each file it names, one
# that optional() marks only where it exists, in the caller's namespace.
SPLIT_SETTINGS_TOOLS = """\
import inspect
import os


def optional(name):
    return ("optional", name)


def include(*names):
    scope = inspect.stack()[1].frame.f_globals
    for name in names:
        skip_missing = isinstance(name, tuple)
        path = os.path.join(os.path.dirname(scope["__file__"]), name[1] if skip_missing else name)
        if skip_missing and not os.path.exists(path):
            continue
        with open(path) as handle:
            exec(compile(handle.read(), path, "exec"), scope)
"""


def test_split_settings_include_still_overrides_the_fixed_module(tmp_path):
    """What the included files set stays as they set it: the new settings
    come first and fill only what none of them sets."""
    from quillon.staticanalysis import transformer

    source = "from split_settings.tools import include, optional\n\ninclude('base.py', optional('local.py'))\n"
    fixed, reasons = transformer.transform_code(source, "mysite/settings.py", "mysite.settings")
    assert {"C4010", "C4013", "C4014", "C4016"} <= reasons
    support.write_files(
        tmp_path,
        {
            "split_settings/__init__.py": "",
            "split_settings/tools.py": SPLIT_SETTINGS_TOOLS,
            "mysite/__init__.py": "",
            "mysite/settings.py": fixed,
            "mysite/base.py": "SECURE_HSTS_SECONDS = 31536000\nSECURE_SSL_REDIRECT = False\n",
            "mysite/local.py": "SESSION_COOKIE_SECURE = False\n",
        },
    )
    probe = (
        "import mysite.settings as s; "
        "print(s.SECURE_HSTS_SECONDS, s.SECURE_SSL_REDIRECT, s.SESSION_COOKIE_SECURE, s.CSRF_COOKIE_SECURE)"
    )
    ran = subprocess.run([sys.executable, "-c", probe], cwd=tmp_path, capture_output=True, text=True)
    assert ran.stdout.split() == ["31536000", "False", "False", "True"], ran.stderr
    assert transformer.transform_code(fixed, "mysite/settings.py", "mysite.settings")[0] == fixed
