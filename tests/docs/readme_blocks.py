#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The code blocks of README.md, run as written.

    readme_blocks.py --readme README.md --build BUILD SECTION
    readme_blocks.py --readme README.md --list

Every fenced block of the README is preceded by one mark line:

    <!-- runnable: sh -->         a shell script: runs with bash -e, must exit 0
    <!-- runnable: console -->    a transcript: each "$ " line is a command,
                                  the lines after it its expected output
    <!-- runnable: python -->     a doctest transcript
    <!-- runnable: c NAME -->     a C program, written to NAME, compiled with
    <!-- runnable: cpp NAME -->   cc or c++ (C++20) and the installed package's
                                  pkg-config flags, warnings as errors, and run
    <!-- not runnable: WHY -->    not run, for the reason given
    <!-- output -->               the expected output of the block before it

An unmarked block is an error: no block escapes unnoticed.  Expected output
is compared line by line after trailing blanks are dropped, "..." standing
for any text (several lines included).

Not run, and marked so in the README: scripts/demo and scripts/test (the
second is this suite itself), building the project, the install into the
system prefix with ldconfig, and pip, which builds the whole project again.

SECTION names a "## " heading of the README (--list prints those that have
runnable blocks).  Its test runs, in a fresh scratch directory that is also
$HOME, first the runnable blocks of the section "Install", then its own, in
README order.  The scratch directory holds `build`, a link to the build tree
under test, so that the Install section's `cmake --install build --prefix ...`
installs the libraries, the zevdi command and the Python package that the
later blocks use.  Variables a block exports carry over to the next block, as
in one terminal; nothing else from the environment of the test does
(PKG_CONFIG_PATH, LD_LIBRARY_PATH, PYTHONPATH, CMAKE_PREFIX_PATH and
ZEVDI_LIBRARY_PATH are removed).  Python blocks run in a separate Debian
interpreter (the one running this test) with that environment, so they use
the package the Install block installed.
"""

import argparse
import doctest
import os
import re
import shutil
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*$")
MARK = re.compile(r"^<!--\s*(runnable:\s*(?P<kind>\S+)(?:\s+(?P<name>\S+))?|not runnable:\s*(?P<why>.+?)"
                   r"|(?P<output>output))\s*-->\s*$")
KINDS = ("sh", "console", "python", "c", "cpp")
SETUP = "install"
CLEARED = ("PKG_CONFIG_PATH", "LD_LIBRARY_PATH", "PYTHONPATH", "CMAKE_PREFIX_PATH", "ZEVDI_LIBRARY_PATH")


class Block:
    def __init__(self, line, section, kind, name, text):
        self.line, self.section, self.kind, self.name, self.text = line, section, kind, name, text
        self.output = None

    def where(self):
        return "README line %d (%s%s)" % (self.line, self.kind, " " + self.name if self.name else "")


def slug(heading):
    return re.sub(r"[^a-z0-9]+", "_", heading.lower().replace("c++", "cpp")).strip("_")


def parse(path):
    """The runnable blocks, in order; raises ValueError for an unmarked or badly marked block."""
    lines = open(path, encoding="utf-8").read().split("\n")
    blocks, section, i, problems = [], None, 0, []
    last, last_end = None, None  # the runnable block that closed last, and the line of its closing fence
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            section = slug(line[3:])
        if not FENCE.match(line):
            i += 1
            continue
        end = next((j for j in range(i + 1, len(lines)) if lines[j].startswith("```")), None)
        if end is None:
            raise ValueError("README line %d: a fenced block that is never closed" % (i + 1))
        text = "\n".join(lines[i + 1:end]) + "\n"
        mark = MARK.match(lines[i - 1]) if i > 0 else None
        block = None
        if mark is None:
            problems.append("README line %d: a fenced block without a mark line before it" % (i + 1))
        elif mark.group("output"):
            if last is None or last_end != i - 2 or last.output is not None:
                problems.append("README line %d: an output block not right after a runnable block" % (i + 1))
            else:
                last.output = text
        elif mark.group("kind"):
            kind = mark.group("kind")
            if kind not in KINDS:
                problems.append("README line %d: unknown kind %r" % (i + 1, kind))
            elif FENCE.match(line).group(1) != kind:
                problems.append("README line %d: marked %s, fenced as %r" % (i + 1, kind, FENCE.match(line).group(1)))
            elif (kind in ("c", "cpp")) != bool(mark.group("name")):
                problems.append("README line %d: c and cpp blocks, and only they, name their file" % (i + 1))
            else:
                block = Block(i + 1, section, kind, mark.group("name"), text)
                blocks.append(block)
        if mark is None or not mark.group("output"):
            last, last_end = block, end
        i = end + 1
    if problems:
        raise ValueError("\n".join(problems))
    return blocks


def matches(expected, actual):
    """Whether actual fits expected, "..." matching any text."""
    def normal(text):
        return "\n".join(line.rstrip() for line in text.strip("\n").split("\n"))
    pattern = ".*?".join(re.escape(part) for part in normal(expected).split("..."))
    return re.fullmatch(pattern, normal(actual), re.S) is not None


class Session:
    """One scratch directory and the environment the blocks export, as one terminal keeps them."""

    def __init__(self, scratch, build):
        self.scratch = scratch
        self.cwd = scratch
        os.symlink(build, os.path.join(scratch, "build"))
        self.env = {k: v for k, v in os.environ.items() if k not in CLEARED}
        self.env.update(HOME=scratch, PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8")
        self.count = 0

    def shell(self, script, errexit):
        """Runs script in bash; returns (status, stdout and stderr as one text)."""
        self.count += 1
        body = os.path.join(self.scratch, ".block%d.sh" % self.count)
        state = os.path.join(self.scratch, ".state%d" % self.count)
        with open(body, "w", encoding="utf-8") as handle:
            handle.write(script)
        driver = ('%ssource "$1"; status=$?; env -0 >"$2"; exit $status'
                  % ("set -e; " if errexit else ""))
        run = subprocess.run(["bash", "-c", driver, "block", body, state], cwd=self.cwd, env=self.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             timeout=600)
        if os.path.exists(state):
            with open(state, "rb") as handle:
                pairs = [item.split(b"=", 1) for item in handle.read().split(b"\0") if b"=" in item]
            self.env = {k.decode(): v.decode() for k, v in pairs if k not in (b"_", b"SHLVL", b"OLDPWD")}
            self.cwd = self.env.get("PWD", self.cwd)
        return run.returncode, run.stdout.decode("utf-8", "replace")


def check_output(block, output, failures):
    if block.output is not None and not matches(block.output, output):
        failures.append("%s: the output differs\n--- expected\n%s--- got\n%s" % (block.where(), block.output, output))


def run_sh(session, block, failures):
    status, output = session.shell(block.text, errexit=True)
    if status != 0:
        failures.append("%s: exit status %d\n%s" % (block.where(), status, output))
    else:
        check_output(block, output, failures)


def run_console(session, block, failures):
    steps, command, expected = [], None, []
    for line in block.text.rstrip("\n").split("\n"):
        if line.startswith("$ "):
            if command is not None:
                steps.append((command, expected))
            command, expected = line[2:], []
        elif command is None:
            failures.append("%s: a transcript must begin with a command" % block.where())
            return
        else:
            expected.append(line)
    if command is not None:
        steps.append((command, expected))
    for command, expected in steps:
        status, output = session.shell(command + "\n", errexit=False)
        want = "\n".join(expected)
        if not matches(want, output):
            failures.append("%s: $ %s (exit status %d)\n--- expected\n%s\n--- got\n%s"
                            % (block.where(), command, status, want, output))
            return


def run_program(session, block, failures):
    path = os.path.join(session.cwd, block.name)
    with open(path, "w", encoding="utf-8") as handle:
        handle.write(block.text)
    compiler = ("c++ -std=c++20" if block.kind == "cpp" else "cc -std=c11") + " -Wall -Wextra -Werror"
    package = "zevdi_codec" if "zevdi_codec.h" in block.text or block.kind == "cpp" else "zevdi"
    program = "./.program%d" % session.count
    script = ('%s "%s" $(pkg-config --cflags --libs %s) -o %s\n%s\n'
              % (compiler, block.name, package, program, program))
    status, output = session.shell(script, errexit=True)
    if status != 0:
        failures.append("%s: building or running it failed (exit status %d)\n%s" % (block.where(), status, output))
    else:
        check_output(block, output, failures)


def run_python(session, blocks, failures):
    """The section's Python blocks as one doctest, in a fresh interpreter with the session's environment."""
    source = os.path.join(session.scratch, ".session.txt")
    with open(source, "w", encoding="utf-8") as handle:
        handle.write("\n".join(block.text for block in blocks))
    driver = ("import doctest, sys\n"
              "failed, tried = doctest.testfile(sys.argv[1], module_relative=False, name='README.md',"
              " optionflags=doctest.ELLIPSIS)\n"
              "sys.exit(1 if failed or not tried else 0)\n")
    run = subprocess.run([sys.executable, "-c", driver, source], cwd=session.cwd, env=session.env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
    if run.returncode != 0:
        failures.append("%s: the doctest failed\n%s" % (blocks[0].where(), run.stdout.decode("utf-8", "replace")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--build", help="the build tree under test")
    parser.add_argument("--list", action="store_true", help="print the sections with runnable blocks")
    parser.add_argument("section", nargs="?")
    arguments = parser.parse_args()
    try:
        blocks = parse(arguments.readme)
    except ValueError as problem:
        sys.exit(str(problem))
    sections = []
    for block in blocks:
        if block.section not in sections:
            sections.append(block.section)
    if arguments.list:
        print(";".join(sections))
        return
    if arguments.section not in sections or not arguments.build:
        sys.exit("give --build and one of these sections: %s" % ", ".join(sections))
    chosen = [b for b in blocks if b.section == SETUP]
    if arguments.section != SETUP:
        chosen += [b for b in blocks if b.section == arguments.section]
    scratch = tempfile.mkdtemp(prefix="zevdi-readme-")
    failures = []
    try:
        session = Session(scratch, os.path.abspath(arguments.build))
        python = [b for b in chosen if b.kind == "python"]
        for block in chosen:
            print("running %s" % block.where(), flush=True)
            before = len(failures)
            if block.kind == "sh":
                run_sh(session, block, failures)
            elif block.kind == "console":
                run_console(session, block, failures)
            elif block.kind in ("c", "cpp"):
                run_program(session, block, failures)
            elif block is python[0]:
                run_python(session, python, failures)
            if len(failures) > before and block.section == SETUP:
                break  # the blocks after it need what it sets up
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    if failures:
        sys.exit(1)
    print("%d README blocks ran as written" % len(chosen))


if __name__ == "__main__":
    main()
