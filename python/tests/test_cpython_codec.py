# SPDX-License-Identifier: MIT
"""CPython's own tests of its cp949 codec (test.test_codecencodings_kr, in
Debian's libpython3.X-testsuite), run against the codec 'libcp949': every
one must pass as it does for Python's codec. Skipped where this Python has
no such test module.

    python -m unittest discover -s python/tests
"""
import unittest

import cp949  # noqa: F401  (registers the codec)

try:
    from test import test_codecencodings_kr
except ImportError:
    test_codecencodings_kr = None


if test_codecencodings_kr is not None:

    class LibCP949(test_codecencodings_kr.Test_CP949):
        encoding = "libcp949"

else:

    class LibCP949(unittest.TestCase):
        def test_cpython_cp949_tests(self):
            self.skipTest("this Python has no test.test_codecencodings_kr (Debian: libpython3.X-testsuite)")


if __name__ == "__main__":
    unittest.main()
