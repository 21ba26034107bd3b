"""Stand-in for the outside settings checker: deployment security settings of a
Django settings module (codes C4007 to C4017), with one predicate and one
in-place fix per code.

What is judged.  Only the settings module's own top-level assignments count.
For a setting name, the module's last binding of that name decides:

- the module does not bind the name at all: the setting has Django's default,
  which is insecure for every setting here but SESSION_COOKIE_HTTPONLY
  (default True), so it is reported as missing;
- the last binding is a plain top-level ``NAME = value`` (or ``NAME: T =
  value``): the value is inferred, and a constant that is false is insecure;
- anything else (a binding inside ``if``/``try``, an import, a star import,
  tuple unpacking, a value that does not infer to a constant) may be
  intended and is left alone.

MIDDLEWARE is judged only when its last binding is a plain top-level list or
tuple literal of texts and the module reads the name nowhere else (no
``MIDDLEWARE.append(...)``, no ``MIDDLEWARE + [...]``); only then is a
middleware missing from it reported, and only then can the fix insert it.

Which module is the settings module.  The checker reports only in the
modules of the settings module paths that the linter option ``settings-files``
holds, and knows them by their files, not by the names the linter gives them
(a settings module in a directory without ``__init__.py``, or in a project
root that holds one, is named otherwise).  Each path stands for the file that
the import path finds for it, the project root coming first on it, as a runner
finds it; a path that no file answers (a text held in memory, linted under its
project-relative path) stands for the files it spells below the working
directory (``a/b.py``, ``a/b/__init__.py``).  The paths are resolved once for
each value of the option and of the import path, not for each module.  A
predicate given a ``settings_modpath`` (the fixes' question, asked of a text
held in memory and named from its project-relative path) holds only for a
module whose dotted name equals it exactly (a suffix would make
"blog.settings", an app's own settings module, the project's "settings");
given None (a project without a settings module) it holds for no module, so
that the fixes never write settings into a project's other modules.

Findings.  Each finding's arguments are the mapping {"setting": the setting's
name, "value": the source text of the value its fix writes}; a missing setting
is reported on the module (line 1), an insecure value and a missing middleware
on the assignment.

Fixes.  Each takes the astroid ``Module``, edits it in place and returns the
same node: a missing setting gets ``NAME = value`` (bound in the module's
locals) at the end, or ahead of the first override point that follows the
module's leading imports (a star import of local settings, a call of
split-settings' ``include``), never above those imports; an
insecure value is replaced by the recommended constant; a
missing middleware is inserted into the MIDDLEWARE literal right after the
last entry that precedes it in Django's project template, or first.  New nodes
carry no line numbers and no token marks.  A fixed module no longer satisfies
the predicate, so a second application changes nothing.
"""
import os
import sys
from typing import NamedTuple

from astroid import modutils, nodes
from pylint.checkers import BaseChecker
from pylint.checkers.utils import safe_infer
from pylint.interfaces import IAstroidChecker

from quillon.staticanalysis import helpers


class Codes:
    C4007 = "C4007"
    C4008 = "C4008"
    C4009 = "C4009"
    C4010 = "C4010"
    C4011 = "C4011"
    C4012 = "C4012"
    C4013 = "C4013"
    C4014 = "C4014"
    C4015 = "C4015"
    C4016 = "C4016"
    C4017 = "C4017"


SECURITY_MIDDLEWARE = "django.middleware.security.SecurityMiddleware"
CSRF_MIDDLEWARE = "django.middleware.csrf.CsrfViewMiddleware"
XFRAME_MIDDLEWARE = "django.middleware.clickjacking.XFrameOptionsMiddleware"

# MIDDLEWARE of Django's project template, in its order.
MIDDLEWARE_ORDER = (
    SECURITY_MIDDLEWARE,
    "django.contrib.sessions.middleware.SessionMiddleware",
    "django.middleware.common.CommonMiddleware",
    CSRF_MIDDLEWARE,
    "django.contrib.auth.middleware.AuthenticationMiddleware",
    "django.contrib.messages.middleware.MessageMiddleware",
    XFRAME_MIDDLEWARE,
)

# Settings whose Django default is already the secure value.
SECURE_BY_DEFAULT = frozenset({"SESSION_COOKIE_HTTPONLY"})

_UNBOUND = object()


def _last_assignment(module, name):
    """The statement of `module`'s last binding of `name` when it is a plain
    top-level assignment; _UNBOUND when the module does not bind the name;
    None for any other binding."""
    bindings = module.locals.get(name)
    if not bindings:
        return _UNBOUND
    target = bindings[-1]
    statement = target.parent
    if not isinstance(target, nodes.AssignName) or statement.parent is not module:
        return None
    if isinstance(statement, nodes.Assign) and any(t is target for t in statement.targets):
        return statement
    if isinstance(statement, nodes.AnnAssign) and statement.value is not None:
        return statement
    return None


def _middleware_list(module):
    """The list or tuple literal of texts that MIDDLEWARE ends with, when the
    module reads the name nowhere else; None otherwise."""
    statement = _last_assignment(module, "MIDDLEWARE")
    if statement is _UNBOUND or statement is None:
        return None
    literal = statement.value
    if not isinstance(literal, (nodes.List, nodes.Tuple)):
        return None
    if not all(isinstance(e, nodes.Const) and isinstance(e.value, str) for e in literal.elts):
        return None
    if any(n.name == "MIDDLEWARE" for n in module.nodes_of_class(nodes.Name)):
        return None
    return literal


def _is_placeholder(statement):
    """A blank or comment line of a tree built with its non-code lines (a
    bare call statement is otherwise an Expr)."""
    return isinstance(statement, nodes.Call)


# The blocks whose statements run where the block stands.
_BLOCKS = (nodes.If, nodes.TryExcept, nodes.TryFinally, nodes.With)


def _is_star_import(statement):
    return isinstance(statement, nodes.ImportFrom) and any(name == "*" for name, _ in statement.names)


def _is_include(statement):
    """A call statement of django-split-settings' ``include``, which runs the
    files it names in the module's namespace, under whatever name the module
    imports it."""
    if not isinstance(statement, nodes.Expr) or not isinstance(statement.value, nodes.Call):
        return False
    func = statement.value.func
    if not isinstance(func, nodes.Name):
        return False
    return any(
        isinstance(binding, nodes.ImportFrom)
        and binding.modname == "split_settings.tools"
        and binding.real_name(func.name) == "include"
        for binding in func.lookup(func.name)[1]
    )


def _holds(statement, test):
    """Whether `statement` passes `test`, or is an if/try/with block holding a
    statement that does."""
    if isinstance(statement, _BLOCKS):
        return any(test(node) for node in statement.nodes_of_class((nodes.ImportFrom, nodes.Expr)))
    return test(statement)


def _is_star_import_block(statement):
    """A star import, or an if/try/with block that holds one."""
    return _holds(statement, _is_star_import)


def _is_override(statement):
    """Where values from elsewhere fill the module: a star import, or a call
    of split-settings' include, bare or in an if/try/with block."""
    return _is_star_import_block(statement) or _holds(statement, _is_include)


def _is_import(statement):
    return isinstance(statement, (nodes.Import, nodes.ImportFrom))


def _settings_end(module):
    """Where new settings go in the module's body: after the module's leading
    imports (plain imports, and the first star import among them, bare or in
    an if/try/with block: the base, such as ``from .base import *``, whose
    values would otherwise override them), and ahead of the first override
    point after those, whatever follows it, so that local overrides still
    override them: a star import (bare or in an if/try/with block, such as
    ``from .local_settings import *`` under ``with suppress(ImportError)``)
    or a call of split-settings' ``include`` (which may run the base and the
    local settings at once, as ``include('base.py', optional('local.py'))``
    does, and so is never taken for the base alone); the blank and comment
    lines just before that point stay with it.  Without one, at the end."""
    body = module.body
    leading = 0  # just after the last of the leading imports
    base = False
    for position, statement in enumerate(body):
        if _is_placeholder(statement):
            continue
        if _holds(statement, _is_include):
            break
        if _is_star_import_block(statement):
            if base:
                break
            base = True
        elif not _is_import(statement):
            break
        leading = position + 1
    override = next((p for p in range(leading, len(body)) if _is_override(body[p])), None)
    if override is None:
        return len(body)
    while override > leading and _is_placeholder(body[override - 1]):
        override -= 1
    return override


class Rule(NamedTuple):
    code: str
    symbol: str
    description: str
    setting: str
    value: object  # the middleware's text, or the setting's recommended value
    predicate: str
    fix: str

    @property
    def is_middleware(self):
        return self.setting == "MIDDLEWARE"

    def find(self, module):
        """The node to report this rule's finding on, or None."""
        if self.is_middleware:
            literal = _middleware_list(module)
            if literal is not None and self.value not in [e.value for e in literal.elts]:
                return literal.parent
            return None
        statement = _last_assignment(module, self.setting)
        if statement is _UNBOUND:
            return None if self.setting in SECURE_BY_DEFAULT else module
        if statement is not None:
            value = safe_infer(statement.value)
            if isinstance(value, nodes.Const) and not value.value:
                return statement
        return None

    def apply(self, module):
        """Edits `module` in place so that `find` no longer holds; returns it."""
        where = self.find(module)
        if where is None:
            return module
        if self.is_middleware:
            literal = where.value
            texts = [e.value for e in literal.elts]
            before = MIDDLEWARE_ORDER[: MIDDLEWARE_ORDER.index(self.value)]
            index = max((i + 1 for i, text in enumerate(texts) if text in before), default=0)
            literal.elts.insert(index, nodes.Const(self.value, parent=literal))
        elif where is module:
            statement = nodes.Assign(parent=module)
            target = nodes.AssignName(self.setting, parent=statement)
            statement.postinit(targets=[target], value=nodes.Const(self.value, parent=statement))
            module.body.insert(_settings_end(module), statement)
            module.set_local(self.setting, target)
        else:
            where.value = nodes.Const(self.value, parent=where)
        return module

    def args(self):
        return {"setting": self.setting, "value": repr(self.value)}


RULES = (
    Rule(Codes.C4007, "missing-security-middleware",
         "Used when MIDDLEWARE lacks Django's security middleware.",
         "MIDDLEWARE", SECURITY_MIDDLEWARE,
         "is_missing_security_middleware", "add_security_middlware"),
    Rule(Codes.C4008, "missing-xframe-middleware",
         "Used when MIDDLEWARE lacks Django's clickjacking (X-Frame-Options) middleware.",
         "MIDDLEWARE", XFRAME_MIDDLEWARE,
         "is_missing_xframe_middleware", "add_xframe_middlware"),
    Rule(Codes.C4009, "missing-csrf-middleware",
         "Used when MIDDLEWARE lacks Django's CSRF middleware.",
         "MIDDLEWARE", CSRF_MIDDLEWARE,
         "is_missing_csrf_middleware", "add_csrf_middlware"),
    # Django advises starting HSTS with a short max-age and raising it later.
    Rule(Codes.C4010, "missing-hsts-seconds",
         "Used when SECURE_HSTS_SECONDS is not set, so HSTS is off.",
         "SECURE_HSTS_SECONDS", 3600,
         "is_missing_secure_hsts_seconds", "add_hsts_seconds"),
    Rule(Codes.C4011, "missing-hsts-subdomains",
         "Used when SECURE_HSTS_INCLUDE_SUBDOMAINS is not true.",
         "SECURE_HSTS_INCLUDE_SUBDOMAINS", True,
         "is_missing_secure_hsts_subdomains", "add_hsts_subdomains"),
    Rule(Codes.C4012, "missing-content-type-nosniff",
         "Used when SECURE_CONTENT_TYPE_NOSNIFF is not set to true.",
         "SECURE_CONTENT_TYPE_NOSNIFF", True,
         "is_missing_secure_content_type_nosniff", "add_secure_content_type_nosniff"),
    Rule(Codes.C4013, "missing-ssl-redirect",
         "Used when SECURE_SSL_REDIRECT is not true.",
         "SECURE_SSL_REDIRECT", True,
         "is_missing_secure_ssl_redirect", "add_secure_ssl_redirect"),
    Rule(Codes.C4014, "missing-session-cookie-secure",
         "Used when SESSION_COOKIE_SECURE is not true.",
         "SESSION_COOKIE_SECURE", True,
         "is_missing_session_cookie_secure", "add_session_cookie_secure"),
    Rule(Codes.C4015, "session-cookie-not-httponly",
         "Used when SESSION_COOKIE_HTTPONLY is set to a false value.",
         "SESSION_COOKIE_HTTPONLY", True,
         "is_session_cookie_http_only_insecure", "remove_session_cookie_http_only"),
    Rule(Codes.C4016, "missing-csrf-cookie-secure",
         "Used when CSRF_COOKIE_SECURE is not true.",
         "CSRF_COOKIE_SECURE", True,
         "is_missing_csrf_cookie_secure", "add_csrf_cookie_secure"),
    Rule(Codes.C4017, "missing-hsts-preload",
         "Used when SECURE_HSTS_PRELOAD is not true.",
         "SECURE_HSTS_PRELOAD", True,
         "is_missing_secure_hsts_preload", "add_hsts_preload"),
)


def is_settings_module(module_node, settings_modpath):
    """Whether `module_node` is the settings module `settings_modpath` names
    (None names none)."""
    if settings_modpath is None:
        return False
    return module_node.name == settings_modpath


def _module_files(modpath):
    """The real paths of the files that hold the module `modpath`: the one that
    the import path finds for it or, where none is found, those that it spells
    below the working directory."""
    parts = modpath.split(".")
    if not all(parts):
        return ()
    try:
        found = modutils.file_from_modpath(parts)
    except ImportError:
        found = None
    if found:
        return (os.path.realpath(found),)
    spelled = os.path.join(*parts)
    return (os.path.realpath(spelled + ".py"), os.path.realpath(os.path.join(spelled, "__init__.py")))


def _define(rule):
    def predicate(module_node, settings_modpath=None):
        return is_settings_module(module_node, settings_modpath) and rule.find(module_node) is not None

    def fix(module_node):
        return rule.apply(module_node)

    if rule.is_middleware:
        subject, change = "MIDDLEWARE lacks %r" % rule.value, "inserts %r into MIDDLEWARE" % rule.value
    else:
        subject, change = "%s is insecure" % rule.setting, "sets %s = %r" % (rule.setting, rule.value)
    predicate.__doc__ = "Whether this is the settings module and %s (%s)." % (subject, rule.code)
    fix.__doc__ = "Fixes %s in place (%s); returns the same module." % (rule.code, change)
    for function, name in ((predicate, rule.predicate), (fix, rule.fix)):
        function.__name__ = function.__qualname__ = name
        globals()[name] = function


for _rule in RULES:
    _define(_rule)
del _rule


class Checker(BaseChecker):
    __implements__ = IAstroidChecker

    name = "settings"
    msgs = {rule.code: (helpers.context_string(), rule.symbol, rule.description) for rule in RULES}

    # The option's value and the import path that the settings files were
    # resolved for, and those files.
    _settings_key = None
    _settings_files = frozenset()

    def _settings_module_files(self):
        """The files of the settings modules that ``settings-files`` names."""
        modpaths = tuple(getattr(self.linter.config, "settings_files", None) or ())
        key = (modpaths, tuple(sys.path), os.getcwd())
        if key != self._settings_key:
            self._settings_key = key
            self._settings_files = frozenset(file for modpath in modpaths for file in _module_files(modpath))
        return self._settings_files

    def visit_module(self, node):
        if not node.file or os.path.realpath(node.file) not in self._settings_module_files():
            return
        for rule in RULES:
            if self.linter.is_message_enabled(rule.code):
                where = rule.find(node)
                if where is not None:
                    self.add_message(rule.code, node=where, args=rule.args())
