#!/usr/bin/env python3
"""Validates JSON Lines events against the published schema.

usage: validate_events.py SCHEMA [--all-kinds] COMMAND [ARG...]
Runs COMMAND, and checks that every line of its standard output is one JSON
object valid under SCHEMA. With --all-kinds, every event kind the schema
names must appear at least once.
"""
import json
import subprocess
import sys

from jsonschema import Draft202012Validator


def main() -> int:
    args = sys.argv[1:]
    schema = json.load(open(args.pop(0), encoding="utf-8"))
    all_kinds = False
    if args and args[0] == "--all-kinds":
        all_kinds = True
        args.pop(0)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    out = subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout
    failures = 0
    seen = set()
    for number, raw in enumerate(out.split(b"\n"), 1):
        if not raw:
            continue
        try:
            event = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            print(f"line {number}: not a JSON object in UTF-8: {e}")
            failures += 1
            continue
        for error in validator.iter_errors(event):
            print(f"line {number}: {error.message}")
            failures += 1
        seen.add(event.get("type"))
    if all_kinds:
        kinds = {alt["properties"]["type"]["const"] for alt in schema["oneOf"]}
        missing = kinds - seen
        if missing:
            print(f"kinds never written: {sorted(missing)}")
            failures += 1
    print(f"{failures} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
