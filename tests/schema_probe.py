"""Finds the schema test probe module: at the top of a CMake build tree, or
installed as quorvel._schema_probe (QUORVEL_TEST_PROBE=ON); skips the
calling test module when neither exists."""

import importlib

import pytest


def find():
    """The probe module, or None when it was not built."""
    for name in ("_schema_probe", "quorvel._schema_probe"):
        try:
            return importlib.import_module(name)
        except ImportError:
            continue
    return None


def load():
    probe = find()
    if probe is None:
        pytest.skip("schema test probe not built", allow_module_level=True)
    return probe
