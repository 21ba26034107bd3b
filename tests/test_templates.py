"""Template checker and the static-tag fixer."""
import html.parser
import pathlib
import re
import urllib.parse

import django
import pytest

from quillon.staticanalysis import helpers
from quillon.staticanalysis.checkers import templates

FIXTURES = pathlib.Path(__file__).parent / "fixtures" / "templates"
ADMIN_TEMPLATES = pathlib.Path(django.__file__).parent / "contrib" / "admin" / "templates"
LOAD = "{% load static %}\n"


def check(*paths):
    checker = templates.Checker()
    checker.check([str(p) for p in paths])
    return checker.messages


def check_text(tmp_path, text, name="page.html"):
    path = tmp_path / name
    path.write_bytes(text.encode("utf-8"))
    return check(path)


def fix(text, static_url="/static/"):
    return templates.build_transformer_visitor(["C7001"], {"STATIC_URL": static_url}).visit(text)


# ---------------------------------------------------------------------------
# Checker
# ---------------------------------------------------------------------------


def test_record_of_a_hard_coded_link(tmp_path):
    path = tmp_path / "base.html"
    path.write_text("<html>\n<body>\n    <a href=\"/about/\">About</a>\n")
    [record] = check(path)
    assert list(record.items()) == [
        ("path", str(path)),
        ("line", 3),
        ("message", {}),
        ("type", None),
        ("column", 4),
        ("module", None),
        ("symbol", None),
        ("hint", None),
        ("message-id", "C7000"),
    ]


@pytest.mark.parametrize(
    "markup, expected",
    [
        ('<a href="/about/">', [("C7000", None)]),
        ('<A HREF="/about/">', [("C7000", None)]),
        ('<a href="/{{ page.slug }}/">', [("C7000", None)]),
        ('<a href="/">', []),
        ('<a href="">', []),
        ("<a href>", []),
        ('<a href="about/">', []),
        ('<a href="https://example.com/about/">', []),
        ('<a href="mailto:me@example.com">', []),
        ('<a href="//example.com/about/">', []),
        ('<a href=" /about/">', []),
        ('<a href="/one/" href="/two/">', [("C7000", None), ("C7000", None)]),
        ('<link href="/static/site.css">', [("C7001", "/static/site.css")]),
        ('<link href="//cdn.example.com/site.css">', []),
        ('<img src="/static/logo.png"/>', [("C7001", "/static/logo.png")]),
        ("<img src=\"{% static 'logo.png' %}\">", []),
        ('<img src="/media/a&amp;b.png">', [("C7001", "/media/a&b.png")]),
        ('<video poster="/static/p.jpg" src="/static/v.mp4">', [("C7001", "/static/v.mp4")]),
        ('<iframe src="/embed/"><form action="/send/">', []),
        ('<element_with_src src="/x.png">', [("C7001", "/x.png")]),
        ('<script src="/static/app.js"></script>', [("C7001", "/static/app.js")]),
        (
            '<audio src="/a.ogg"><embed src="/e.swf"><input src="/i.png"><source src="/s.mp4"><track src="/t.vtt">',
            [("C7001", "/a.ogg"), ("C7001", "/e.swf"), ("C7001", "/i.png"), ("C7001", "/s.mp4"), ("C7001", "/t.vtt")],
        ),
        # Only script and style content is raw text, whatever the Python release.
        ("<script>document.write('<img src=\"/x.png\">')</script>", []),
        ('<style><img src="/x.png"></style>', []),
        ('<!-- <img src="/x.png"> -->', []),
        ('<noscript><img src="/x.png"></noscript>', [("C7001", "/x.png")]),
        ('<textarea><img src="/x.png"></textarea>', [("C7001", "/x.png")]),
        ('<title><img src="/x.png"></title>', [("C7001", "/x.png")]),
        ('<p>ok</p>\n<img src="/x.png"', []),
    ],
)
def test_findings_by_tag_and_attribute(tmp_path, markup, expected):
    found = [(m["message-id"], m["message"].get("path")) for m in check_text(tmp_path, markup)]
    assert found == expected


@pytest.mark.parametrize(
    "text, position",
    [
        ("<p>\n\n\n\n<a class=x\n   href=\"/about/\">", (5, 0)),
        ("<p>\r\n\r\n  <a href=\"/about/\">", (3, 2)),
        ("<p>\r\r<a href=\"/about/\">", (3, 0)),
        ("<p>é€😀<a href=\"/about/\">", (1, 6)),
    ],
)
def test_position_is_the_opening_bracket(tmp_path, text, position):
    [record] = check_text(tmp_path, text)
    assert (record["line"], record["column"]) == position


def test_every_file_starts_afresh(tmp_path):
    first = tmp_path / "first.html"
    first.write_text('<a href="/one/">\n\n<!-- unclosed <a href="/lost/">')
    second = tmp_path / "second.html"
    second.write_text('<a href="/two/">')
    assert [(m["path"], m["line"]) for m in check(first, second)] == [(str(first), 1), (str(second), 1)]


def test_paths_are_reported_as_given(tmp_path, monkeypatch):
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "page.html").write_text('<a href="/x/">')
    monkeypatch.chdir(tmp_path)
    checker = templates.Checker()
    given = pathlib.PurePosixPath("app/page.html")
    checker.check(["app/page.html", given])
    assert [m["path"] for m in checker.messages] == ["app/page.html", given]


def test_undecodable_file_is_skipped(tmp_path):
    bad = tmp_path / "latin1.html"
    bad.write_bytes('<a href="/caf\xe9/">'.encode("latin-1"))
    good = tmp_path / "good.html"
    good.write_text('<a href="/good/">')
    assert [m["path"] for m in check(good, bad, good)] == [str(good), str(good)]


@pytest.mark.parametrize("name, error", [("missing.html", FileNotFoundError), ("folder", IsADirectoryError)])
def test_unreadable_path_fails(tmp_path, name, error):
    (tmp_path / "folder").mkdir()
    with pytest.raises(error):
        check(tmp_path / name)


def test_check_keeps_only_its_own_findings(tmp_path):
    one = tmp_path / "one.html"
    one.write_text('<a href="/one/">')
    two = tmp_path / "two.html"
    two.write_text('<link href="/two.css">')
    checker = templates.Checker()
    checker.check([str(one)])
    checker.check([str(two)])
    assert [m["message-id"] for m in checker.messages] == ["C7001"]


def test_records_do_not_share_mappings(tmp_path):
    first, second = check_text(tmp_path, '<a href="/one/" href="/two/">')
    first["message"]["changed"] = True
    assert second["message"] == {}
    [third] = check_text(tmp_path, '<a href="/three/">')
    assert third["message"] == {}


def test_add_one_message_with_an_unknown_code_fails():
    checker = templates.Checker()
    checker.messages = []
    checker.current_file_path = "x.html"
    with pytest.raises(KeyError):
        checker.add_one_message("C9999")


def test_tables():
    assert (templates.Codes.C7000, templates.Codes.C7001) == ("C7000", "C7001")
    assert {code: entry[1:] for code, entry in templates.Checker.msgs.items()} == {
        "C7000": ("hard-coded-url", "Check if hard-coded url is used in template"),
        "C7001": ("hard-coded-static-url", "Check if hard-coded static url is used in template"),
    }
    template, _, _ = templates.Checker.msgs["C7001"]
    assert isinstance(template, helpers.context_string)
    assert issubclass(templates.Checker, html.parser.HTMLParser)
    for alias in ("audio", "embed", "img", "input", "script", "source", "track", "video"):
        assert getattr(templates.Checker, "visit_" + alias) is templates.Checker.visit_element_with_src
    for cls in (templates.BaseTemplateChecker, templates.BaseHTMLMutator):
        assert cls.CDATA_CONTENT_ELEMENTS == ("script", "style")


@pytest.mark.parametrize(
    "value, accepted",
    [
        ("/about/", True),
        ("/{{ x }}/", True),
        ("/", False),
        ("", False),
        (None, False),
        ("about/", False),
        ("http://x/", False),
        ("//x/", False),
        (" /x/", False),
    ],
)
def test_is_hardcoded_path(value, accepted):
    assert bool(templates.is_hardcoded_path(value)) is accepted


def test_fixture_site(monkeypatch):
    monkeypatch.chdir(FIXTURES)
    found = [(m["path"], m["line"], m["message-id"], m["message"].get("path")) for m in check("base.html", "child.html")]
    assert found == [
        ("base.html", 5, "C7001", "/static/css/site.css"),
        ("base.html", 6, "C7001", "/static/favicon.ico"),
        ("base.html", 8, "C7001", "/static/js/app.js?v=3"),
        ("base.html", 12, "C7001", "/static/img/logo.png"),
        ("base.html", 13, "C7000", None),
        ("base.html", 16, "C7001", "/static/img/bare.png"),
        ("base.html", 18, "C7001", "/static/video/intro.mp4"),
        ("child.html", 4, "C7001", "/static/img/logo.png"),
        ("child.html", 5, "C7001", "/static/img/{{ name }}.png"),
        ("child.html", 6, "C7001", "/static/audio/tune.ogg"),
        ("child.html", 7, "C7000", None),
        ("child.html", 8, "C7000", None),
        ("child.html", 10, "C7001", "/static/audio/tune.ogg"),
    ]


def test_django_admin_templates():
    files = sorted(ADMIN_TEMPLATES.rglob("*.html"))
    assert len(files) > 40
    messages = check(*files)
    assert {m["path"] for m in messages} <= {str(f) for f in files}
    # The admin loads its assets through static tags: nothing to rewrite.
    for path in files:
        text = path.read_text(encoding="utf-8")
        assert fix(text) is text


# ---------------------------------------------------------------------------
# Fixer
# ---------------------------------------------------------------------------


@pytest.mark.parametrize("codes, mutators", [([], 0), (["C7000", "C2000"], 0), (["C7001"], 1), (["C7001", "C7000", "C7001"], 2)])
def test_build_transformer_visitor(codes, mutators):
    settings = {"STATIC_URL": "/static/"}
    visitor = templates.build_transformer_visitor(codes, settings)
    assert isinstance(visitor, templates.Visitor)
    assert visitor.settings is settings
    assert visitor.mutators == [templates.hard_coded_static_url_to_static_tag] * mutators
    text = '<img src="/static/a.png">'
    assert (visitor.visit(text) is text) is (mutators == 0)


def test_visitor_passes_the_text_through_its_mutators_in_order():
    visitor = templates.Visitor(settings={"suffix": "!"})
    visitor.mutators.append(lambda html, visitor: html + visitor.settings["suffix"])
    visitor.mutators.append(lambda html, visitor: html.upper())
    assert visitor.visit(html="a") == "A!"


@pytest.mark.parametrize(
    "markup, results",
    [
        ('<link href="/"><link href="//cdn/x.css"><link href="x.css"><link href="">', ["/", "//cdn/x.css"]),
        ('<img src="" src="x.png" src="/y.png" src><a href="/z/">', ["", "x.png", "/y.png"]),
        ('<img src="/a.png"><script src="/a.png"></script><!-- <img src="/b.png"> -->', ["/a.png", "/a.png"]),
        ('<img src="/a&amp;b.png"><img src="/c.png"', ["/a&b.png"]),
    ],
)
def test_collected_addresses(markup, results):
    collector = templates.HardCodedStaticUrlToStaticTagHTMLMutator()
    collector.feed(markup)
    assert collector.results == results


@pytest.mark.parametrize(
    "before, after",
    [
        ('<a href="/static/a.png"><img src="/media/a.png">', None),
        ('<img src="/static/img/logo.png">', LOAD + "<img src='{% static \"img/logo.png\" %}'>"),
        ("<link href='/static/site.css'>", LOAD + "<link href='{% static \"site.css\" %}'>"),
        (
            '<img src="/static/a.png"><img src="/static/a.png"><a href="/static/a.png">',
            LOAD + "<img src='{% static \"a.png\" %}'>" * 2 + "<a href='{% static \"a.png\" %}'>",
        ),
        ('<link href="/"><link href="//cdn.example.com/static/x.css">', None),
        # Only whole quoted attribute values of start tags are rewritten.
        ('/static/a.png<img src="/static/a.png">', LOAD + "/static/a.png<img src='{% static \"a.png\" %}'>"),
        ('<p>"/static/a.png"</p><img src=/static/a.png>', None),
        ('<img src="/static/a.png"><a href="/static/a.png.bak">', LOAD + "<img src='{% static \"a.png\" %}'><a href=\"/static/a.png.bak\">"),
        ('<script>var s = "<img src=\\"/static/a.png\\">";</script>', None),
        ('<!-- <img src="/static/a.png"> -->', None),
        ('<img src="/static/a&amp;b.png">', None),
        ('<img src="/static/a.png"', None),
        # The address must begin with STATIC_URL, and only that part goes.
        ('<img src="https://cdn.example.com/static/a.png">', None),
        ('<img src="/static/x/static/y.png">', LOAD + "<img src='{% static \"x/static/y.png\" %}'>"),
        ('<img src="/static/a b.png">', LOAD + "<img src='{% static \"a b.png\" %}'>"),
        # Paths the static tag would not give back as written.
        ('<script src="/static/app.js?v=3"></script>', None),
        ('<img src="/static/a%20b.png"><img src="/static/a.png#x">', None),
        ('<img src="/static/{{ name }}.png">', None),
        ('<img src="/static/{% if a %}a{% endif %}.png">', None),
        ("<img src=\"/static/it's.png\">", None),
        ('<img src="/static//a.png">', None),
        # Django syntax around the value.
        ("{{ x|default:\"<img src='/static/a.png'>\" }}", None),
        ('{% verbatim %}<img src="/static/a.png">{% endverbatim %}', None),
        ('<img src="/static/a.png">{% extends "base.html" %}', None),
        (
            '{# page #}{% extends "base.html" %}\n{% block b %}<img src="/static/a.png">{% endblock %}',
            '{# page #}{% extends "base.html" %}\n{% load static %}\n{% block b %}<img src=\'{% static "a.png" %}\'>{% endblock %}',
        ),
        ('{% load static %}\n<img src="/static/a.png">', "{% load static %}\n<img src='{% static \"a.png\" %}'>"),
        ('{% load i18n static %}<img src="/static/a.png">', "{% load i18n static %}<img src='{% static \"a.png\" %}'>"),
        ('{% load static from static %}<img src="/static/a.png">', "{% load static from static %}<img src='{% static \"a.png\" %}'>"),
        ('{% load humanize %}<img src="/static/a.png">', LOAD + "{% load humanize %}<img src='{% static \"a.png\" %}'>"),
        ('<img src="/static/a.png">{% load static %}', LOAD + "<img src='{% static \"a.png\" %}'>{% load static %}"),
        (
            '{% comment %}{% load static %}{% endcomment %}<img src="/static/a.png">',
            LOAD + "{% comment %}{% load static %}{% endcomment %}<img src='{% static \"a.png\" %}'>",
        ),
        ('<p>\r\n<img src="/static/a.png">', "{% load static %}\r\n<p>\r\n<img src='{% static \"a.png\" %}'>"),
    ],
)
def test_fixer(before, after):
    expected = before if after is None else after
    fixed = fix(before)
    assert fixed == expected
    assert fix(fixed) == fixed


@pytest.mark.parametrize(
    "static_url, before, after",
    [
        ("static/", '<img src="/static/a.png">', LOAD + "<img src='{% static \"a.png\" %}'>"),
        (
            "https://cdn.example.com/static/",
            '<img src="https://cdn.example.com/static/a.png"><img src="/static/b.png">',
            LOAD + "<img src='{% static \"a.png\" %}'><img src=\"/static/b.png\">",
        ),
        ("", '<img src="/static/a.png">', None),
        (None, '<img src="/static/a.png">', None),
    ],
)
def test_fixer_static_url(static_url, before, after):
    expected = before if after is None else after
    assert fix(before, static_url) == expected


def test_static_url_is_read_only_for_a_candidate():
    visitor = templates.build_transformer_visitor(["C7001"], {})
    assert visitor.visit('<a href="/static/a.png">') == '<a href="/static/a.png">'
    with pytest.raises(KeyError):
        visitor.visit('<img src="/static/a.png">')


def test_mutator_applied_twice_is_applied_once():
    visitor = templates.build_transformer_visitor(["C7001", "C7001"], {"STATIC_URL": "/static/"})
    text = '<img src="/static/a.png">'
    assert visitor.visit(text) == fix(text)


# ---------------------------------------------------------------------------
# The fixed templates under Django's template engine
# ---------------------------------------------------------------------------


@pytest.fixture(scope="module")
def render():
    from django.conf import settings

    if not settings.configured:
        settings.configure(INSTALLED_APPS=[], STATIC_URL="/static/", USE_I18N=False)
    django.setup()
    from django.template import Context, Engine
    from django.test.utils import override_settings

    def render(sources, name):
        engine = Engine(
            loaders=[("django.template.loaders.locmem.Loader", sources)],
            libraries={"static": "django.templatetags.static"},
        )
        with override_settings(STATIC_URL="/static/"):
            return engine.get_template(name).render(Context({"name": "x"}))

    return render


def resource(address):
    """The address as a server reads it: percent-escapes decoded, but for the
    "?", "#" and "%" that they would turn into query, fragment or escape."""
    return urllib.parse.unquote(re.sub("%(3[fF]|23|25)", r"%25\1", address))


class Addresses(html.parser.HTMLParser):
    CDATA_CONTENT_ELEMENTS = ("script", "style")

    def __init__(self, text):
        super().__init__()
        self.found = []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.found += [(tag, name, resource(value)) for name, value in attrs if name in ("src", "href")]


def test_fixed_templates_render_the_same_addresses(render):
    sources = {path.name: path.read_text(encoding="utf-8") for path in FIXTURES.glob("*.html")}
    fixed = {name: fix(text) for name, text in sources.items()}
    assert all(fixed[name] != sources[name] for name in sources)
    for name in sources:
        assert fix(fixed[name]) == fixed[name]
        before = Addresses(render(sources, name)).found
        after = Addresses(render(fixed, name)).found
        assert after == before
