"""Imports the built module and shows what it does with a real document."""

import quorvel._core as core

print("quorvel._core", core.__version__)
