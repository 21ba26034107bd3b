"""Model-layout checker: model count, member order, shared name prefixes."""
import textwrap

import pytest

import support
from quillon.staticanalysis.checkers import bellwort


def dedent(source):
    return textwrap.dedent(source).lstrip("\n")


HEADER = "from django.db import models\n\n"


def models(*names, body="    pass"):
    """A module defining one model class per name."""
    return HEADER + "".join(f"class {name}(models.Model):\n{body}\n\n" for name in names)


def lint(tmp_path, source, **options):
    """(line, code, args) of every finding of the checker on `source`, linted
    as the module app.models."""
    found = support.lint(tmp_path, {"app/__init__.py": "", "app/models.py": source}, bellwort.Checker,
                         target="app/models.py", **options)
    return [(line, code, args) for _, line, code, args in found]


def line_of(source, text):
    lines = [number for number, line in enumerate(source.splitlines(), 1) if text in line]
    assert len(lines) == 1, (text, lines)
    return lines[0]


def order(before, after):
    return {"before": before, "after": after}


# Module-level findings are reported on the module (line 1); member findings
# name a fragment of the line they are on.
MODULE = None

CASES = [
    # --- C3000: at least max-models model classes ---------------------------
    ("ten models", models(*[f"M{i}" for i in range(10)]), {},
     [(MODULE, "C3000", {"count": 10, "maximum": 10})]),
    ("nine models", models(*[f"M{i}" for i in range(9)]), {}, []),
    ("no models, limit 0", HEADER + "class Plain:\n    pass\n", {"max_models": 0},
     [(MODULE, "C3000", {"count": 0, "maximum": 0})]),
    # A model counts wherever it is defined: in a function, nested in a
    # model (where it gets no member check of its own, even named Meta).
    ("models anywhere", dedent("""
        from django.db import models

        class Outer(models.Model):
            def __str__(self):
                return ""

            class Meta(models.Model):
                pass

        def build():
            class Local(models.Model):
                pass
        """), {"max_models": 3}, [(MODULE, "C3000", {"count": 3, "maximum": 3})]),
    ("C3000 before C3003", models("ShopItem", "ShopOrder", "ShopCart", "ShopUser"), {"max_models": 4},
     [(MODULE, "C3000", {"count": 4, "maximum": 4}), (MODULE, "C3003", {"count": 4, "prefix": "Shop"})]),

    # --- C3003: a prefix shared by at least max-common-model-prefix names -----
    ("four Shop models", models("ShopItem", "ShopOrder", "ShopCart", "ShopUser"), {},
     [(MODULE, "C3003", {"count": 4, "prefix": "Shop"})]),
    ("three Shop models", models("ShopItem", "ShopOrder", "ShopCart"), {}, []),
    # "Base" is left out as a whole word only: its shorter prefix stays.
    ("four Base models", models("BaseItem", "BaseOrder", "BaseCart", "BaseUser"), {},
     [(MODULE, "C3003", {"count": 4, "prefix": "Bas"})]),
    ("four Abstract models", models("AbstractA", "AbstractB", "AbstractC", "AbstractD"), {},
     [(MODULE, "C3003", {"count": 4, "prefix": "Abstrac"})]),
    # Of the longest prefixes left, the one counted first wins.
    ("tie goes to the first", models("FooBar", "FooBaz", "QuxBar", "QuxBaz"), {"max_common_model_prefix": 2},
     [(MODULE, "C3003", {"count": 2, "prefix": "FooB"})]),
    # Only the empty prefix left: chosen, and nothing is reported.
    ("empty prefix only", models("Ab", "Cd", "Ef", "Gh"), {"min_common_model_prefix_length": 1}, []),
    ("shorter minimum", models("Ab", "Ac", "Ad", "Ae"), {"min_common_model_prefix_length": 0},
     [(MODULE, "C3003", {"count": 4, "prefix": "A"})]),
    # A name met twice counts twice.
    ("repeated name", dedent("""
        from django.db import models

        if True:
            class ShopItem(models.Model):
                pass
        else:
            class ShopItem(models.Model):
                pass

        class ShopOrder(models.Model):
            pass

        class ShopCart(models.Model):
            pass
        """), {}, [(MODULE, "C3003", {"count": 4, "prefix": "Shop"})]),

    # --- C3002: standard members out of order --------------------------------
    ("save after get_absolute_url", dedent("""
        from django.db import models

        class Article(models.Model):
            def get_absolute_url(self):
                return "/"

            def save(self):
                pass
        """), {}, [("def save", "C3002", order("save", "get_absolute_url"))]),
    # Reported on the custom method above the standard one.
    ("__str__ after a custom method", dedent("""
        from django.db import models

        class Article(models.Model):
            def clean_title(self):
                pass

            def __str__(self):
                return ""
        """), {}, [("def clean_title", "C3002", order("__str__", "clean_title"))]),
    ("Meta after __str__", dedent("""
        from django.db import models

        class Article(models.Model):
            def __str__(self):
                return ""

            class Meta:
                ordering = ["id"]
        """), {}, [("class Meta", "C3002", order("Meta", "__str__"))]),
    # Only a function directly before counts: a field or a class in between
    # ends the comparison; custom methods after standard ones, and the same
    # standard name twice, are fine.
    ("in order or interrupted", dedent("""
        from django.db import models

        class Article(models.Model):
            def get_absolute_url(self):
                return "/"

            title = models.CharField(max_length=10)

            def save(self):
                pass

            def save(self):
                pass

            def publish(self):
                pass

            class Extra:
                pass

            def __str__(self):
                return ""
        """), {}, []),
    # An asynchronous method is not checked itself, but is a function
    # before the next member.
    ("async methods", dedent("""
        from django.db import models

        class Article(models.Model):
            def get_absolute_url(self):
                return "/"

            async def save(self):
                pass

            async def refresh(self):
                pass

            def __str__(self):
                return ""
        """), {}, [("async def refresh", "C3002", order("__str__", "refresh"))]),
    # A nested class that is no model is checked like a method; a function
    # nested in a method is not; a method inside a statement block of the
    # model body is.
    ("nested members", dedent("""
        from django.db import models

        class Article(models.Model):
            def get_absolute_url(self):
                def helper():
                    pass

                def save():
                    pass

            if True:
                def get_absolute_url(self):
                    return "/"

                def save(self):
                    pass

            def helper(self):
                pass

            class Meta:
                pass
        """), {}, [("        def save(self)", "C3002", order("save", "get_absolute_url")),
                   ("    def helper(self)", "C3002", order("Meta", "helper"))]),
    ("plain class", dedent("""
        class Article:
            def get_absolute_url(self):
                return "/"

            def save(self):
                pass
        """), {}, []),

    # --- C3002: the first field of a run below Meta ----------------------------
    ("fields below Meta", dedent("""
        from django.db import models

        class Article(models.Model):
            class Meta:
                ordering = ["id"]

            title = models.CharField(max_length=10)
            slug = models.SlugField()
        """), {}, [("title =", "C3002", order("title", "Meta"))]),
    ("field after Meta and __str__", dedent("""
        from django.db import models

        class Article(models.Model):
            class Meta:
                ordering = ["id"]

            def __str__(self):
                return ""

            body = models.TextField()
        """), {}, [("body =", "C3002", order("body", "Meta"))]),
    # A field that is not assigned to a plain name has no name.
    ("unnamed field below Meta", dedent("""
        from django.db import models

        class Article(models.Model):
            class Meta:
                ordering = ["id"]

            models.CharField(max_length=10)
        """), {}, [("    models.CharField", "C3002", order(None, "Meta"))]),
    ("fields above Meta", dedent("""
        from django.db import models

        class Article(models.Model):
            title = models.CharField(max_length=10)
            slug = models.SlugField()

            class Meta:
                ordering = ["id"]
        """), {}, []),
    ("no Meta", dedent("""
        from django.db import models

        class Article(models.Model):
            def __str__(self):
                return ""

            title = models.CharField(max_length=10)
        """), {}, []),
    # The lookup of Meta is lexical: a module-level class Meta above the
    # model is found for a model that has none of its own ...
    ("module-level Meta", dedent("""
        from django.db import models

        class Meta:
            pass

        class Article(models.Model):
            objects = models.Manager()
            title = models.CharField(max_length=10)
        """), {}, [("title =", "C3002", order("title", "Meta"))]),
    # ... but a field first in the model body is never checked.
    ("first statement", dedent("""
        from django.db import models

        class Meta:
            pass

        class Article(models.Model):
            title = models.CharField(max_length=10)
        """), {}, []),
    # A Meta the lookup cannot place on a line places no field below it.
    ("Meta unresolved", dedent("""
        from django.db import models

        class Article(models.Model):
            Meta = unknown_name
            objects = models.Manager()
            title = models.CharField(max_length=10)
        """), {}, []),
    ("Meta without a line", dedent("""
        from django.db import models

        class Article(models.Model):
            Meta = object()
            objects = models.Manager()
            title = models.CharField(max_length=10)
        """), {}, []),
    # A field of a class nested in a model is not the model's field.
    ("field in a nested class", dedent("""
        from django.db import models

        class Article(models.Model):
            class Meta:
                ordering = ["id"]

            class Extra:
                x = 1
                title = models.CharField(max_length=10)
        """), {}, []),
]


@pytest.mark.parametrize("source, options, expected", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_findings(tmp_path, source, options, expected):
    want = [(1 if text is MODULE else line_of(source, text), code, args) for text, code, args in expected]
    assert lint(tmp_path, source, **options) == want


def test_state_is_per_module(tmp_path):
    # Four Shop models in one module, two in the next: only the first gets
    # C3003, and each module counts its own models.
    files = {
        "app/__init__.py": "",
        "app/a.py": models("ShopItem", "ShopOrder", "ShopCart", "ShopUser"),
        "app/b.py": models("ShopItem", "ShopOrder"),
    }
    found = support.lint(tmp_path, files, bellwort.Checker, target=["app/a.py", "app/b.py"], max_models=4)
    assert found == [
        ("app/a.py", 1, "C3000", {"count": 4, "maximum": 4}),
        ("app/a.py", 1, "C3003", {"count": 4, "prefix": "Shop"}),
    ]


def test_disabled_codes_are_not_reported(tmp_path):
    source = models("ShopItem", "ShopOrder", "ShopCart", "ShopUser")
    found = support.lint(tmp_path, {"app/__init__.py": "", "app/models.py": source}, bellwort.Checker,
                         target="app/models.py", max_models=1, disable="C3003")
    assert [code for _, _, code, _ in found] == ["C3000"]


@pytest.mark.parametrize(
    "values, min_length, expected",
    [
        # A name of n characters counts its prefixes of 3 to n - 2.
        (["Article"], 4, {"Art": 1, "Arti": 1, "Artic": 1}),
        (["Shop", "Cat"], 4, {}),
        (["ShopItem", "ShopCart"], 4, {"Sho": 2, "Shop": 2, "ShopI": 1, "ShopIt": 1, "ShopC": 1, "ShopCa": 1}),
        # 1 counts the empty text, 0 starts with all but the last character.
        (["Abc"], 1, {"": 1, "A": 1}),
        (["Abc"], 0, {"Ab": 1, "": 1, "A": 1}),
        ([], 4, {}),
    ],
)
def test_get_longest_common_prefix(values, min_length, expected):
    counts = bellwort.get_longest_common_prefix(values, min_length)
    assert list(counts.items()) == list(expected.items())
    assert counts["absent"] == 0


def test_tables():
    assert bellwort.STANDARD_BELLWORT == ("Meta", "__str__", "save", "get_absolute_url")
    assert bellwort.Checker.name == "models"
    assert {code: entry[1:] for code, entry in bellwort.Checker.msgs.items()} == {
        "C3000": ("tall-models", "To many models"),
        "C3002": ("model-method-order", "Wrong method order"),
        "C3003": ("model-common-prefix", "Common application prefix"),
    }
    assert [(name, entry["default"], entry["help"]) for name, entry in bellwort.Checker.options] == [
        ("max-models", 10, "Maximum number of models per module"),
        ("min-common-model-prefix-length", 4, "Minimum length of model prefixes"),
        ("max-common-model-prefix", 4, "Maximum number of models that can have the same prefix"),
    ]
