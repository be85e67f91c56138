#!/usr/bin/env python3
"""The rooms of the house keep to docs/architecture.md: every include of a room's file names a
room that its row says it may use (no path that climbs out with ..), no file of loopback/ or
promises/ includes a Qt header, and the libraries of CMakeLists.txt link the same rooms that the
table allows.

Usage: house_test.py --source-dir REPOSITORY"""

import argparse
import os
import re
import sys
import unittest

ARGS = None
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.MULTILINE)
ROOM_CALL = re.compile(r"padiag_room\((\w+)(.*?)\)", re.DOTALL)
# Qt's headers: <QString>, <QtCore/QString>, <qglobal.h> and the like.
QT_HEADER = re.compile(r"^(Q[A-Za-z]+|Qt[A-Za-z]*/.*|q[a-z]+\.h)$")


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def allowed_rooms(architecture):
    """The table's rows: room -> the rooms it may use."""
    rooms = {}
    for line in architecture.splitlines():
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if len(cells) == 4 and cells[1].isdigit():
            uses = {room.strip() for room in cells[3].split(",") if room.strip()}
            rooms[cells[0]] = uses
    return rooms


def linked_rooms(cmake, rooms):
    """What each room's library links, followed down through the libraries it links."""
    direct = {}
    for name, body in ROOM_CALL.findall(cmake):
        uses = body.split("USES", 1)[1] if "USES" in body else ""
        direct[name] = {word[len("padiag_"):] for word in uses.split()
                        if word.startswith("padiag_") and word[len("padiag_"):] in rooms}

    def closure(room, seen):
        for used in direct.get(room, ()):
            if used not in seen:
                seen.add(used)
                closure(used, seen)
        return seen

    return {room: closure(room, set()) for room in direct}


def sources(room):
    folder = os.path.join(ARGS.source_dir, room)
    for base, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".c")):
                yield os.path.join(base, name)


class HouseTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rooms = allowed_rooms(read(os.path.join(ARGS.source_dir, "docs", "architecture.md")))

    def test_the_table_names_every_room(self):
        self.assertEqual(set(self.rooms), {"platform", "outputlog", "diagnostics", "loopback",
                                           "promises", "terminal", "dialogs", "app"})
        for room, uses in self.rooms.items():
            self.assertLessEqual(uses, set(self.rooms), room)
            self.assertNotIn(room, uses, room)

    def test_every_include_names_a_room_it_may_use(self):
        wrong = []
        for room, uses in self.rooms.items():
            for path in sources(room):
                for _, header in INCLUDE.findall(read(path)):
                    first = header.split("/", 1)[0]
                    if first == "..":
                        wrong.append(f"{path}: {header} climbs out of its room")
                    elif first in self.rooms and first != room and first not in uses:
                        wrong.append(f"{path}: {header} is of {first}, which {room} may not use")
        self.assertEqual(wrong, [])

    def test_no_loopback_or_promises_file_includes_qt(self):
        wrong = [f"{path}: {header}" for room in ("loopback", "promises") for path in sources(room)
                 for _, header in INCLUDE.findall(read(path)) if QT_HEADER.match(header)]
        self.assertEqual(wrong, [])

    def test_the_libraries_link_what_the_table_allows(self):
        linked = linked_rooms(read(os.path.join(ARGS.source_dir, "CMakeLists.txt")), self.rooms)
        self.assertEqual(set(linked), set(self.rooms))
        for room, uses in self.rooms.items():
            self.assertEqual(linked[room], uses, room)

    def test_the_check_itself_finds_a_wrong_include(self):
        # A dialog that includes the terminal, and a loopback file that includes Qt.
        self.assertNotIn("terminal", self.rooms["dialogs"])
        self.assertTrue(QT_HEADER.match("QCoreApplication"))
        self.assertTrue(QT_HEADER.match("QtCore/QString"))
        self.assertFalse(QT_HEADER.match("portaudio.h"))
        self.assertEqual(INCLUDE.findall('#include "terminal/report.h"\n'),
                         [('"', "terminal/report.h")])


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
