#!/usr/bin/env python3
"""Cases of unity_check.py: sets of files it must refuse as one unit, and sets it must let be."""
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing is written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unity_check  # noqa: E402

HEADER = """#pragma once
namespace zc::test {
std::string log_messages(const std::string& path);
int eventually(const std::function<bool()>& pred);
struct Server { int start(); };
}
"""

# (case, files, what one of the refusals names; None where the set is safe)
CASES = [
    ("helpers of one name and other parameters in one namespace",
     {"a.cpp": "namespace zc::x {\nnamespace {\nvoid f(int) {}\n}\n}\n",
      "b.cpp": "namespace zc::x {\nnamespace {\nvoid f(const char*) {}\n}\n}\n"},
     "f: declared in"),
    ("a helper that joins a header's function another file calls",
     {"a.cpp": '#include "h.h"\nnamespace zc::test {\nnamespace {\nint eventually(bool (*p)()) { return p(); }\n}\n}\n',
      "b.cpp": '#include "h.h"\nnamespace zc::test {\nTEST(B, C) { eventually([] { return true; }); }\n}\n'},
     "eventually: declared in"),
    ("a helper beside another file's using-declaration of a header's function",
     {"a.cpp": '#include "h.h"\nnamespace zc::sync {\nnamespace {\nint log_messages(int n) { return n; }\n}\n}\n',
      "b.cpp": '#include "h.h"\nnamespace zc::sync {\nnamespace {\nusing test::log_messages;\n}\n}\n'},
     "log_messages: declared in"),
    ("a helper in an enclosing namespace of another file's call",
     {"a.cpp": "namespace zc {\nnamespace {\nint run(int) { return 0; }\n}\n}\n",
      "b.cpp": "namespace zc::relay {\nint go() { return run(\"x\"); }\n}\n"},
     "run: declared in"),
    ("a macro another file names",
     {"a.cpp": "#define LIMIT 3\nint a() { return LIMIT; }\n",
      "b.cpp": "namespace q {\nint LIMIT() { return 1; }\n}\n"},
     "a macro of"),
    ("a macro undefined for the files after it",
     {"a.cpp": "#include <X.h>\n#undef None\nint a() { return 0; }\n",
      "b.cpp": "int b() { return 0; }\n"},
     "#undef None"),
    ("a using-directive at namespace scope",
     {"a.cpp": "using namespace zc;\nint a() { return 0; }\n",
      "b.cpp": "int b() { return 0; }\n"},
     "using namespace zc;"),
    ("Xlib's headers, through a project header",
     {"a.cpp": '#include "x.h"\nint a() { return 0; }\n', "b.cpp": "int b() { return 0; }\n"},
     "includes Xlib's headers"),
    ("a helper after a lambda and a braced initializer",
     {"a.cpp": "namespace zc::x {\nnamespace {\nconst auto f = [](int v) { return v; };\n"
               "const int table[] = {1, 2};\nint g(int) { return table[0]; }\n}\n}\n",
      "b.cpp": "namespace zc::x {\nnamespace {\nint g(long) { return 1; }\n}\n}\n"},
     "g: declared in"),
    ("helpers of one name in namespaces neither of which holds the other", 
     {"a.cpp": "namespace zc::lcu {\nnamespace {\nint fail(int) { return 0; }\n}\nint a() { return fail(1); }\n}\n",
      "b.cpp": "namespace zc::relay {\nnamespace {\nint fail(long) { return 0; }\n}\nint b() { return fail(2); }\n}\n"},
     None),
    ("one header entity named the same way twice, and the standard literals",
     {"a.cpp": '#include "h.h"\nnamespace zc::lcu {\nnamespace {\nusing namespace std::chrono_literals;\n'
               'using test::Server;\n}\n}\n',
      "b.cpp": '#include "h.h"\nnamespace zc::lcu {\nnamespace {\nusing zc::test::Server;\n}\n}\n'},
     None),
    ("a definition of a header's function and its callers",
     {"a.cpp": '#include "h.h"\nnamespace zc::test {\nstd::string log_messages(const std::string& path) { return path; }\n}\n',
      "b.cpp": '#include "h.h"\nnamespace zc::test {\nTEST(B, C) { log_messages("x"); }\n}\n'},
     None),
    ("a member call of another file's helper name, in a string and a comment too",
     {"a.cpp": "namespace zc::test {\nnamespace {\nint start(int) { return 0; }\n}\n}\n",
      "b.cpp": '#include "h.h"\nnamespace zc::test {\n// start() the server\n'
               'int b(Server& s) { const char* t = "start("; return s.start() + (t != nullptr); }\n}\n'},
     None),
]


class UnityCheck(unittest.TestCase):
    def test_cases(self):
        for name, files, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as d:
                with open(os.path.join(d, "h.h"), "w") as f:
                    f.write(HEADER)
                with open(os.path.join(d, "x.h"), "w") as f:
                    f.write("#pragma once\n#include <X11/Xlib.h>\n")
                paths = []
                for file, text in files.items():
                    paths.append(os.path.join(d, file))
                    with open(paths[-1], "w") as f:
                        f.write(text)
                unity_check.scan.cache_clear()
                found = unity_check.problems(paths)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(expected in p for p in found), found)


if __name__ == "__main__":
    unittest.main()
