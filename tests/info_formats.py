#!/usr/bin/env python3
"""qalinfo's CSV and JSON read back with Python's own readers.

Names with quotes, commas, line ends, control bytes, letters of the upper
half of code page 437 and fields filled to the last byte without a NUL must
come out intact: JSON always as UTF-8, CSV in the locale's character set, and
the table never with a raw control byte.

    info_formats.py [EMULATOR...] QALINFO

(the emulator's command words first for a build for another architecture)
"""

import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import unittest

QALINFO = None

# The field names of a user in CSV and JSON, in their order.
FIELDS = [
    "record",
    "real_name",
    "handle",
    "security",
    "last_entered",
    "idle_days",
    "zorbits",
    "bio_filled_out",
    "responses",
]

USER_SIZE = 2048
INDEX_SIZE = 400

# (real name, handle) as stored, in code page 437.
NAMES = [
    (b'Ansel "Doc" Marlow', b"Marl, the elder"),
    (b"Line\nbreak", b"Carriage\rreturn"),
    (b"Ctrl \x01\x1b\x7f bytes", b"Tab\there"),
    (b"J\x81rgen M\x81ller \x9b\xe1", b"\x8e\x99\x9a \xb0\xdb"),
    (b"X" * 40 + b"!", b"H" * 30 + b"?"),  # no NUL in either field
    (b"\"\",,\r\n\"", b'"'),
]


def user_record(real_name, handle, security=10):
    record = bytearray(USER_SIZE)
    record[0 : len(real_name)] = real_name[:41]
    record[41 : 41 + len(handle)] = handle[:31]
    record[917:921] = (1995).to_bytes(2, "little") + bytes([14, 3])
    record[1107:1111] = (1000).to_bytes(4, "little")
    record[1111:1113] = security.to_bytes(2, "little")
    record[1184] = 1
    return bytes(record)


def shown(field):
    """A stored field as the program reads it: up to its NUL, or whole."""
    return field.split(b"\0")[0]


def run(folder, locale, *args):
    environment = dict(os.environ, LC_ALL=locale)
    result = subprocess.run(
        [*QALINFO, "-C", folder, *args],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        env=environment,
        check=False,
    )
    if result.returncode != 0:
        raise AssertionError(f"{args}: exit {result.returncode}: {result.stderr!r}")
    return result.stdout


def code_page_converts():
    """Whether code page 437 converts where the program runs: under an
    emulator, the cross libraries' root holds no iconv modules."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "USERS.QAL"), "wb") as users:
            users.write(user_record(b"J\x81rgen", b"J"))
        with open(os.path.join(folder, "BIOIDX.QAL"), "wb") as index:
            index.write(bytes(INDEX_SIZE))
        open(os.path.join(folder, "BIORESP.QAL"), "wb").close()
        return "Jürgen".encode() in run(folder, "C.UTF-8", "users")


# What ctest takes for a test that skipped.
SKIPPED = 77


class FormatsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        folder = cls.folder.name
        with open(os.path.join(folder, "USERS.QAL"), "wb") as users:
            for real_name, handle in NAMES:
                users.write(user_record(real_name, handle))
        with open(os.path.join(folder, "BIOIDX.QAL"), "wb") as index:
            index.write(bytes(INDEX_SIZE * len(NAMES)))
        open(os.path.join(folder, "BIORESP.QAL"), "wb").close()
        cls.expected = [
            (shown(name[:41]), shown(handle[:31])) for name, handle in NAMES
        ]

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def expected_text(self):
        return [
            (name.decode("cp437"), handle.decode("cp437"))
            for name, handle in self.expected
        ]

    def test_json_is_utf8_with_every_name_converted(self):
        for locale in ("C.UTF-8", "C"):
            for command in (["users"], ["purge", "/D1"]):
                output = run(self.folder.name, locale, *command, "--format=json")
                text = output.decode("utf-8")  # fails on anything but UTF-8
                # Control bytes are escapes, never raw.
                self.assertFalse(
                    any(ord(c) < 0x20 and c != "\n" or ord(c) == 0x7F for c in text)
                )
                users = json.loads(text)
                self.assertEqual(
                    [(u["real_name"], u["handle"]) for u in users],
                    self.expected_text(),
                )
                self.assertEqual(list(users[0].keys()), FIELDS)
                self.assertEqual(users[0]["last_entered"], "1995-03-14")
                self.assertEqual(users[0]["zorbits"], 1000)
                self.assertIs(users[0]["bio_filled_out"], True)

    def test_csv_follows_the_locale(self):
        cases = (
            ("C.UTF-8", "utf-8", self.expected_text()),
            # Without UTF-8 the stored bytes themselves.
            (
                "C",
                "latin-1",
                [(n.decode("latin-1"), h.decode("latin-1")) for n, h in self.expected],
            ),
        )
        for locale, encoding, expected in cases:
            output = run(self.folder.name, locale, "users", "--format=csv")
            rows = list(csv.reader(io.StringIO(output.decode(encoding), newline="")))
            self.assertEqual(rows[0], FIELDS)
            self.assertEqual([(r[1], r[2]) for r in rows[1:]], expected)
            self.assertEqual(rows[1][0], "0")
            self.assertEqual(rows[1][4], "1995-03-14")

    def test_table_lets_no_control_byte_through(self):
        utf8 = run(self.folder.name, "C.UTF-8", "users").decode("utf-8")
        self.assertFalse(any(ord(c) < 0x20 and c != "\n" or ord(c) == 0x7F for c in utf8))
        self.assertIn("Jürgen Müller ¢ß", utf8)
        self.assertIn("Ctrl ☺←⌂ bytes", utf8)
        self.assertIn("Line◙break", utf8)
        self.assertEqual(len(utf8.splitlines()), 1 + len(NAMES))
        plain = run(self.folder.name, "C", "users")
        self.assertTrue(all(0x20 <= b < 0x7F or b == 0x0A for b in plain))
        self.assertIn(b"J\\x81rgen M\\x81ller \\x9B\\xE1", plain)


if __name__ == "__main__":
    QALINFO = sys.argv[1:]
    del sys.argv[1:]
    if len(QALINFO) > 1 and not code_page_converts():
        print("skipped: qalinfo runs under an emulator whose libraries cannot "
              "convert code page 437")
        sys.exit(SKIPPED)
    unittest.main()
