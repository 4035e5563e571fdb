#!/usr/bin/env python3
"""Refuses a set of C++ files that could not safely be compiled as one translation unit.

Compiled as one unit, the files share every namespace, so a helper that one file declares at
namespace scope (in an anonymous namespace too) is seen by the files after it. Two helpers of
one name with the same parameters do not compile; with different parameters they become one
overload set, and a call may silently reach the other file's helper. A name one file declares
may also hide or join a same-named function of a header that another file calls. So, for
every name that a file declares at namespace scope (functions, variables, types, type aliases,
using-declarations, macros), this refuses the set when
  - another file declares the same name otherwise in the same namespace or one enclosing the
    other (the same declaration twice is the same entity, or a redefinition the compiler
    refuses; two using-declarations of one header's name are the same entity), or
  - another file uses the name without declaring it (a call to a header's function, say);
and it refuses using-directives at namespace scope, which reach into the files after them,
but for the standard literal namespaces.

It also refuses a file that includes Xlib's headers, whose macros of plain words would reach
into the files after it, and an #undef of a macro the file did not define; --own-unit lists
the files of the first kind, which the build compiles on their own.

usage: unity_check.py STAMP FILE...   (writes STAMP when the set is safe)
       unity_check.py --own-unit FILE...
"""
import functools
import os
import re
import sys

TOKEN = re.compile(r"""
    (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<punct>::|->|\.\.\.|[{}()\[\];,<>=.&*~!?:+\-/%^|#])
  | (?P<space>\s+)
  | (?P<other>.)
""", re.X | re.S)

ALLOWED_DIRECTIVES = {"std::chrono_literals", "std::string_view_literals", "std::literals",
                      "std::string_literals"}
# Macros whose invocations at namespace scope define test cases or suites: names of GoogleTest's
# own making, which do not compile when two files make the same one.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "INSTANTIATE_TEST_SUITE_P",
               "TYPED_TEST_SUITE", "REGISTER_TYPED_TEST_SUITE_P", "TYPED_TEST_SUITE_P",
               "GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST"}
KEYWORDS = {"const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "thread_local",
            "volatile", "unsigned", "signed", "int", "long", "short", "char", "bool", "void", "double",
            "float", "auto", "typename", "template", "struct", "class", "enum", "union", "noexcept",
            "override", "final", "mutable", "decltype", "sizeof", "return", "operator", "friend",
            "virtual", "explicit", "requires", "concept", "co_await", "co_return", "co_yield"}


def strip(text):
    """The text without comments, string and character literals (kept as empty literals) and
    preprocessor lines; with the macros it defines (less those it undefines again), the project
    headers ("...") it includes, the macros it undefines without defining them, and the
    system headers (<...>) it includes."""
    out, macros, includes, undefs, system, i, n = [], [], [], [], [], 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            end = i
            while True:  # a directive runs on over backslash-newlines
                end = text.find("\n", end)
                if end == -1:
                    end = n
                    break
                if text[end - 1] != "\\":
                    break
                end += 1
            line = text[i:end]
            m = re.match(r"#\s*define\s+([A-Za-z_]\w*)", line)
            if m:
                macros.append(m.group(1))
            m = re.match(r"#\s*undef\s+([A-Za-z_]\w*)", line)
            if m and m.group(1) in macros:
                macros.remove(m.group(1))
            elif m:
                undefs.append(m.group(1))
            m = re.match(r"#\s*include\s*<([^>]+)>", line)
            if m:
                system.append(m.group(1))
            m = re.match(r'#\s*include\s*"([^"]+)"', line)
            if m:
                includes.append(m.group(1))
            out.append("\n")
            i = end
            continue
        if c == "\n":
            at_line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = n if i == -1 else i
        elif text.startswith("/*", i):
            i = text.find("*/", i + 2)
            i = n if i == -1 else i + 2
            out.append(" ")
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")) \
                or (text.startswith(('u8R"', 'uR"', 'UR"', 'LR"'), i)):
            q = text.index('"', i)
            delim = text[q + 1:text.index("(", q)]
            end = text.index(")" + delim + '"', q)
            i = end + len(delim) + 2
            out.append('""')
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append(c + c)
        else:
            out.append(c)
            i += 1
    return "".join(out), macros, includes, undefs, system


def tokens(text):
    result = []
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind in ("space",):
            continue
        value = m.group()
        if kind == "other" and value in "\"'":
            continue
        result.append(value)
    return result


class Declaration:
    def __init__(self, name, path, local, text):
        self.name = name      # the declared name
        self.path = path      # the named namespaces around it
        self.local = local    # in an anonymous namespace, or static
        self.text = text      # its tokens up to its body or initializer


class Scan:
    def __init__(self):
        self.declarations = []
        self.directives = []    # (target, namespace path)
        self.macros = []        # names a file defines and does not undefine
        self.includes = []      # the project headers it includes ("...")
        self.undefs = []        # macros it undefines that it did not define
        self.system = []        # the system headers it includes (<...>)
        self.uses = set()       # identifiers used unqualified (not after ::, ., ->)
        self.paths = set()      # the namespaces it has code in


def skip_balanced(toks, i, open_, close):
    depth = 0
    while i < len(toks):
        if toks[i] == open_:
            depth += 1
        elif toks[i] == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def skip_angles(toks, i):
    """From a '<' after 'template': past its matching '>'."""
    depth = 0
    while i < len(toks):
        t = toks[i]
        if t in "([{":
            i = skip_balanced(toks, i, t, {"(": ")", "[": "]", "{": "}"}[t])
            continue
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def declared_name(decl):
    """The name a namespace-scope declaration (its tokens up to its body, initializer or ';')
    declares, or None for one that declares no new name (an out-of-line member, a test case)."""
    if not decl:
        return None
    if decl[0] in TEST_MACROS or decl[0] == "static_assert":
        return None
    if decl[0] == "using":
        if len(decl) >= 3 and decl[2] == "=":
            return decl[1]
        return decl[-1] if decl[-1] not in ("::",) else None
    if decl[0] in ("struct", "class", "enum", "union"):
        rest = [t for t in decl[1:] if t not in ("class", "struct", "final")]
        for t in rest:
            if re.match(r"[A-Za-z_]\w*$", t) and t not in KEYWORDS and not t.startswith("alignas"):
                return t
        return None
    # A function: the identifier right before the first '(' at depth 0; a variable: the last
    # identifier before '=', '[' or the end.
    depth, cut = 0, len(decl)
    for k, t in enumerate(decl):
        if t == "<":
            depth += 1
        elif t == ">":
            depth -= 1
        elif depth == 0 and t in ("(", "=", "["):
            cut = k
            break
    before = decl[:cut]
    if not before:
        return None
    name = before[-1]
    if not re.match(r"[A-Za-z_]\w*$", name) or name in KEYWORDS:
        return None
    if len(before) >= 2 and before[-2] in ("::", "~"):
        return None  # an out-of-line member definition
    if "operator" in before:
        return None
    return name


@functools.lru_cache(maxsize=None)
def scan(path):
    with open(path, encoding="utf-8") as f:
        text, macros, includes, undefs, system = strip(f.read())
    toks = tokens(text)
    d = Scan()
    d.macros, d.includes, d.undefs, d.system = macros, includes, undefs, system
    for k, t in enumerate(toks):
        if re.match(r"[A-Za-z_]\w*$", t) and (k == 0 or toks[k - 1] not in ("::", ".", "->")):
            d.uses.add(t)
    stack = []  # for each open brace: (namespace names, anonymous) or None for any other brace
    i = 0
    while i < len(toks):
        t = toks[i]
        if t == "}":
            if stack:
                stack.pop()
            i += 1
            continue
        if t == ";":
            i += 1
            continue
        if any(s is None for s in stack):  # inside a body: only braces matter
            if t == "{":
                stack.append(None)
            i += 1
            continue
        path_now = tuple(p for s in stack for p in s[0])
        in_anonymous = any(s[1] for s in stack)
        if t == "namespace" and i + 2 < len(toks) and toks[i + 2] == "=":
            # A namespace alias: two of one name for different namespaces do not compile.
            i = toks.index(";", i) + 1
            continue
        if t == "namespace" and not (i > 0 and toks[i - 1] == "using"):
            j, parts = i + 1, []
            while toks[j] != "{":
                if toks[j] not in ("::", "inline"):
                    parts.append(toks[j])
                j += 1
            stack.append((tuple(parts), not parts))
            i = j + 1
            continue
        if t == "extern" and i + 2 < len(toks) and toks[i + 1] == '""' and toks[i + 2] == "{":
            stack.append(((), False))
            i += 3
            continue
        if t == "using" and i + 1 < len(toks) and toks[i + 1] == "namespace":
            j = i + 2
            target = []
            while toks[j] != ";":
                target.append(toks[j])
                j += 1
            d.directives.append(("".join(target), path_now))
            i = j + 1
            continue
        # One declaration: up to ';' at depth 0, or to the '{' of a body.
        decl, j = [], i
        while j < len(toks):
            u = toks[j]
            if u == "template" and j + 1 < len(toks) and toks[j + 1] == "<":
                j = skip_angles(toks, j + 1)
                continue
            if u in ("(", "["):
                close = ")" if u == "(" else "]"
                end = skip_balanced(toks, j, u, close)
                decl.extend(toks[j:end])
                j = end
                continue
            if u == ";":
                j += 1
                break
            if u == "{":
                head = decl[:decl.index("(")] if "(" in decl else decl
                is_function = "(" in decl and "=" not in head
                is_type = bool(decl) and decl[0] in ("struct", "class", "enum", "union")
                if is_function or is_type or (decl and decl[0] in TEST_MACROS):
                    stack.append(None)
                    j += 1
                    break
                j = skip_balanced(toks, j, "{", "}")  # a braced initializer
                continue
            if u == "=":
                # An initializer: past it to the ';' at depth 0 (lambdas and braces inside).
                decl.append(u)
                k = j + 1
                while k < len(toks) and toks[k] != ";":
                    if toks[k] in "([{":
                        k = skip_balanced(toks, k, toks[k], {"(": ")", "[": "]", "{": "}"}[toks[k]])
                        continue
                    k += 1
                j = k + 1
                break
            decl.append(u)
            j += 1
        name = declared_name(decl)
        if decl:
            d.paths.add(path_now)
        if name:
            local = in_anonymous or "static" in decl[:2]
            d.declarations.append(Declaration(name, path_now, local, " ".join(decl)))
        i = j
    return d


def nested(a, b):
    n = min(len(a), len(b))
    return a[:n] == b[:n]


ROOTS = [os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", d) for d in ("src", "tests")]


def project_headers(file):
    """The project headers a file includes, and those they include, as scans."""
    seen, found = set(), []
    todo = [(os.path.dirname(os.path.abspath(file)), inc) for inc in scan(file).includes]
    while todo:
        here, inc = todo.pop()
        for base in [here] + ROOTS:
            candidate = os.path.normpath(os.path.join(base, inc))
            if os.path.isfile(candidate):
                break
        else:
            continue
        if candidate in seen:
            continue
        seen.add(candidate)
        h = scan(candidate)
        found.append(h)
        todo += [(os.path.dirname(candidate), i) for i in h.includes]
    return found


def header_names(files):
    """The names the project headers that the files include declare at namespace scope:
    (name, namespace path) pairs."""
    return {(x.name, x.path) for f in files for h in project_headers(f) for x in h.declarations}


def brings_x11(file):
    """Whether a file includes Xlib's headers, itself or through a project header: their macros
    of plain words (None, Status, Bool, True) would reach into the files after it."""
    return any(inc.startswith("X11/") for d in [scan(file)] + project_headers(file) for inc in d.system)


def entity(x, public):
    """What a declaration declares: for a using-declaration of a header's name, that name in
    its namespace, whichever way it is spelt; otherwise the declaration itself."""
    toks = x.text.split(" ")
    if toks[0] == "using" and len(toks) > 2 and toks[2] != "=":
        qualifier = tuple(t for t in toks[1:-1] if t != "::" and t != "typename")
        for k in range(len(x.path), -1, -1):
            if (x.name, x.path[:k] + qualifier) in public:
                return ("header", x.name, x.path[:k] + qualifier)
    return ("text", x.text)


def problems(files):
    scans = {f: scan(f) for f in files}
    public = header_names(files)
    found = []
    for f, d in scans.items():
        if brings_x11(f):
            found.append(f"{f}: includes Xlib's headers, whose macros reach into the files after it")
        for name in d.undefs:
            found.append(f"{f}: '#undef {name}' reaches into the files after it")
        for target, where in d.directives:
            if target not in ALLOWED_DIRECTIVES:
                found.append(f"{f}: 'using namespace {target};' at namespace scope reaches the files after it")
    for a, da in scans.items():
        for b, db in scans.items():
            if a == b:
                continue
            for name in da.macros:
                if name in db.uses or name in db.macros:
                    found.append(f"{name}: a macro of {a}, also named in {b}")
            for x in da.declarations:
                # A definition of what a header declares is the same entity in every file.
                if not x.local and (x.name, x.path) in public:
                    continue
                theirs = [y for y in db.declarations if y.name == x.name and nested(x.path, y.path)]
                if any(entity(y, public) != entity(x, public) for y in theirs):
                    found.append(f"{x.name}: declared in {a} and in {b}")
                elif not theirs and x.name in db.uses and any(nested(x.path, p) for p in db.paths) \
                        and entity(x, public)[0] != "header":
                    found.append(f"{x.name}: declared in {a}, named in {b} for something else")
    return sorted(set(found))


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "--own-unit":
        # The files that must be compiled on their own, one a line.
        for f in sys.argv[2:]:
            if brings_x11(f):
                print(f)
        return 0
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    stamp, files = sys.argv[1], sys.argv[2:]
    found = problems(files)
    if found:
        print("These files cannot be compiled as one unit (give each its own name):", file=sys.stderr)
        for p in found:
            print("  " + p, file=sys.stderr)
        return 1
    with open(stamp, "w") as f:
        f.write("\n".join(files) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
