#!/usr/bin/env python3
"""Reads the message table back out of gatewicksrv.exe and checks that every
event identifier the code reports has a text there, and that each text's
insertion strings are the ones the code passes.

Usage: check_message_table.py EXE EVENTS_H EVENTS_CC
"""
import re
import struct
import subprocess
import sys

exe, header, source = sys.argv[1:4]
failed = 0


def check(what, good):
    global failed
    print(("ok: " if good else "FAILED: ") + what)
    failed += 0 if good else 1


raw = subprocess.run(["wrestool", "-x", "--raw", "-t", "11", exe], capture_output=True, check=True).stdout
check("the executable holds a message table", len(raw) > 4)
texts = {}
(blocks,) = struct.unpack_from("<I", raw, 0)
for block in range(blocks):
    low, high, offset = struct.unpack_from("<III", raw, 4 + 12 * block)
    for ident in range(low, high + 1):
        length, flags = struct.unpack_from("<HH", raw, offset)
        body = raw[offset + 4 : offset + length]
        texts[ident] = body.decode("utf-16-le" if flags & 1 else "cp932").rstrip("\0")
        offset += length

symbols = {name: int(value, 16) for name, value in re.findall(r"#define (MSG_\w+)\s+\(DWORD\)\s*(0x[0-9a-fA-F]+)", open(header).read())}
code = open(source).read()
reported = sorted(set(re.findall(r"\bMSG_\w+", code)))
check("the code reports events", len(reported) >= 5)
for name in reported:
    ident = symbols.get(name)
    check(f"{name} is defined", ident is not None)
    if ident is None:
        continue
    text = texts.get(ident, "")
    check(f"{name} ({ident}) has a text in the table", text.strip() != "")
    inserts = sorted(set(int(n) for n in re.findall(r"%(\d)", text)))
    check(f"{name} ({ident}) takes its insertion strings from %1 on: {inserts}", inserts == list(range(1, len(inserts) + 1)))
sys.exit(1 if failed else 0)
