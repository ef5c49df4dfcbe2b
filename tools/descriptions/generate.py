#!/usr/bin/env python3
"""Writes the synthesizer's device descriptions and host automation lists.

Run by hand from the repository root after changing a table here:

    python3 tools/descriptions/generate.py resources/orvixcontrol/XML

It writes remotedevice.xml (16-part models), remotedeviceGL.xml (4-part model), editordevice.xml,
automation.xml and automationGL.xml into the given folder. The committed documents are what the
build embeds; a test regenerates them into a temporary folder and compares, so edit the tables,
not the documents.
"""

import os
import sys
from xml.sax.saxutils import escape, quoteattr

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from layout_table import NAME_BYTES, SINGLE_LAYOUT  # noqa: E402
from sound_tables import COND, SOUND, eq, inside, outside  # noqa: E402
from value_lists import LISTS, OUTPUT_LISTS  # noqa: E402

VERSION = "5.1.7.00"
RELEASE = "2026-11-30"


class P:
    """One Parameter element."""

    def __init__(self, name, lo=0, hi=127, default=0, vlist=None, per_part=True, cond=None, message=None,
                 ctrl=0, automatable=False, perf=None, kind=None, meta=False, clients=(), children=(),
                 retrigger=None, display=None, short=None, longname=None):
        self.__dict__.update(locals())
        del self.__dict__["self"]


# ---------------------------------------------------------------------------------------------
# MIDI messages
# ---------------------------------------------------------------------------------------------

PAGES = [("Bank C (6E) Single-3", 0x6E), ("Bank D (6F) Single-4", 0x6F), ("Bank A (70) Single-1", 0x70),
         ("Bank B (71) Single-2", 0x71), ("Bank E (72) Multi", 0x72), ("Bank F (73) Global", 0x73),
         ("Bank G (74) Intern", 0x74)]


def page_of_dump_byte(b):
    """The parameter page and index that edit the parameter carried by single dump byte b."""
    if 10 <= b <= 137:
        return "Bank A (70) Single-1", b - 10
    if 138 <= b <= 264:
        return "Bank B (71) Single-2", b - 138
    if 267 <= b <= 394:
        return "Bank C (6E) Single-3", b - 267
    if 395 <= b <= 521:
        return "Bank D (6F) Single-4", b - 395
    raise ValueError(b)


def structure(index, content, **extra):
    return dict(type="structure", index=index, content=content, **extra)


def const(index, tag):
    return structure(index, "byte", tag="%02d" % tag)


def param_byte(index, path, part=None, mask=None, shift=None):
    b = dict(type="parameter", index=index, content=path)
    if part is not None:
        b["part"] = part
    if mask is not None:
        b["mask"] = mask
        b["shift"] = shift
    return b


def checksum(index, start, stop):
    return dict(type="checksum", index=index, content="checksum", method="add7", startindex=start,
                stopindex=stop)


def dump_header(kind_tag):
    return [structure(0, "sysexstart"), const(1, 0x00), const(2, 0x20), const(3, 0x33), const(4, 0x01),
            structure(5, "deviceid"), const(6, kind_tag)]


def single_dump(length):
    bytes_ = dump_header(0x10) + [const(7, 0), structure(8, "part")]
    entries = [(b, path) for b, paths in SINGLE_LAYOUT for path in paths] + NAME_BYTES
    for b, path in sorted(entries, key=lambda e: e[0]):
        if b < length - 2 and not (length == 267 and b > 264):
            bytes_.append(param_byte(b, path))
    bytes_.append(checksum(265, 5, 264))
    if length == 524:
        bytes_.append(checksum(522, 5, 521))
    bytes_.append(structure(length - 1, "sysexend"))
    return bytes_


MULTI_NAME = [77, 117, 108, 116, 105, 67, 116, 114, 108, 33]
MULTI_PER_PART = [(73, "MIDI Channel"), (89, "Low Key"), (105, "High Key"), (121, "Transpose"),
                  (137, "Detune"), (153, "Volume"), (169, "Initial Volume")]
MULTI_BITS = [(0, "Part Enable"), (1, "MIDI Volume Receive"), (2, "Hold Pedal Receive"), (3, "Keys to MIDI"),
              (5, "Voice Steal Priority"), (6, "Program Change Receive")]


def multi_dump(gl):
    b = dump_header(0x11)
    fixed = [0, 0, 2, 0, 0, 0] + MULTI_NAME + [0]
    for i, tag in enumerate(fixed):
        b.append(const(7 + i, tag))
    b.append(param_byte(24, "Multi Parameters/Clock Tempo"))
    b.append(param_byte(38, "Multi Parameters/Panel Part"))
    outs = ["gl Output Select Control2", "gl Output Select Control3"] if gl else \
        ["Output Select Control2", "Output Select Control3"]
    for p in range(16):
        for base, name in MULTI_PER_PART:
            b.append(param_byte(base + p, "Multi Part Parameter/" + name, part=p))
        for o in outs:
            b.append(param_byte(185 + p, "Multi Part Parameter/" + o, part=p))
        b.append(param_byte(217 + p, "Multi Part Parameter/Panorama", part=p))
        for bit, name in MULTI_BITS:
            b.append(param_byte(249 + p, "Multi Part Bits/" + name, part=p, mask=1, shift=bit))
    for i in range(16):
        b.append(const(233 + i, 0))
    b.append(checksum(265, 5, 264))
    b.append(structure(266, "sysexend"))
    b.sort(key=lambda x: x["index"])
    return b


def page_message(tag, mapping):
    return [structure(0, "sysexstart"), const(1, 0x00), const(2, 0x20), const(3, 0x33), const(4, 0x01),
            structure(5, "deviceid"), const(6, tag), structure(7, "part"),
            structure(8, "controllerid", map=mapping), structure(9, "value"), structure(10, "sysexend")]


def short_message(status, mapping):
    return [structure(0, status), structure(1, "controllerid", map=mapping), structure(2, "value")]


# ---------------------------------------------------------------------------------------------
# The first document
# ---------------------------------------------------------------------------------------------

AUTOMATION_ORDER = [
    ("Amp Envelope", ["Attack", "Decay", "Release", "Sustain", "Sustain Time"]),
    ("Analog Boost", ["Intensity", "Tune"]),
    ("Chorus", ["Delay", "Feedback", "LFO Depth", "LFO Rate", "Mix"]),
    ("Delay", ["Color", "Feedback", "LFO Depth", "LFO Rate", "Send", "Time"]),
    ("EQ", ["High Frequency", "High Gain", "Low Frequency", "Low Gain", "Mid Frequency", "Mid Gain", "Mid Q"]),
    ("Filter 1", ["Cutoff", "Envelope Amount", "Resonance"]),
    ("Filter 2", ["Cutoff", "Resonance"]),
    ("Filter Envelope", ["Attack", "Decay", "Release", "Sustain", "Sustain Time"]),
    ("Filters", ["Balance"]),
    ("Input Ring Modulator", ["Mix"]),
    ("Filter 2", ["Envelope Amount"]),
    ("Internal MIDI Standard Parameters", ["01 Modulation Wheel", "02 Breath Controller", "03 Controller 03",
                                           "04 Foot Controller", "06 Data Slider", "07 Volume", "08 Balance",
                                           "09 Controller 09", "11 Expression", "12 Controller 12",
                                           "13 Controller 13", "14 Controller 14", "15 Controller 15",
                                           "16 Controller 16", "64 Hold Pedal", "65 Portamento Pedal",
                                           "66 Sostenuto Pedal"]),
    ("LFO 1", ["Contour", "Rate"]),
    ("LFO 2", ["Contour", "Rate"]),
    ("LFO 3", ["Rate"]),
    ("Noise Oscillator", ["Color", "Volume"]),
    ("Oscillator 1 Wavetable", ["FormantShift"]),
    ("Oscillator 1 Swarm", ["Density", "DetuneSpread"]),
    ("Oscillator 1 Wavetable", ["Internal Detune", "Interpolation", "Sync", "WaveTableIndex"]),
    ("Oscillator 1", ["Balance", "Semitone", "Shape"]),
    ("Oscillator 2 Swarm", ["CrossOscillatorSyncFrequency", "Density"]),
    ("Oscillator 2 Wavetable", ["FormantShift"]),
    ("Oscillator 2 Swarm", ["DetuneSpread"]),
    ("Oscillator 2 Wavetable", ["Internal Detune", "Interpolation", "FM Amount", "Sync", "WaveTableIndex"]),
    ("Oscillator 2", ["Detune", "FM Amount", "Semitone", "Shape"]),
    ("Oscillator 3", ["Detune", "Semitone", "Volume"]),
    ("Oscillators", ["Phase Init", "Volume+Saturation"]),
    ("Patch Common", ["Portamento"]),
    ("Patch Distortion", ["Intensity"]),
    ("Phaser", ["Depth", "Feedback", "Frequency", "Mix", "Rate", "Spread"]),
    ("Arpeggiator", ["NoteLength"]),
    ("Reverb", ["Color", "Damping", "Feedback"]),
    ("Arpeggiator", ["Swing"]),
    ("Reverb", ["Send", "Time"]),
    ("Ring Modulator", ["Volume"]),
    ("Softknobs", ["Softknob 1", "Softknob 2", "Softknob 3"]),
    ("Suboscillator", ["Volume"]),
    ("Surround", ["Balance"]),
    ("Vocoder", ["Attack", "Balance", "Carrier Center Frequency", "Modulator Frequency Offset", "Release",
                 "Spectral Balance"]),
    ("Filter 2", ["Offset for FilterLink"]),
    ("Vocoder", ["Modulator Center Frequency"]),
    ("LFO 1", ["Trigger Phase"]),
    ("LFO 2", ["Trigger Phase"]),
    ("Multi Part Parameter", ["Volume"]),
    ("Patch Common", ["Panorama"]),
    ("Delay", ["Tape Delay Bandwidth", "Tape Delay Center Frequency", "Tape Delay Feedback",
               "Tape Delay Modulation", "Tape Delay Ratio", "Tape Delay Time"]),
    ("Filter Bank", ["Frequency", "Mix", "Shape L", "Shape R", "Stereo Phase"]),
    ("Patch Distortion", ["High Cut", "Treble Booster"]),
    ("LFO 1", ["Clock"]),
    ("LFO 2", ["Clock"]),
    ("LFO 3", ["Clock"]),
    ("Patch Distortion", ["Mix"]),
    ("Filter Bank", ["Comb Frequency", "Resonance", "Vowel Frequency"]),
    ("Patch Distortion", ["Quality", "Tone127", "Tone64"]),
    ("Chorus", ["Mix2", "Speed", "Distance", "Amount", "Mic Angle", "LowHigh Bal", "X Over"]),
    ("Envelope 3", ["Attack", "Decay", "Release", "Sustain", "Sustain Time"]),
    ("Envelope 4", ["Attack", "Decay", "Release", "Sustain", "Sustain Time"]),
    ("Filter Bank", ["Filter Type", "Poles", "Slope", "Filter Frequency"]),
]
AUTOMATION = ["%s/%s" % (s, n) for s, names in AUTOMATION_ORDER for n in names]
AUTOMATABLE = set(a for a in AUTOMATION if not a.startswith("Softknobs/"))

# Controllers of the set "Internal MIDI Standard Parameters": (name, controller, performance control).
MIDI_STANDARD = [("01 Modulation Wheel", 1, True), ("02 Breath Controller", 2, True),
                 ("03 Controller 03", 3, True), ("04 Foot Controller", 4, True), ("05 Portamento Time", 5, None),
                 ("06 Data Slider", 6, True), ("07 Volume", 7, True), ("08 Balance", 8, True),
                 ("09 Controller 09", 9, True), ("10 Panorama", 10, None), ("11 Expression", 11, True),
                 ("12 Controller 12", 12, True), ("13 Controller 13", 13, True), ("14 Controller 14", 14, True),
                 ("15 Controller 15", 15, True), ("16 Controller 16", 16, True), ("64 Hold Pedal", 64, True),
                 ("65 Portamento Pedal", 65, True), ("66 Sostenuto Pedal", 66, True),
                 ("120 All Sound Off", 120, None), ("121 Reset All Controllers", 121, None)]

# Per-part parameters of the arrangement that the multi dump does not carry: (name, max, list).
MULTI_PART_EXTRA = [("Bank", 29, "Val Bank Letter"), ("Patch", 127, "Val Patch Number"),
                    ("Low Velocity", 127, None), ("High Velocity", 127, None),
                    ("Velocity Curve", 4, "Val Velocity Curve"), ("Release Velocity", 1, "Val Off On"),
                    ("Receive Pitchbend", 1, "Val Off On"), ("Receive Aftertouch", 1, "Val Off On"),
                    ("Receive Modwheel", 1, "Val Off On")]

# Global sets: set -> [(name, max, default, list)]; sent on the global page.
GLOBAL_SETS = [
    ("Global Master", [("Mode", 2, 0, "Val Global Mode"), ("Master Volume", 127, 100, "Val 0-127"),
                       ("Master Tune", 127, 64, "Val Master Tune"), ("Transpose", 127, 64, "Val Global Transpose"),
                       ("Panel Destination", 2, 0, "Val Panel Destination"), ("Random Patch", 1, 0, "Val Random Patch"),
                       ("Master Fine Tune", 127, 64, "Val -64..+63"), ("Tuning Table", 3, 0, None),
                       ("Stretch Tuning", 127, 0, "Val 0-127"), ("Tune Reference", 127, 69, "Val Note")]),
    ("Global MIDI", [("Global Channel", 16, 1, "Val MIDI Channel"), ("Device ID", 16, 16, None),
                     ("Program Change Enable", 1, 1, "Val Off On"), ("Multi Program Change", 1, 0, "Val Off On"),
                     ("Arpeggiator Send", 1, 0, "Val Off On"), ("Controller Send", 1, 1, "Val Off On"),
                     ("Controller Receive", 1, 1, "Val Off On"), ("Sysex Receive", 1, 1, "Val Off On")]),
    ("Global USB", [("Orvix Control USB IO Configuration", 2, 0, "Val IO Configuration"),
                    ("Output MIDI Data Cable Number", 3, 1, "Val Cable Number"),
                    ("Output Sounddump Cable Number", 3, 1, "Val Cable Number"),
                    ("Output Panel Data Cable Number", 3, 1, "Val Cable Number"),
                    ("Sync Information Event", 5, 0, "Val Sync Information Event"),
                    ("Audio Streaming", 1, 1, "Val Off On")]),
    ("Global System", [("Memory Protect", 1, 1, "Val Off On"), ("Confirm Store", 1, 1, "Val Off On"),
                       ("Startup Multi", 127, 0, "Val Patch Number"), ("Startup Bank", 29, 0, "Val Bank Letter"),
                       ("Startup Patch", 127, 0, "Val Patch Number"), ("Mute Outputs", 1, 0, "Val Off On")]),
    ("Global Display", [("Contrast", 127, 64, "Val Display Contrast"), ("Screen Saver", 4, 0, "Val Screen Saver"),
                        ("Show Values", 1, 1, "Val Off On"), ("Popup Time", 127, 40, None),
                        ("Label Time", 127, 20, None)]),
    ("Global Input", [("Input Gain", 4, 0, "Val Input Gain"), ("Input Boost", 1, 0, "Val Off On"),
                      ("Input Thru Level", 127, 0, "Val 0-127"), ("Input Phono", 1, 0, "Val Off On"),
                      ("Input Monitor", 1, 0, "Val Off On")]),
    ("Global Panel", [("Knob Mode", 2, 0, "Val Knob Mode"), ("LED Mode", 3, 2, "Val Led Mode"),
                      ("LED Brightness", 127, 100, "Val 0-127"), ("Knob Display", 1, 1, "Val Off On"),
                      ("Panel Lock", 1, 0, "Val Off On")]),
    ("Global Clock", [("Clock Source", 2, 0, "Val Clock Source"), ("Clock Send", 1, 0, "Val Off On"),
                      ("Clock Receive", 1, 1, "Val Off On"), ("Start Stop Receive", 1, 1, "Val Off On"),
                      ("Song Position Receive", 1, 1, "Val Off On")]),
    ("Global Keyboard", [("Local Control", 2, 1, "Val Keyboard Local"),
                         ("Velocity Curve", 4, 0, "Val Velocity Curve"),
                         ("Keyboard Transpose", 127, 64, "Val Global Transpose"),
                         ("Aftertouch Curve", 4, 0, "Val Velocity Curve"), ("Hold Notes", 1, 0, "Val Off On"),
                         ("Velocity Offset", 127, 64, "Val -64..+63"), ("Velocity Scale", 127, 64, "Val 0-127"),
                         ("Release Velocity", 1, 0, "Val Off On"), ("Fixed Velocity", 127, 100, "Val 0-127")]),
    ("Global Audio", [("Output Level", 127, 100, "Val 0-127"), ("Headphone Level", 127, 100, "Val 0-127"),
                      ("Sample Rate Lock", 1, 0, "Val Off On"), ("Digital Output", 1, 0, "Val Off On"),
                      ("Output Balance", 127, 64, "Val -64..+63"), ("Output Mono", 1, 0, "Val Off On")]),
    ("Global Controllers", [("Controller X", 127, 1, None), ("Controller Y", 127, 2, None),
                            ("Controller Z", 127, 11, None), ("Controller W", 127, 12, None),
                            ("Soft Through", 1, 0, "Val Off On"), ("Pedal 1 Mode", 5, 1, "Val Pedal Mode"),
                            ("Pedal 2 Mode", 5, 5, "Val Pedal Mode"), ("Pedal Polarity", 1, 1, "Val Polarity"),
                            ("Pedal Range", 127, 127, "Val 0-127")]),
    ("Global Arpeggiator", [("Arpeggiator Mode", 1, 0, "Val Arp Global Mode"), ("Arpeggiator Latch", 1, 0, "Val Off On"),
                            ("Arpeggiator Sync", 1, 1, "Val Off On"), ("Arpeggiator Clock", 18, 6, "Val Clock")]),
    ("Global Soft Knob Configuration", [("Value Softknob0", 127, 0, "Val Softknob Value"),
                                        ("Value Softknob1", 127, 0, "Val Softknob Value"),
                                        ("Value Softknob2", 127, 0, "Val Softknob Value")]),
    ("Global Patch Select", [("Remote Patch", 31, 0, "Val Remote Patch")]),
]

# Extra enabling conditions shown by the editor's panels.
EXTRA_COND = [
    ("Osc3 On", [outside("Oscillator 3/Mode", 0, 0)]),
    ("Osc3 Free Running", [outside("Oscillator 3/Mode", 0, 0), outside("Oscillator 3/Mode", 1, 1)]),
    ("Delay On", [outside("Delay/Mode", 0, 0)]),
    ("Delay Time Free", [eq("Delay/Clock", 0), eq("Delay/Type", 0)]),
    ("Delay Clocked", [outside("Delay/Clock", 0, 0)]),
    ("Reverb On", [outside("Reverb/Mode", 0, 0)]),
    ("Reverb Feedback Mode", [inside("Reverb/Mode", 2, 3)]),
    ("Reverb Damping Active", [outside("Reverb/Mode", 0, 0), outside("Reverb/Type", 0, 0)]),
    ("Filter Bank On", [outside("Filter Bank/Mix", 0, 0)]),
    ("Input Ring Modulator On", [outside("Input Ring Modulator/Mix", 0, 0)]),
    ("Analog Boost On", [outside("Analog Boost/Type", 0, 0)]),
    ("Ring Modulator On", [outside("Ring Modulator/Volume", 0, 0)]),
    ("Noise On", [outside("Noise Oscillator/Volume", 0, 0)]),
    ("Suboscillator On", [outside("Suboscillator/Volume", 0, 0)]),
    ("Punch On", [outside("Patch Common/Punch Intensity", 0, 0)]),
    ("Portamento On", [outside("Patch Common/Portamento", 0, 0)]),
    ("Arpeggiator Hold", [eq("Arpeggiator/HoldEnable", 1)]),
    ("Input On", [outside("Input/Mode", 0, 0)]),
    ("Unison Spread Active", [outside("Unison/Mode", 0, 0), outside("Unison/Mode", 1, 1)]),
    ("Soft Knob 1 Assigned", [outside("Soft Knobs/Destination 1", 0, 0)]),
    ("Soft Knob 2 Assigned", [outside("Soft Knobs/Destination 2", 0, 0)]),
    ("Soft Knob 3 Assigned", [outside("Soft Knobs/Destination 3", 0, 0)]),
    ("Velocity Response Active", [outside("Velocity Response/" + x, 64, 64) for x in
                                  ("Osc1 Shape", "Osc2 Shape", "Pulse Width", "FM Amount",
                                   "Filter 1 Envelope Amount", "Filter 2 Envelope Amount", "Filter 1 Resonance",
                                   "Filter 2 Resonance", "Volume", "Panorama")], "or"),
    ("LFO1 Modulates", [outside("LFO 1/" + x, 64, 64) for x in
                        ("Dest Osc1", "Dest Osc2", "Dest Pulsewidth", "Dest Reso1+2", "Dest Filtergain",
                         "Dest Assign Amount")], "or"),
]


def softknob_targets():
    """The 128 destinations of a soft knob: nothing, the 16 standard controllers, then sound parameters."""
    targets = [("Dummy/Do Nothing", "Off")]
    by_ctrl = {c: n for n, c, _ in MIDI_STANDARD}
    for c in range(1, 17):
        n = by_ctrl[c]
        targets.append(("Internal MIDI Standard Parameters/" + n, n[3:]))
    sound = [a for a in AUTOMATION if not a.startswith("Softknobs/") and
             not a.startswith("Internal MIDI Standard Parameters/") and not a.startswith("Multi Part")]
    extra = ["Oscillator 1/Pulsewidth", "Oscillator 2/Pulsewidth", "Oscillator 1/Keyfollow",
             "Oscillator 2/Keyfollow", "Filter 1/Keyfollow", "Filter 2/Keyfollow", "LFO 3/Fade In",
             "Unison/Detune", "Unison/Pan Spread", "Unison/LFO Phase", "Arpeggiator/OctaveRange",
             "Patch Common/Punch Intensity", "Suboscillator/Shape", "Patch Common/Transpose",
             "Oscillator 2/FilterEnv > Pitch", "Oscillator 2/FilterEnv > FM", "LFO 1/Keyfollow",
             "LFO 2/Keyfollow", "LFO 3/Keyfollow", "Patch Common/Volume"]
    for path in sound + extra:
        if len(targets) == 128:
            break
        targets.append((path, path.replace("/", " ")))
    assert len(targets) == 128, len(targets)
    return targets


def first_document(gl):
    sets = []
    # Sound sets in the order their first byte appears in the dump, the patch name after the page A bytes.
    order, members = [], {}
    entries = [(b, path) for b, paths in SINGLE_LAYOUT for path in paths] + NAME_BYTES
    byte_of = {}
    for b, path in sorted(entries, key=lambda e: e[0]):
        s, n = path.split("/", 1)
        if s not in members:
            order.append(s)
            members[s] = []
        members[s].append(n)
        byte_of[path] = b
    for n, c, _ in MIDI_STANDARD:
        members["Internal MIDI Standard Parameters"].append(n)
    for s in order:
        params = []
        for n in members[s]:
            path = s + "/" + n
            if s == "Internal MIDI Standard Parameters":
                ctrl = {m: c for m, c, _ in MIDI_STANDARD}.get(n, 123)
                perf = {m: f for m, _, f in MIDI_STANDARD}.get(n)
                # Volume starts where MIDI puts it, so that the part sounds before any edit.
                params.append(P(n, 0, 127, 100 if ctrl == 7 else 0, "Val 0-127", message="cc", ctrl=ctrl,
                                automatable=path in AUTOMATABLE, perf=perf))
                continue
            lo, hi, default, vlist, cond = SOUND.get(path, (0, 127, 0, None, None))
            page, index = page_of_dump_byte(byte_of[path])
            params.append(P(n, lo, hi, default, vlist, cond=cond, message=page, ctrl=index,
                            automatable=path in AUTOMATABLE))
        sets.append((s, s == "Single Patch Name", params))

    # The arrangement.
    multi = "Bank E (72) Multi"
    mp = []
    for i, (_, name) in enumerate(MULTI_PER_PART):
        hi, lst = {"MIDI Channel": (16, "Val MIDI Channel"), "Low Key": (127, "Val Note"),
                   "High Key": (127, "Val Note"), "Transpose": (127, "Val Multi Transpose"),
                   "Detune": (127, "Val Multi Detune")}.get(name, (127, "Val 0-127"))
        default = {"MIDI Channel": 1, "High Key": 127, "Transpose": 64, "Detune": 64, "Volume": 100,
                   "Initial Volume": 127}.get(name, 0)
        mp.append(P(name, 0, hi, default, lst, message=multi, ctrl=i, automatable="Multi Part Parameter/" +
                    name in AUTOMATABLE))
    prefix = "gl " if gl else ""
    for i, base in enumerate(("Output Select Control2", "Output Select Control3")):
        lst, full, compact, full_max, gl_max = OUTPUT_LISTS[base]
        # Every part starts on the first USB pair: a plug-in in a host plays into the host.
        usb1 = (compact if gl else full).index("USB1 L+R")
        mp.append(P(prefix + base, 0, gl_max if gl else full_max, usb1, lst.replace("Val ", "Val " + prefix),
                    cond="Output Select Analog" if i == 0 else "Output Select USB", message=multi, ctrl=7 + i))
    mp.append(P("Panorama", 0, 127, 64, "Val Pan", message=multi, ctrl=9))
    for i, (name, hi, lst) in enumerate(MULTI_PART_EXTRA):
        mp.append(P(name, 0, hi, 0 if name != "High Velocity" else 127, lst, message=multi, ctrl=16 + i))
    sets.append(("Multi Part Parameter", False, mp))
    bits = []
    for i, (_, name) in enumerate(MULTI_BITS):
        lst = {"Voice Steal Priority": "Val Part Priority", "Part Enable": "Val Multi Part Enable"}.get(name, "Val Off On")
        bits.append(P(name, 0, 1, 1 if name != "Keys to MIDI" else 0, lst, message=multi, ctrl=10 + i))
    sets.append(("Multi Part Bits", False, bits))
    gpage = "Bank F (73) Global"
    sets.append(("Multi Parameters", False, [
        P("Clock Tempo", 0, 127, 57, "Val Tempo", per_part=False, message=gpage, ctrl=0),
        P("Panel Part", 0, 15, 0, "Val Panel Part", per_part=False, message=gpage, ctrl=1),
        P("Output Delay", 0, 31, 0, "Val Output Delay", message=multi, ctrl=30)]))
    sets.append(("Multi Patch Name", True, [P("Character %02d" % i, 32, 127, 32, per_part=False, message=gpage,
                                               ctrl=1 + i) for i in range(1, 11)]))
    sets.append(("Multi Patchmanagement", True, [
        P("Flags", per_part=False, message=gpage, ctrl=12),
        P("Original Bank", 0, 29, 0, "Val Bank Letter", per_part=False, message=gpage, ctrl=13),
        P("Original Patch", 0, 127, 0, "Val Patch Number", per_part=False, message=gpage, ctrl=14)]))
    ctrl = 20
    for s, params in GLOBAL_SETS:
        ps = []
        for name, hi, default, lst in params:
            ps.append(P(name, 0, hi, default, lst, per_part=False, message=gpage, ctrl=ctrl))
            ctrl += 1
        sets.append((s, False, ps))
    out = []
    for i, base in enumerate(("Output Control2", "Output Control3")):
        lst, _, _, full_max, gl_max = OUTPUT_LISTS[base]
        out.append(P(prefix + base, 0, gl_max if gl else full_max, 1, lst.replace("Val ", "Val " + prefix),
                     per_part=False, message=gpage, ctrl=110 + i, perf=True))
    sets.append(("Global Surround", False, out))
    intern = "Bank G (74) Intern"
    sets.append(("Internal System Info", False, [
        P("NXOS Version String", 0, 1, 0, "Val NXOS Version", per_part=False),
        P("NXOS Version Required", 0, 1, 0, "Val NXOS Version Required", per_part=False),
        P("NXOS Version Mismatch", 0, 1, 0, "Val Mismatch", per_part=False, message=intern, ctrl=20)]))
    sets.append(("Sequencerstate", False, [P("Playing", 0, 1, 0, "Val Playing", per_part=False, message=intern,
                                              ctrl=21)]))
    sets.append(("Actions", False, [P("Rise Message", 0, 127, 0, per_part=False, message=intern, ctrl=22)]))
    sets.append(("Intern Display", False, [P("Messagetimer", 0, 127, 0, per_part=False, message=intern,
                                              ctrl=23)]))

    # Value lists.
    lists = dict(LISTS)
    for base, (lst, full_entries, compact_entries, _, _) in OUTPUT_LISTS.items():
        lists[lst.replace("Val ", "Val " + prefix)] = list(enumerate(compact_entries if gl else full_entries))
    lists["Val NXOS Version Required"] = [(0, ""), (1, "")]
    lists["Val Panel Part"] = [(i, "Part %d" % (i + 1)) for i in range(16)]
    destinations = ["Off"] + [a.replace("/", " ") for a in AUTOMATION if not a.startswith("Softknobs/")]
    lists["Val Mod Destination"] = list(enumerate(destinations[:128]))
    targets = softknob_targets()
    lists["Val Name Softknob target"] = [(i, t[1]) for i, t in enumerate(targets)]
    lists["Val Softknob Name"] = list(enumerate(
        ["Off"] + [t[1] for t in targets[1:17]] +
        ["Cutoff", "Resonance", "Env Amount", "Attack", "Decay", "Sustain", "Release", "Shape", "Detune",
         "FM Amount", "Semitone", "Balance", "Mix", "Rate", "Depth", "Feedback", "Time", "Color", "Tone",
         "Drive", "Spread", "Density", "Index", "Formant", "Speed", "Phase", "Volume", "Pan", "Send", "Swing",
         "Length", "Velocity", "Octave", "Fade", "Glide", "Punch", "Width", "Morph", "Sweep", "Wah", "Vibrato",
         "Tremolo", "Filter", "Osc", "LFO", "Env", "Amp", "FX", "Arp", "Soft Knob", "Macro", "Mod", "Texture"]))
    # The wavetable names fill the lists up to the synthesizer's entry count.
    target_entries = 6165
    used = sum(len(v) for v in lists.values())
    n_wt = target_entries - used
    assert 1 <= n_wt <= 128, n_wt
    lists["Val Wavetable"] = [(i, "Wavetable %d" % (i + 1)) for i in range(n_wt)]
    for s, _, params in sets:
        for prm in params:
            if s.startswith("Oscillator") and prm.name == "WaveTableSelect":
                prm.hi = n_wt - 1

    conds = dict(COND)
    conds["Output Select Analog"] = ("and", "normal", [eq("Global USB/Orvix Control USB IO Configuration", 0)])
    conds["Output Select USB"] = ("and", "normal", [outside("Global USB/Orvix Control USB IO Configuration", 0, 0)])
    for e in EXTRA_COND:
        conds[e[0]] = (e[2] if len(e) > 2 else "and", "normal", e[1])

    # Templates.
    pages = {name: {} for name, _ in PAGES}
    cc_map = {}
    for s, _, params in sets:
        for prm in params:
            if prm.message in pages:
                pages[prm.message].setdefault(prm.ctrl, []).append(s + "/" + prm.name)
            elif prm.message == "cc":
                cc_map.setdefault(prm.ctrl, []).append(s + "/" + prm.name)
    messages = [("cc", 1, short_message("controller", cc_map)), ("pp", 2, short_message("polypressure", {}))]
    for i, (name, tag) in enumerate(PAGES):
        messages.append((name, 3 + i, page_message(tag, pages[name])))
    messages.append(("OrvixC_Singledump", 10, single_dump(267)))
    messages.append(("OrvixNX_Singledump", 11, single_dump(524)))
    messages.append(("OrvixNX_MultiDump", 12, multi_dump(gl)))

    mapping = [(i, t[0]) for i, t in enumerate(targets)]
    global_init = [("Global USB/Output MIDI Data Cable Number", "Cable 1"),
                   ("Global USB/Output Sounddump Cable Number", "Cable 1"),
                   ("Global USB/Output Panel Data Cable Number", "Cable 1"),
                   ("Global USB/Audio Streaming", "On"),
                   ("Global USB/Sync Information Event", "Clock"),
                   ("Global Master/Mode", "Multi"),
                   ("Global Master/Panel Destination", "Internal"),
                   ("Global MIDI/Sysex Receive", "On"),
                   ("Global MIDI/Controller Receive", "On"),
                   ("Global MIDI/Controller Send", "On"),
                   ("Global MIDI/Multi Program Change", "Off"),
                   ("Global MIDI/Program Change Enable", "On"),
                   ("Global MIDI/Arpeggiator Send", "Off"),
                   ("Global Clock/Clock Source", "USB"),
                   ("Global Clock/Clock Receive", "On"),
                   ("Global Clock/Start Stop Receive", "On"),
                   ("Global Clock/Song Position Receive", "On"),
                   ("Global Clock/Clock Send", "Off"),
                   ("Global System/Memory Protect", "On"),
                   ("Global Surround/" + prefix + "Output Control2", "Out1 L+R"),
                   ("Global Surround/" + prefix + "Output Control3", "USB1 L+R"),
                   ("Global Arpeggiator/Arpeggiator Mode", "Patch"),
                   ("Global Arpeggiator/Arpeggiator Sync", "On"),
                   ("Global Keyboard/Local Control", "Auto")]
    if not gl:
        global_init.insert(21, ("Global Surround/Output OS", "Off"))
    # One part per MIDI channel: a host's channel c plays part c alone.
    param_init = [("Multi Part Parameter/MIDI Channel", "Channel %d" % p, p) for p in range(1, 17)]
    param_init += [("Multi Part Bits/Keys to MIDI", "Off", p) for p in range(1, 17)]
    param_init.append(("Multi Parameters/Panel Part", "Part 1", 1))

    return dict(name="Orvix NX Brio" if gl else "Orvix NX", sets=sets, lists=lists, conds=conds,
                messages=messages, mapping=mapping, global_init=global_init, param_init=param_init,
                encoding="ISO-8859-1")


# ---------------------------------------------------------------------------------------------
# The editor's document
# ---------------------------------------------------------------------------------------------

LOCKS = [
    ("Oscillator 1", ["Oscillator 1/", "Oscillator 1 Swarm/", "Oscillator 1 Wavetable/"]),
    ("Oscillator 2", ["Oscillator 2/", "Oscillator 2 Swarm/", "Oscillator 2 Wavetable/"]),
    ("Oscillator 3", ["Oscillator 3/"]),
    ("Oscillator Common", ["Oscillators/KeyMode", "Oscillators/Phase Init", "Oscillators/BackupKeyMode",
                           "Patch Common/Portamento", "Patch Common/Smooth Mode", "Patch Common/Transpose",
                           "Patch Common/Bender Up", "Patch Common/Bender Down", "Patch Common/Bender Scale"]),
    ("Oscillator Mixer", ["Oscillator 1/Balance", "Oscillators/Volume+Saturation", "Ring Modulator/Volume",
                          "Suboscillator/"]),
    ("Noise", ["Noise Oscillator/"]),
    ("Punch", ["Patch Common/Punch Intensity"]),
    ("Unison", ["Unison/"]),
    ("Filter 1", ["Filter 1/"]),
    ("Filter 2", ["Filter 2/"]),
    ("Filter Common", ["Filters/"]),
    ("Filter Amplifier", ["Patch Common/Volume", "Patch Common/Panorama", "Voice Saturation/Type"]),
    ("Filter Envelope", ["Filter Envelope/", "Envelope 3/"]),
    ("Amplifier Envelope", ["Amp Envelope/", "Envelope 4/"]),
    ("LFO 1", ["LFO 1/Rate", "LFO 1/Shape", "LFO 1/Envelope Mode", "LFO 1/Poly Mode", "LFO 1/Contour",
               "LFO 1/Keyfollow", "LFO 1/Trigger Phase", "LFO 1/Clock", "LFO 1/BackupShape"]),
    ("LFO 2", ["LFO 2/Rate", "LFO 2/Shape", "LFO 2/Envelope Mode", "LFO 2/Poly Mode", "LFO 2/Contour",
               "LFO 2/Keyfollow", "LFO 2/Trigger Phase", "LFO 2/Clock", "LFO 2/BackupShape"]),
    ("LFO 3", ["LFO 3/Rate", "LFO 3/Shape", "LFO 3/Poly Mode", "LFO 3/Keyfollow", "LFO 3/Fade In",
               "LFO 3/Clock", "LFO 3/BackupShape"]),
    ("LFO Modulation 1", ["LFO 1/Dest"]),
    ("LFO Modulation 2", ["LFO 2/Dest"]),
    ("LFO Modulation 3", ["LFO 3/Dest"]),
    ("Matrix Slot 1", ["Assign Slot 1/"]),
    ("Matrix Slot 2", ["Assign Slot 2/"]),
    ("Matrix Slot 3", ["Assign Slot 3/"]),
    ("Matrix Slot 4", ["Assign Slot 4/"]),
    ("Matrix Slot 5", ["Assign Slot 5/"]),
    ("Matrix Slot 6", ["Assign Slot 6/"]),
    ("Arpeggiator Settings", ["Arpeggiator/", "Patch Common/Tempo"]),
    ("Arpeggiator Pattern", ["Arpeggiator User Pattern/", "Arpeggiator/UserPatternLength"]),
    ("FX Input", ["Input/", "Input Ring Modulator/"]),
    ("FX Distortion", ["Patch Distortion/"]),
    ("FX Filter Bank", ["Filter Bank/"]),
    ("FX Characters", ["Analog Boost/"]),
    ("FX Env Follower", ["Input Follower/"]),
    ("FX Vocoder", ["Vocoder/"]),
    ("FX Phaser", ["Phaser/"]),
    ("FX Chorus", ["Chorus/"]),
    ("FX Delay", ["Delay/"]),
    ("FX Reverb", ["Reverb/"]),
    ("FX EQ", ["EQ/"]),
]

# Single-client controls of the editor's overview page: (name, client, a, b).
OVERVIEW = [("Cutoff", "Filter 1/Cutoff"), ("Resonance", "Filter 1/Resonance"),
            ("Env Amount", "Filter 1/Envelope Amount"), ("Cutoff 2", "Filter 2/Cutoff"),
            ("Filter Attack", "Filter Envelope/Attack"), ("Filter Decay", "Filter Envelope/Decay"),
            ("Filter Sustain", "Filter Envelope/Sustain"), ("Filter Release", "Filter Envelope/Release"),
            ("Amp Attack", "Amp Envelope/Attack"), ("Amp Decay", "Amp Envelope/Decay"),
            ("Amp Sustain", "Amp Envelope/Sustain"), ("Amp Release", "Amp Envelope/Release"),
            ("Osc Shape", "Oscillator 1/Shape"), ("Osc Balance", "Oscillator 1/Balance"),
            ("Osc Volume", "Oscillators/Volume+Saturation"), ("Sub Volume", "Suboscillator/Volume"),
            ("Noise Volume", "Noise Oscillator/Volume"), ("LFO Rate", "LFO 1/Rate"), ("LFO Depth", "LFO 1/Dest Osc1"),
            ("Chorus Mix", "Chorus/Mix"), ("Delay Send", "Delay/Send"), ("Reverb Send", "Reverb/Send"),
            ("Portamento", "Patch Common/Portamento"), ("Patch Volume", "Patch Common/Volume"),
            ("Panorama", "Patch Common/Panorama"), ("Filter Routing", "Filters/Routing")]

PAGES_EDITOR = ["Easy", "Oscillators", "Filters", "Envelopes", "LFOs", "Matrix", "Effects 1", "Effects 2",
                "Arpeggiator", "Common", "Librarian", "Setup"]
PART_VIEWS = [("Oscillator Page", ["Oscillator 1", "Oscillator 2", "Oscillator 3"]),
              ("Filter Page", ["Filter 1", "Filter 2"]),
              ("LFO Page", ["LFO 1", "LFO 2", "LFO 3"]),
              ("Matrix Page", ["Slots 1-3", "Slots 4-6"]),
              ("Effects Page", ["Chorus", "Delay", "Reverb"]),
              ("Arpeggiator Page", ["Settings", "Pattern"]),
              ("Envelope Page", ["Filter+Amp", "Envelope 3+4"]),
              ("Common Page", ["Patch", "Velocity", "Unison"])]
# The editor page each part view's tabs belong to.
PART_VIEW_PAGES = {"Oscillator Page": "Oscillators", "Filter Page": "Filters", "LFO Page": "LFOs",
                   "Matrix Page": "Matrix", "Effects Page": "Effects 1", "Arpeggiator Page": "Arpeggiator",
                   "Envelope Page": "Envelopes", "Common Page": "Common"}
INFO_PAGES = ["Off", "Info", "Sync Events", "Versions"]
STATUS = [(1, "Driver Version Mismatch"), (2, "ODM not Master"), (3, "No Device connected"),
          (4, "No suitable Device connected"), (5, "No suitable Device free"), (6, "NXOS Version Mismatch"),
          (7, "Audiodriver failed"), (8, "MIDI driver failed"), (9, "USB bandwidth exceeded")]


def editor_document(first):
    sets = []
    prefix_members = []
    all_paths = [s + "/" + p.name for s, _, ps in first["sets"] for p in ps if p.per_part]
    # Each parameter belongs to one section: named members first, then whole sets and name stems.
    owner = {}
    for name, members in LOCKS:
        for m in members:
            if not m.endswith("/") and m in all_paths:
                owner.setdefault(m, name)
    for name, members in LOCKS:
        for m in members:
            for path in all_paths:
                if m.endswith("/") and path.startswith(m) or not m.endswith("/") and path.startswith(m + " "):
                    owner.setdefault(path, name)
    locks = []
    for name, _ in LOCKS:
        children = [path for path in all_paths if owner.get(path) == name]
        assert children, name
        locks.append(P(name, 0, 1, 0, "Val Lock", kind="section", children=children, message="Bank G (74) Intern",
                       ctrl=40 + len(locks)))
    sets.append(("Locks", False, locks))
    sets.append(("OrvixControl Links", False, [P(n, 0, 1, 0, "Val Link") for n in
                                               ("Filter Link", "Vocoder Link", "LFO1 Mod Link", "LFO2 Mod Link")]))
    sets.append(("OrvixControlProgramChanges", False, [
        P("BankMSB", 0, 127, 0, message="cc_copy", ctrl=0),
        P("BankLSB", 0, 127, 0, message="cc_copy", ctrl=32),
        P("Program", 0, 127, 0, message="programchange")]))
    overview = []
    for name, client in OVERVIEW:
        maps = [(0, 1), (1, 2), (2, 0)] if name == "Filter Routing" else []
        lo, hi, default, vlist, _ = SOUND.get(client, (0, 127, 0, None, None))
        overview.append(P(name, lo, hi, default, vlist, meta=True, clients=[(client, 1, 0, maps)]))
    sets.append(("Overview", False, overview))
    sets.append(("Editor Part View", False, [P(n, 0, len(tabs) - 1, 0, "Val " + n) for n, tabs in PART_VIEWS]))
    oc = [P("SelectedPage", 0, len(PAGES_EDITOR) - 1, 0, "Val Editor Page", per_part=False),
          P("Selected Section", 0, 38, 0),
          P("Live Mode", 0, 1, 0, "Val Live Mode", per_part=False),
          P("Direct Monitoring", 0, 1, 0, "Val Off On"),
          P("InitialSyncProgress", 0, 127, 0, per_part=False),
          P("RecallProgress", 0, 127, 0, per_part=False),
          P("SyncProgress", 0, 127, 0, per_part=False),
          P("LostUSBTransfers", 0, 127, 0, per_part=False),
          P("Help Menu", 0, 3, 0, "Val Help Menu", per_part=False),
          P("Plugin Latency", 0, 7, 0, "Val Plugin Latency", per_part=False),
          # The editor frame writes each display's text into entry 0 of its own list.
          P("Display Parameter", 0, 0, 0, "Val Display Parameter", per_part=False),
          P("Display Value", 0, 0, 0, "Val Display Value", per_part=False),
          P("Display Part", 0, 0, 0, "Val Display Part", per_part=False),
          P("Display Original Value", 0, 0, 0, "Val Display Original Value", per_part=False),
          P("Communication OK", 0, 1, 0, "Val Off On", per_part=False, kind="reflector",
            cond="Internal System Info/No Communication Error")]
    for n in ("ExecuteARPShiftLeft", "ExecuteARPShiftRight", "ExecuteARPRandomNote", "ExecuteARPRandomVelo",
              "ExecuteARPRandomLength"):
        oc.append(P(n, 0, 1, 0, cond="Arpeggiator User Pattern"))
    sets.append(("OrvixControl", False, oc))
    isi = [P(n, 0, 1, 0, "Val Communication", per_part=False) for n in
           ("Audio Communication", "MIDI Communication", "USB Communication")]
    isi += [P("Orvix NX Control Version " + n, 0, 127, 0, "Val 0-127", per_part=False) for n in
            ("Major", "Minor", "Rev")]
    isi.append(P("Orvix NX Control Version Suffix", 0, 3, 0, "Version Suffix", per_part=False))
    isi.append(P("Orvix NX Control Version String", 0, 0, 0, "Val Control Version String", per_part=False))
    for n in ("Audio Driver", "Audio Library", "Audio Host Interface", "MIDI Driver"):
        isi.append(P(n + " Version String", 0, 0, 0, "Val %s Version String" % n, per_part=False))
    for n in ("Audio Driver", "MIDI Driver"):
        isi.append(P(n + " Version Mismatch", 0, 1, 0, "Val Mismatch", per_part=False))
        isi.append(P(n + " Version Required", 0, 1, 0, "Val %s Version Required" % n, per_part=False))
    isi.append(P("Display Welcome Page", 0, 1, 0, "Val Off On", per_part=False))
    isi.append(P("Display Welcome Page Type", 0, 2, 0, "Val Welcome Page Type", per_part=False))
    isi.append(P("Welcome Page Dont Show Again", 0, 1, 0, "Val Off On", per_part=False))
    sets.append(("Internal System Info", False, isi))
    sets.append(("Info Panel", False, [P("Page", 0, len(INFO_PAGES) - 1, 0, "Val Info Panel Page",
                                         per_part=False)]))
    sets.append(("Debug", False, [P("Enabled", 0, 1, 0, "Val Off On", per_part=False,
                                    message="Bank G (74) Intern", ctrl=1),
                                  P("Sync Events", 0, 127, 0, per_part=False),
                                  P("Sync Events after Play", 0, 127, 0, per_part=False),
                                  P("Sync Events Trigger Level", 0, 127, 0, per_part=False)]))
    sets.append(("Internal Debug", False, [P("Debug String", 0, 0, 0, "Val Debug String", per_part=False)]))
    sets.append(("Editor Preferences", False, [P("Show Tooltips", 0, 1, 1, "Val Off On", per_part=False),
                                               P("Knob Mode", 0, 2, 0, "Val Editor Knob Mode", per_part=False),
                                               P("Show Values", 0, 1, 1, "Val Off On", per_part=False)]))
    sets.append(("Editor Window", False, [P("Zoom", 0, 2, 1, "Val Zoom", per_part=False)]))
    sets.append(("Librarian View", False, [P("Sort Column", 0, 3, 0, "Val Sort Column", per_part=False),
                                           P("Sort Order", 0, 1, 0, "Val Sort Order", per_part=False),
                                           P("Show Categories", 0, 1, 1, "Val Off On", per_part=False)]))
    sets.append(("Patch Compare", False, [P("Compare", 0, 1, 0, "Val Off On", per_part=False)]))
    sets.append(("Undo Display", False, [P("Undo Steps", 0, 127, 0, per_part=False)]))
    sets.append(("Tempo Display", False, [P("BPM", 0, 127, 57, per_part=False)]))
    sets.append(("Keyboard", False, [P("Octave", 0, 7, 3, "Val Keyboard Octave", per_part=False),
                                     P("Velocity", 1, 127, 100, per_part=False)]))
    sets.append(("Part Select", False, [P("Part", 0, 15, 0, per_part=False)]))
    sets.append(("Editor Colors", False, [P("Theme", 0, 2, 0, "Val Theme", per_part=False)]))
    sets.append(("Patch Preview", False, [P("Preview Note", 0, 20, 12, "Val Preview Note", per_part=False)]))
    sets.append(("Browser Filter", False, [P("Show Favourites", 0, 1, 0, "Val Off On", per_part=False)]))

    lists = {
        "Version Suffix": [(0, "Dev"), (1, "Alpha"), (2, "Beta"), (3, "")],
        "Val Control Version String": [(0, "")],
        "Val Audio Driver Version String": [(0, "")],
        "Val Audio Library Version String": [(0, "")],
        "Val Audio Host Interface Version String": [(0, "")],
        "Val MIDI Driver Version String": [(0, "")],
        "Val Audio Driver Version Required": [(0, ""), (1, "")],
        "Val MIDI Driver Version Required": [(0, ""), (1, "")],
        "Val Communication": [(0, "OK"), (1, "Failed")],
        "Val Lock": [(0, "Unlocked"), (1, "Locked")],
        "Val Link": [(0, "Off"), (1, "Linked")],
        "Val Keyboard Octave": [(i, "%+d" % (i - 3) if i != 3 else "0") for i in range(8)],
        "Val Editor Page": list(enumerate(PAGES_EDITOR)),
        "Val Live Mode": [(0, "Studio"), (1, "Live")],
        "Val Help Menu": [(0, "Help"), (1, "User Manual"), (2, "Check for Updates"), (3, "About")],
        "Val Plugin Latency": list(enumerate(["Off"] + ["%d Samples" % (1024 * i) for i in range(1, 8)])),
        "Val Display Parameter": [(0, "")],
        "Val Display Value": [(0, "")],
        "Val Display Part": [(0, "")],
        "Val Display Original Value": [(0, "")],
        "Val Welcome Page Type": [(0, "What's New"), (1, "Welcome"), (2, "Update")],
        "Val Info Panel Page": list(enumerate(INFO_PAGES)),
        "Val Debug String": [(0, "")],
        "Val Editor Knob Mode": [(0, "Circular"), (1, "Linear"), (2, "Relative")],
        "Val Zoom": [(0, "Small"), (1, "Normal"), (2, "Large")],
        "Val Sort Column": [(0, "Name"), (1, "Category"), (2, "Bank"), (3, "Date")],
        "Val Sort Order": [(0, "Ascending"), (1, "Descending")],
        "Val Remote Template Knob Behaviours": [(0, "Absolute"), (1, "Relative"), (2, "Catch")],
        "Val Theme": [(0, "Dark"), (1, "Light"), (2, "Classic")],
        "Val Preview Note": [(i, ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"][(i + 36) % 12] +
                              str((i + 36) // 12 - 1)) for i in range(21)],
    }
    for n, tabs in PART_VIEWS:
        lists["Val " + n] = list(enumerate(tabs))

    conds = []
    E = "SystemStatus/Error"
    for code, name in STATUS:
        conds.append(("SystemStatus/" + name, "and", "normal", [eq(E, code)]))
    conds.append(("Internal System Info/No Communication Error", "and", "normal", [eq(E, 0)]))
    # Pages show once the chain works; the error screen covers them otherwise.
    for i, page in enumerate(PAGES_EDITOR):
        conds.append(("Page " + page, "and", "normal", [eq("OrvixControl/SelectedPage", i), eq(E, 0)]))
    for n in ("Audio", "MIDI", "USB"):
        conds.append(("%s Communication Failed" % n, "and", "normal",
                      [outside("Internal System Info/%s Communication" % n, 0, 0), eq(E, 0)]))
    conds.append(("Show Initial Sync", "and", "normal", [inside("OrvixControl/InitialSyncProgress", 1, 126), eq(E, 0)]))
    conds.append(("Show Recall", "and", "normal", [inside("OrvixControl/RecallProgress", 2, 126), eq(E, 0)]))
    conds.append(("Show Sync", "and", "normal", [inside("OrvixControl/SyncProgress", 1, 126), eq(E, 0)]))
    conds.append(("Show Welcome Page", "and", "normal",
                  [outside("Internal System Info/Display Welcome Page", 0, 0), eq(E, 0)]))
    conds.append(("Show Error Screen", "and", "inverted", [eq(E, 0)]))
    for name, _ in LOCKS:
        conds.append(("Locked " + name, "and", "normal", [eq("Locks/" + name, 1)]))
    for name, tabs in PART_VIEWS:
        page = PAGES_EDITOR.index(PART_VIEW_PAGES[name])
        for k, tab in enumerate(tabs):
            conds.append(("%s %s" % (name, tab), "and", "normal",
                          [eq("Editor Part View/" + name, k), eq("OrvixControl/SelectedPage", page)]))
    for i, page in enumerate(INFO_PAGES):
        conds.append(("Info Panel " + page, "and", "normal", [eq("Info Panel/Page", i)]))
    for n in ("Filter Link", "Vocoder Link", "LFO1 Mod Link", "LFO2 Mod Link"):
        conds.append((n + " On", "and", "normal", [eq("OrvixControl Links/" + n, 1)]))
    for n in ("Audio Driver", "MIDI Driver"):
        conds.append(("%s Version Mismatch" % n, "and", "normal",
                      [eq("Internal System Info/%s Version Mismatch" % n, 1)]))
    conds.append(("NXOS Version Mismatch", "and", "normal", [eq("Internal System Info/NXOS Version Mismatch", 1)]))
    conds.append(("Live Mode On", "and", "normal", [eq("OrvixControl/Live Mode", 1)]))
    conds.append(("Live Mode Off", "and", "normal", [eq("OrvixControl/Live Mode", 0)]))
    conds.append(("Direct Monitoring On", "and", "normal", [eq("OrvixControl/Direct Monitoring", 1)]))
    conds.append(("Plugin Latency On", "and", "normal", [outside("OrvixControl/Plugin Latency", 0, 0)]))
    conds.append(("Debug On", "and", "normal", [eq("Debug/Enabled", 1)]))
    conds.append(("Compare On", "and", "normal", [eq("Patch Compare/Compare", 1)]))
    # Panels of the sound pages that show one oscillator or effect model.
    for n in (1, 2):
        m = "Oscillator %d/Mode" % n
        for v, model in enumerate(("Classic", "Swarm", "Wavetable")):
            conds.append(("Panel Osc%d %s" % (n, model), "and", "normal",
                          [eq(m, v), eq("OrvixControl/SelectedPage", 1), eq("Editor Part View/Oscillator Page", n - 1)]))
    for v, name in enumerate(("Chorus", "Delay", "Reverb")):
        conds.append(("Panel %s" % name, "and", "normal",
                      [eq("OrvixControl/SelectedPage", 6), eq("Editor Part View/Effects Page", v)]))
    for v, name in enumerate(("Shifter", "Poly Filter", "Vowel", "Comb")):
        conds.append(("Panel Filter Bank %s" % name, "and", "normal",
                      [eq("Filter Bank/Type", v), eq("OrvixControl/SelectedPage", 7)]))
    for v, name in enumerate(("Off", "Oscillator", "Osc Hold", "Noise", "In L", "In L+R", "In R")):
        conds.append(("Panel Vocoder %s" % name, "and", "normal",
                      [eq("Vocoder/Mode", v), eq("OrvixControl/SelectedPage", 7)]))
    for n in range(1, 7):
        conds.append(("Panel Matrix Slot %d" % n, "and", "normal",
                      [eq("OrvixControl/SelectedPage", 5), eq("Editor Part View/Matrix Page", (n - 1) // 3),
                       outside("Assign Slot %d/Source" % n, 0, 0)]))
    for n in (1, 2, 3):
        conds.append(("Panel LFO %d Clocked" % n, "and", "normal",
                      [outside("LFO %d/Clock" % n, 0, 0), eq("OrvixControl/SelectedPage", 4),
                       eq("Editor Part View/LFO Page", n - 1)]))
        conds.append(("Panel LFO %d Free" % n, "and", "normal",
                      [eq("LFO %d/Clock" % n, 0), eq("OrvixControl/SelectedPage", 4),
                       eq("Editor Part View/LFO Page", n - 1)]))
    for s in range(1, 33):
        conds.append(("Panel Arp Step %d" % s, "and", "normal",
                      [eq("OrvixControl/SelectedPage", 8), inside("Arpeggiator/UserPatternLength", s - 1, 31),
                       eq("Editor Part View/Arpeggiator Page", 1)]))
    for v, name in enumerate(("Patch", "Velocity", "Unison")):
        conds.append(("Panel Common %s" % name, "and", "normal",
                      [eq("OrvixControl/SelectedPage", 9), eq("Editor Part View/Common Page", v)]))
    conds.append(("Panel Envelopes 3+4", "and", "normal",
                  [eq("OrvixControl/SelectedPage", 3), eq("Editor Part View/Envelope Page", 1)]))
    conds.append(("Panel Filter Routing Split", "and", "normal",
                  [eq("Filters/Routing", 3), eq("OrvixControl/SelectedPage", 2)]))
    conds.append(("Panel Output Select", "or", "normal",
                  [eq("OrvixControl/SelectedPage", 9), eq("OrvixControl/SelectedPage", 11)]))
    conds.append(("Panel Librarian", "or", "normal",
                  [eq("OrvixControl/SelectedPage", 10), eq("OrvixControl/SelectedPage", 0)]))
    conds.append(("Show Device Ready", "and", "normal", [eq("Hardware/Connected", 1), eq(E, 0)]))
    page_locks = [("Oscillators", ["Oscillator 1", "Oscillator 2", "Oscillator 3", "Oscillator Common",
                                   "Oscillator Mixer", "Noise", "Punch", "Unison"]),
                  ("Filters", ["Filter 1", "Filter 2", "Filter Common", "Filter Amplifier", "Filter Envelope",
                               "Amplifier Envelope"]),
                  ("Envelopes", ["Filter Envelope", "Amplifier Envelope"]),
                  ("LFOs", ["LFO 1", "LFO 2", "LFO 3", "LFO Modulation 1", "LFO Modulation 2", "LFO Modulation 3"]),
                  ("Matrix", ["Matrix Slot %d" % n for n in range(1, 7)]),
                  ("Effects 1", ["FX Chorus", "FX Delay", "FX Reverb", "FX Phaser", "FX EQ"]),
                  ("Effects 2", ["FX Input", "FX Distortion", "FX Filter Bank", "FX Characters", "FX Env Follower",
                                 "FX Vocoder"]),
                  ("Arpeggiator", ["Arpeggiator Settings", "Arpeggiator Pattern"])]
    for page, locks in page_locks:
        conds.append(("Page %s Locked" % page, "or", "normal", [eq("Locks/" + n, 1) for n in locks]))
    for name, path, v in (("Tooltips On", "Editor Preferences/Show Tooltips", 1),
                          ("Show Values On", "Editor Preferences/Show Values", 1),
                          ("Zoom Small", "Editor Window/Zoom", 0), ("Zoom Normal", "Editor Window/Zoom", 1),
                          ("Zoom Large", "Editor Window/Zoom", 2), ("Sort Ascending", "Librarian View/Sort Order", 0),
                          ("Sort Descending", "Librarian View/Sort Order", 1),
                          ("Show Categories On", "Librarian View/Show Categories", 1)):
        conds.append((name, "and", "normal", [eq(path, v)]))
    for v, name in enumerate(("What's New", "Welcome", "Update")):
        conds.append(("Welcome Page %s" % name, "and", "normal",
                      [eq("Internal System Info/Display Welcome Page Type", v),
                       eq("Internal System Info/Display Welcome Page", 1)]))
    for v, name in enumerate(("Dev", "Alpha", "Beta", "Release")):
        conds.append(("Version Suffix %s" % name, "and", "normal",
                      [eq("Internal System Info/Orvix NX Control Version Suffix", v)]))
    for v, model in enumerate(("Classic", "Swarm", "Wavetable")):
        conds.append(("Overview Osc %s" % model, "and", "normal",
                      [eq("Oscillator 1/Mode", v), eq("OrvixControl/SelectedPage", 0), eq("Vocoder/Mode", 0)]))
    conds.append(("Overview Vocoder Active", "and", "normal",
                  [outside("Vocoder/Mode", 0, 0), eq("OrvixControl/SelectedPage", 0)]))
    conds.append(("Overview Filter Bank Active", "and", "normal",
                  [outside("Filter Bank/Mix", 0, 0), eq("OrvixControl/SelectedPage", 0)]))
    conds.append(("Overview Arpeggiator Active", "and", "normal",
                  [outside("Arpeggiator/Mode", 0, 0), eq("OrvixControl/SelectedPage", 0),
                   eq("Locks/Arpeggiator Settings", 0)]))
    conds.append(("Overview Unison Active", "and", "normal",
                  [outside("Unison/Mode", 0, 0), eq("OrvixControl/SelectedPage", 0), eq("Locks/Unison", 0)]))
    # A few names are given twice; the reader keeps the later definition.
    for name in ("Live Mode On", "Debug On", "Compare On", "Direct Monitoring On"):
        conds.append(next(c for c in conds if c[0] == name))
    messages = [("cc_copy", 1, short_message("controller", {0: ["OrvixControlProgramChanges/BankMSB"],
                                                            32: ["OrvixControlProgramChanges/BankLSB"]})),
                ("programchange", 2, [structure(0, "programchange"),
                                       param_byte(1, "OrvixControlProgramChanges/Program")])]
    return dict(name="Orvix Control Editor", sets=sets, lists=lists, conds=conds, messages=messages,
                mapping=None, global_init=None, param_init=None, encoding="UTF-8")


# ---------------------------------------------------------------------------------------------
# Writing
# ---------------------------------------------------------------------------------------------

def attrs(pairs):
    return "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in pairs if v is not None)


def write_parameter(out, prm):
    a = [("name", prm.name), ("minValue", prm.lo), ("maxValue", prm.hi), ("defaultValue", prm.default)]
    if prm.vlist:
        a.append(("valuelist", prm.vlist))
    a.append(("part", "all" if prm.per_part else "none"))
    if prm.cond:
        a.append(("condition", prm.cond))
    if prm.message:
        a.append(("defaultmessage", prm.message))
        a.append(("controllerindex", prm.ctrl))
    if prm.automatable:
        a.append(("automatable", "true"))
    if prm.perf is not None:
        a.append(("performanceCtrl", "true" if prm.perf else "false"))
    if prm.kind:
        a.append(("type", prm.kind))
    if prm.meta:
        a.append(("meta", "true"))
    if not prm.clients and not prm.children:
        out.append("      <Parameter%s/>" % attrs(a))
        return
    out.append("      <Parameter%s>" % attrs(a))
    for client, ca, cb, maps in prm.clients:
        ca_attrs = attrs([("name", client), ("a", ca), ("b", cb)])
        if not maps:
            out.append("        <Client%s/>" % ca_attrs)
        else:
            out.append("        <Client%s>" % ca_attrs)
            for cv, mv in maps:
                out.append("          <Map%s/>" % attrs([("clientval", cv), ("metaval", mv)]))
            out.append("        </Client>")
    for child in prm.children:
        out.append("        <Child>%s</Child>" % escape(child))
    out.append("      </Parameter>")


def write_document(doc, device):
    out = ['<?xml version="1.0" encoding="%s"?>' % doc["encoding"],
           "<Remotedevice%s>" % attrs([("name", doc["name"]), ("device", device), ("version", VERSION),
                                       ("releasedate", RELEASE)]),
           "  <ParameterSets>"]
    for s, composite, params in doc["sets"]:
        out.append("    <ParameterSet%s>" % attrs([("name", s), ("compositeText", "true" if composite else None)]))
        for prm in params:
            write_parameter(out, prm)
        out.append("    </ParameterSet>")
    out.append("  </ParameterSets>")
    out.append("  <Valuelists>")
    for name in sorted(doc["lists"]):
        out.append("    <Valuelist%s>" % attrs([("name", name), ("type", "text")]))
        for index, text in doc["lists"][name]:
            out.append("      <Entry index=\"%d\">%s</Entry>" % (index, escape(text)))
        out.append("    </Valuelist>")
    out.append("  </Valuelists>")
    out.append("  <Conditionsets>")
    conds = doc["conds"]
    items = conds if isinstance(conds, list) else [(k,) + v for k, v in conds.items()]
    for name, operand, result, tests in items:
        out.append("    <Condition%s>" % attrs([("name", name), ("operand", operand), ("result", result)]))
        for t, lo, hi, path in tests:
            out.append("      <Test%s/>" % attrs([("type", t), ("minvalue", lo), ("maxvalue", hi), ("param", path)]))
        out.append("    </Condition>")
    out.append("  </Conditionsets>")
    out.append("  <MIDIMessages>")
    for name, mid, bytes_ in doc["messages"]:
        out.append("    <MIDIMessage%s>" % attrs([("name", name), ("id", mid)]))
        for b in bytes_:
            mapping = b.get("map")
            a = [(k, v) for k, v in b.items() if k != "map"]
            if not mapping:
                out.append("      <byte%s/>" % attrs(a))
                continue
            out.append("      <byte%s>" % attrs(a))
            for idx in sorted(mapping):
                for path in mapping[idx]:
                    out.append("        <parameter%s/>" % attrs([("mapindex", idx), ("content", path)]))
            out.append("      </byte>")
        out.append("    </MIDIMessage>")
    out.append("  </MIDIMessages>")
    if doc["mapping"] is not None:
        out.append('  <SoftknobMapping name="Soft Knob Destinations">')
        for index, path in doc["mapping"]:
            out.append("    <Mapping%s/>" % attrs([("parameter", path), ("index", index)]))
        out.append("  </SoftknobMapping>")
    if doc["global_init"] is not None:
        out.append("  <Initialisation>")
        for path, value in doc["global_init"]:
            out.append("    <GlobalInit%s/>" % attrs([("param", path), ("value", value)]))
        for path, value, part in doc["param_init"]:
            out.append("    <ParamInit%s/>" % attrs([("param", path), ("value", value), ("part", part)]))
        out.append("  </Initialisation>")
    out.append("</Remotedevice>")
    return "\n".join(out) + "\n"


def write_automation(parts):
    out = ['<?xml version="1.0" encoding="UTF-8"?>', "<AutomationList>"]
    for p in range(parts):
        for i, path in enumerate(AUTOMATION):
            out.append("  <Automation%s/>" % attrs([("Parameter", path), ("Part", p + 1),
                                                     ("Index", 128 + 640 * p + i)]))
    out.append("</AutomationList>")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------------------------
# Checks of the counts the plug-in relies on
# ---------------------------------------------------------------------------------------------

def counts(doc):
    params = [(s, p) for s, _, ps in doc["sets"] for p in ps]
    conds = doc["conds"]
    items = conds if isinstance(conds, list) else [(k,) + v for k, v in conds.items()]
    return dict(sets=len(doc["sets"]), params=len(params), per_part=sum(1 for _, p in params if p.per_part),
                lists=len(doc["lists"]), entries=sum(len(v) for v in doc["lists"].values()),
                conds=len(items), tests=sum(len(c[3]) for c in items), messages=len(doc["messages"]),
                bytes=sum(len(m[2]) for m in doc["messages"]),
                section=sum(1 for _, p in params if p.kind == "section"),
                reflector=sum(1 for _, p in params if p.kind == "reflector"),
                meta=sum(1 for _, p in params if p.meta))


def check(first, first_gl, editor):
    expect_first = dict(sets=79, params=587, per_part=482, lists=128, entries=6165, conds=123, tests=228,
                        messages=12, bytes=1089, section=0, reflector=0, meta=0)
    for doc in (first, first_gl):
        got = counts(doc)
        assert got == expect_first, (doc["name"], got)
        assert len(doc["mapping"]) == 128 and len(doc["param_init"]) == 33
    assert len(first["global_init"]) == 25 and len(first_gl["global_init"]) == 24
    got = counts(editor)
    assert got == dict(sets=21, params=141, per_part=87, lists=38, entries=124, conds=212, tests=421, messages=2,
                       bytes=5, section=39, reflector=1, meta=26), got
    names = {}
    for doc in (first, editor):
        for s, _, ps in doc["sets"]:
            for p in ps:
                path = s + "/" + p.name
                assert path not in names, path
                names[path] = p
    # Every reference resolves.
    lists = set(first["lists"]) | set(editor["lists"])
    condnames = set(first["conds"]) | set(c[0] for c in editor["conds"])
    condnames |= {"Hardware/Connected", "Hardware/Not Connected"}
    for path, p in names.items():
        assert p.vlist is None or p.vlist in lists, (path, p.vlist)
        assert p.cond is None or p.cond in condnames, (path, p.cond)
        if p.vlist:
            entries = (first["lists"].get(p.vlist) or editor["lists"][p.vlist])
            assert p.hi < len(entries) or p.vlist.startswith("Val gl "), (path, p.hi, len(entries))
        for c, _, _, _ in p.clients:
            assert c in names, c
        for c in p.children:
            assert c in names and names[c].per_part, c
    known = set(names) | {"SystemStatus/Error", "Hardware/Connected"}
    for doc in (first, editor):
        items = doc["conds"] if isinstance(doc["conds"], list) else [(k,) + v for k, v in doc["conds"].items()]
        for c in items:
            for t in c[3]:
                assert t[3] in known, (c[0], t[3])
        for _, _, bytes_ in doc["messages"]:
            for b in bytes_:
                if b["type"] == "parameter":
                    assert b["content"] in names, b["content"]
                for paths in b.get("map", {}).values():
                    for path in paths:
                        assert path in names, path
    assert sum(1 for c in editor["conds"] for t in c[3] if t[3] == "SystemStatus/Error") == 31
    # Initialisations are applied by text: each names a parameter and one of its list's entries.
    for doc in (first, first_gl):
        params = {s + "/" + p.name: p for s, _, ps in doc["sets"] for p in ps}
        for path, value in doc["global_init"] + [(path, value) for path, value, _ in doc["param_init"]]:
            if path == "Global Surround/Output OS":
                continue
            p = params[path]
            assert p.vlist and value in [t for _, t in doc["lists"][p.vlist]], (path, value)
    auto = [path for path, p in names.items() if p.automatable]
    assert sorted(auto) == sorted(AUTOMATABLE) and len(auto) == 164
    assert all(names[a].per_part for a in AUTOMATABLE)
    assert len(AUTOMATION) == 167
    perf = [path for path, p in names.items() if p.perf and not (p.message == "cc" and p.ctrl >= 64)]
    assert len(perf) == 16, perf


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    first = first_document(False)
    first_gl = first_document(True)
    editor = editor_document(first)
    check(first, first_gl, editor)
    files = {"remotedevice.xml": (write_document(first, "Orvix NX"), "iso-8859-1"),
             "remotedeviceGL.xml": (write_document(first_gl, "Orvix NX Brio"), "iso-8859-1"),
             "editordevice.xml": (write_document(editor, "Orvix Control"), "utf-8"),
             "automation.xml": (write_automation(16), "utf-8"),
             "automationGL.xml": (write_automation(4), "utf-8")}
    for name, (text, encoding) in files.items():
        with open(os.path.join(folder, name), "w", encoding=encoding, newline="\n") as f:
            f.write(text)


if __name__ == "__main__":
    main()
