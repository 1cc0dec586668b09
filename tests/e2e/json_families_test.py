#!/usr/bin/python3
"""Every command family once more with --json, on the virtual programmer.

Each case runs twice from the same starting point (the box's state and the
home folder copied from one snapshot): once as a person runs it, once with
--json. The JSON run must be valid JSON Lines under the published schema,
start with a start event, end with a result event whose exit code is the
process's, leave standard error empty, and end with the same exit code as the
human run; every block row, table row, message text and dump byte it carries
must be in the human run's text too.

    json_families_test.py --prog7 BIN --sim BIN --schema FILE --build DIR [FAMILY...]
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from jsonschema import Draft202012Validator

# Bounds for waits (the tools may run under the sanitizers on a busy machine).
SIM_START_WAIT = 30
RUN_WAIT = 120

CHIP = "EFR32ZG23B020F512IM48"

# Cases per family: (name, arguments, standard input). "{DEV}" is the
# programmer's link, "{W}" the work folder made by prepare().
FAMILIES = {
    "info": [
        ("info", ["info", "-d", "{DEV}"], None),
        ("storageInfo", ["storageInfo", "-d", "{DEV}"], None),
        ("list", ["list", "--no-probe"], None),
        ("missingPort", ["info", "-d", "{W}/no-such-port"], None),
        ("updateMissingProfile", ["update", "-p", "{W}/no-profile.json", "-d", "{DEV}"], None),
    ],
    "chip": [
        ("chipInfo", ["chipInfo", "-d", "{DEV}"], None),
        ("chipRadio", ["chipRadio", "-d", "{DEV}"], None),
        ("chipSupportHost", ["chipSupport"], None),
        ("chipSupport", ["chipSupport", "-d", "{DEV}"], None),
        ("chipReboot", ["chipReboot", "-d", "{DEV}"], None),
        ("chipLock", ["chipLock", "-d", "{DEV}"], None),
        ("chipUnlock", ["chipUnlock", "-d", "{DEV}"], None),
    ],
    "flash": [
        ("eraseMass", ["eraseMass", "-d", "{DEV}"], None),
        ("erasePage", ["erasePage", "-d", "{DEV}", "-a", "0x08010000", "-l", "0x2000"], None),
        ("eraseUserData", ["eraseUserData", "-d", "{DEV}"], None),
        ("flashData", ["flashData", "-d", "{DEV}", "-a", "0x08010000", "-da", "48656C6C6F"], None),
        ("flashReadDump", ["flashRead", "-d", "{DEV}", "-a", "0x08000000", "-l", "40"], None),
        ("flashReadFile", ["flashRead", "-d", "{DEV}", "-a", "0x08000000", "-l", "300",
                           "-o", "{W}/back.bin"], None),
        ("flashReadBadAddress", ["flashRead", "-d", "{DEV}", "-a", "0x01", "-l", "4"], None),
        ("flashFile", ["flashFile", "{W}/sample.hex", "-d", "{DEV}"], None),
        ("flashFileMissing", ["flashFile", "{W}/none.hex", "-d", "{DEV}"], None),
    ],
    "file": [
        ("fileGenKey", ["fileGenKey", "{W}/keys", "-t", "GBL"], None),
        ("fileSign", ["fileSign", "{W}/app.hex", "-c", CHIP, "-p", "{W}/profile_developer.json"],
         None),
        ("fileInfo", ["fileInfo", "{W}/app.pkqrv"], None),
        ("fileExtract", ["fileExtract", "{W}/app.pkqrv", "-p", "{W}/profile_developer.json"],
         None),
        ("fileInfoShipped", ["fileInfo", "{BUILD}/programmer/tune_rail/ZGM13/tune_rail.pkqrv"],
         None),
    ],
    "slots": [
        ("keyInfo", ["keyInfo", "-d", "{DEV}"], None),
        ("keyReset", ["keyReset", "-d", "{DEV}"], None),
        ("keyStoreBadText", ["keyStore", "00112233", "-d", "{DEV}"], None),
        ("slotStore", ["slotStore", "{W}/app.pkqrv", "-d", "{DEV}"], None),
        ("slotInfo", ["slotInfo", "-d", "{DEV}"], None),
        ("slotReset", ["slotReset", "-d", "{DEV}"], None),
        ("presetInfo", ["presetInfo", "-d", "{DEV}"], None),
        ("presetReset", ["presetReset", "-d", "{DEV}"], None),
    ],
    "production": [
        ("flashProduct", ["flashProduct", "-d", "{DEV}", "-o", "DSK", "-dp",
                          "{W}/device_profile.json", "-qr", "{W}/qr"], None),
        ("flashProductNoDsk", ["flashProduct", "-d", "{DEV}"], None),
        ("presetSet", ["presetSet", "-d", "{DEV}", "-a", "true", "-n", "line"], None),
    ],
    "box": [
        ("pinoutSet", ["pinoutSet", "-d", "{DEV}", "-o", "6:BTN", "-o", "8:N/C"], None),
        ("buttonSet", ["buttonSet", "-d", "{DEV}", "-a", "chipReboot"], None),
        ("buttonInfo", ["buttonInfo", "-d", "{DEV}"], None),
        ("rtcSet", ["rtcSet", "-d", "{DEV}"], None),
        ("configSpeed", ["configSpeed", "-d", "{DEV}", "-sapi", "460800"], None),
        ("logInfo", ["logInfo", "-d", "{DEV}"], None),
        ("logReset", ["logReset", "-d", "{DEV}"], None),
        ("webPort", ["webPort", "-d", "{DEV}", "-ip_p", "0"], "stop\n"),
    ],
    "radio": [
        ("radioTest", ["radioTest", "-d", "{DEV}", "-m", "CARRIER", "-fr", "ZIGBEE", "-c", "15",
                       "-t", "0"], None),
        ("radioSendPacked", ["radioSendPacked", "-d", "{DEV}", "-c", "15", "-p", "110E1122"],
         None),
        ("radioStop", ["radioStop", "-d", "{DEV}"], None),
        ("radioTune", ["radioTune", "-d", "{DEV}", "-fr", "EU"], None),
        ("radioTuneBadRegion", ["radioTune", "-d", "{DEV}", "-fr", "NOWHERE"], None),
    ],
}

ARGS = None


def alnum(text):
    """The letters and digits of `text`: what survives any layout (padding,
    box borders, wrapping, colour). What differs from run to run is left
    out: a bridge's token and TCP port, a duration."""
    text = re.sub(r"[0-9a-f]{32}", "", text)
    text = re.sub(r"\b[0-9]+\.[0-9]+ ?s\b", "", text)
    return re.sub(r"[^0-9A-Za-z]", "", re.sub(r":[0-9]{2,5}\b", "", text))


class Sim:
    """The virtual programmer on a link, with its state in `state`."""

    def __init__(self, link, state):
        self.link = link
        self.proc = subprocess.Popen([ARGS.sim, "--link", link, "--state", state],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + SIM_START_WAIT
        while not os.path.islink(link):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("the virtual programmer did not start")
            time.sleep(0.02)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=SIM_START_WAIT)


def run(args, env, stdin=None):
    return subprocess.run([ARGS.prog7] + args, env=env, input=(stdin or "").encode(),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_WAIT)


class Scene:
    """A snapshot (box state and home folder) and runs from copies of it."""

    def __init__(self, root):
        self.root = root
        self.snapshot = os.path.join(root, "snapshot")
        os.makedirs(os.path.join(self.snapshot, "home"))
        self.state = os.path.join(self.snapshot, "state.json")
        self.work = os.path.join(root, "work")
        os.makedirs(self.work)
        self.count = 0

    def env(self, home):
        env = dict(os.environ)
        env.update({"HOME": home, "QRV_PROG7_UPDATE_CHECK": "0", "QRV_PROG7_LOG_DIR": home,
                    "XDG_DATA_HOME": os.path.join(home, "data"),
                    "QRV_PROG7_PORTS": os.path.join(self.root, "link")})
        env.pop("QRV_PROG7_OUTPUT", None)
        env.pop("NO_COLOR", None)
        return env

    def words(self, args, link):
        return [a.replace("{DEV}", link).replace("{W}", self.work).replace("{BUILD}", ARGS.build)
                for a in args]

    def fresh_run(self, args, extra, stdin):
        """Runs `args` (+ `extra`) on a box and home copied from the snapshot."""
        self.count += 1
        place = os.path.join(self.root, f"run{self.count}")
        shutil.copytree(self.snapshot, place)
        link = os.path.join(self.root, "link")
        sim = Sim(link, os.path.join(place, "state.json"))
        try:
            return run(self.words(args, link) + extra, self.env(os.path.join(place, "home")),
                       stdin)
        finally:
            sim.stop()
            shutil.rmtree(place, ignore_errors=True)

    def prepare(self):
        """Key pairs, signed packages of a product (application, bootloader,
        key, SE image) stored in the box with the box's key for them, and a
        sample image: what the cases above use."""
        env = self.env(os.path.join(self.snapshot, "home"))
        link = os.path.join(self.root, "link")
        w = self.work

        def image(name, base, pointer, kind, version):
            data = bytearray(1024)
            data[52:56] = pointer
            data[256:272] = bytes.fromhex("13B779FAC925DDB7ADF3CFE0F1B614B8")
            data[284:288] = kind
            data[288:292] = version
            data[1023] = 0x5A
            with open(os.path.join(w, name + ".bin"), "wb") as f:
                f.write(data)
            subprocess.run(["srec_cat", os.path.join(w, name + ".bin"), "-binary", "-offset",
                            hex(base), "-o", os.path.join(w, name + ".hex"), "-intel"],
                           check=True)

        image("app", 0x08006000, b"\x00\x61\x00\x08", b"\x80\0\0\0", b"\x04\x03\x02\x01")
        image("boot", 0x08000000, b"\x00\x01\x00\x08", b"\x40\0\0\0", b"\x05\x02\0\0")
        image("sample", 0x08000000, b"\0\0\0\0", b"\0\0\0\0", b"\0\0\0\0")
        se = bytearray(512)
        se[0:4] = b"\xEB\x17\xA6\x5E"
        se[12:16] = b"\x00\x03\x02\x00"
        with open(os.path.join(w, "se.seu"), "wb") as f:
            f.write(se)
        with open(os.path.join(w, "device_profile.json"), "w", encoding="utf-8") as f:
            json.dump({"s2_keys": 135, "device_type": 7, "device_icon": 1792, "vendor": 0,
                       "product_type": 4, "product_id": 1, "version": 258, "LR": True}, f)
        os.makedirs(os.path.join(w, "keys"))

        def step(args):
            r = run(args, env)
            if r.returncode != 0:
                raise RuntimeError(f"{args}: {r.stdout.decode()}{r.stderr.decode()}")

        profile = os.path.join(w, "profile_developer.json")
        step(["fileGenKey", w, "-t", "PKQRV"])
        step(["fileGenKey", w, "-t", "GBL"])
        for name in ("app.hex", "boot.hex", "key_encrypt.key", "se.seu"):
            step(["fileSign", os.path.join(w, name), "-c", CHIP, "-p", profile])
        key = subprocess.run([ARGS.sim, "keytext", "--profile", profile, "--state", self.state],
                             stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        sim = Sim(link, self.state)
        try:
            step(["keyStore", key, "-d", link])
            for name in ("app", "boot", "key_encrypt", "se"):
                step(["slotStore", os.path.join(w, name + ".pkqrv"), "-d", link])
            step(["flashFile", os.path.join(w, "sample.hex"), "-d", link])
        finally:
            sim.stop()


def check_pair(name, human, machine, validator):
    """What is wrong with the JSON run `machine` against the human run."""
    problems = []
    text = re.sub(r"\x1b\[[0-9;]*m", "", human.stdout.decode("utf-8", "replace") +
                  human.stderr.decode("utf-8", "replace"))
    flat = alnum(text)
    if machine.stderr:
        problems.append(f"standard error is not empty: {machine.stderr[:200]!r}")
    if machine.returncode != human.returncode:
        problems.append(f"exit code {machine.returncode} with --json, {human.returncode} without")
    events = []
    for number, raw in enumerate(machine.stdout.split(b"\n"), 1):
        if not raw:
            continue
        if b"\r" in raw or b"\x1b" in raw:
            problems.append(f"line {number} holds a carriage return or a colour sequence")
        try:
            event = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as e:
            problems.append(f"line {number} is not a JSON object: {e}")
            continue
        problems += [f"line {number}: {e.message}" for e in validator.iter_errors(event)]
        events.append(event)
    if not events or events[0].get("type") != "start":
        problems.append("the first event is not a start")
    if not events or events[-1].get("type") != "result":
        problems.append("the last event is not a result")
    elif events[-1].get("exit_code") != machine.returncode:
        problems.append(f"result exit_code {events[-1].get('exit_code')} != {machine.returncode}")

    def expect(pieces, what):
        """`pieces` (a text, or cells of one line) in the human text, in order."""
        if isinstance(pieces, str):
            pieces = [pieces]
        wanted = "".join(alnum(p) for p in pieces)
        if wanted and wanted not in flat:
            problems.append(f"{what} {pieces!r} is not in the human output")

    for e in events:
        kind = e.get("type")
        if kind == "block":
            expect(e["caption"], "block caption")
            for left, right in e["rows"]:
                expect([left, right], f"row of {e['caption']}")
        elif kind == "table":
            expect(e["caption"], "table caption")
            expect(e["columns"], "columns")
            for row in e["rows"]:
                expect(row, f"row of {e['caption']}")
        elif kind == "message":
            # The debug log's note differs per run (its folder is the run's).
            if "debug log" not in e["text"]:
                expect(e["text"], f"{e['level']} message")
        elif kind == "dump":
            data = e["hex"]
            for i in range(0, len(data), 32):  # a human dump line holds 16 bytes
                expect(" ".join(data[j:j + 2] for j in range(i, min(i + 32, len(data)), 2)),
                       "dump line")
    return [f"{name}: {p}" for p in problems]


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--prog7", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--schema", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("families", nargs="*")
    ARGS = parser.parse_args()
    schema = json.load(open(ARGS.schema, encoding="utf-8"))
    Draft202012Validator.check_schema(schema)
    validator = Draft202012Validator(schema)
    families = ARGS.families or list(FAMILIES)
    problems = []
    with tempfile.TemporaryDirectory(prefix="qrv_json_") as root:
        scene = Scene(root)
        scene.prepare()
        for family in families:
            for name, args, stdin in FAMILIES[family]:
                human = scene.fresh_run(args, [], stdin)
                machine = scene.fresh_run(args, ["--json"], stdin)
                found = check_pair(name, human, machine, validator)
                status = "ok" if not found else "FAILED"
                print(f"{family}/{name}: exit {human.returncode} {status}")
                problems += found
    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
