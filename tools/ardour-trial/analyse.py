#!/usr/bin/env python3
"""Figures from the logs trial.lua writes.

  analyse.py timing [--detail=N] LOG [LOG...]
                                   per case: each chord's onset on output 1 against the note's
                                   sample + the latency the plug-in reported, chords missing, sound
                                   ending before its note-off is heard, and sound on outputs 3-6
  analyse.py summary LOG [LOG...]  the chords of several runs per format and case: how many in
                                   time, late, early, missing and cut short
  analyse.py first LOG [LOG...]    per fresh session: the offsets of its chords from the first one
                                   heard, in order, and how many are off by more than one sample
  analyse.py insert LOG [LOG...]   insert, removal and close times over fresh processes: medians
  analyse.py state SESSION [SESSION...]
                                   the plug-in's saved state in each Ardour session: parts 1 and
                                   2's output select, multi volume and CC 7, part 1's sound (its
                                   name, the bytes of sound controllers 10, 71, 74, 91 and 93) and
                                   CC 11, and Ardour's own stored values of the parts' CC 7 and
                                   multi volume parameters
  analyse.py edit-state SESSION OUTPUT VOLUME CC7
                                   part 1's values set in the plug-in's state in the session file,
                                   as a user edits it by hand (the multi dump's checksum kept right)
"""
import base64
import os
import re
import statistics
import sys
from collections import defaultdict

GRID = 24000          # a chord every 500 ms at 48 kHz
HOLD = 12000          # held 250 ms
RELEASE = 480         # the virtual unit's 10 ms release
POLL_SLACK = 48000    # a latency logged this long after a block-length change came with it


def parse(path):
    takes = defaultdict(lambda: {"E": {"chords": [], "onsets": []}, "M": [], "L": []})
    stats, inserts = [], []
    with open(path) as f:
        for line in f:
            w = line.split()
            if not w:
                continue
            if w[0] == "E":
                t = takes[int(w[1])]
                t["E"][w[2]].append(tuple(int(x) for x in w[3:9]))
            elif w[0] == "M":
                takes[int(w[1])]["M"].append((w[2], int(w[3]), int(w[4]), float(w[5])))
            elif w[0] == "L":
                takes[int(w[1])]["L"].append((int(w[3]), int(w[2])))
            elif w[0] == "S":
                stats.append(w[1:])
            elif w[0] == "I":
                inserts.append((w[1], float(w[2])))
    for t in takes.values():
        t["L"] = latency_from_changes(t)
    return takes, stats, inserts


def latency_from_changes(t):
    """The latencies with the block-length changes they came with: the plug-in reports a new one
    as the host resumes it with the new length, but trial.lua polls it every 50 ms and logs the
    sample it saw it at, so that a chord right after a change was judged by the old one."""
    changes = sorted(e[1] for e in t["E"]["chords"] if e[0] == 6)
    moved, last = [], -1
    for at, latency in sorted(t["L"]):
        change = max((c for c in changes if last < c <= at and at - c <= POLL_SLACK), default=at)
        moved.append((change, latency))
        last = at
    return moved


def align(t):
    """The onset log's samples in the chord log's count: both count the blocks they ran, from
    when each was added; the transport's starts and stops, seen by both, give the difference."""
    starts = lambda log: [(k, e[1]) for e in log for k in (e[0],) if k in (3, 4)]
    a, b = starts(t["E"]["chords"]), starts(t["E"]["onsets"])
    deltas = {ca[1] - ob[1] for ca, ob in zip(a, b) if ca[0] == ob[0]}
    if not deltas:
        raise SystemExit("no transport change seen by both processors: cannot align the logs")
    return min(deltas), sorted(deltas)


def latency_at(t, sample):
    value = None
    for at, l in t["L"]:
        if at <= sample:
            value = l
    return value if value is not None else (t["L"][0][1] if t["L"] else 0)


def phase_at(t, sample):
    label = "setup"
    for m in t["M"]:
        if m[1] <= sample:
            label = m[0]
    return label


def group(label):
    """Cases gathered: stop1..5 -> stopstart, locate1..3 -> locate."""
    for prefix, name in (("start", "after start"), ("stop", "stopped"), ("locate", "after locate"),
                         ("automation-end", "after automation"), ("automation", "automation"),
                         ("buffer", "buffer"), ("reopened", "reopened"), ("steady", "steady"),
                         ("connect", "connecting")):
        if label.startswith(prefix):
            return name if not label.startswith("buffer") else label
    return label


def take_end(t):
    """The sample the take's recording ends at (its "end" mark), or None."""
    ends = [m[1] for m in t["M"] if m[0] == "end"]
    return max(ends) if ends else None


def chord_records(t):
    """(case, note's sample, offset or None, breaks) for every chord of a take."""
    delta, _ = align(t)
    notes = sorted({e[1] for e in t["E"]["chords"] if e[0] == 1})
    note_offs = sorted({e[1] for e in t["E"]["chords"] if e[0] == 2})
    onsets = sorted(e[1] + delta for e in t["E"]["onsets"] if e[0] == 11 and e[3] == 1)
    ends = sorted(e[1] + delta for e in t["E"]["onsets"] if e[0] == 13 and e[3] == 1)
    used, records = set(), []
    end = take_end(t)
    for n in notes:
        lat = latency_at(t, n)
        expected = n + lat
        # A chord whose onset falls after the take's end is not heard in it.
        if end is not None and expected >= end:
            continue
        near = [o for o in onsets if abs(o - expected) < GRID // 2 and o not in used]
        off = next((x for x in note_offs if x > n), n + HOLD)
        breaks = sum(1 for e in ends if expected + 200 < e < off + lat - 200)
        offset = None
        if near:
            o = min(near, key=lambda o: abs(o - expected))
            used.add(o)
            offset = o - expected
        records.append((group(phase_at(t, n)), n, offset, breaks))
    return records


def summary(paths):
    """Every run's chords per case, and per format when the log's name says it."""
    cases = defaultdict(lambda: defaultdict(list))
    for path in paths:
        fmt = "vst3" if "vst3" in path else "vst2" if "vst2" in path else "?"
        takes = parse(path)[0]
        for take_no, t in takes.items():
            if not t["E"]["chords"]:
                continue
            for case, _, offset, breaks in chord_records(t):
                name = case if take_no == 0 else ("reopened", "reopened", "opened afresh")[min(take_no, 2)]
                cases[fmt][name].append((offset, breaks))
    print("  format case               chords  in time (+-1)  late >1  early <-1  missing  cut short"
          "   worst late / early")
    for fmt in sorted(cases):
        for name, rows in cases[fmt].items():
            offs = [o for o, _ in rows if o is not None]
            late = [o for o in offs if o > 1]
            early = [o for o in offs if o < -1]
            print(f"  {fmt:6s} {name:18s} {len(rows):7d}  {sum(1 for o in offs if abs(o) <= 1):13d}  "
                  f"{len(late):7d}  {len(early):9d}  {sum(1 for o, _ in rows if o is None):7d}  "
                  f"{sum(1 for _, b in rows if b):9d}   {max(late) if late else '-':>6} / "
                  f"{min(early) if early else '-'}")


def timing(paths, detail=0):
    for path in paths:
        print(f"== {path}")
        try:
            takes, stats, inserts = parse(path)
        except OSError as e:
            print(f"  cannot read: {e.strerror}")
            continue
        for name, ms in inserts:
            print(f"  {name}: {ms:.0f} ms")
        for take_no in sorted(takes):
            t = takes[take_no]
            if not t["E"]["chords"]:
                print(f"  take {take_no}: no chords logged")
                continue
            delta, deltas = align(t)
            if len(deltas) > 1:
                print(f"  take {take_no}: the logs' difference moved: {deltas} (a processor skipped blocks)")
            notes = sorted({e[1] for e in t["E"]["chords"] if e[0] == 1})
            note_offs = sorted({e[1] for e in t["E"]["chords"] if e[0] == 2})
            rolls = sorted(e[1] for e in t["E"]["chords"] if e[0] == 3)
            jumps = sorted(e[1] for e in t["E"]["chords"] if e[0] == 5)
            onsets = sorted((e[1] + delta, e[5], e[3]) for e in t["E"]["onsets"] if e[0] == 11 and e[3] == 1)
            ends = sorted(e[1] + delta for e in t["E"]["onsets"] if e[0] == 13 and e[3] == 1)
            stray = [(e[1] + delta, e[3], e[4] / 1e6) for e in t["E"]["onsets"] if e[0] == 12]
            used = set()
            rows = defaultdict(lambda: {"offsets": [], "missing": 0, "breaks": 0})
            odd = []
            end = take_end(t)
            for n in notes:
                lat = latency_at(t, n)
                expected = n + lat
                if end is not None and expected >= end:
                    continue
                label = phase_at(t, n)
                g = group(label)
                row = rows[g]
                near = [o for o in onsets if abs(o[0] - expected) < GRID // 2 and o[0] not in used]
                # sound that ends well before the chord's note-off is heard: cut short (a break, or a note-off too early)
                off = next((x for x in note_offs if x > n), n + HOLD)
                breaks = sum(1 for e in ends if expected + 200 < e < off + lat - 200)
                row["breaks"] += breaks
                if not near:
                    row["missing"] += 1
                    offset = None
                else:
                    o = min(near, key=lambda o: abs(o[0] - expected))
                    used.add(o[0])
                    offset = o[0] - expected
                    row["offsets"].append(offset)
                if offset is None or abs(offset) > 1 or breaks:
                    odd.append((label, n, offset, breaks))
            extra = [o for o in onsets if o[0] not in used]
            offset_of = {}
            for n in notes:
                expected = n + latency_at(t, n)
                near = [o for o in onsets if abs(o[0] - expected) < GRID // 2]
                offset_of[n] = min((o[0] - expected for o in near), key=abs) if near else None
            first_lines = []
            for name, changes in (("start of the transport (a locate stops and starts it)", rolls),
                                  ("jump of the rolling transport", jumps)):
                firsts = []
                for c in changes:
                    n = next((x for x in notes if x >= c), None)
                    if n is not None:
                        firsts.append("missing" if offset_of[n] is None else str(offset_of[n]))
                if firsts:
                    first_lines.append(f"    first chord after each {name}: {', '.join(firsts)}")
            print(f"  take {take_no} ({('as inserted', 'saved and reopened', 'opened in a fresh process')[min(take_no, 2)]}), "
                  f"latency reported: {sorted({l for _, l in t['L']})}, logs' difference {delta}")
            print("    case                 chords  onset - (note + latency), samples        "
                  "|off|>1  missing  cut short")
            for g, row in rows.items():
                offs = row["offsets"]
                if offs:
                    q = f"min {min(offs):6d} median {statistics.median(offs):7.1f} max {max(offs):6d}"
                else:
                    q = " " * 37
                bad = sum(1 for o in offs if abs(o) > 1)
                print(f"    {g:20s} {len(offs) + row['missing']:6d}  {q}  {bad:7d}  {row['missing']:7d}"
                      f"  {row['breaks']:9d}")
            for line in first_lines:
                print(line)
            if odd and detail:
                print("    chords off time, missing or cut short (case, note's sample, offset, early ends):")
                for label, n, offset, breaks in odd[:detail]:
                    print(f"      {label:16s} {n:9d}  {'missing' if offset is None else offset:>8}  {breaks}")
                if len(odd) > detail:
                    print(f"      ... {len(odd) - detail} more")
            if extra:
                print(f"    onsets on output 1 no chord explains: {len(extra)}: " + ", ".join(
                    f"{o[0]} ({group(phase_at(t, o[0]))}, first sample {o[1] / 1e7:.4f})" for o in extra[:8]))
            if stray:
                by_case = defaultdict(list)
                for at, ch, peak in stray:
                    by_case[group(phase_at(t, at))].append((at, ch, peak))
                for g, blocks in by_case.items():
                    worst = max(blocks, key=lambda b: b[2])
                    print(f"    sound on outputs 3-6 ({g}): {len(blocks)} block(s), loudest "
                          f"{20 * __import__('math').log10(worst[2]):.1f} dBFS on output {worst[1]} at {worst[0]}")
            else:
                print("    outputs 3-6: silent throughout")
            wall = [(m[0], m[3]) for m in t["M"]]
            if len(wall) > 1:
                span = (t["M"][-1][1] - t["M"][0][1]) / 48000.0
                secs = (wall[-1][1] - wall[0][1]) / 1000.0
                print(f"    engine pace: {span:.1f} s of audio in {secs:.1f} s of wall time "
                      f"({100.0 * (span / secs - 1):+.1f} %)")
        for s in stats:
            if s[2] == "none":
                print(f"  DSP {s[0]:14s} {s[1]:5s}: no figures")
            else:
                print(f"  DSP {s[0]:14s} {s[1]:5s}: min {s[2]} us, max {s[3]} us, avg {s[4]} us, dev {s[5]} us")


def first(paths, shown=8):
    """The chords of fresh sessions from the first one heard: the chords before it sounded while
    the unit connected."""
    late_runs = 0
    for path in paths:
        takes = parse(path)[0]
        t = takes.get(0)
        if not t or not t["E"]["chords"]:
            print(f"  {path}: no chords logged")
            continue
        offsets = [o for _, _, o, _ in chord_records(t)]
        while offsets and offsets[0] is None:
            offsets.pop(0)
        off = [o for o in offsets if o is None or abs(o) > 1]
        late_runs += bool(off)
        text = " ".join("missing" if o is None else f"{o:+d}" for o in offsets[:shown])
        print(f"  {path.rsplit('/', 1)[-1]}: {len(offsets)} chords, {len(off)} off by more than 1 "
              f"(worst {max((abs(o) for o in off if o is not None), default=0)}); first: {text}")
    print(f"  sessions with a chord off: {late_runs} of {len(paths)}")


def insert(paths):
    figures = defaultdict(list)
    for path in paths:
        for name, ms in parse(path)[2]:
            figures[name].append(ms)
    for name in sorted(figures):
        v = figures[name]
        print(f"  {name:28s} median {statistics.median(v):8.1f} ms   range {min(v):.1f}-{max(v):.1f}   runs {len(v)}")


# The plug-in's state: "MIDI", a length, then blocks each with a big-endian length. VST 3 keeps it
# as the component data of Ardour's preset blob, VST 2 as the chunk; edits keep every length.
MULTI_LENGTH, MULTI_KIND, MULTI_VOLUME, MULTI_OUTPUT = 267, 0x11, 153, 185
CHECKSUM_FROM, CHECKSUM = 5, 265
CHUNK = re.compile(r"(<chunk[^>]*>)\s*([^<\s]*)\s*(</chunk>)")


def state_blocks(blob):
    at = blob.find(b"MIDI")
    if at < 0:
        return []
    blocks, at = [], at + 8
    while at + 4 <= len(blob):
        n = int.from_bytes(blob[at:at + 4], "big")
        if at + 4 + n > len(blob):
            break
        blocks.append((at + 4, n))
        at += 4 + n
    return blocks


def part_values(blob):
    multi, cc7 = None, {}
    for start, n in state_blocks(blob):
        b = blob[start:start + n]
        if n == MULTI_LENGTH and b[6] == MULTI_KIND:
            multi = b
        elif n == 3 and b[0] & 0xF0 == 0xB0 and b[1] == 7:
            cc7[(b[0] & 0x0F) + 1] = b[2]
    return multi, cc7


# Part 1's sound in the state: its name and the sound's bytes the controllers a host plays set
# (a sound controller n is byte 9 + n of the single dump), and its expression (CC 11).
SINGLE_LENGTH, SINGLE_KIND, NAME, NAME_LENGTH = 524, 0x10, 249, 10
SOUND_CONTROLLERS = (10, 71, 74, 91, 93)


def part_one_sound(blob):
    sound, expression = None, "-"
    for start, n in state_blocks(blob):
        b = blob[start:start + n]
        if n == SINGLE_LENGTH and b[6] == SINGLE_KIND and b[8] == 0:
            sound = b
        elif n == 3 and b[0] == 0xB0 and b[1] == 11:
            expression = b[2]
    if sound is None:
        return "part 1: no sound"
    name = sound[NAME:NAME + NAME_LENGTH].decode("latin-1").rstrip()
    controllers = " ".join(f"CC {c} {sound[9 + c]}" for c in SOUND_CONTROLLERS)
    return f"part 1 sound '{name}' {controllers} CC 11 {expression}"


def host_values(text):
    # Ardour's stored parameter values, by the names the plug-in gives them
    names = {}
    for m in re.finditer(r'<Controllable name="([^"]*)"[^>]*?value="([^"]*)"', text):
        names[m.group(1)] = m.group(2)
    for m in re.finditer(r'<Port id="(\d+)" name="([^"]*)" value="([^"]*)"', text):
        names[m.group(2)] = m.group(3)
    wanted = ("[1] Internal MIDI Standard Parameters/07 Volume", "[2] Internal MIDI Standard Parameters/07 Volume",
              "[1] Multi Part Parameter/Volume", "[2] Multi Part Parameter/Volume")
    return {k: names[k] for k in wanted if k in names}


def state(paths):
    for path in paths:
        text = open(path).read()
        chunks = CHUNK.findall(text)
        if not chunks:
            print(f"{path}: no plug-in state")
            continue
        blob = base64.b64decode(chunks[0][1])
        multi, cc7 = part_values(blob)
        line = [path.rsplit("/", 1)[-1] + ":"]
        for part in (1, 2):
            if multi:
                line.append(f"part {part} output {multi[MULTI_OUTPUT + part - 1]} volume {multi[MULTI_VOLUME + part - 1]}")
            line.append(f"CC 7 {cc7.get(part, '-')};")
        print(" ".join(line))
        print(f"  {part_one_sound(blob)}")
        for k, v in host_values(text).items():
            print(f"  host's stored {k} = {v}")


def edit_state(path, output, volume, cc7):
    text = open(path).read()
    m = CHUNK.search(text)
    if not m:
        sys.exit(f"{path}: no plug-in state")
    blob = bytearray(base64.b64decode(m.group(2)))
    edits = 0
    for start, n in state_blocks(blob):
        b = blob[start:start + n]
        if n == MULTI_LENGTH and b[6] == MULTI_KIND:
            blob[start + MULTI_OUTPUT], blob[start + MULTI_VOLUME] = output, volume
            blob[start + CHECKSUM] = sum(blob[start + CHECKSUM_FROM:start + CHECKSUM]) & 0x7F
            edits += 1
        elif n == 3 and b[0] == 0xB0 and b[1] == 7:
            blob[start + 2] = cc7
            edits += 1
    if edits != 2:
        sys.exit(f"{path}: the state has not one multi dump and one CC 7 of channel 1 ({edits} found)")
    text = text[:m.start(2)] + base64.b64encode(bytes(blob)).decode() + text[m.end(2):]
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, path)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "state":
        state(sys.argv[2:])
        sys.exit(0)
    if len(sys.argv) == 6 and sys.argv[1] == "edit-state":
        edit_state(sys.argv[2], *(int(v) for v in sys.argv[3:]))
        sys.exit(0)
    if len(sys.argv) < 3 or sys.argv[1] not in ("timing", "insert", "summary", "first"):
        sys.exit(__doc__)
    if sys.argv[1] == "summary":
        summary(sys.argv[2:])
    elif sys.argv[1] == "first":
        first(sys.argv[2:])
    elif sys.argv[1] == "timing":
        args = sys.argv[2:]
        detail = 0
        if args and args[0].startswith("--detail="):
            detail = int(args[0].split("=", 1)[1])
            args = args[1:]
        timing(args, detail)
    else:
        insert(sys.argv[2:])
