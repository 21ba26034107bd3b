"""Stand-in for the outside project differ of fix application.

``get_diff_plaintext(project_root=, whitelist=, settings_modpath=, code_style=)``
yields ``(new text, project-relative path)`` for each file of the project whose
text a fix changes, lazily, in the order of the paths:

- ``whitelist`` is the collection of project-relative paths to fix; when it is
  empty or None, every file that project discovery lists is taken (discovery,
  as everywhere, expects the working directory to be the project root);
- a Python file goes through ``transformer.transform_code`` (under its
  project-relative path and the project's settings module path), and the
  statements it changed are formatted again in the project's code style;
- a template goes through the static-tag fixer with the project's STATIC_URL;
- files are read as UTF-8, the encoding they are written back in; a file
  that is not UTF-8, or a Python file that does not parse, is left alone, as
  is any other kind of file.
"""

from pathlib import Path

from astroid.exceptions import AstroidSyntaxError

from quillon.staticanalysis import meta, suggest
from quillon.staticanalysis.checkers import templates


def get_diff_plaintext(project_root, whitelist, settings_modpath, code_style):
    # transformer imports this module when it loads.
    from quillon.staticanalysis import transformer

    root = Path(project_root)
    if whitelist:
        paths = list(whitelist)
    else:
        paths = list(meta.get_files_to_check_in_project(["."], project_root=str(root.resolve())))
    template_visitor = None
    for path in paths:
        if not path.endswith((".py", ".html")):
            continue
        try:
            text = (root / path).read_text(encoding="utf-8")
        except UnicodeDecodeError:
            continue
        if path.endswith(".py"):
            try:
                fixed, _ = transformer.transform_code(text, path, settings_modpath)
            except AstroidSyntaxError:
                continue
            target = suggest.get_comma_character_target(text)
            fixed = suggest.format_code(fixed, indentation="", code_style=code_style, comma_character_target=target)
        else:
            if template_visitor is None:
                static_url = meta.get_static_url_setting(str(root))
                template_visitor = templates.build_transformer_visitor(["C7001"], {"STATIC_URL": static_url})
            fixed = template_visitor.visit(html=text)
        if fixed != text:
            yield fixed, path
