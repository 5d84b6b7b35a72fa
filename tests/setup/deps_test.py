#!/usr/bin/env python3
"""Every Debian package the build and the tests need comes from scripts/deps.sh.

What is needed is read from the tree, not from a list kept by hand:
- the build: the files CMake found for the project's own find_package, pkg_check_modules,
  find_program, find_library and find_path calls (from the build folder's CMakeCache.txt);
- the tests: the programs the test scripts, fixtures and test sources run, the Python modules the
  fixtures import and the GObject typelibs they load.
Each file is traced to its installed package (dpkg -S). That package must be listed in
scripts/deps.sh, be in the Depends/Pre-Depends closure of a listed package (Recommends do not count:
CI installs with --no-install-recommends), or be part of every Debian root (Priority: required,
which is what debootstrap's minbase installs, and apt). A program that deps.sh checks by name
(`command -v node`) counts as listed whatever package it comes from.

    deps_test.py SOURCE_DIR BUILD_DIR
"""

import ast
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

# Where a fresh Debian puts programs from packages (PATH without /usr/local and personal folders).
SYSTEM_PATH = ["/usr/sbin", "/usr/bin", "/sbin", "/bin"]
TYPELIB_DIRS = ["/usr/lib/x86_64-linux-gnu/girepository-1.0", "/usr/lib/girepository-1.0"]
WORD = re.compile(r"[A-Za-z0-9][A-Za-z0-9_.+-]*|/[A-Za-z0-9_./+-]+")
# Words after which a command word follows.
LEADING_KEYWORDS = {"if", "then", "else", "elif", "do", "while", "until", "time", "!"}
BUILT_IN = ""  # a module inside the interpreter
# Every minbase root has apt besides the required packages.
BASE_EXTRA = {"apt"}


# ---- the shell ---------------------------------------------------------------------------------

def shell_words(text):
    """(word, quoted) for each word of shell TEXT outside comments and heredoc bodies, with the code
    inside $(...), backquotes and the strings given to `bash -c`/`sh -c` read as shell too. Heredoc
    bodies come back as ("<<", body, command word) entries."""
    out = []
    i, n = 0, len(text)
    pending_heredocs = []  # (delimiter, strip tabs, command word)

    def lex(start, closer):
        """Reads code from START up to CLOSER (None: end), appending words; returns the index after."""
        nonlocal pending_heredocs
        j = start
        current = []  # the word being read: its plain characters (None marks a quoted part)
        quoted = False
        command = []  # the words of the simple command so far
        target = False  # the word being read is a redirection's target

        def end_word():
            nonlocal current, quoted, target
            if current and target:
                target = False
            elif current:
                word = "".join(c for c in current if c is not None)
                if not quoted and word in LEADING_KEYWORDS and all("=" in w for w in command):
                    command.clear()  # the next word is a command word again
                else:
                    out.append((word, quoted, tuple(command)))
                    command.append(word)
            current, quoted = [], False

        while j < n:
            c = text[j]
            if closer is not None and text.startswith(closer, j) and not current:
                return j + len(closer)
            if closer == ")" and c == ")":
                end_word()
                return j + 1
            if c == "\\" and j + 1 < n:
                if text[j + 1] != "\n":
                    current.append(text[j + 1])
                j += 2
                continue
            if c == "#" and not current:
                while j < n and text[j] != "\n":
                    j += 1
                continue
            if c == "'":
                k = text.index("'", j + 1)
                body = text[j + 1:k]
                if command and command[-1] == "-c" and len(command) >= 2 and command[-2] in ("bash", "sh"):
                    lex_string(body)
                current.append(None)
                quoted = True
                j = k + 1
                continue
            if c == '"':
                j, body = double_quoted(j + 1)
                if command and command[-1] == "-c" and len(command) >= 2 and command[-2] in ("bash", "sh"):
                    lex_string(body)
                current.append(None)
                quoted = True
                continue
            if text.startswith("((", j) and not current and not command:
                # An arithmetic command holds no commands either (but may hold $(...) and $((...))).
                j = arithmetic_end(j + 2)
                continue
            if text.startswith("$((", j):
                # Arithmetic holds no commands.
                j = arithmetic_end(j + 3)
                current.append(None)
                continue
            if text.startswith("$(", j):
                j = lex(j + 2, ")")
                current.append(None)
                quoted = True
                continue
            if c == "`":
                k = text.index("`", j + 1)
                lex_string(text[j + 1:k])
                current.append(None)
                quoted = True
                j = k + 1
                continue
            if text.startswith("${", j):
                # ${a[@]+"${a[@]}"}: the braces nest, and quotes inside hold braces of their own.
                j = expansion_end(j + 2)
                current.append(None)
                quoted = True
                continue
            if text.startswith("<<", j) and not text.startswith("<<<", j):
                end_word()
                m = re.match(r"<<(-?)\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\2", text[j:])
                if m:
                    pending_heredocs.append((m.group(3), bool(m.group(1)), command[0] if command else ""))
                    j += m.end()
                    continue
            if c in " \t":
                end_word()
                j += 1
                continue
            if c == "\n":
                end_word()
                command.clear()
                j += 1
                while pending_heredocs:
                    delimiter, strip, word = pending_heredocs.pop(0)
                    body = []
                    while j < n:
                        k = text.find("\n", j)
                        k = n if k < 0 else k
                        line = text[j:k]
                        j = k + 1
                        if (line.lstrip("\t") if strip else line) == delimiter:
                            break
                        body.append(line)
                    out.append(("<<", "\n".join(body), (word,)))
                continue
            # A brace is a word of its own only where a word starts: ^[0-9a-f]{36}$ is one word.
            if c in ";&|()<>" or (c in "{}" and not current):
                if c == ")" and current and not command:
                    current = []  # a case pattern
                if c in "<>":
                    # A redirection (2>&1, >"$log"): neither its descriptor nor its target is a word
                    # of the command.
                    if not all(ch is not None and ch.isdigit() for ch in current):
                        end_word()
                    current, quoted = [], False
                    j += 1
                    while j < n and text[j] in "<>&|":
                        j += 1
                    while j < n and text[j] in " \t":
                        j += 1
                    # <(...) is a process: its commands are read as any others.
                    target = not text.startswith("(", j)
                    continue
                end_word()
                command.clear()
                j += 1
                continue
            current.append(c)
            j += 1
        end_word()
        return j

    def arithmetic_end(j):
        """The index after the "))" that closes arithmetic whose body starts at J."""
        depth = 1
        while j < n:
            if text.startswith("((", j):
                depth, j = depth + 1, j + 2
            elif text.startswith("))", j):
                depth, j = depth - 1, j + 2
                if not depth:
                    return j
            elif text[j] == "(":
                depth, j = depth + 1, j + 1  # $(...) or a group, closed by one ")"
            elif text[j] == ")":
                depth, j = depth - 1, j + 1
            else:
                j += 1
        return j

    def expansion_end(j):
        """The index after the "}" that closes a ${...} whose body starts at J."""
        depth = 1
        while j < n:
            c = text[j]
            if c == "\\":
                j += 2
            elif c in "'\"":
                k = text.find(c, j + 1)
                j = n if k < 0 else k + 1
            elif text.startswith("${", j):
                depth, j = depth + 1, j + 2
            elif c == "}":
                depth, j = depth - 1, j + 1
                if not depth:
                    return j
            else:
                j += 1
        return j

    def double_quoted(j):
        """Reads a double-quoted string from J; commands inside $(...) are lexed. Returns (end, text)."""
        body = []
        while j < n and text[j] != '"':
            if text[j] == "\\" and j + 1 < n:
                # Inside double quotes a backslash escapes only these; the string's text keeps the rest.
                body.append(text[j + 1] if text[j + 1] in '$`"\\' else text[j:j + 2])
                j += 2
            elif text.startswith("$((", j):
                k = text.index("))", j)
                j = k + 2
            elif text.startswith("$(", j):
                j = lex(j + 2, ")")
            elif text[j] == "`":
                k = text.index("`", j + 1)
                lex_string(text[j + 1:k])
                j = k + 1
            else:
                body.append(text[j])
                j += 1
        return j + 1, "".join(body)

    def lex_string(code):
        out.extend(shell_words(code))

    lex(0, None)
    return out


# Commands that run the program named right after them (or after their options).
DIRECT_WRAPPERS = {"exec", "command", "env", "nohup", "setsid", "xvfb-run", "dbus-run-session", "sudo", "nice"}


def option_like(word):
    return word.startswith("-") or "=" in word or word.replace(".", "").replace(",", "").isdigit() or not WORD.fullmatch(word)


def runs_program(command):
    """Whether a word after the words COMMAND stands where a wrapper puts the program it runs."""
    k = len(command)
    while k > 0 and option_like(command[k - 1]):
        k -= 1
    if k == 0:
        return True
    return command[k - 1] in DIRECT_WRAPPERS or (k == 1 and k < len(command))


# Heredocs fed to these are shell scripts (cat writes the session scripts the tests run); any other
# heredoc is data (`done <<OFFERS` feeds a read loop) and names no program.
SCRIPT_WRITERS = ("bash", "sh", "cat")


def shell_programs(text, functions):
    """({program: whether it stands as a command word}, [Python code of heredocs]) for shell TEXT."""
    programs, python = {}, []
    for word, quoted, command in shell_words(text):
        if word == "<<":
            (runner,) = command
            if runner.endswith(("python3", "python")):
                python.append(quoted)
            elif runner in SCRIPT_WRITERS:
                sub_programs, sub_python = shell_programs(quoted + "\n", functions)
                for name, first in sub_programs.items():
                    programs[name] = programs.get(name, False) or first
                python += sub_python
            continue
        if quoted or not WORD.fullmatch(word) or word in functions:
            continue
        # The command word must name a program. A later bare word counts when it names one and stands
        # where a wrapper puts the program it runs (timeout 5 X, env A=1 X, wait_for 20 X, exec X), not
        # as a plain argument (new_home resize, xdotool key ...).
        first = all("=" in w for w in command)
        # The words of a [[ ... ]] test are operands (its $(...) are read on their own).
        if command and command[0] == "[[":
            continue
        if not first and not runs_program(command):
            continue
        programs[word] = programs.get(word, False) or first
    return programs, python


def recipe_text(makefile):
    """The recipe lines of a Makefile, as shell (make's $(VAR) as shell variables)."""
    recipes = "\n".join(line[1:] for line in makefile.splitlines() if line.startswith("\t")) + "\n"
    return re.sub(r"\$\(([A-Z_]+)\)", r"$\1", recipes)


# ---- Python, C++, JavaScript and CMake sources ----------------------------------------------------

def python_needs(code):
    """(programs, modules, typelibs) that Python CODE runs, imports and loads."""
    programs, modules, typelibs = set(), set(), set()
    tree = ast.parse(code)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            modules |= {alias.name.split(".")[0] for alias in node.names}
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            modules.add(node.module.split(".")[0])
        elif isinstance(node, ast.Call):
            name = ast.unparse(node.func)
            if name.endswith(("subprocess.run", "subprocess.Popen", "subprocess.call", "subprocess.check_call",
                              "subprocess.check_output", "os.execvp", "os.execv", "os.spawnvp")) and node.args:
                first = node.args[1] if name.startswith("os.") and len(node.args) > 1 else node.args[0]
                if isinstance(first, (ast.List, ast.Tuple)) and first.elts:
                    first = first.elts[0]
                if isinstance(first, ast.Constant) and isinstance(first.value, str):
                    programs.add(first.value.split()[0])
            elif name.endswith("require_version") and len(node.args) == 2 and all(
                    isinstance(a, ast.Constant) for a in node.args):
                typelibs.add(f"{node.args[0].value}-{node.args[1].value}")
    return programs, modules, typelibs


# A typelib whose library only works with a bus service beside it: the service's program is needed
# too (AT-SPI's library aborts the reader when no accessibility bus can be started).
TYPELIB_SERVICES = {"Atspi-2.0": "/usr/libexec/at-spi-bus-launcher"}


C_SPAWNS = [
    # argument vectors: the first string of the initializer, or of a call that runs something
    re.compile(r"\b(?:argv|args|command)\w*\s*(?:\[\])?\s*=?\s*\{\s*\"([^\"]+)\""),
    re.compile(r"\b\w*(?:spawn|run|popen|system|exec)\w*\s*\(\s*\(?\s*\{?\s*\"([A-Za-z0-9/][\w./+-]*)"),
    re.compile(r"posix_spawnp?\([^,]+,\s*\"([^\"]+)\""),
    # absolute paths of programs anywhere (executablePath: "/usr/bin/chromium")
    re.compile(r"[\"'`](/(?:usr/)?s?bin/[A-Za-z0-9_.+-]+)[\"'`]"),
]


def source_programs(text):
    return {m.group(1) for pattern in C_SPAWNS for m in pattern.finditer(text)}


def cmake_programs(text):
    return {m.group(1) for m in re.finditer(r"\bCOMMAND\s+([A-Za-z0-9][A-Za-z0-9_.+-]*)", text)}


# ---- what the tree needs ----------------------------------------------------------------------

def needed_by_tests(src):
    """{(kind, name): (whether it must be found, {files})} of the programs, Python modules and typelibs
    that the test scripts, fixtures and sources need."""
    needs = {}

    def add(kind, names, where, must=True):
        for name in names:
            old_must, files = needs.get((kind, name), (False, set()))
            needs[(kind, name)] = (old_must or (names[name] if isinstance(names, dict) else must),
                                   files | {str(where)})

    def ours(pattern):
        return sorted(f for f in src.glob(pattern) if "node_modules" not in f.parts)

    shell_files = ours("tests/**/*.sh")
    functions = set()
    for f in shell_files:
        functions |= set(re.findall(r"^\s*([A-Za-z_][A-Za-z0-9_]*)\s*\(\)\s*\{", f.read_text(), re.M))
    python_code = []
    for f in shell_files:
        programs, python = shell_programs(f.read_text(), functions)
        add("program", programs, f.relative_to(src))
        python_code += [(f.relative_to(src), code) for code in python]
    programs, python = shell_programs(recipe_text((src / "Makefile").read_text()), functions)
    add("program", programs, "Makefile")
    python_code += [(f.relative_to(src), f.read_text()) for f in ours("tests/**/*.py")
                    if f.name != Path(__file__).name]
    # A fixture imports another of ours (xclient) from its own folder.
    own_modules = {f.stem for f in ours("tests/**/*.py")}
    for where, code in python_code:
        programs, modules, typelibs = python_needs(code)
        add("program", programs, where)
        add("module", modules - own_modules, where)
        add("typelib", typelibs, where)
        add("program", {TYPELIB_SERVICES[t] for t in typelibs if t in TYPELIB_SERVICES}, where)
    for f in [*ours("tests/**/*.cpp"), *ours("tests/**/*.js")]:
        # Their argument vectors also hold names of our own program: what is not found is not checked.
        add("program", source_programs(f.read_text()), f.relative_to(src), must=False)
    add("program", cmake_programs((src / "tests/CMakeLists.txt").read_text()), "tests/CMakeLists.txt")
    return needs


def bash_names(kind):
    return set(subprocess.run(["bash", "-c", f"compgen -{kind}"], capture_output=True, text=True).stdout.split())


def locate(kind, name):
    """The file that a need resolves to on this machine, or None."""
    if kind == "program":
        if name.startswith("/"):
            return name if os.path.isfile(name) and os.access(name, os.X_OK) else None
        for folder in SYSTEM_PATH:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and os.access(path, os.X_OK):
                return path
        return None
    if kind == "module":
        found = importlib.util.find_spec(name)
        if found is None:
            return None
        return found.origin if found.origin not in (None, "built-in", "frozen") else BUILT_IN
    for folder in TYPELIB_DIRS:
        path = os.path.join(folder, name + ".typelib")
        if os.path.exists(path):
            return path
    return None


def cmake_files(src, build):
    """{what CMake found: file} for the project's own find_* and pkg_check_modules calls."""
    cache = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        m = re.match(r"([^#/][^:=]*):(\w+)=(.*)", line)
        if m:
            cache[m.group(1)] = m.group(3)
    # The project's own files: those of build folders (with a CMakeCache.txt) are CMake's.
    text = "\n".join(f.read_text() for f in [*src.glob("CMakeLists.txt"), *src.glob("*/CMakeLists.txt"),
                                             *src.glob("*/*.cmake")] if not (f.parent / "CMakeCache.txt").exists())
    found = {}
    for m in re.finditer(r"\bpkg_check_modules\(\s*(\w+)", text):
        for module in cache.get(f"__pkg_config_arguments_{m.group(1)}", "").split(";"):
            if module and module not in ("REQUIRED", "QUIET", "IMPORTED_TARGET", "GLOBAL", "NO_CMAKE_PATH",
                                         "NO_CMAKE_ENVIRONMENT_PATH"):
                module = re.split(r"[<>=]", module)[0]
                pc = subprocess.run(["pkg-config", "--variable=pcfiledir", module], capture_output=True,
                                    text=True).stdout.strip()
                found[f"pkg-config {module}"] = f"{pc}/{module}.pc" if pc else None
    for m in re.finditer(r"\bfind_(program|library|path)\(\s*(\w+)\s+(?:NAMES\s+)?([\w.+-]+)", text):
        kind, var, name = m.groups()
        value = cache.get(var, "")
        if kind == "path" and value and not value.endswith("NOTFOUND"):
            value = os.path.join(value, name)
        found[f"find_{kind} {var}"] = value if value and not value.endswith("NOTFOUND") else None
    for m in re.finditer(r"\bfind_package\(\s*(\w+)", text):
        package = m.group(1)
        key = package.upper().replace("_", "")
        files = []
        for var, value in cache.items():
            if not var.upper().replace("_", "").startswith(key) or not value.startswith("/"):
                continue
            if var.endswith("_DIR") and os.path.isdir(value):
                config = [f for f in os.listdir(value) if f.lower() in (f"{package.lower()}config.cmake",
                                                                       f"{package.lower()}-config.cmake")]
                files += [os.path.join(value, f) for f in config]
            elif os.path.isfile(value):
                files.append(value)
        for f in files:
            found[f"find_package({package}) {os.path.basename(f)}"] = f
    return found


# ---- packages ---------------------------------------------------------------------------------

def installed_packages():
    """{name: (priority, [dependency groups])} and {virtual name: {providers}} of the installed ones."""
    fmt = "${Package}\t${Status}\t${Priority}\t${Pre-Depends}\t${Depends}\t${Provides}\n"
    rows = subprocess.run(["dpkg-query", "-W", "-f", fmt], capture_output=True, text=True, check=True).stdout
    packages, provides = {}, {}
    for row in rows.splitlines():
        name, status, priority, pre, depends, provided = row.split("\t")
        if not status.endswith(" installed"):
            continue
        groups = [[alt.split()[0].split(":")[0] for alt in group.split("|")]
                  for group in ", ".join(x for x in (pre, depends) if x).split(",") if group.strip()]
        packages[name] = (priority, groups)
        for p in (x.split()[0] for x in provided.split(",") if x.strip()):
            provides.setdefault(p, set()).add(name)
    return packages, provides


def closure(roots, packages, provides):
    """ROOTS and every package their Depends and Pre-Depends pull in on this machine (of each group of
    alternatives, the first one installed)."""
    seen, todo = set(), list(roots)
    while todo:
        name = todo.pop()
        if name in seen or name not in packages:
            continue
        seen.add(name)
        for group in packages[name][1]:
            for alt in group:
                chosen = [alt] if alt in packages else sorted(provides.get(alt, ()))
                if chosen:
                    todo += chosen
                    break
    return seen


def owners(paths):
    """{path: owning package} for each path dpkg knows (under either side of the merged /usr)."""
    variants = {}
    for path in paths:
        for p in {path, os.path.realpath(path)}:
            for v in (p, p[4:] if p.startswith("/usr/") else "/usr" + p):
                variants.setdefault(v, set()).add(path)
    found = {}
    result = subprocess.run(["dpkg", "-S", *sorted(variants)], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        if line.startswith("diversion "):
            continue
        names, _, path = line.partition(": ")
        for asked in variants.get(path, ()):
            found.setdefault(asked, names.split(", ")[0].split(":")[0])
    return found


def listed_in_deps(src):
    """The packages scripts/deps.sh installs, and the programs it checks by name."""
    script = (src / "scripts/deps.sh").read_text()
    block = re.search(r"^packages=\(.*?^\)", script, re.M | re.S).group(0)
    listed = subprocess.run(["bash", "-c", block + '\nprintf "%s\\n" "${packages[@]}"'],
                            capture_output=True, text=True, check=True).stdout.split()
    by_name = set(re.findall(r"command -v (\S+)", script))
    return set(listed), by_name


def main():
    src, build = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    listed, by_name = listed_in_deps(src)
    packages, provides = installed_packages()
    problems = [f"scripts/deps.sh lists {p}, which is not installed" for p in sorted(listed - set(packages))]
    base = closure({p for p, (priority, _) in packages.items() if priority == "required"} | BASE_EXTRA,
                   packages, provides)
    pulled = closure(listed, packages, provides)

    skip = bash_names("b") | bash_names("k")
    needs = {}  # what: file
    for (kind, name), (must, where) in needed_by_tests(src).items():
        if kind == "program" and (name in skip or name in by_name):
            continue
        path = locate(kind, name)
        what = f"{kind} {name} ({', '.join(sorted(where)[:3])})"
        if path == BUILT_IN:
            continue
        if path is None:
            if must and not name.startswith("/"):
                problems.append(f"{what}: not found on this machine (in {':'.join(SYSTEM_PATH)} for a program)")
            continue
        needs[what] = path
    for what, path in cmake_files(src, build).items():
        if path is None:
            problems.append(f"{what}: CMake found nothing")
        else:
            needs[what] = path

    owner = owners(set(needs.values()))
    for what, path in sorted(needs.items()):
        package = owner.get(path)
        if package is None:
            if not path.startswith(str(src)):
                problems.append(f"{what}: {path} belongs to no Debian package")
        elif package not in pulled and package not in base:
            problems.append(f"{what}: {path} comes from {package}, which scripts/deps.sh neither lists nor pulls in")
    for problem in problems:
        print(problem)
    print(f"{len(needs)} needs checked against {len(listed)} listed packages")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
