"""URL configuration checker, reverse_lazy predicate, reverse fix and import repair."""
import json
import textwrap
import warnings

import astroid
import pytest

import support
from quillon.staticanalysis import helpers
from quillon.staticanalysis.checkers import urls

warnings.filterwarnings("ignore", category=DeprecationWarning)


def dedent(source):
    return textwrap.dedent(source).lstrip("\n")


def lint(tmp_path, source, name="urls.py"):
    """(line, code, args) of every finding of the URL checker on `source`."""
    found = support.lint(tmp_path, {name: dedent(source)}, urls.Checker)
    return [(line, code, args) for _, line, code, args in found]


# ---------------------------------------------------------------------------
# Which modules are URL configuration modules
# ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "source, expected",
    [
        ("from django.urls import path\nurlpatterns = []", True),
        ("from django.urls import include, path as p\nurlpatterns = []", True),
        ("from django.conf.urls import url\nurlpatterns = []", True),
        # Other modules' imports are passed over.
        ("from django.http import HttpResponse\nfrom django.urls import path\nurlpatterns = []", True),
        # The first URL import decides, whatever later ones bring in.
        ("from django.urls import re_path\nfrom django.urls import path\nurlpatterns = []", False),
        ("from django.conf.urls import include\nfrom django.urls import path\nurlpatterns = []", False),
        ("from django.urls import *\nurlpatterns = []", False),
        # Depth-first source order: an import inside a function counts.
        ("def f():\n    from django.urls import path\nurlpatterns = []", True),
        ("from django.urls import path\npatterns = []", False),
        ("from django.urls import path", False),
        ("import django.urls\nurlpatterns = []", False),
    ],
)
def test_is_urls_module(source, expected):
    assert urls.is_urls_module(astroid.parse(source)) is expected


# ---------------------------------------------------------------------------
# C6001 through pylint
# ---------------------------------------------------------------------------

HEADER = """
from django.urls import include, path, re_path

from . import views

"""


@pytest.mark.parametrize(
    "patterns, expected",
    [
        pytest.param(
            """
            path("a/", views.a, name="home"),
            path("b/", views.b, name="home"),
            path("c/", views.c, name="home"),
            path("d/", views.d, name="other"),
            """,
            [(2, {"name": "home"}), (3, {"name": "home"})],
            id="same-name-no-parameters",
        ),
        pytest.param(
            """
            path("a/<int:pk>/", views.a, name="detail"),
            path("b/<int:id>/edit/", views.b, name="detail"),
            path("c/<slug:pk>/", views.c, name="detail"),
            path("d/<int:a>/<slug:b>/", views.d, name="detail"),
            path("e/<int:x>/<slug:y>/", views.e, name="detail"),
            """,
            [(2, {"name": "detail"}), (5, {"name": "detail"})],
            id="converter-signature",
        ),
        pytest.param(
            """
            path("a/", views.a, name=HOME),
            path("b/", views.b, name="home"),
            """,
            [(2, {"name": "home"})],
            id="name-held-in-constant",
        ),
        pytest.param(
            """
            re_path(r"^a/(?P<pk>[0-9]+)/$", views.a, name="item"),
            path("b/<pk>/", views.b, name="item"),
            re_path(regex=r"^c/$", view=views.c, name="list"),
            path(route="d/", view=views.d, name="list"),
            """,
            [(2, {"name": "item"}), (4, {"name": "list"})],
            id="re-path-and-route-keywords",
        ),
        pytest.param(
            """
            path("blog/", include("blog.urls"), name="blog"),
            path("news/", include(("news.urls", "news")), name="blog"),
            path("x/", views.x, name=None),
            path("y/", views.y, name=None),
            path(ROUTE, views.z, name="z"),
            path(ROUTE, views.z, route="z/", name="z"),
            path(views.w, route="w/", name="w"),
            path(route="w/", view=views.w, name="w"),
            path("v/", views.v, name=1),
            path("u/", views.u, name=1),
            """,
            [(2, {"name": "blog"}), (10, {"name": 1})],
            id="include-none-and-unreadable-routes",
        ),
        pytest.param(
            """
            path("a/<bogus:pk>/", views.a, name="bad"),
            path("b/<int:p k>/", views.b, name="bad"),
            path("c/<int:pk>/", views.c, name="bad"),
            path("d/<int:pk>/", views.d, name="bad"),
            """,
            [(4, {"name": "bad"})],
            id="rejected-routes-record-nothing",
        ),
        pytest.param(
            """
            views.path("a/", views.a, name="q"),
            views.path("b/", views.b, name="q"),
            path("c/", views.c, "q"),
            path("d/", views.d, "q"),
            path("e/", views.e, **{"name": "q"}),
            path("f/", views.f, **{"name": "q"}),
            """,
            [],
            id="qualified-positional-and-mapping-names",
        ),
        pytest.param(
            # A plain value that is not text keys by its formatted text and is
            # reported as the value: the toolbox reads a tuple literal as a list.
            """
            path("a/", views.a, name=["k"]),
            path("b/", views.b, name=KEYS),
            path("c/", views.c, name=("k",)),
            path("d/", views.d, name=b"k"),
            path("e/", views.e, name=b"k"),
            path("f/", views.f, name=True),
            path("g/", views.g, name=1),
            path("h/", views.h, name=[views.h()]),
            path("i/", views.i, name=[views.h()]),
            """,
            [(2, {"name": ["k"]}), (3, {"name": ["k"]}), (5, {"name": b"k"}), (9, {"name": "[views.h()]"})],
            id="plain-values-that-are-not-text",
        ),
    ],
)
def test_duplicate_url_names(tmp_path, patterns, expected):
    body = textwrap.indent(dedent(patterns), "    ")
    source = dedent(HEADER) + 'HOME = "home"\nROUTE = 7\nKEYS = ("k",)\n\nurlpatterns = [\n' + body + "]\n"
    first = source.count("\n", 0, source.index("urlpatterns")) + 2
    found = lint(tmp_path, source)
    assert found == [(first + offset - 1, "C6001", args) for offset, args in expected]


def test_names_that_do_not_resolve_collide_by_their_text(tmp_path):
    # An unresolved name enters the key and the finding as its printed text, so
    # the finding is the same on every run and serialisable.
    source = """
    from django.urls import path

    from .names import DETAIL
    from . import views


    def crud(name):
        return [
            path("", views.a, name=name),
            path("x/", views.b, name=name),
            path("y/", views.c, name=name + "-y"),
            path("z/", views.c, name=f"{name}-z"),
            path("zz/", views.c, name=f"{name}-z"),
        ]


    urlpatterns = [
        path("a/", views.a, name=DETAIL),
        path("b/", views.b, name=DETAIL),
        path("c/", views.c, name=views.NAME),
        path("d/", views.d, name=views.NAME),
    ]
    """
    found = lint(tmp_path, source)
    assert found == [
        (10, "C6001", {"name": "name"}),
        (13, "C6001", {"name": "f'{name}-z'"}),
        (19, "C6001", {"name": "DETAIL"}),
        (21, "C6001", {"name": "views.NAME"}),
    ]
    json.dumps([args for _, _, args in found])


@pytest.mark.parametrize(
    "imports",
    [
        "from django.urls import re_path\nfrom django.urls import path",
        "from django.urls import include",
        "from django.conf.urls import include\nfrom django.urls import path",
    ],
)
def test_modules_that_are_not_url_configurations_are_not_checked(tmp_path, imports):
    source = imports + "\n\npath = re_path = include = print\nurlpatterns = [\n"
    source += '    path("a/", None, name="x"),\n    path("b/", None, name="x"),\n]\n'
    assert lint(tmp_path, source) == []


def test_url_calls_outside_urlpatterns_and_old_style_url(tmp_path):
    source = """
    from django.conf.urls import url

    urlpatterns = [url(r"^a/$", None, name="a")]


    def more():
        return url(r"^b/$", None, name="a")
    """
    assert lint(tmp_path, source) == [(7, "C6001", {"name": "a"})]


def test_each_module_starts_afresh(tmp_path):
    source = 'from django.urls import path\n\nurlpatterns = [path("a/", None, name="x")]\n'
    found = support.lint(tmp_path, {"one/urls.py": source, "two/urls.py": source}, urls.Checker)
    assert found == []


# ---------------------------------------------------------------------------
# C6002: where reverse_lazy is needed
# ---------------------------------------------------------------------------

MISUSE_CASES = [
    # (source, misused) with the call under test on the marked line.
    ("x = reverse_lazy('a')  # <", False),
    ("class V:\n    url = reverse_lazy('a')  # <", False),
    ("def f():\n    return reverse_lazy('a')  # <", True),
    ("async def f():\n    return reverse_lazy('a')  # <", True),
    ("def f():\n    class V:\n        url = reverse_lazy('a')  # <", True),
    ("class V:\n    def get(self, url=reverse_lazy('a')):  # <\n        pass", False),
    ("def f(url=reverse_lazy('a')):  # <\n    pass", False),
    ("f = lambda: reverse_lazy('a')  # <", True),
    ("f = lambda url=reverse_lazy('a'): url  # <", False),
    ("@decorate(reverse_lazy('a'))  # <\ndef f():\n    pass", False),
    ("class V:\n    def get(self):\n        return reverse_lazy('a')  # <", True),
    ("x = (reverse_lazy(n) for n in names)  # <", True),
    ("x = [n for n in (reverse_lazy(m) for m in names)]  # <", True),
    ("x = (n for n in reverse_lazy('a'))  # <", False),
    ("x = urls.reverse_lazy('a')  # <", False),
    ("x = reverse('a')  # <", False),
    # Import time also inside module-level blocks, nested class bodies,
    # comprehensions and defaults written as containers.
    ("if DEBUG:\n    class V:\n        url = reverse_lazy('a')  # <", False),
    ("try:\n    x = 1\nexcept ImportError:\n    class V:\n        url = reverse_lazy('a')  # <", False),
    ("with ctx:\n    def f(url=reverse_lazy('a')):  # <\n        pass", False),
    ("for n in names:\n    class V:\n        url = reverse_lazy(n)  # <", False),
    ("class V:\n    class Meta:\n        url = reverse_lazy('a')  # <", False),
    ("class V:\n    if DEBUG:\n        def get(self, url=reverse_lazy('a')):  # <\n            pass", False),
    ("x = [reverse_lazy(n) for n in names]  # <", False),
    ("x = {n: reverse_lazy(n) for n in names}  # <", False),
    ("def f(urls=[reverse_lazy('a')]):  # <\n    pass", False),
    ("if DEBUG:\n    def f():\n        return reverse_lazy('a')  # <", True),
    # What may run while the URL patterns are built, where reverse cannot
    # work yet: the arguments of a URL call, a function or a class that
    # builds URL patterns, a decorator factory: a function that returns a
    # function or lambda of its own, or hands one on in its return value.
    ("def get_urls():\n    return [path('a/', View.as_view(success_url=reverse_lazy('a')))]  # <", False),
    ("def get_urls():\n    return [url('a/', login_required(v, login_url=reverse_lazy('a')))]  # <", False),
    ("def get_urls():\n    done = reverse_lazy('a')  # <\n    return [re_path('a/', View.as_view(success_url=done))]", False),
    (
        "def get_urls():\n    def protect(view):\n        return login_required(view, login_url=reverse_lazy('a'))  # <\n"
        "    return [path('a/', protect(v))]",
        False,
    ),
    (
        "class Site:\n    def get_urls(self):\n        return [path('a/', self.view)]\n"
        "    def crumbs(self):\n        return [reverse_lazy('a')]  # <",
        False,
    ),
    (
        "def permissions_required(login_url=None):\n    if login_url is None:\n        login_url = reverse_lazy('a')  # <\n"
        "    def check(user):\n        return user.is_staff\n    return user_passes_test(check, login_url=login_url)",
        False,
    ),
    ("def login_needed():\n    url = reverse_lazy('a')  # <\n    return lambda view: login_required(view, login_url=url)", False),
    (
        "def login_needed():\n    url = reverse_lazy('a')  # <\n    def decorate(view):\n"
        "        return login_required(view, login_url=url)\n    return decorate",
        False,
    ),
    (
        "def staff_needed():\n    url = reverse_lazy('a')  # <\n    check = lambda user: user.is_staff\n"
        "    return user_passes_test(check, login_url=url)",
        False,
    ),
    (
        "def logged(view):\n    url = reverse_lazy('a')  # <\n    def inner(request):\n        return view(request, url)\n"
        "    return functools.wraps(view)(inner)",
        False,
    ),
    (
        "def logged(view):\n    url = reverse_lazy('a')  # <\n    def inner(request):\n        return view(request, url)\n"
        "    wrapped = functools.wraps(view)(inner)\n    return wrapped",
        False,
    ),
    (
        "def staff_needed():\n    url = reverse_lazy('a')  # <\n"
        "    return user_passes_test(lambda user: user.is_staff, login_url=url)",
        False,
    ),
    (
        "def cached(view):\n    url = reverse_lazy('a')  # <\n    def inner(request):\n        return view(request, url)\n"
        "    return inner if settings.CACHE else view",
        False,
    ),
    # A function that only uses a function of its own, or whose nested
    # function returns one, hands nothing back for later: a view.
    (
        "def sorted_params(request):\n    names = sorted(request.GET, key=lambda name: name.lower())\n"
        "    return HttpResponseRedirect(reverse_lazy('done') + '?' + ','.join(names))  # <",
        True,
    ),
    (
        "def view(request):\n    def label(item):\n        return item.name\n"
        "    names = [label(i) for i in items]\n    return redirect(reverse_lazy('a'))  # <",
        True,
    ),
    (
        "def view(request):\n    url = reverse_lazy('a')  # <\n    def make():\n        return lambda: url\n"
        "    make()\n    return redirect(url)",
        True,
    ),
    (
        "def view(request):\n    names = sorted(request.GET, key=lambda name: name.lower())\n"
        "    return render(request, 'a.html', {'names': names, 'next': reverse_lazy('a')})  # <",
        True,
    ),
    ("def view(request):\n    a = b\n    b = a\n    return redirect(reverse_lazy(a))  # <", True),
    # While an instance is made, which may be at import (a widget made in a
    # form's class body): __init__ and the methods it calls on self.
    (
        "class W(TextInput):\n    def __init__(self, view=None):\n        self.url = self.get_url(view)\n"
        "    def get_url(self, view):\n        return reverse_lazy(view)  # <",
        False,
    ),
    ("class W:\n    def __init__(self):\n        self.url = reverse_lazy('a')  # <", False),
    (
        "class W:\n    def __init__(self):\n        self.url = other.get_url()\n"
        "    def get_url(self):\n        return reverse_lazy('a')  # <",
        True,
    ),
    # Per request: a decorator's wrapper, views and their methods.
    ("def deco(view):\n    def wrapper(request):\n        return redirect(reverse_lazy('a'))  # <\n    return wrapper", True),
    ("class V(UpdateView):\n    def get_success_url(self):\n        return reverse_lazy('a', args=[self.object.pk])  # <", True),
    (
        "class V(FormView):\n    def form_valid(self, form):\n        form.save()\n"
        "        return redirect(reverse_lazy('a'))  # <",
        True,
    ),
]


def marked_call(source):
    line = next(n for n, text in enumerate(source.splitlines(), 1) if text.endswith("# <"))
    module = astroid.parse(source)
    calls = [c for c in module.nodes_of_class(astroid.Call) if c.lineno == line and "reverse" in c.func.as_string()]
    # The innermost call of reverse(_lazy) on the line.
    return calls[-1], line


@pytest.mark.parametrize("source, misused", MISUSE_CASES)
def test_is_misusing_reverse_lazy(source, misused):
    call, _ = marked_call(source)
    assert urls.is_misusing_reverse_lazy(call) is misused


@pytest.mark.parametrize("source, misused", MISUSE_CASES)
def test_reverse_lazy_misuse_through_pylint(tmp_path, source, misused):
    # Checked in any module, a URL configuration module or not.
    call, line = marked_call(source)
    found = lint(tmp_path, source, name="views.py")
    expected = [(line, "C6002", {"signature": call.as_string().replace("reverse_lazy", "")})] if misused else []
    assert found == expected


def test_misuse_signature_is_the_argument_list(tmp_path):
    source = """
    from django.urls import reverse_lazy


    def f(pk):
        return reverse_lazy("detail", kwargs={"pk": pk, "next": reverse_lazy("home")})
    """
    assert lint(tmp_path, source, name="views.py") == [
        (5, "C6002", {"signature": "('detail', kwargs={'pk': pk, 'next': ('home')})"}),
        (5, "C6002", {"signature": "('home')"}),
    ]


def test_disabled_codes_are_not_reported(tmp_path):
    source = 'from django.urls import path, reverse_lazy\n\nurlpatterns = [path("a/", None, name="x"), path("b/", None, name="x")]\n\n\ndef f():\n    return reverse_lazy("x")\n'
    assert [code for _, code, _ in lint(tmp_path, source)] == ["C6001", "C6002"]
    found = support.lint(tmp_path, {"urls.py": source}, urls.Checker, disable="C6001,C6002")
    assert found == []


# ---------------------------------------------------------------------------
# The reverse fix and the import repair
# ---------------------------------------------------------------------------


def visit(tree, codes=("C6002",)):
    result = urls.build_transformer_visitor(list(codes)).visit(tree)
    assert result is tree
    return tree


def assert_sound(tree):
    """The fixed module parses, binds every name it calls, and another visit,
    of the same tree or of the tree of its printed text, changes nothing."""
    printed = tree.as_string()
    reparsed = astroid.parse(printed)
    for call in reparsed.nodes_of_class(astroid.Call):
        if isinstance(call.func, astroid.Name):
            assert call.func.lookup(call.func.name)[1], (call.func.name, printed)
    assert visit(tree).as_string() == printed
    again = helpers.build_atok(printed).tree
    assert visit(again).as_string() == printed


def fixed(source, **attributes):
    # Built as the fix driver builds it, with placeholders for blank and
    # comment lines in the module body.
    tree = helpers.build_atok(dedent(source), parse_non_code=True).tree
    for name, value in attributes.items():
        setattr(tree, name, value)
    visit(tree)
    assert_sound(tree)
    return tree


def imports_of(tree):
    return [n.as_string() for n in tree.nodes_of_class((astroid.Import, astroid.ImportFrom))]


def calls_of(tree, *names):
    return [c.as_string() for c in tree.nodes_of_class(astroid.Call) if c.func.as_string() in names]


NAMES = ("reverse", "reverse_lazy", "rev", "lazy")


@pytest.mark.parametrize(
    "source, imports, calls",
    [
        pytest.param(
            """
            from django.urls import path, reverse_lazy

            def f():
                return reverse_lazy("a")

            def g():
                return reverse_lazy("b", args=[reverse_lazy("c")])
            """,
            ["from django.urls import path, reverse"],
            ["reverse('a')", "reverse('b', args=[reverse('c')])", "reverse('c')"],
            id="add-reverse-drop-reverse-lazy",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy, reverse

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse"],
            ["reverse('a')"],
            id="reverse-present-order-kept",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy

            HOME = reverse_lazy("home")

            class V:
                success_url = reverse_lazy("done")

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse, reverse_lazy"],
            ["reverse_lazy('home')", "reverse_lazy('done')", "reverse('a')"],
            id="legitimate-use-keeps-reverse-lazy",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy

            LAZY = reverse_lazy

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse, reverse_lazy"],
            ["reverse('a')"],
            id="reference-without-call-keeps-reverse-lazy",
        ),
        pytest.param(
            """
            '''Views.'''
            # header
            from __future__ import annotations

            import os

            from django.core.urlresolvers import reverse_lazy

            def f():
                return reverse_lazy(os.sep)
            """,
            [
                "from __future__ import annotations",
                "from django.urls import reverse",
                "import os",
                "from django.core.urlresolvers import reverse_lazy",
            ],
            ["reverse(os.sep)"],
            id="no-django-urls-import-adds-one",
        ),
        pytest.param(
            """
            reverse_lazy = print

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse"],
            ["reverse('a')"],
            id="no-import-at-all",
        ),
        pytest.param(
            """
            from django.urls import path, reverse as rev, reverse_lazy

            def f():
                return rev("x") + reverse_lazy("a")
            """,
            ["from django.urls import path, reverse as rev"],
            ["rev('x')", "rev('a')"],
            id="reverse-imported-under-alias",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy as lazy, reverse_lazy

            def f():
                return reverse_lazy("a")

            def g():
                return lazy("b")
            """,
            ["from django.urls import reverse, reverse_lazy as lazy"],
            ["reverse('a')", "lazy('b')"],
            id="pairs-with-and-without-alias-sort",
        ),
        pytest.param(
            """
            from django.urls import *

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import *"],
            ["reverse('a')"],
            id="star-import-provides-reverse",
        ),
        pytest.param(
            """
            from django.urls import path, reverse_lazy as lazy

            class V:
                success_url = lazy("done")

            def f():
                from django.urls import reverse_lazy
                return reverse_lazy("a")
            """,
            ["from django.urls import path, reverse, reverse_lazy as lazy", "from django.urls import reverse_lazy"],
            ["lazy('done')", "reverse('a')"],
            id="alias-in-use-is-kept",
        ),
        pytest.param(
            """
            def setup():
                from django.urls import reverse_lazy
                return reverse_lazy("a")

            from django.urls import path, reverse_lazy

            def f():
                return reverse_lazy("b")
            """,
            ["from django.urls import reverse_lazy", "from django.urls import path, reverse"],
            ["reverse('a')", "reverse('b')"],
            id="module-level-statement-is-repaired",
        ),
        pytest.param(
            """
            try:
                from django.urls import reverse_lazy
            except ImportError:
                from django.core.urlresolvers import reverse_lazy

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse", "from django.core.urlresolvers import reverse_lazy"],
            ["reverse('a')"],
            id="statement-in-try-block",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy
            from django.urls import reverse

            def f():
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse_lazy", "from django.urls import reverse"],
            ["reverse('a')"],
            id="last-pair-of-a-statement-stays",
        ),
        pytest.param(
            """
            from django.conf import settings
            from django.urls import reverse_lazy

            if settings.DEBUG:
                class V:
                    success_url = reverse_lazy("done")

            def f():
                return reverse_lazy("a")
            """,
            ["from django.conf import settings", "from django.urls import reverse, reverse_lazy"],
            ["reverse_lazy('done')", "reverse('a')"],
            id="class-under-module-level-if-keeps-reverse-lazy",
        ),
        pytest.param(
            """
            from rest_framework.reverse import reverse
            from django.urls import reverse_lazy

            def f():
                return reverse("x") + reverse_lazy("a")
            """,
            ["from rest_framework.reverse import reverse", "from django.urls import reverse_lazy"],
            ["reverse('x')", "reverse_lazy('a')"],
            id="module-binds-another-reverse",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy

            def f(reverse=False):
                return reverse_lazy("a")
            """,
            ["from django.urls import reverse_lazy"],
            ["reverse_lazy('a')"],
            id="reverse-shadowed-where-called",
        ),
        pytest.param(
            """
            from django.urls import reverse_lazy

            def f(reverse=False):
                return reverse_lazy("a")

            def g():
                return reverse_lazy("b")
            """,
            ["from django.urls import reverse, reverse_lazy"],
            ["reverse_lazy('a')", "reverse('b')"],
            id="shadowed-call-keeps-reverse-lazy",
        ),
        pytest.param(
            """
            from django.contrib.auth.decorators import user_passes_test
            from django.urls import path, reverse_lazy
            from django.views.generic import UpdateView, View

            class Shop:
                def get_urls(self):
                    return [path("reset/", View.as_view(success_url=reverse_lazy("done")))]

            def permissions_required(login_url=None):
                login_url = login_url or reverse_lazy("login")
                def check(user):
                    return user.is_staff
                return user_passes_test(check, login_url=login_url)

            class Update(UpdateView):
                def get_success_url(self):
                    return reverse_lazy("detail")
            """,
            [
                "from django.contrib.auth.decorators import user_passes_test",
                "from django.urls import path, reverse, reverse_lazy",
                "from django.views.generic import UpdateView, View",
            ],
            ["reverse_lazy('done')", "reverse_lazy('login')", "reverse('detail')"],
            id="url-builders-and-decorator-factories-keep-reverse-lazy",
        ),
        pytest.param(
            """
            from django.contrib.auth.decorators import login_required
            from django.http import HttpResponseRedirect
            from django.urls import reverse_lazy

            def login_needed():
                url = reverse_lazy("login")
                return lambda view: login_required(view, login_url=url)

            def sorted_params(request):
                names = sorted(request.GET, key=lambda name: name.lower())
                return HttpResponseRedirect(reverse_lazy("done") + "?" + ",".join(names))
            """,
            [
                "from django.contrib.auth.decorators import login_required",
                "from django.http import HttpResponseRedirect",
                "from django.urls import reverse, reverse_lazy",
            ],
            ["reverse_lazy('login')", "reverse('done')"],
            id="view-with-a-lambda-argument-is-fixed",
        ),
    ],
)
def test_fix_and_import_repair(source, imports, calls):
    tree = fixed(source)
    assert imports_of(tree) == imports
    assert calls_of(tree, *NAMES) == calls


def test_repair_runs_once_per_module_and_reports_the_statement():
    source = """
    from django.urls import path, reverse_lazy

    def f():
        return reverse_lazy("a")

    def g():
        return reverse_lazy("b")
    """
    replaced = []
    tree = fixed(source, replace_other_nodes=replaced)
    assert [n.as_string() for n in replaced] == ["from django.urls import path, reverse"]
    assert tree.skip_reverse is True
    # A module that gained a new statement reports none.
    replaced = []
    fixed("def f():\n    return reverse_lazy('a')\nreverse_lazy = print\n", replace_other_nodes=replaced)
    assert replaced == []


def test_marked_module_keeps_its_import():
    tree = helpers.build_atok("from django.urls import reverse_lazy\n\ndef f():\n    return reverse_lazy('a')\n").tree
    tree.skip_reverse = False  # present, whatever its value
    visit(tree)
    assert imports_of(tree) == ["from django.urls import reverse_lazy"]
    assert calls_of(tree, *NAMES) == ["reverse_lazy('a')"]


def test_ensure_import_directly():
    tree = astroid.parse("from django.urls import path, reverse_lazy\n\ndef f():\n    return reverse_lazy('a')\n")
    assert urls.ensure_import(module_node=tree, modname="reverse", import_string="from django.urls import reverse") is None
    assert imports_of(tree) == ["from django.urls import path, reverse"]
    assert tree.skip_reverse is True
    # The marker is named after `modname`.
    other = astroid.parse("from django.urls import reverse_lazy\n\ndef f():\n    return reverse_lazy('a')\n")
    urls.ensure_import(other, "elsewhere", "from django.urls import reverse")
    assert other.skip_elsewhere is True and not hasattr(other, "skip_reverse")


@pytest.mark.parametrize(
    "source, expected",
    [
        ("import django.urls as u\nu.reverse_lazy('a')", "u.reverse('a')"),
        ("from django.urls import reverse_lazy\ndef f():\n    reverse_lazy('a') #@", "reverse('a')"),
        # A call that runs at import time has no binding of reverse made for it.
        ("from django.urls import reverse_lazy\nreverse_lazy('a')", "reverse_lazy('a')"),
    ],
)
def test_transform_called_directly(source, expected):
    call = astroid.extract_node(source)
    assert urls.transform_reverse_lazy_to_reverse(call) is call
    assert call.as_string() == expected


def test_transform_of_another_callee_raises_after_the_repair():
    call = astroid.extract_node("from django.urls import path, reverse_lazy\ndef f():\n    make()('a') #@\n    reverse_lazy('b')")
    with pytest.raises(NotImplementedError):
        urls.transform_reverse_lazy_to_reverse(call)
    assert imports_of(call.root()) == ["from django.urls import path, reverse"]
    assert call.root().skip_reverse is True


def registered(visitor):
    return [
        (cls.__name__, fix.__name__, predicate.__name__)
        for cls, pairs in visitor.transforms.items()
        for fix, predicate in pairs
    ]


FIX = ("Call", "transform_reverse_lazy_to_reverse", "is_misusing_reverse_lazy")


@pytest.mark.parametrize(
    "codes, expected",
    [
        ([], []),
        (["C6001", "C2000"], []),
        (["C6002"], [FIX]),
        (("C6001", "C6002"), [FIX]),
        (iter(["C6002", "C6002"]), [FIX, FIX]),
    ],
)
def test_build_transformer_visitor(codes, expected):
    visitor = urls.build_transformer_visitor(message_ids=codes)
    assert isinstance(visitor, helpers.NodeTransformVisitor)
    assert registered(visitor) == expected


def test_fix_registered_twice_fixes_once():
    source = "from django.urls import reverse_lazy\n\ndef f():\n    return reverse_lazy('a')\n"
    tree = helpers.build_atok(source).tree
    visit(tree, codes=("C6002", "C6002"))
    assert calls_of(tree, *NAMES) == ["reverse('a')"]
    assert imports_of(tree) == ["from django.urls import reverse"]


def test_visitor_without_the_fix_changes_nothing():
    source = "from django.urls import reverse_lazy\n\ndef f():\n    return reverse_lazy('a')\n"
    tree = helpers.build_atok(source).tree
    printed = tree.as_string()
    visit(tree, codes=("C6001",))
    assert tree.as_string() == printed and not hasattr(tree, "skip_reverse")


def test_fixed_module_is_clean_for_the_checker(tmp_path):
    source = dedent(
        """
        from django.urls import path, reverse_lazy

        def f():
            return reverse_lazy("a")

        urlpatterns = [path("a/", f, name="a")]
        """
    )
    assert [code for _, code, _ in lint(tmp_path, source)] == ["C6002"]
    tree = fixed(source)
    assert lint(tmp_path / "after", tree.as_string()) == []
