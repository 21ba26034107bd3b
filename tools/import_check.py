"""Whether a fixed copy of a Django application still imports and still loads
its URL configuration, against the application as it was.  Not a test.

Each tree (the original and the fixed copy) is read in a fresh Python process
of an environment where the application and what it needs are installed (the
tree goes first on the import path, ahead of the installed copy):

- Django is configured with its contrib applications and the tree's own
  applications (each package directory with a models.py or apps.py; those
  that stop `django.setup()` from finishing are found one by one in the
  original tree and left out of both runs);
- the URL configuration is loaded: a root URL module includes every URL
  module of the tree and the URL patterns of each application configuration
  that builds them (`get_urls()`), so that a `reverse` which runs while URL
  patterns are built fails there, as on a served project's first request;
- then every module of the tree's packages is imported, and every HTML
  template below a `templates` directory of its packages is compiled by
  Django's template engine (with the tree's tag libraries).

The answer of each tree is, per module (and per URL inclusion), the error it
raised or nothing.  Printed: the modules whose answer differs between the
two trees; the exit status is 1 when a module fails in the fixed copy only,
or fails there otherwise than in the original.

    /work/scratch/appvenv/bin/python tools/import_check.py ORIGINAL FIXED
"""

import argparse
import ast
import importlib
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.abspath(__file__)
SKIPPED = {"tests", "test", "testapp", "docs", "doc", "example", "examples", "demo", "sandbox", "t",
           "node_modules", "build", "dist", "__pycache__"}
CONTRIB = ["django.contrib.admin", "django.contrib.auth", "django.contrib.contenttypes",
           "django.contrib.sessions", "django.contrib.messages", "django.contrib.staticfiles",
           "django.contrib.sites", "django.contrib.humanize", "django.contrib.flatpages",
           "django.contrib.redirects", "django.contrib.sitemaps"]
URLCONF = "quillon_import_check_urls"
# Settings that a tree's top-level package needs beside its own defaults.
SETTINGS = {
    "oscar": {"HAYSTACK_CONNECTIONS": {"default": {"ENGINE": "haystack.backends.simple_backend.SimpleEngine"}}},
}
# Installed applications that a tree's top-level package needs beside it.
NEEDS = {
    "oscar": ["widget_tweaks", "haystack", "treebeard", "sorl.thumbnail", "django_tables2"],
    "wagtail": ["taggit", "modelcluster"],
    "cms": ["treebeard", "menus", "sekizai"],
    "filer": ["easy_thumbnails"],
    "helpdesk": ["account", "pinax.invitations", "pinax.teams", "bootstrap4form", "markdown_deux", "reversion"],
    "mezzanine": ["mezzanine.boot"],
}


def source_root(tree):
    src = os.path.join(tree, "src")
    return src if os.path.isdir(src) else tree


def packages(root):
    return sorted(name for name in os.listdir(root)
                  if name not in SKIPPED and not name.startswith(".")
                  and os.path.isfile(os.path.join(root, name, "__init__.py")))


def walk(root):
    """Every module of the root's packages as (dotted name, path), and the
    dotted names of its candidate applications."""
    modules, apps = [], []
    for package in packages(root):
        for directory, dirs, files in os.walk(os.path.join(root, package)):
            dirs[:] = sorted(d for d in dirs if d not in SKIPPED and not d.startswith(".")
                             and os.path.isfile(os.path.join(directory, d, "__init__.py")))
            dotted = os.path.relpath(directory, root).replace(os.sep, ".")
            if {"models.py", "apps.py", "config.py"} & set(files) or os.path.isdir(os.path.join(directory, "models")):
                if ".migrations" not in dotted and ".management" not in dotted:
                    apps.append(app_config(directory, dotted))
            for name in sorted(files):
                if name.endswith(".py"):
                    modules.append((dotted if name == "__init__.py" else dotted + "." + name[:-3],
                                    os.path.join(directory, name)))
    return modules, apps


def templates(root):
    """The HTML templates of the root's packages, as paths relative to it."""
    found = []
    for package in packages(root):
        for directory, dirs, files in os.walk(os.path.join(root, package)):
            dirs.sort()
            if os.sep + "templates" in directory:
                found.extend(os.path.relpath(os.path.join(directory, name), root)
                             for name in sorted(files) if name.endswith(".html"))
    return found


def app_config(directory, dotted):
    """The application's entry for INSTALLED_APPS: the configuration class of
    its apps.py (or config.py) that names it (its label is the one the
    application means to have), or its dotted name."""
    for module in ("apps", "config"):
        try:
            with open(os.path.join(directory, module + ".py"), encoding="utf-8") as file:
                tree = ast.parse(file.read())
        except (OSError, SyntaxError, ValueError):
            continue
        for node in tree.body:
            if not isinstance(node, ast.ClassDef):
                continue
            for statement in node.body:
                if (isinstance(statement, ast.Assign)
                        and any(getattr(t, "id", None) == "name" for t in statement.targets)
                        and isinstance(statement.value, ast.Constant) and statement.value.value == dotted):
                    return f"{dotted}.{module}.{node.name}"
    return dotted


def configure(root, apps):
    """Django set up with `apps`, the applications the tree's packages need,
    and the upper-case names of each package's `defaults` module (where a
    project's settings take the package's own settings from)."""
    sys.path.insert(0, root)
    import django
    from django.conf import settings

    needed, defaults = [], {}
    for package in packages(root):
        for app in NEEDS.get(package, []):
            try:
                found = importlib.util.find_spec(app) is not None
            except ImportError:
                found = False
            if found:
                needed.append(app)
        defaults.update(SETTINGS.get(package, {}))
        if os.path.isfile(os.path.join(root, package, "defaults.py")):
            module = importlib.import_module(package + ".defaults")
            defaults.update((name, getattr(module, name)) for name in dir(module) if name.isupper())
    settings.configure(
        **defaults, DEBUG=False, SECRET_KEY="import-check", INSTALLED_APPS=CONTRIB + needed + apps, SITE_ID=1, USE_TZ=True,
        DATABASES={"default": {"ENGINE": "django.db.backends.sqlite3", "NAME": ":memory:"}},
        ROOT_URLCONF=URLCONF, STATIC_URL="/static/", MEDIA_URL="/media/",
        DEFAULT_AUTO_FIELD="django.db.models.AutoField",
        MIDDLEWARE=["django.contrib.sessions.middleware.SessionMiddleware",
                    "django.contrib.auth.middleware.AuthenticationMiddleware",
                    "django.contrib.messages.middleware.MessageMiddleware"],
        TEMPLATES=[{"BACKEND": "django.template.backends.django.DjangoTemplates", "APP_DIRS": True,
                    "OPTIONS": {"context_processors": ["django.template.context_processors.request",
                                                       "django.contrib.auth.context_processors.auth",
                                                       "django.contrib.messages.context_processors.messages"]}}])
    django.setup()


def error_text(error):
    text = "%s: %s" % (type(error).__name__, str(error).strip().splitlines()[0] if str(error).strip() else "")
    return text[:300]


def probe(root, apps):
    """Child: whether Django sets up with `apps`."""
    try:
        configure(root, apps)
    except Exception as error:  # noqa: BLE001  (the answer)
        return error_text(error)
    return None


def check(root, apps):
    """Child: the answer of one tree."""
    answers = {}
    configure(root, apps)
    modules, _ = walk(root)
    url_modules = [name for name, _ in modules if name.endswith(".urls") or ".urls." in name]
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, URLCONF + ".py"), "w") as file:
            file.write(
                "from django.apps import apps\n"
                "from django.urls import include, path\n"
                "ERRORS = {}\n"
                "urlpatterns = []\n"
                f"for index, name in enumerate({url_modules!r}):\n"
                "    try:\n"
                "        urlpatterns.append(path('m%d/' % index, include(name)))\n"
                "    except Exception as error:\n"
                "        ERRORS['urls ' + name] = error\n"
                "for config in apps.get_app_configs():\n"
                "    if callable(getattr(config, 'get_urls', None)):\n"
                "        try:\n"
                "            urlpatterns.append(path('a/%s/' % config.label, include(config.urls[0])))\n"
                "        except Exception as error:\n"
                "            ERRORS['get_urls ' + config.name] = error\n")
        sys.path.insert(0, scratch)
        try:
            from django.urls import get_resolver

            get_resolver().url_patterns
            urlconf = importlib.import_module(URLCONF)
            for key, error in urlconf.ERRORS.items():
                answers[key] = error_text(error)
        except Exception as error:  # noqa: BLE001  (the answer)
            answers["urls (root)"] = error_text(error)
    for name, _ in modules:
        try:
            importlib.import_module(name)
            answers.setdefault(name, None)
        except BaseException as error:  # noqa: BLE001  (a module may even exit)
            answers[name] = error_text(error)
    from django.template import engines

    engine = engines["django"].engine
    for path in templates(root):
        try:
            with open(os.path.join(root, path), encoding="utf-8") as file:
                engine.from_string(file.read())
            answers["template " + path] = None
        except Exception as error:  # noqa: BLE001  (the answer)
            answers["template " + path] = error_text(error)
    return answers


def child(mode, root, apps):
    sys.stdout.flush()
    out = os.fdopen(os.dup(1), "w")
    sys.stdout = sys.stderr  # a module that prints does not spoil the answer
    try:
        answer = probe(root, apps) if mode == "probe" else check(root, apps)
    except BaseException:  # noqa: BLE001
        answer = {"(run)": traceback.format_exc()[-2000:]}
    out.write(json.dumps(answer))
    out.flush()
    os._exit(0)


def run_child(mode, root, apps):
    process = subprocess.run([sys.executable, HERE, "--child", mode, root, json.dumps(apps)],
                             capture_output=True, text=True, cwd=root, timeout=900)
    try:
        return json.loads(process.stdout)
    except ValueError:
        return {"(run)": process.stderr[-2000:]}


def working_apps(root, candidates):
    """The candidate applications with which Django sets up: all of them, or
    those kept one by one."""
    if run_child("probe", root, candidates) is None:
        return candidates
    kept, left = [], list(candidates)
    while True:  # until a round keeps none: an application may need one kept later
        added = [app for app in left if run_child("probe", root, kept + [app]) is None and not kept.append(app)]
        left = [app for app in left if app not in added]
        if not added or not left:
            break
    for app in left:
        print(f"  left out: {app}", file=sys.stderr)
    return kept


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    parser.add_argument("original", nargs="?")
    parser.add_argument("fixed", nargs="?")
    options = parser.parse_args(argv)
    if options.child:
        mode, root, apps = options.child
        child(mode, root, json.loads(apps))
    if not (options.original and options.fixed):
        parser.error("ORIGINAL and FIXED are required")
    roots = [source_root(os.path.abspath(tree)) for tree in (options.original, options.fixed)]
    _, candidates = walk(roots[0])
    if run_child("probe", roots[0], []) is not None:
        print(f"{options.original}: Django does not set up: {run_child('probe', roots[0], [])}")
        return 2
    apps = working_apps(roots[0], candidates)
    before, after = (run_child("check", root, apps) for root in roots)
    broken = 0
    for name in sorted(set(before) | set(after)):
        if before.get(name) == after.get(name):
            continue
        worse = after.get(name) is not None
        broken += worse
        print(f"{'BROKEN' if worse else 'mended'} {name}\n    before: {before.get(name)}\n    after:  {after.get(name)}")
    failing = sum(1 for value in before.values() if value is not None)
    templates_read = sum(1 for name in before if name.startswith("template "))
    print(f"{options.original}: {len(before) - templates_read} modules, {templates_read} templates, "
          f"{len(apps)} applications, "
          f"{failing} failing as they were, {broken} broken by the fixes")
    return 1 if broken else 0


if __name__ == "__main__":
    sys.exit(main())
