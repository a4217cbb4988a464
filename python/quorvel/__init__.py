"""quorvel: read, edit, validate and compare DOCX documents."""

from ._core import __version__  # noqa: F401
