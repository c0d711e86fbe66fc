#!/usr/bin/env python3
"""Gives assertion reports and log lines the function's name from the compiler.

triggerAssertion, triggerAssertion_x and triggerAssertion_u take the reporting function's
signature as their `function` argument. Spelled by hand, that text drifts from the code
(a parameter added, a function renamed or split, a constant shared by several functions).
This rewrites the sources so that the argument is QR_ASSERT_FUNCTION (core/assertfunction.h,
which it includes beside core/logger.h where a file comes to use it):

1. A string literal in the `function` place of a call becomes QR_ASSERT_FUNCTION, and so
   does __PRETTY_FUNCTION__ or __func__ spelled out there.
2. A name there that the same file defines as a string constant ("kSig", "function", ...)
   becomes QR_ASSERT_FUNCTION; the constant's definition goes once nothing else in the
   file uses it.
3. A name there that is a parameter of a helper (a function that reports for its caller)
   stays; the helper's callers pass QR_ASSERT_FUNCTION in that place instead of a literal
   that looks like a signature, __func__ or a constant of their own file, wherever in the
   tree they call it. A call through an object (`watch.connect(...)`) or a qualified
   name (`Other::connect(...)`) may be another class's function of that name: there only
   __func__ or a text that spells a signature is taken for the caller's. A helper that
   hands its parameter on to another helper's place is a helper too.
4. A log line whose first piece after its manipulators spells a signature (a literal, or
   such a constant of the file) or is __func__ opens with QR_LOG_FUNCTION
   (core/logfunction.h), the "Class::function" the other log lines give. A first piece
   that opens with a hand-spelled "Class::function" before its text ("CFoo::load: record
   truncated", "CFoo::run - ERROR" right after QR_LOG_FUNCTION) loses that name to
   QR_LOG_FUNCTION and keeps its text.
5. A helper that logs for its caller (a `const CString&` parameter that opens its log
   lines) is given QR_LOG_FUNCTION by its callers in place of a literal or constant of
   their file that spells a signature, as in rule 3. A helper whose parameter is a
   `const char*` is listed for a hand edit: QR_LOG_FUNCTION is a CString.

Anything else in the `function` place (a name it cannot trace to a constant or a helper's
parameter) is listed for a hand edit. The tests are left alone: their calls check the report's
format with texts of their own. Only the argument text
and the definitions of constants that went out of use change; the rest of each line stays
as it is. Running it again after the first run changes nothing, so it can be run after
other branches merge:

    python3 scripts/assert_function_names.py [--check] [FOLDER...]

--check changes nothing and exits with 1 when a file would change or a name is left for a
hand edit. FOLDERs (libbase, app,
...) limit the rewrite to the files under them, helpers' callers included; without them it
covers the whole tree."""

import argparse
import bisect
import os
import re
import subprocess
import sys

MACRO = "QR_ASSERT_FUNCTION"
# The position of the `function` argument in each report call.
FUNCTION_ARGUMENT = {"triggerAssertion": 1, "triggerAssertion_x": 2, "triggerAssertion_u": 1}
CALL = re.compile(r"\b(triggerAssertion(?:_x|_u)?)\s*\(")
# The report functions themselves and the tests, whose calls check the report's format.
SKIPPED = re.compile(r"(^|/)tests/|^libbase/src/core/logger\.(h|cpp)$")
STRING = re.compile(r'(?:"(?:[^"\\\n]|\\.)*"\s*)+')
LITERAL = re.compile(r'\s*(?:"(?:[^"\\\n]|\\.)*"\s*)+')
IDENTIFIER = re.compile(r"\s*([A-Za-z_]\w*)\s*")
LOG_MACRO = "QR_LOG_FUNCTION"
HEADERS = {MACRO: "core/assertfunction.h", LOG_MACRO: "core/logfunction.h"}
# The first piece of a log line after its manipulators (lmNoRepeat, ...): literals (maybe
# over several lines) or a name.
LOG_LINE = re.compile(r'\b(?:Logger\(\)|ZQLog\(true, true\))\s*<<\s*(?:lm\w+\s*<<\s*)*(QR_LOG_FUNCTION\s*<<\s*)?'
                      r'((?:"(?:[^"\\\n]|\\.)*"\s*)+|[A-Za-z_]\w*(?:\.toStdString\(\))?\s*)(?=<<|;)')
# A hand-spelled "Class::function" (a class name opens with a capital) at the start of a
# log line's text, and the separator after it: ": ", " - ", a blank, or nothing.
NAMED_TEXT = re.compile(r'"(~?[A-Z]\w*::~?[A-Za-z_]\w*(?:\(\))?)(?::\s*|\s+-\s+|\s+|(?="))')
# The compiler's own names, spelled out: the signature, or the bare name without class.
STATEMENTS = {"if", "for", "while", "switch", "catch", "return", "sizeof"}
PREDEFINED = {"__PRETTY_FUNCTION__", "__func__", "__FUNCTION__"}


def sources(folders):
    root = subprocess.check_output(["git", "rev-parse", "--show-toplevel"], text=True).strip()
    os.chdir(root)
    listed = subprocess.check_output(["git", "ls-files", "*.cpp", "*.h"], text=True).split()
    prefixes = tuple(folder.rstrip("/") + "/" for folder in folders)
    return [path for path in listed if not SKIPPED.search(path) and (not prefixes or path.startswith(prefixes))]


def skip_literal(text, i):
    """The index after the string or character literal that starts at text[i]."""
    quote = text[i]
    i += 1
    while i < len(text) and text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def arguments(text, open_index):
    """The (start, end) spans of the arguments of the call whose '(' is at open_index,
    or None when the parenthesis does not close."""
    depth = 0
    spans = []
    start = open_index + 1
    i = open_index
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                return None
            continue
        if text.startswith("/*", i):
            i = text.find("*/", i) + 2
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                spans.append((start, i))
                return spans
        elif c == "," and depth == 1:
            spans.append((start, i))
            start = i + 1
        i += 1
    return None


def is_declaration(text, start):
    """True where the match is the declaration or definition of a function of that name
    (a return type or 'define' in front of it) rather than a call."""
    before = text[max(0, start - 40):start]
    return re.search(r"(\bvoid|\bdefine|::)\s*$", before) is not None


def calls(text, pattern):
    for match in pattern.finditer(text):
        if is_declaration(text, match.start()):
            continue
        spans = arguments(text, match.end() - 1)
        if spans is not None:
            yield match, spans


def replacement_span(text, span):
    """The span inside an argument that the macro replaces: the argument without its
    surrounding blanks, so that the line breaks around it stay."""
    start, end = span
    while start < end and text[start].isspace():
        start += 1
    while end > start and text[end - 1].isspace():
        end -= 1
    return start, end


def constant_definition(name, pattern=None):
    return re.compile(
        r"^[ \t]*(?:static\s+)?(?:constexpr\s+)?(?:const\s+)?"
        r"(?:char\s*(?:const\s*)?\*\s*(?:const\s+)?|char\s+|CString\s+)"
        + (pattern or re.escape(name))
        + r'\s*(?:\[\s*\])?\s*(?:=\s*(?:"(?:[^"\\\n]|\\.)*"\s*)+|\(\s*(?:"(?:[^"\\\n]|\\.)*"\s*)+\))\s*;[ \t]*\n',
        re.M,
    )


def signature_constants(text):
    """The names of the file's string constants that spell a signature: one that an earlier
    run left without uses goes in the next run too."""
    return {match.group(1) for match in constant_definition(None, r"([A-Za-z_]\w*)").finditer(text)
            if looks_like_signature(STRING.search(match.group(0)).group(0))}


def constant_before(text, name, position):
    """The span of the nearest definition of `name` as a string constant before
    `position`, or None."""
    found = None
    for match in constant_definition(name).finditer(text, 0, position):
        found = match.span()
    return found


_FUNCTION_HEADS = {}


def function_heads(text):
    """The heads of the functions the text defines, in order: (the match of the name and
    its "(", the spans of the parameters)."""
    if text not in _FUNCTION_HEADS:
        heads = []
        for head in re.finditer(r"\b([A-Za-z_]\w*)\s*\(", text):
            if head.group(1) in STATEMENTS:
                continue
            spans = arguments(text, head.end() - 1)
            if spans and re.match(r"\)\s*(?:const\s*)?(?:noexcept\s*)?(?:override\s*)?\{", text[spans[-1][1]:]):
                heads.append((head, spans))
        _FUNCTION_HEADS[text] = heads
    return _FUNCTION_HEADS[text]


def helper_parameter(text, position, name):
    """(helper name, parameter index, parameter count) when `name` is a `const char*` or
    `const CString&` parameter of the function whose body holds `position` (the nearest
    function head before it), else None."""
    declared = re.compile(r"\b(?:const\s+)?(?:char\s*\*|CString\s*&)\s*" + re.escape(name) + r"\s*(=.*)?$", re.S)
    heads = function_heads(text)
    index = bisect.bisect_right([head.end() for head, _ in heads], position)
    if index == 0:
        return None
    head, spans = heads[index - 1]
    # A comma inside template arguments (std::map<K, V>) does not end a parameter.
    merged = []
    for start, end in spans:
        if merged and text.count("<", *merged[-1]) > text.count(">", *merged[-1]):
            merged[-1] = (merged[-1][0], end)
        else:
            merged.append((start, end))
    spans = merged
    for index, (start, end) in enumerate(spans):
        if declared.search(text[start:end].strip()):
            return head.group(1), index, len(spans)
    return None


def looks_like_signature(literal):
    """True for the text of a literal that spells a function's signature, such as
    "virtual void CDir::updateFileList()" or "bool CFile::rename(const CString &)"."""
    text = "".join(re.findall(r'"((?:[^"\\\n]|\\.)*)"', literal))
    match = re.fullmatch(r"(.*?)\((.*)\)(\s*const)?", text)
    if not match or "(" in match.group(1).replace("(anonymous namespace)", ""):
        return False
    head = match.group(1)
    while re.search(r"<[^<>]*>", head):
        head = re.sub(r"<[^<>]*>", "", head)
    if re.search(r"(?<!:):(?!:)", head) or not re.fullmatch(r"[\w:*&~ ]*[\w~]", head):
        return False
    return len(head.split()) <= 4


def rewrite_log_lines(text, log_helpers):
    """Rule 4: a log line that opens with a hand-spelled signature or name opens with
    QR_LOG_FUNCTION. Rule 5's helpers are collected into `log_helpers`."""
    edits = []
    used_constants = set()
    for match in LOG_LINE.finditer(text):
        named = match.group(1) is not None
        start, end = match.start(2), match.end(2)
        while text[end - 1].isspace():
            end -= 1
        piece = text[start:end]
        if LITERAL.fullmatch(piece):
            # The image library's stream takes no CString: only its helpers are followed.
            if match.group(0).startswith("ZQLog"):
                continue
            lead = NAMED_TEXT.match(piece)
            if looks_like_signature(piece) and not named:
                edits.append((start, end, LOG_MACRO))
            elif lead:
                rest = piece[lead.end():]
                if rest.strip() == '"':
                    new = "" if named else LOG_MACRO
                else:
                    new = ("" if named else LOG_MACRO + ' << ') + '"' + rest
                if named and not new:
                    # The piece was only the name: it goes with its "<<".
                    start = match.start(1) + len(LOG_MACRO)
                    end = match.end(2)
                    while text[end - 1].isspace():
                        end -= 1
                edits.append((start, end, new))
            continue
        if named:
            continue
        # A CString parameter written to a standard stream is its text.
        piece = piece.split(".")[0]
        if piece in PREDEFINED:
            edits.append((start, end, LOG_MACRO))
            continue
        helper = helper_parameter(text, start, piece)
        if helper:
            log_helpers.add(helper + (log_parameter_is_text(text, start, piece),))
            continue
        span = constant_before(text, piece, start)
        if span and looks_like_signature(STRING.search(text, *span).group(0)):
            edits.append((start, end, LOG_MACRO))
            used_constants.add(piece)
    return apply(text, edits), used_constants


def log_parameter_is_text(text, position, name):
    """True when `name`, a helper's parameter at `position`, is a `const CString&`."""
    head = text[:position]
    return re.search(r"\bconst\s+CString\s*&\s*" + re.escape(name) + r"\b", head) is not None


def include_header(text, header):
    """Adds `#include "header"` beside core/logger.h, else in its sorted place among the
    project's includes after the file's own header; None when the file includes nothing."""
    line = '#include "' + header + '"'
    if line in text:
        return text
    text, count = re.subn(r'^(#include "core/logger\.h"\n)', r"\1" + line + "\n", text, count=1, flags=re.M)
    if count:
        return text
    includes = list(re.finditer(r'^#include "([^"]+)"\n', text, re.M))
    if not includes:
        return None
    own, block = includes[0], []
    for include in includes[1:]:
        if block and include.start() != block[-1].end():
            break
        if not block and text[own.end():include.start()].strip():
            break
        block.append(include)
    for include in block:
        if include.group(1) > header:
            return text[:include.start()] + line + "\n" + text[include.start():]
    if block:
        return text[:block[-1].end()] + line + "\n" + text[block[-1].end():]
    return text[:own.end()] + "\n" + line + "\n" + text[own.end():]


def include_macros(text):
    """Includes the header of each macro the file uses; None when it includes nothing."""
    for macro, header in HEADERS.items():
        if text is not None and re.search(r"\b" + macro + r"\b", text):
            text = include_header(text, header)
    return text


def apply(text, edits):
    for start, end, new in sorted(edits, reverse=True):
        text = text[:start] + new + text[end:]
    return text


def rewrite_reports(path, text, helpers, left):
    """Rule 1 and 2 for one file; rule 3's helpers are collected into `helpers`."""
    edits = []
    used_constants = set()
    for match, spans in calls(text, CALL):
        index = FUNCTION_ARGUMENT[match.group(1)]
        if len(spans) <= index:
            continue
        start, end = replacement_span(text, spans[index])
        argument = text[start:end]
        line = text.count("\n", 0, match.start()) + 1
        if argument == MACRO:
            continue
        if LITERAL.fullmatch(argument) or argument in PREDEFINED:
            edits.append((start, end, MACRO))
            continue
        identifier = IDENTIFIER.fullmatch(argument)
        helper = helper_parameter(text, match.start(), identifier.group(1)) if identifier else None
        if helper:
            helpers.add(helper)
            continue
        if identifier and constant_before(text, identifier.group(1), match.start()):
            edits.append((start, end, MACRO))
            used_constants.add(identifier.group(1))
            continue
        left.append(f"{path}:{line}: {' '.join(argument.split())}")
    return apply(text, edits), used_constants


class CallMatch:
    """A call found by HelperCall: the span from its object's "." or "->" or its qualifier
    to its "(", with the "." or "->" as group 1 and the qualifier as group 2."""

    def __init__(self, start, end, member, qualifier):
        self._start, self._end, self._groups = start, end, (None, member, qualifier)

    def start(self):
        return self._start

    def end(self):
        return self._end

    def group(self, index):
        return self._groups[index]


class HelperCall:
    """The calls of `name`: plain, through an object, or qualified (`ns::name`), with
    template arguments or none. The name is found first and what stands before it read
    after, so a search costs about one scan of the text."""

    MEMBER = re.compile(r"(\.|->)\s*$")
    QUALIFIER = re.compile(r"(?<![\w.>:])([A-Za-z_]\w*(?:<[^<>;(){}]*>)?::\s*)$")

    def __init__(self, name):
        self.word = name
        self.name = re.compile(re.escape(name) + r"\s*(?:<[^<>;(){}]*(?:<[^<>;(){}]*>[^<>;(){}]*)*>\s*)?\(")

    def finditer(self, text):
        if self.word not in text:
            return
        for match in self.name.finditer(text):
            if match.start() > 0 and (text[match.start() - 1].isalnum() or text[match.start() - 1] in "_~"):
                continue
            before = text[max(0, match.start() - 200):match.start()]
            member = self.MEMBER.search(before)
            if member:
                yield CallMatch(match.start() - len(member.group(0)), match.end(), member.group(1), None)
                continue
            qualifier = self.QUALIFIER.search(before)
            if qualifier:
                yield CallMatch(match.start() - len(qualifier.group(1)), match.end(), None, qualifier.group(1))
            elif not before or before[-1] not in ".>:":
                yield CallMatch(match.start(), match.end(), None, None)


def helper_call(name):
    """A call of `name`: plain, through an object (group 1), or qualified (group 2, as
    `ns::name`), with template arguments or none."""
    return HelperCall(name)


def rewrite_helper_calls(text, helpers, macro=MACRO, refused=None):
    """Rule 3 (and 5 with LOG_MACRO): callers of a helper that reports or logs for them
    pass the macro in its `function` place. A log helper whose parameter is no CString
    cannot take it: its name goes into `refused` instead."""
    edits = []
    used_constants = set()
    for name, index, count, *text_parameter in helpers:
        before, constants_before = len(edits), set(used_constants)
        for match, spans in calls(text, helper_call(name)):
            # Fewer arguments than parameters: the last ones have defaults.
            if not index < len(spans) <= count:
                continue
            start, end = replacement_span(text, spans[index])
            argument = text[start:end]
            # Through an object or a qualified name it may be another class's function of
            # that name, and a log helper's text is often a message of its own ("(sysError
            # =", ...): there only a text that spells a signature is taken for the caller's.
            member = match.group(1) is not None or match.group(2) is not None or macro == LOG_MACRO
            if (LITERAL.fullmatch(argument) and "(" in argument and (not member or looks_like_signature(argument))) \
                    or argument in PREDEFINED:
                edits.append((start, end, macro))
                continue
            identifier = IDENTIFIER.fullmatch(argument)
            constant = identifier and constant_before(text, identifier.group(1), match.start())
            if constant and not helper_parameter(text, match.start(), identifier.group(1)) \
                    and (not member or looks_like_signature(STRING.search(text, *constant).group(0))):
                edits.append((start, end, macro))
                used_constants.add(identifier.group(1))
        if text_parameter and not text_parameter[0] and len(edits) > before:
            refused.add(name)
            del edits[before:]
            used_constants = constants_before
    return apply(text, edits), used_constants


def forwarding_helpers(texts, helpers, logging=True):
    """Adds to `helpers` the functions that hand a parameter of their own on in a
    helper's `function` place (a check that forwards to the one that logs), until no
    more turn up."""
    while True:
        found = set()
        known = {h[:3] for h in helpers}
        names = {h[0] for h in helpers}
        for text in texts.values():
            if not any(name in text for name in names):
                continue
            for name, index, count, *_ in helpers:
                for match, spans in calls(text, helper_call(name)):
                    if not index < len(spans) <= count:
                        continue
                    start, end = replacement_span(text, spans[index])
                    identifier = IDENTIFIER.fullmatch(text[start:end])
                    helper = identifier and helper_parameter(text, match.start(), identifier.group(1))
                    if helper and helper not in known:
                        found.add(helper + ((log_parameter_is_text(text, match.start(), identifier.group(1)),)
                                            if logging else ()))
        if not found:
            return
        helpers |= found


def block_end(text, position):
    """The index of the brace that closes the block holding `position`."""
    depth = 0
    i = position
    while i < len(text):
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                break
            continue
        if text.startswith("/*", i):
            i = text.find("*/", i) + 2
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            if depth == 0:
                return i
            depth -= 1
        i += 1
    return len(text)


# A lambda's capture list: "[a, &b]" before its parameters or body.
CAPTURE = re.compile(r"\[([^\[\]\n]*)\](?=\s*(?:\(|\{|mutable\b))")


def without_capture(text, name):
    """`text` without `name` in the capture lists of its lambdas: a constant whose last
    use went would otherwise stay captured by a lambda that no longer reads it."""
    def drop(match):
        items = [item.strip() for item in match.group(1).split(",")]
        kept = [item for item in items if item.lstrip("&").strip() != name]
        return match.group(0) if len(kept) == len(items) else "[" + ", ".join(kept) + "]"
    return CAPTURE.sub(drop, text)


EMPTY_NAMESPACE = re.compile(r"^namespace \{\s*\} // namespace\n\n?", re.M)


def drop_unused(text, constants):
    """Removes the definitions of constants that nothing uses any more: a definition is
    used when its name occurs between it and the next definition of the same name (each
    function may define its own). An anonymous namespace that held only such constants
    goes with them."""
    emptied = len(EMPTY_NAMESPACE.findall(text))
    for name in sorted(constants):
        definitions = list(constant_definition(name).finditer(text))
        for index in reversed(range(len(definitions))):
            start, end = definitions[index].span()
            scope_end = definitions[index + 1].start() if index + 1 < len(definitions) else len(text)
            if text[start] in " \t":
                # A local constant: its scope ends with its block.
                scope_end = min(scope_end, block_end(text, end))
            scope = without_capture(text[end:scope_end], name)
            # A qualified name (std::function) or a member (.function) is another thing.
            if re.search(r"(?<![\w:.>])" + re.escape(name) + r"\b", scope):
                continue
            before, after = text[:start], scope + text[scope_end:]
            # A definition between two blank lines takes one of them along.
            if (before.endswith("\n\n") or before.endswith("{\n")) and after.startswith("\n"):
                after = after[1:]
            text = before + after
    if len(EMPTY_NAMESPACE.findall(text)) > emptied:
        text = EMPTY_NAMESPACE.sub("", text)
    return text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="change nothing; exit 1 when a file would change")
    parser.add_argument("folders", nargs="*", help="rewrite only the files under these folders")
    options = parser.parse_args()

    paths = sources(options.folders)
    original = {path: open(path, encoding="utf-8").read() for path in paths}
    texts = dict(original)
    constants = {path: set() for path in paths}
    helpers = set()
    left = []
    for path in paths:
        if CALL.search(texts[path]):
            texts[path], used = rewrite_reports(path, texts[path], helpers, left)
            constants[path] |= used
    forwarding_helpers(texts, helpers, logging=False)
    if helpers:
        names = re.compile(r"\b(" + "|".join(sorted({re.escape(h[0]) for h in helpers})) + r")\s*[<(]")
        for path in paths:
            if names.search(texts[path]):
                texts[path], used = rewrite_helper_calls(texts[path], helpers)
                constants[path] |= used
    log_helpers = set()
    for path in paths:
        if "Logger()" in texts[path] or "ZQLog(" in texts[path]:
            texts[path], used = rewrite_log_lines(texts[path], log_helpers)
            constants[path] |= used
    forwarding_helpers(texts, log_helpers)
    if log_helpers:
        names = re.compile(r"\b(" + "|".join(sorted({re.escape(h[0]) for h in log_helpers})) + r")\s*[<(]")
        for path in paths:
            if names.search(texts[path]):
                refused = set()
                texts[path], used = rewrite_helper_calls(texts[path], log_helpers, LOG_MACRO, refused)
                constants[path] |= used
                left.extend(f"{path}: {name} logs a signature its callers spell; make its parameter a "
                            "const CString& for QR_LOG_FUNCTION" for name in sorted(refused))
    for path in paths:
        if path.endswith(".cpp"):
            constants[path] |= signature_constants(texts[path])
        if constants[path]:
            texts[path] = drop_unused(texts[path], constants[path])
        if texts[path] != original[path]:
            text = include_macros(texts[path])
            if text is None:
                left.append(f"{path}: uses the macros but includes nothing; include their headers")
            else:
                texts[path] = text

    changed = [path for path in paths if texts[path] != original[path]]
    if not options.check:
        for path in changed:
            with open(path, "w", encoding="utf-8") as out:
                out.write(texts[path])
    for path in changed:
        print(("would change " if options.check else "changed ") + path)
    for entry in left:
        print("left for a hand edit: " + entry, file=sys.stderr)
    for name, index, _ in sorted(helpers):
        print(f"helper: {name} (argument {index + 1})", file=sys.stderr)
    for name, index, *_ in sorted(log_helpers):
        print(f"log helper: {name} (argument {index + 1})", file=sys.stderr)
    return 1 if options.check and (changed or left) else 0


if __name__ == "__main__":
    sys.exit(main())
