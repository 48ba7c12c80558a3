"""The examples in the package's docstrings, run as they stand."""

import doctest
import unittest

import zevdi
import zevdi.code
import zevdi.field
import zevdi.interleave


def load_tests(loader, tests, ignore):
    for module in (zevdi, zevdi.field, zevdi.code, zevdi.interleave):
        tests.addTests(doctest.DocTestSuite(module, extraglobs={"Code": zevdi.Code, "Field": zevdi.Field,
                                                                "Interleaver": zevdi.Interleaver}))
    return tests


if __name__ == "__main__":
    unittest.main()
