# SPDX-License-Identifier: MIT
"""The examples of the package's docstrings and of the README's Python
section, run as they stand."""

import doctest
import os
import re
import unittest

import zevdi
import zevdi.code
import zevdi.field
import zevdi.interleave
import zevdi.shards

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")


def readme_session():
    """The README's Python session as a doctest; None when the README is not beside the package."""
    if not os.path.exists(README):
        return None
    with open(README, encoding="utf-8") as readme:
        blocks = re.findall(r"```python\n(.*?)```", readme.read(), re.S)
    if not blocks:
        raise AssertionError("README.md has no Python session")
    parser = doctest.DocTestParser()
    return parser.get_doctest("\n".join(blocks), {}, "README.md", README, 0)


def load_tests(loader, tests, ignore):
    names = {"Code": zevdi.Code, "Field": zevdi.Field, "Interleaver": zevdi.Interleaver, "Shards": zevdi.Shards}
    for module in (zevdi, zevdi.field, zevdi.code, zevdi.interleave, zevdi.shards):
        tests.addTests(doctest.DocTestSuite(module, extraglobs=names))
    session = readme_session()
    if session is not None:
        tests.addTest(doctest.DocTestCase(session))
    return tests


if __name__ == "__main__":
    unittest.main()
