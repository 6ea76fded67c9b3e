"""Finds a file that uses one of our names without including its header.

The test build compiles the files of each library and of each test binary
together in batches, where a file sees what the files before it included.
Another build compiles each file alone and fails on a name the file only saw
that way. This check finds such a file without a compiler: it knows the names our headers declare at namespace
scope and the macros they define (and the names of each target's own files,
which a batch joins too) and fails when a .cc file, or a header of a test
binary, uses one that neither it nor any header it includes, directly or
through others, declares; or uses a class whole (its members, its size)
where those headers only declare it.

It reads C++ as tokens, not as a compiler would, so it is built to stay quiet
when unsure: a name that is also a class member, a local variable or a
parameter anywhere is not checked, nor is a name after ".", "->" or a
qualifier other than zuza::, nor the suite and test names of GoogleTest's
macros. What it reports is a real miss; not every miss is reported. The libraries'
headers and the test support's are also compiled alone by the build; a test
binary's own headers, included by its files only, are checked here alone.
"""
import collections
import os
import re

LITERAL_OR_COMMENT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
TOKEN = re.compile(r'[A-Za-z_]\w*|::|->|\[\[|\]\]|\d[\w.\']*|\S')
DEFINE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+([A-Za-z_]\w*)(?:\(([^)]*)\))?((?:[^\n\\]|\\.)*)', re.M | re.S)
PREPROCESSOR = re.compile(r'^[ \t]*#(?:[^\n\\]|\\.)*', re.M | re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
WORD = re.compile(r'[A-Za-z_]\w*$')
KEYWORDS = set("""alignas alignof and asm auto bool break case catch char char8_t char16_t char32_t class concept
const consteval constexpr constinit const_cast continue co_await co_return co_yield decltype default delete do
double dynamic_cast else enum explicit export extern false float for friend goto if inline int long mutable
namespace new noexcept not nullptr operator or private protected public register reinterpret_cast requires
return short signed sizeof static static_assert static_cast struct switch template this thread_local throw true
try typedef typeid typename union unsigned using virtual void volatile wchar_t while final override""".split())
# Words that may come before a declared name without being its type.
NOT_A_TYPE = KEYWORDS - {"auto", "bool", "char", "double", "float", "int", "long", "short", "unsigned", "signed",
                         "const", "constexpr", "static", "void", "typename", "inline", "volatile", "mutable",
                         "char8_t", "char16_t", "char32_t", "wchar_t"}
# GoogleTest's macros whose first two arguments name a suite and a test.
TEST_MACROS = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "TYPED_TEST_SUITE",
               "TYPED_TEST_SUITE_P", "REGISTER_TYPED_TEST_SUITE_P", "INSTANTIATE_TEST_SUITE_P",
               "INSTANTIATE_TYPED_TEST_SUITE_P", "FRIEND_TEST"}


def is_word(token):
    return WORD.match(token) is not None and token not in KEYWORDS


def expand_tables(text, read):
    """Replaces an #include of a ".inc" table by its rows, each row expanded by
    the function-like macro defined last before it (an X-macro table)."""
    def include(m):
        inc = m.group(1)
        if not inc.endswith(".inc"):
            return m.group(0)
        table = read(inc)
        if table is None:
            return ""
        defines = [d for d in DEFINE.finditer(text, 0, m.start()) if d.group(2) is not None]
        if not defines:
            return ""
        name, params, body = defines[-1].group(1), defines[-1].group(2), defines[-1].group(3)
        params = [p.strip() for p in params.split(",")]
        rows = []
        for row in re.finditer(re.escape(name) + r'\(([^()]*(?:\([^()]*\)[^()]*)*)\)', table):
            args = [a.strip() for a in row.group(1).split(",")]
            out = body
            for p, a in zip(params, args):
                out = re.sub(r'\s*##\s*' + re.escape(p) + r'\b', a, out)
                out = re.sub(r'\b' + re.escape(p) + r'\s*##\s*', a, out)
                out = re.sub(r'\b' + re.escape(p) + r'\b', a, out)
            rows.append(out)
        return "\n".join(rows)
    return INCLUDE.sub(include, text)


class Scan:
    """What one file declares and uses."""

    def __init__(self, text):
        text = LITERAL_OR_COMMENT.sub(
            lambda m: '""' if m.group(0)[0] in "R\"'" else "\n" * m.group(0).count("\n"), text)
        self.macros = {d.group(1) for d in DEFINE.finditer(text)}
        self.toks = TOKEN.findall(PREPROCESSOR.sub("", text))
        self.declared = set()   # at namespace scope inside namespace zuza
        self.outside = set()    # at namespace scope outside it (the file's own)
        self.members = set()    # in a class
        self.locals = set()     # anywhere else: in a block, an enum, a parameter list
        self.used = set()
        self.defined = set()    # classes and enums given a body at namespace scope inside namespace zuza
        self.bodies = set()     # classes and enums given a body anywhere
        self._walk()
        self.needs_body = self._uses_needing_body()

    def _walk(self):
        toks = self.toks
        stack = []       # ("ns", in_zuza) | ("class", name) | ("enum", how) | ("block",)
        stmt = []        # tokens of the declaration being read at namespace or class scope
        recent = []      # tokens since the last ";", "{" or "}"
        skip_args = 0    # GoogleTest macro arguments left to skip
        depth_at_macro = None
        paren = 0
        for k, t in enumerate(toks):
            where = stack[-1][0] if stack else "ns"
            in_zuza = any(s[0] == "ns" and s[1] for s in stack)
            outer = all(s[0] in ("ns", "class") for s in stack)
            if t == "{":
                if outer:
                    kind = self._scope(stmt, self._target(where, in_zuza), in_zuza, own=stack[-1][1:2] if stack else ())
                else:
                    # A class or enum of a block: its names are the block's.
                    kind = self._scope(recent, self.locals, in_zuza, in_block=True)
                    kind = ("enum", "local") if kind[0] == "enum" else ("block",)
                stack.append(kind)
                stmt, recent = [], []
            elif t == "}":
                if stack:
                    stack.pop()
                stmt, recent = [], []
            elif t == ";" and outer:
                self._statement(stmt, self._target(where, in_zuza), own=stack[-1][1:2] if stack else ())
                stmt, recent = [], []
            elif t == ";":
                if recent[:1] == ["using"] and recent[2:3] == ["="]:
                    self.locals.add(recent[1])
                recent = []
            else:
                recent.append(t)
                if outer:
                    stmt.append(t)
                if where == "enum" and is_word(t) and toks[k - 1] in ("{", ","):
                    enum_target = self.locals
                    if len(stack) >= 2 and stack[-2][0] == "ns" and stack[-1] == ("enum", "unscoped") and in_zuza:
                        enum_target = self.declared
                    enum_target.add(t)
            # Uses.
            if t == "(":
                paren += 1
            elif t == ")":
                paren -= 1
                if depth_at_macro is not None and paren == depth_at_macro:
                    depth_at_macro = None
            elif t == "," and depth_at_macro is not None and paren == depth_at_macro + 1:
                skip_args -= 1
            if t in TEST_MACROS and k + 1 < len(toks) and toks[k + 1] == "(":
                depth_at_macro, skip_args = paren, 2
                continue
            if not is_word(t):
                continue
            if depth_at_macro is not None and skip_args > 0:
                continue
            prev = toks[k - 1] if k else ""
            if prev in (".", "->"):
                continue
            if prev == "::" and k >= 2 and toks[k - 2] != "zuza" and (is_word(toks[k - 2]) or toks[k - 2] == ">"):
                continue
            nxt = toks[k + 1] if k + 1 < len(toks) else ""
            before = toks[k - 2] if k >= 2 else ""
            typed = is_word(prev) or prev == ">" or prev in KEYWORDS and prev not in NOT_A_TYPE or \
                prev in ("*", "&", "&&") and (is_word(before) or before in (">", "*", "&"))
            if prev == "&" and before == "&" and nxt == "(" and not outer:
                # In a block "a && f(" is a condition; "T&& r(x)" hardly ever
                # declares ("&&" comes as two tokens).
                typed = False
            if typed and nxt in ("=", ";", ",", ")", "{", "(", "[", ":"):
                # Declared here (a variable, a parameter, a function): ours, not a use.
                if not outer or where == "class":
                    self.locals.add(t)
                continue
            self.used.add(t)

    def _uses_needing_body(self):
        """Class names used where a declaration alone does not do: before "::",
        after "new" or in sizeof and make_unique/make_shared, and as the type
        of a variable whose members the file reaches with "." or "->"."""
        toks = self.toks
        out, types = set(), collections.defaultdict(set)
        for k, t in enumerate(toks):
            if t == ">" and k >= 3 and toks[k - 3] in ("unique_ptr", "shared_ptr"):
                continue  # read at the class inside
            if not (is_word(t) or t in KEYWORDS or t == ">"):
                continue
            prev = toks[k - 1] if k else ""
            if prev in (".", "->") or prev == "::" and k >= 2 and toks[k - 2] != "zuza":
                continue
            nxt = toks[k + 1] if k + 1 < len(toks) else ""
            if t in KEYWORDS or t == ">":
                pass
            elif nxt == "::" or prev == "new" or prev == "(" and k >= 2 and toks[k - 2] == "sizeof" or \
                    prev == "<" and k >= 2 and toks[k - 2] in ("make_unique", "make_shared"):
                out.add(t)
                continue
            # The type of a variable: "X [const] [* & &&]... name", or X in a smart pointer.
            j = k + 1
            if t in KEYWORDS or t == ">":
                t = "?"  # a type of another kind: the name is not one class's
            if prev == "<" and k >= 2 and toks[k - 2] in ("unique_ptr", "shared_ptr") and nxt == ">":
                j = k + 2
            while j < len(toks) and toks[j] in ("const", "*", "&", "&&"):
                j += 1
            if j + 1 < len(toks) and is_word(toks[j]) and toks[j + 1] in (",", ")", "=", ";", "{", "(", ":"):
                types[toks[j]].add(t)
        for k, t in enumerate(toks[:-1]):
            if toks[k + 1] in (".", "->") and len(types.get(t, ())) == 1:
                out |= types[t]
        return out

    def _target(self, where, in_zuza):
        """Where a name declared at namespace or class scope is recorded."""
        if where == "class":
            return self.members
        return self.declared if in_zuza else self.outside

    def _scope(self, stmt, target, in_zuza, in_block=False, own=()):
        """The kind of the "{" that follows stmt; records in target the name it opens
        (in a block, only that of a class or an enum)."""
        s = strip_template(stmt)
        if s[:1] == ["namespace"] or s[:2] == ["inline", "namespace"]:
            names = [t for t in s if is_word(t)]
            return ("ns", in_zuza or "zuza" in names)
        if s[:2] == ["extern", '""']:
            return ("ns", in_zuza)
        for k, t in enumerate(s):
            if t in ("(", "="):
                break
            if t in ("class", "struct", "union", "enum"):
                scoped = t == "enum" and s[k + 1:k + 2] in (["class"], ["struct"])
                j = k + 2 if scoped else k + 1
                while j < len(s) and s[j] in ("[[", "alignas"):
                    j = skip_attribute(s, j)
                name = s[j] if j < len(s) and is_word(s[j]) and s[j + 1:j + 2] != ["::"] else ""
                if name:
                    target.add(name)
                    self.bodies.add(name)
                    if target is self.declared:
                        self.defined.add(name)
                if t == "enum":
                    return ("enum", "scoped" if scoped else "unscoped")
                return ("class", name)
        if not in_block:
            self._statement(s, target, own)
        return ("block",)

    def _statement(self, stmt, target, own=()):
        """Records in target the name stmt declares; own holds the name of the
        class it is in, whose constructors are no member names."""
        s = strip_template(stmt)
        k = 0
        while k < len(s) and s[k] == "[[":
            k = skip_attribute(s, k)
        s = s[k:]
        if not s or s[0] in ("static_assert", "friend", "namespace", "public", "private", "protected"):
            return
        if s[0] == "using":
            if len(s) >= 3 and s[2] == "=":
                target.add(s[1])
            elif len(s) >= 2 and s[1] != "namespace" and is_word(s[-1]):
                target.add(s[-1])
            return
        if s[0] == "typedef":
            words = [t for t in s if is_word(t)]
            if words:
                target.add(words[-1])
            return
        if s[0] == "extern" and s[1:2] == ["template"]:
            return
        if s[0] in ("class", "struct", "union", "enum"):
            j = 2 if s[0] == "enum" and s[1:2] in (["class"], ["struct"]) else 1
            if j < len(s) and is_word(s[j]):
                target.add(s[j])
            return
        end = next((k for k, t in enumerate(s) if t in ("(", "=", "[", "{", ":")), len(s))
        # A parameter list's names are the function's own.
        if end < len(s) and s[end] == "(":
            for k in range(end + 1, len(s)):
                if is_word(s[k]) and s[k + 1:k + 2] in ([","], [")"], ["="]) and \
                        (is_word(s[k - 1]) or s[k - 1] in ("*", "&", "&&", ">")):
                    self.locals.add(s[k])
        if end == 0:
            return
        name = s[end - 1]
        if is_word(name) and name not in own and (end < 2 or s[end - 2] not in ("::", "operator", "~")):
            target.add(name)


def skip_attribute(s, k):
    """The index after the attribute (or alignas(...)) that starts at k."""
    close = "]]" if s[k] == "[[" else ")"
    while k < len(s) and s[k] != close:
        k += 1
    return k + 1


def strip_template(stmt):
    s = list(stmt)
    while s[:1] == ["template"]:
        depth = 0
        for k, t in enumerate(s[1:], 1):
            if t == "<":
                depth += 1
            elif t == ">":
                depth -= 1
                if depth == 0:
                    s = s[k + 1:]
                    break
        else:
            return []
    return s


def include_target(root, rel, inc, search_tests):
    """The file of the tree (relative to root) that rel's #include "inc" reads,
    as the compiler looks: beside the includer first, then tests/ where
    search_tests (the tests' include path), then src/; None when none is."""
    candidates = [os.path.normpath(os.path.join(os.path.dirname(rel), inc)), os.path.join("src", inc)]
    if search_tests:
        candidates.insert(1, os.path.join("tests", inc))
    return next((c for c in candidates if os.path.exists(os.path.join(root, c))), None)


def unseen_name_errors(root, owner, generated):
    """owner maps each file of the tree (relative to root) to its target."""
    def resolve(rel, inc):
        found = include_target(root, rel, inc, search_tests=not rel.startswith("src/"))
        if found is None and generated and os.path.exists(os.path.join(generated, inc)):
            return os.path.join(generated, inc)
        return found

    def read(rel):
        path = rel if os.path.isabs(rel) else os.path.join(root, rel)
        try:
            with open(path, errors="replace") as f:
                return f.read()
        except OSError:
            return None

    files = sorted(rel for rel in owner if rel.endswith((".h", ".cc")))
    if generated and os.path.isdir(generated):
        files += sorted(os.path.join(generated, f) for f in os.listdir(generated) if f.endswith(".h"))
    scans, includes = {}, {}
    for rel in files:
        text = read(rel)
        includes[rel] = [r for r in (resolve(rel, inc) for inc in INCLUDE.findall(text)) if r]
        scans[rel] = Scan(expand_tables(text, lambda inc, rel=rel: read(resolve(rel, inc) or inc)))
    # A name is checked when it is declared only at namespace scope: never a
    # member, a local or a parameter anywhere.
    unsure = set()
    for scan in scans.values():
        unsure |= scan.members | scan.locals
    headers = collections.defaultdict(set)
    sources = collections.defaultdict(lambda: collections.defaultdict(set))
    bodies = collections.defaultdict(set)
    for rel, scan in scans.items():
        if rel.endswith(".h"):
            for name in scan.defined - unsure:
                bodies[name].add(rel)
        for name in scan.declared - unsure:
            if rel.endswith(".h"):
                headers[name].add(rel)
            else:
                sources[owner.get(rel)][name].add(rel)
        if rel.endswith(".h"):
            for name in scan.macros:
                headers[name].add(rel)
    errors = []
    for rel in files:
        if not (rel.endswith(".cc") or rel.startswith("tests/") and rel.endswith(".h")):
            continue
        seen, stack = set(), list(includes[rel])
        while stack:
            h = stack.pop()
            if h not in seen and h in scans:
                seen.add(h)
                stack.extend(includes[h])
        scan = scans[rel]
        visible = scan.declared | scan.outside | scan.members | scan.locals | scan.macros
        complete = set(scan.bodies)
        for h in seen:
            visible |= scans[h].declared | scans[h].macros
            complete |= scans[h].defined
        siblings = sources.get(owner.get(rel), {})
        for name in sorted(scan.used - visible):
            where = headers.get(name) or {f for f in siblings.get(name, ()) if f != rel}
            if where:
                errors.append(f"{rel} uses {name} but includes none of {', '.join(sorted(where))}, "
                              f"which declare it")
        own = scan.declared | scan.outside | scan.members | scan.locals
        for name in sorted(scan.needs_body - complete - own - (scan.used - visible)):
            if bodies.get(name):
                errors.append(f"{rel} needs the class {name} whole but includes none of "
                              f"{', '.join(sorted(bodies[name]))}, which define it")
    return errors
