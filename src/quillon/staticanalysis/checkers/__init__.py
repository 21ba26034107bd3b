"""Lint checkers of the static-analysis engine."""
