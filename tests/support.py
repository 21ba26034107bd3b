"""Small helpers shared by the test modules."""

import textwrap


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
