#!/usr/bin/env python3
"""Every man page renders without a warning from man, and names every option, command and
step that its program's --help prints, so that the pages cannot fall behind the programs.

usage: check_man_pages.py BIN_DIR MAN_DIR PROGRAM...
"""
import os
import re
import subprocess
import sys

# Options as the programs print them: --long, -i, and the DOS switches of the format
# utility and the setup program (/fs:, /v:, /q, /i).
OPTION = re.compile(r"(?<![\w/\\.-])(--?[A-Za-z][\w-]*|/[a-z]+:?)")
# A command or step: the first word of an indented line of the usage.
COMMAND = re.compile(r"^ {2}([a-z][a-z-]+)\b", re.M)


def render(page):
    env = dict(os.environ, MANWIDTH="200", LC_ALL="C.UTF-8")
    run = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", page], capture_output=True, text=True, env=env)
    # man-db leaves overstrike out when its output is not a terminal, but be sure.
    text = re.sub(r".\x08", "", run.stdout)
    return run.returncode, text, run.stderr


def main():
    bin_dir, man_dir, programs = sys.argv[1], sys.argv[2], sys.argv[3:]
    failures = []
    for program in programs:
        page = os.path.join(man_dir, program + ".1")
        status, text, warnings = render(page)
        if status != 0 or warnings.strip():
            failures.append(f"{page}: man says (status {status}):\n{warnings}")
        binary = os.path.join(bin_dir, program)
        if not os.path.exists(binary):
            continue  # the window is an option of the build; its page is still checked above
        usage = subprocess.run([binary, "--help"], capture_output=True, text=True).stdout
        if not usage.startswith("usage: " + program):
            failures.append(f"{program} --help printed no usage: {usage!r}")
            continue
        wanted = set(OPTION.findall(usage)) | set(COMMAND.findall(usage))
        words = set(re.findall(r"[\w/:.-]+", text))
        # A DOS switch that takes its value after the colon (/v:LABEL) is named with the value.
        missing = sorted(w for w in wanted if w not in words and not (w.endswith(":") and any(x.startswith(w) for x in words)))
        if missing:
            failures.append(f"{page} does not mention what {program} --help prints: {' '.join(missing)}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
