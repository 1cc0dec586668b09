#!/usr/bin/env python3
"""Validates JSON Lines events against the published schema.

usage: validate_events.py SCHEMA [--samples] COMMAND [ARG...]
Runs COMMAND, and checks that every line of its standard output is one JSON
object valid under SCHEMA, that the first is a start event, the last a result
event whose exit code is the process's, and that standard error is empty.
With --samples, COMMAND prints sample events instead of running: every event
kind the schema names must appear at least once.
"""
import json
import subprocess
import sys

from jsonschema import Draft202012Validator


def main() -> int:
    args = sys.argv[1:]
    schema = json.load(open(args.pop(0), encoding="utf-8"))
    samples = False
    if args and args[0] == "--samples":
        samples = True
        args.pop(0)
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL, check=False)
    out = run.stdout
    failures = 0
    seen = set()
    events = []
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
        events.append(event)
    if samples and run.returncode != 0:
        print(f"sample program failed with {run.returncode}")
        failures += 1
    if not samples:
        if not events or events[0].get("type") != "start":
            print("the first line is not a start event")
            failures += 1
        if not events or events[-1].get("type") != "result":
            print("the last line is not a result event")
            failures += 1
        elif events[-1].get("exit_code") != run.returncode:
            print(f"result exit_code {events[-1].get('exit_code')} != process {run.returncode}")
            failures += 1
        if run.stderr:
            print(f"standard error is not empty: {run.stderr[:200]!r}")
            failures += 1
    if samples:
        kinds = {alt["properties"]["type"]["const"] for alt in schema["oneOf"]}
        missing = kinds - seen
        if missing:
            print(f"kinds never written: {sorted(missing)}")
            failures += 1
    print(f"{failures} problem(s)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
