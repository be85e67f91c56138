#!/usr/bin/env python3
"""The built program's --help, README.md, the manual page and the bash completion agree: every
long option and every exit status that --help names is documented in both texts, and the
completion, sourced into bash with bash-completion's own helpers, offers the options, the probe
names after --report and the host APIs after --host-api.

Usage: docs_agree_test.py --program BUILT-PROGRAM --source-dir REPOSITORY
Debian packages: bash-completion, python3."""

import argparse
import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
COMMAND = "portaudio-diagnostics"
README_SECTION = "## Without a window: the report mode"
# Added by Qt to every program's help; not one of this program's options.
QT_OPTIONS = {"--help-all"}
# Where a library file can be chosen, so can what becomes of its output.
LIBRARY = {"--library", "--library-output"}

ARGS = None


def program_environment():
    env = dict(os.environ)
    # A sanitizer build's leak report would only add to stderr, which nothing here reads.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return env


def run_program(*arguments):
    return subprocess.run([ARGS.program, *arguments], capture_output=True, text=True,
                          env=program_environment(), timeout=120, check=False)


def read(*path):
    with open(os.path.join(ARGS.source_dir, *path), encoding="utf-8") as file:
        return file.read()


def help_block(text, title):
    """The lines of --help from the line `title` to the next empty line."""
    lines = text.splitlines()
    if title not in lines:
        raise AssertionError(f"--help has no '{title}' block:\n{text}")
    block = []
    for line in lines[lines.index(title) + 1:]:
        if not line.strip():
            break
        block.append(line)
    return "\n".join(block)


class Help:
    """What --help names: options, probes and exit statuses."""

    def __init__(self):
        result = run_program("--help")
        if result.returncode != 0:
            raise AssertionError(f"--help: status {result.returncode}\n{result.stderr}")
        options = help_block(result.stdout, "Options:")
        # An option's own line: "  -h, --help   Displays ..." or "  --host-api <name>  ...".
        self.long_options = set(re.findall(r"^\s+(?:-\w, )?(--[a-z][a-z-]*)", options,
                                           re.M)) - QT_OPTIONS
        self.short_options = set(re.findall(r"^\s+(-\w), --", options, re.M))
        arguments = help_block(result.stdout, "Arguments:")
        self.probes = re.findall(r"\b[A-Z][a-z]+(?:[A-Z][a-z]*)+\b", arguments)
        statuses = help_block(result.stdout, "Exit status:")
        self.statuses = set(re.findall(r"^\s*(\d+)\s\s", statuses, re.M))
        # Read wrongly, --help would name nothing, and every comparison would pass on nothing.
        if "--help" not in self.long_options or "0" not in self.statuses or not self.probes:
            raise AssertionError(f"--help read as options {self.long_options}, statuses "
                                 f"{self.statuses}, probes {self.probes}:\n{result.stdout}")


def man_source_sections():
    """The manual page's source, its escapes for hyphens and fonts removed, by section."""
    text = read("packaging", "portaudio-diagnostics.1.in")
    text = text.replace("\\-", "-").replace("\\&", "")
    text = re.sub(r"\\f(\[[^]]*\]|\(..|.)", "", text)
    sections = {}
    name = None
    for line in text.splitlines():
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    return sections


def tagged_paragraph_tags(lines):
    """The tags of a section's .TP paragraphs, their macro and quotes removed."""
    tags = []
    for before, line in zip(lines, lines[1:]):
        if before.strip() == ".TP":
            tags.append(re.sub(r"^\.[A-Z]+ ", "", line).replace('"', ""))
    return tags


def options_in(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*(?![\w-])", text))


def readme_report_section():
    text = read("README.md")
    if README_SECTION not in text:
        raise AssertionError(f"README.md has no section '{README_SECTION}'")
    section = text[text.index(README_SECTION) + len(README_SECTION):]
    return section.split("\n## ", 1)[0]


def complete(line, program=COMMAND, folder=None):
    """COMPREPLY for the command line `line` (which ends where the cursor is), the command word
    being `program`, as bash fills the completion variables: `=` is a word of its own. Runs in
    `folder` if given."""
    words = [program]
    for word in line.split(" "):
        if "=" in word:
            before, after = word.split("=", 1)
            words += [before, "=", after]
        else:
            words.append(word)
    full_line = program + " " + line
    script = r"""
        source "$1" || exit 1
        source "$2" || exit 1
        registered=$(complete -p "$3") || exit 1
        function=$(sed -n 's/.*-F \([^ ]*\) .*/\1/p' <<<"$registered")
        COMP_LINE=$4
        COMP_POINT=${#COMP_LINE}
        shift 4
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf '%s\n' "${COMPREPLY[@]}"
    """
    completion = os.path.join(ARGS.source_dir, "packaging", "bash-completion", COMMAND)
    result = subprocess.run(["bash", "-c", script, "bash", BASH_COMPLETION, completion, COMMAND,
                             full_line, *words], capture_output=True, text=True, timeout=120,
                            env=program_environment(), cwd=folder, check=False)
    if result.returncode != 0:
        raise AssertionError(f"completing '{full_line}': status {result.returncode}\n"
                             f"{result.stderr}")
    return [word for word in result.stdout.split("\n") if word]


class DocsAgree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.help = Help()

    def test_readme_names_every_option_and_status(self):
        section = readme_report_section()
        self.assertEqual(set(), self.help.long_options - options_in(section),
                         "options that --help names and the README's report section does not")
        # The exit status table's first column.
        table = set(re.findall(r"^\|\s*`?(\d+)`?\s*\|", section, re.M))
        self.assertEqual(self.help.statuses, table, "exit statuses: --help against the README")

    def test_manual_page_documents_every_option_and_status(self):
        sections = man_source_sections()
        for name in ("SYNOPSIS", "OPTIONS", "EXIT STATUS"):
            self.assertIn(name, sections)
        option_tags = " ".join(tagged_paragraph_tags(sections["OPTIONS"]))
        self.assertEqual(self.help.long_options, options_in(option_tags),
                         "long options: --help against the manual page's OPTIONS")
        self.assertEqual(self.help.short_options,
                         set(re.findall(r"(?<![\w-])-\w(?![\w-])", option_tags)),
                         "short options: --help against the manual page's OPTIONS")
        self.assertEqual(set(), self.help.long_options - options_in(
            "\n".join(sections["SYNOPSIS"])), "options missing from the SYNOPSIS")
        statuses = {tag for tag in tagged_paragraph_tags(sections["EXIT STATUS"])
                    if tag.isdigit()}
        self.assertEqual(self.help.statuses, statuses,
                         "exit statuses: --help against the manual page")

    def test_completion_offers_every_option(self):
        text = read("packaging", "bash-completion", COMMAND)
        self.assertEqual(set(), self.help.long_options - options_in(text),
                         "options missing from the completion file")
        self.assertEqual(self.help.long_options, set(complete("--")))
        self.assertEqual(["--report"], complete("--rep"))
        # After --report, the options that still make sense.
        self.assertEqual({"--host-api", "--hang-limit", "--json"} | LIBRARY,
                         set(complete("--report --")))
        self.assertEqual({"--host-api", "--hang-limit"} | LIBRARY,
                         set(complete("--report --json --")))
        # --loopback takes its devices or scan, then --host-api, --library, --monitor and the
        # stream settings; --loopback-wav and --matrix need two devices.
        self.assertEqual(["scan"], complete("--loopback "))
        settings = {"--format", "--rate", "--frames", "--channels", "--latency", "--mode",
                    "--no-dither", "--no-clip"}
        settings |= {"--hang-limit", "--json"}
        self.assertEqual({"--host-api", "--monitor"} | LIBRARY | settings,
                         set(complete("--loopback scan --")))
        self.assertEqual({"--host-api", "--monitor", "--loopback-wav", "--matrix"} | LIBRARY
                         | settings, set(complete("--loopback 0 1 --")))
        # --monitor once, and only for the loopback and the promises.
        self.assertEqual({"--host-api", "--loopback", "--promises", "--loopback-wav",
                          "--matrix"} | LIBRARY | settings, set(complete("--monitor --")))
        # --promises takes its devices or all, then none of the loopback's stream settings.
        self.assertEqual(["all"], complete("--promises "))
        self.assertEqual({"--host-api", "--monitor", "--hang-limit", "--json"} | LIBRARY,
                         set(complete("--promises 0 1 --")))
        self.assertEqual({"--host-api", "--hang-limit", "--json"} | LIBRARY,
                         set(complete("--promises 0 1 --monitor --")))
        self.assertNotIn("--promises", complete("--loopback 0 1 --"))
        # --realtime-check takes an output (no word to offer), then no stream option.
        self.assertEqual([], complete("--realtime-check "))
        self.assertEqual({"--host-api", "--hang-limit", "--json"} | LIBRARY,
                         set(complete("--realtime-check pulse --")))
        self.assertNotIn("--realtime-check", complete("--promises 0 --"))
        self.assertEqual({"--host-api", "--loopback-wav", "--matrix"} | LIBRARY | settings,
                         set(complete("--loopback 0 1 --monitor --")))
        self.assertEqual({"--host-api", "--monitor", "--loopback-wav", "--matrix"} | LIBRARY
                         | settings - {"--hang-limit"},
                         set(complete("--loopback 0 1 --hang-limit 5 --")))
        # --list-host-apis takes no other option but --library and --json, --version but
        # --library.
        for alone, others in (("--list-host-apis", LIBRARY | {"--json"}),
                              ("--version", LIBRARY)):
            self.assertEqual(self.help.long_options & others, set(complete(alone + " ")), alone)
        self.assertEqual([], complete("--help "))

    def test_completion_offers_probe_names_after_report(self):
        self.assertEqual(self.help.probes, complete("--report "))
        tests = [probe for probe in self.help.probes if probe.startswith("Test")]
        self.assertEqual(tests, complete("--report Test"))
        # In any case, as --report takes them, and more than once.
        self.assertEqual(["TestStreams"], complete("--report TestStreams teststr"))
        # Probe names need --report: without it only options are offered.
        self.assertEqual([], complete("Test"))

    def test_completion_offers_host_apis_after_host_api(self):
        listing = run_program("--list-host-apis")
        lines = listing.stdout.splitlines()
        # The form the README and the manual page give: index, type id, device count, name,
        # and "default" after the default one.
        self.assertTrue(lines, f"--list-host-apis printed nothing:\n{listing.stderr}")
        for line in lines:
            self.assertRegex(line, r"^\d+\t\d+\t\d+\t[^\t]+(\tdefault)?$")
        self.assertEqual(1, sum(line.endswith("\tdefault") for line in lines))
        first_words = [line.split("\t")[3].split(" ")[0].lower() for line in lines]

        with tempfile.TemporaryDirectory() as folder:
            # A stand-in for the program that prints what the program printed just now, so
            # that a JACK server starting or stopping meanwhile changes nothing.
            saved = os.path.join(folder, "listing")
            with open(saved, "w", encoding="utf-8") as file:
                file.write(listing.stdout)
            program = os.path.join(folder, COMMAND)
            with open(program, "w", encoding="utf-8") as file:
                file.write(f"#!/bin/sh\n[ \"$1\" = --list-host-apis ] && exec cat '{saved}'\n"
                           "exit 2\n")
            os.chmod(program, stat.S_IRWXU)
            self.assertEqual(["all"] + first_words, complete("--host-api ", program))
            # The split form, in another case.
            prefix = first_words[-1][:2]
            self.assertEqual([word for word in ["all"] + first_words if word.startswith(prefix)],
                             complete(f"--report --host-api={prefix.upper()}", program))

            # A program that lists nothing: the common names.
            silent = os.path.join(folder, "silent")
            with open(silent, "w", encoding="utf-8") as file:
                file.write("#!/bin/sh\nexit 1\n")
            os.chmod(silent, stat.S_IRWXU)
            self.assertEqual(["all", "alsa", "jack", "oss", "pulseaudio"],
                             complete("--host-api ", silent))
            self.assertEqual(["pulseaudio"], complete("--report --host-api=pu", silent))

    def test_completion_offers_files_after_library(self):
        with tempfile.TemporaryDirectory() as folder:
            for name in ("libportaudio.so.2", "libportaudio.so.19", "other.txt"):
                open(os.path.join(folder, name), "w", encoding="utf-8").close()
            self.assertEqual(["libportaudio.so.19", "libportaudio.so.2"],
                             sorted(complete("--library libport", folder=folder)))
            self.assertEqual(["other.txt"], complete("--library=oth", folder=folder))

            # The host APIs after --host-api are those of the library that --library names.
            arguments = os.path.join(folder, "arguments")
            program = os.path.join(folder, COMMAND)
            with open(program, "w", encoding="utf-8") as file:
                file.write(f"#!/bin/sh\necho \"$@\" > '{arguments}'\nexit 1\n")
            os.chmod(program, stat.S_IRWXU)
            complete("--library /x/libportaudio.so --report --host-api ", program)
            with open(arguments, encoding="utf-8") as file:
                self.assertEqual("--library /x/libportaudio.so --list-host-apis\n", file.read())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--source-dir", required=True)
    ARGS = parser.parse_args()
    ARGS.program = os.path.abspath(ARGS.program)
    ARGS.source_dir = os.path.abspath(ARGS.source_dir)
    if not os.path.isfile(BASH_COMPLETION):
        print(f"{BASH_COMPLETION} is missing: install the Debian package bash-completion "
              "(scripts/setup.sh does)", file=sys.stderr)
        return 1
    result = unittest.main(argv=[sys.argv[0]], verbosity=2, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
