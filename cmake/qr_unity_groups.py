#!/usr/bin/env python3
"""Packs a target's source files into unity batches that cannot clash.

    qr_unity_groups.py <list file> <most files per batch> [<source tree>]

Reads the file names (one a line) from the list file and prints "<group> <file>" lines:
the group is a batch name, or "-" for a file that must be compiled alone. Two files share
a batch only when they declare no common name at file scope (in an anonymous namespace,
as a static or const, as a macro), so a helper that many files define for themselves never
meets its twin. The one exception are constants named kName that a file defines for
itself (the kSource that names the file in its log lines) and that no header of the source
tree mentions: files that define the same one still share a batch, and the line of each
such file ends in "|<name> ..."; the batch renames those names in that file (#define
kSource kSource_u<n> around its #include).
A file compiles alone when it defines a macro before its first include, uses
"using namespace std" at file scope, or carries Qt's moc parts.
"""
import os
import re
import sys

TOKEN = re.compile(r"[A-Za-z_][A-Za-z0-9_]*|::|\S")
KEYWORDS = {"const", "constexpr", "static", "inline", "extern", "volatile", "thread_local",
            "unsigned", "signed", "int", "char", "long", "short", "double", "float", "bool",
            "void", "auto", "typename", "struct", "class", "enum", "union", "operator", "mutable",
            "consteval", "constinit", "noexcept", "override", "final", "explicit", "friend",
            "virtual", "typedef", "namespace", "using", "template", "return", "if", "else",
            "for", "while", "do", "switch", "case", "default", "break", "continue", "sizeof",
            "alignas", "decltype", "true", "false", "nullptr", "this", "new", "delete"}


def strip_code(text):
    """Removes comments, string and character literals (keeping line structure)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            out.append('""' if c == '"' else "0")
        else:
            out.append(c)
            i += 1
    return "".join(out)


def statement_name(tokens):
    """The name a file-scope statement declares, or None."""
    while tokens and tokens[0] == "template":
        # Drop "template < ... >".
        depth, k = 0, 1
        while k < len(tokens):
            if tokens[k] == "<":
                depth += 1
            elif tokens[k] == ">":
                depth -= 1
                if depth == 0:
                    break
            k += 1
        tokens = tokens[k + 1:]
    if not tokens:
        return None
    for kw in ("struct", "class", "enum", "union"):
        if kw in tokens[:3]:
            k = tokens.index(kw) + 1
            while k < len(tokens) and tokens[k] in ("class", "struct"):
                k += 1
            if k < len(tokens) and re.match(r"[A-Za-z_]", tokens[k]):
                return tokens[k]
    if tokens[0] == "using" and len(tokens) > 2 and tokens[2] == "=":
        return tokens[1]
    # The last plain identifier before the first of ( = { ; [ :, template arguments aside.
    name, angle = None, 0
    for k, t in enumerate(tokens):
        if t == "<":
            angle += 1
        elif t == ">":
            angle = max(0, angle - 1)
        elif angle == 0 and t in ("(", "=", "{", ";", "[", ":"):
            if t == "(" and name and name.isupper() and len(name) > 1:
                return None  # a macro call such as TEST(...)
            break
        elif angle == 0 and re.match(r"[A-Za-z_]", t):
            qualified = k > 0 and tokens[k - 1] == "::"
            name = None if qualified or t in KEYWORDS else t
    return name


LOCAL_CONSTANT = re.compile(r"k[A-Z][A-Za-z0-9_]*$")


def local_constant(tokens, name):
    """Whether a file-scope statement defines `name` as a constant of this file only."""
    return (bool(LOCAL_CONSTANT.match(name)) and "extern" not in tokens
            and ("const" in tokens or "constexpr" in tokens) and "(" not in tokens)


def scan(path, constants=None):
    """(names declared at file scope, whether the file must be compiled alone). The names
    of file-local constants go to `constants` too when it is given."""
    try:
        text = open(path, encoding="utf-8", errors="replace").read()
    except OSError:
        return set(), True
    names, alone = set(), False
    if constants is None:
        constants = set()
    code_lines = []
    seen_include = False
    for line in strip_code(text).splitlines():
        s = line.strip()
        if s.startswith("#"):
            d = s[1:].strip()
            if d.startswith("include"):
                seen_include = True
                if ".moc" in d or "moc_" in d:
                    alone = True
            elif d.startswith("define"):
                m = re.match(r"define\s+([A-Za-z_][A-Za-z0-9_]*)", d)
                if m:
                    names.add("#" + m.group(1))
                if not seen_include:
                    alone = True
            code_lines.append("")
            continue
        code_lines.append(line)
    code = "\n".join(code_lines)
    if re.search(r"\bQ_OBJECT\b|\bQ_GADGET\b", code):
        alone = True

    # Walk the braces: file scope is depth 0 plus the inside of namespaces (anonymous or
    # named) at file scope.
    stack = []  # one entry per open brace: True when it opens a namespace
    current = []
    tokens = TOKEN.findall(code)
    for k, t in enumerate(tokens):
        at_file_scope = all(stack)
        if t == "{":
            is_ns = at_file_scope and (
                (len(current) >= 1 and current[0] == "namespace")
                or (len(current) >= 2 and current[0] == "extern"))
            if at_file_scope and not is_ns and current:
                name = statement_name(current)
                if name:
                    names.add(name)
            stack.append(is_ns)
            current = []
        elif t == "}":
            if stack:
                stack.pop()
            current = []
        elif t == ";":
            if at_file_scope and current:
                if current[:2] == ["using", "namespace"]:
                    if len(current) >= 3 and current[2] == "std" and (len(current) == 3 or current[3] != "::"):
                        alone = True
                else:
                    name = statement_name(current + [";"])
                    if name:
                        names.add(name)
                        if local_constant(current, name):
                            constants.add(name)
            current = []
        elif at_file_scope:
            current.append(t)
    return names, alone


def header_words(root):
    """Every kName word of the headers under `root`: a constant that a header mentions (a
    class's own kFile, a macro that uses it) must keep its name."""
    words = set()
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith(".") and d != "build"]
        for name in names:
            if name.endswith((".h", ".hpp", ".hxx", ".inl")):
                try:
                    with open(os.path.join(top, name), encoding="utf-8", errors="replace") as f:
                        words.update(re.findall(r"\bk[A-Z][A-Za-z0-9_]*", f.read()))
                except OSError:
                    pass
    return words


def main():
    # An optional third argument names the tree whose headers are read (the tests' own).
    list_file, batch_size = sys.argv[1], int(sys.argv[2])
    root = sys.argv[3] if len(sys.argv) > 3 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    files = [l.strip() for l in open(list_file) if l.strip()]
    batches = []  # [names, files]
    constants, declared = {}, {}
    in_headers = header_words(root)
    for f in files:
        constants[f] = set()
        names, alone = scan(f, constants[f])
        constants[f] -= in_headers
        declared[f] = set(names)
        if alone:
            print(f"- {f}")
            continue
        # A file's own constants do not keep it out of a batch: they are renamed there.
        names -= constants[f]
        for batch in batches:
            if len(batch[1]) < batch_size and not (batch[0] & names):
                batch[0] |= names
                batch[1].append(f)
                break
        else:
            batches.append([set(names), [f]])
    # A batch of one gains nothing: that file compiles on its own.
    for i, (_, members) in enumerate(batches):
        if len(members) == 1:
            print(f"- {members[0]}")
            continue
        for f in members:
            shared = sorted(n for n in constants[f]
                            if any(n in declared[g] for g in members if g != f))
            print(f"{i} {f}" + ("|" + " ".join(shared) if shared else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
