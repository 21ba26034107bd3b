"""Stand-in for the outside advice renderer.

``render_message_centric_advice`` turns the findings of an in-memory lint
into plain, JSON-serialisable advice: one entry per finding with its code,
symbol, position, the source line it points at, the human-readable text from
``message_templates`` and, when ``QUILLON_ADVICE_HOST`` is set, the link to
the code's advice page.
"""

import json
import os
import string

from quillon.staticanalysis import helpers, message_templates


class _Arguments(dict):
    def __missing__(self, key):
        return "?"


def _text(code, arguments):
    template = getattr(message_templates, code, None)
    if template is None:
        return ""
    values = _Arguments(arguments) if isinstance(arguments, dict) else _Arguments()
    try:
        return string.Formatter().vformat(template, (), values)
    except (ValueError, IndexError, AttributeError, KeyError):
        return template


def _plain(arguments):
    """The finding's arguments as JSON values (a value JSON cannot hold as its text)."""
    if not isinstance(arguments, dict):
        return {}
    return json.loads(json.dumps(arguments, default=str))


def render_message_centric_advice(*, messages, settings, settings_modpath, code_style, code_reader):
    lines = None
    advice = []
    for message in messages:
        code = message.get("message-id")
        line = message.get("line")
        if lines is None:
            lines = code_reader(message.get("path")).splitlines()
        source = lines[line - 1] if isinstance(line, int) and 0 < line <= len(lines) else ""
        arguments = message.get("message")
        entry = {
            "code": code,
            "symbol": message.get("symbol"),
            "line": line,
            "column": message.get("column"),
            "source": source,
            "text": _text(code, arguments),
            "arguments": _plain(arguments),
        }
        if os.environ.get("QUILLON_ADVICE_HOST"):
            entry["link"] = helpers.get_hyperlink(code)
        advice.append(entry)
    return advice
