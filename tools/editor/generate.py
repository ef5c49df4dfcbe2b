#!/usr/bin/env python3
"""Writes the editor descriptions of the plug-in.

Run by hand from the repository root after changing a table here or in tools/descriptions:

    python3 tools/editor/generate.py resources/orvixcontrol/XML

It writes editor.xml (the 16-part models) and editorGL.xml (the 4-part model). The views bind to
the parameters and conditions of tools/descriptions' documents: every sound parameter sits on the
page of its set (a knob, a menu for a short value list, a button for two states), the pages show
by the "Page ..." conditions of the editor-device description, and the tabs of a page by its part
view conditions. The images these views name are drawn by tools/editor/images.cpp. A test
regenerates both documents into a temporary folder and compares, so edit the tables, not the
documents.
"""

import importlib.machinery
import os
import sys
import types
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))


def _load_descriptions():
    path = os.path.join(HERE, "..", "descriptions", "generate.py")
    loader = importlib.machinery.SourceFileLoader("device_descriptions", path)
    module = types.ModuleType(loader.name)
    module.__file__ = path
    loader.exec_module(module)
    return module


descriptions = _load_descriptions()

VERSION = descriptions.VERSION
RELEASE = descriptions.RELEASE

WIDTH, HEIGHT = 907, 513
CONTENT = (4, 64, 899, 440)  # left, top, right, bottom of the page area

# Images, all drawn by images.cpp. Tiled ones stretch around their inset (left, top, right, bottom).
BITMAPS = {
    "BG_Main.png": None,
    "Panel.png": (5, 14, 5, 5),
    "Page.png": (6, 6, 6, 6),
    "Field.png": (3, 3, 3, 3),
    "Display.png": (4, 4, 4, 4),
    "Table.png": (4, 16, 4, 4),
    "Knob_Strip.png": None,
    "Knob_Big_Strip.png": None,
    "Slider_V_Strip.png": None,
    "Slider_H_Strip.png": None,
    "Button_Pair.png": None,
    "Button_Wide_Pair.png": None,
    "Button_Small_Pair.png": None,
    "Led_Pair.png": None,
    "Arrow_Up_Pair.png": None,
    "Arrow_Down_Pair.png": None,
    "Meter.png": None,
    "Handle.png": None,
    "Handle_Dot.png": None,
    "Handle_H.png": None,
    "Handle_V.png": None,
    "Step_On.png": None,
    "Step_Off.png": None,
    "Font_Label.png": None,
    "Font_Value.png": None,
    "Font_Title.png": None,
    "Font_Disabled.png": None,
    "Font_Selected.png": None,
}

# Frame heights of the image strips (one image per value step, stacked).
KNOB = 32
BIG_KNOB = 40
SLIDER_LONG, SLIDER_SHORT = 64, 16

FONTS = {"ControlFont": "Font_Value.png", "DisabledFont": "Font_Disabled.png"}
# A field that shows what the unit or the plug-in writes takes no edits (disabled) but is drawn as
# a value, not greyed.
SHOWN = {"ControlFont": "Font_Value.png", "DisabledFont": "Font_Value.png", "Enabled": "false"}

# The bitmap fonts (images.cpp): every glyph 6 pixels wide, cells 9 rows tall. Every text box is
# made at least as large as the widest text it can show.
GLYPH_W, GLYPH_H = 6, 9
LISTS = {}  # value list name to its (value, text) entries, set by build()


def text_width(text):
    return GLYPH_W * len(text)


def value_texts(p):
    """The texts a field bound to the parameter can show."""
    entries = LISTS.get(p.vlist) if p.vlist else None
    if entries:
        return [t for v, t in entries if p.lo <= v <= p.hi] or [""]
    return [str(p.lo), str(p.hi)]


def widest(texts):
    return max((text_width(t) for t in texts), default=0)


def is_text(p):
    """A parameter whose meaning is its text: every text of its value list is left empty here and
    written at run time (versions, the displays of the parameter under the mouse). It is shown in
    a text field, never as a switch or a menu."""
    entries = LISTS.get(p.vlist) if p.vlist else None
    return bool(entries) and all(t == "" for _, t in entries)


COLORS = {"text": (230, 236, 244), "dark": (28, 34, 44), "accent": (255, 170, 40)}


class View:
    """One view element: its type, attributes, Size and children."""

    def __init__(self, type_, name, x, y, w, h, **attrs):
        self.type = type_
        self.attrs = {"Name": name}
        self.attrs.update(attrs)
        self.size = (x, y, w, h)
        self.colors = {}
        self.children = []

    def add(self, view):
        self.children.append(view)
        return view

    def write(self, out, indent):
        pad = "  " * indent
        attrs = "".join(" %s=%s" % (k, quoteattr(str(v))) for k, v in self.attrs.items())
        out.append("%s<%s%s>" % (pad, self.type, attrs))
        for name, (r, g, b) in self.colors.items():
            out.append('%s  <%s red="%d" green="%d" blue="%d" alpha="255"/>' % (pad, name, r, g, b))
        x, y, w, h = self.size
        out.append('%s  <Size left="%d" top="%d" width="%d" height="%d"/>' % (pad, x, y, w, h))
        for child in self.children:
            child.write(out, indent + 1)
        out.append("%s</%s>" % (pad, self.type))


def label(name, x, y, w, h=9, font="Font_Label.png", align="Middle Center"):
    v = View("StaticText", name, x, y, w, h, Align=align, ControlFont=font, DisabledFont="Font_Disabled.png",
             Shadow="false", Enabled="false")
    return v


def panel(name, x, y, w, h, condition=None):
    v = View("Container", name, x, y, w, h, NormalBack="Panel.png", Transparent="false")
    if condition:
        v.attrs["Condition"] = condition
    v.colors["BackColor"] = COLORS["dark"]
    v.add(label(name, 4, 2, w - 8, 9, font="Font_Title.png", align="Middle Left"))
    return v


# ---------------------------------------------------------------------------------------------
# Parameters to controls
# ---------------------------------------------------------------------------------------------

# A few parameters take the other kinds of knobs and sliders, so that every view type is used.
KIND_OF = {
    "Patch Common/Panorama": "HorizontalKnob",
    "Patch Common/Portamento": "VerticalKnob",
    "Patch Common/Transpose": "InverseVerticalKnob",
    "Patch Common/Volume": "VerticalSlider",
    "Patch Common/Punch Intensity": "HorizontalSlider",
    "Unison/Detune": "InverseHorizontalKnob",
    "Unison/Pan Spread": "HorizontalSlider",
    "EQ/Low Gain": "VerticalSlider",
    "EQ/Mid Gain": "VerticalSlider",
    "EQ/High Gain": "VerticalSlider",
    "Patch Common/Tempo": "TextSlider",
}

CELL_W, CELL_H = 60, 46


def kind_of(path, p):
    if path in KIND_OF:
        return KIND_OF[path]
    count = p.hi - p.lo + 1
    if count == 2:
        return "Button"
    if p.vlist and 2 < count <= 24:
        return "Menu"
    return "Knob"


def cell_width(path, p):
    """The width a cell needs: its name on one line and its field's widest value."""
    w = max(CELL_W, text_width(p.name) + 8)
    kind = kind_of(path, p)
    if kind in ("Menu", "TextSlider"):
        w = max(w, widest(value_texts(p)) + 10)
    elif kind == "Button":
        w = max(w, widest(value_texts(p)) + 16)
    return w


def cell(path, p, x, y, w, part=None):
    """A control with its name above it, in a cell of w x CELL_H at (x, y)."""
    views = [label(p.name, x, y, w, 9)]
    kind = kind_of(path, p)
    extra = {"Parameter": path}
    if part is not None:
        extra["Part"] = part
    if kind in ("Knob", "VerticalKnob", "InverseVerticalKnob", "HorizontalKnob", "InverseHorizontalKnob"):
        views.append(View(kind, p.name, x + (w - KNOB) // 2, y + 11, KNOB, KNOB, NormalBack="Knob_Strip.png",
                          **extra))
    elif kind == "VerticalSlider":
        views.append(View(kind, p.name, x + (w - SLIDER_SHORT) // 2, y + 11, SLIDER_SHORT, 34,
                          NormalBack="Slider_V_Strip.png", **extra))
    elif kind == "HorizontalSlider":
        views.append(View(kind, p.name, x + 2, y + 20, w - 4, SLIDER_SHORT, NormalBack="Slider_H_Strip.png",
                          **extra))
    elif kind == "Button":
        bw = max(48, widest(value_texts(p)) + 12)
        views.append(View(kind, p.name, x + (w - bw) // 2, y + 18, bw, 16, NormalBack="Button_Pair.png",
                          Align="Middle Center", **FONTS, **extra))
    elif kind in ("Menu", "TextSlider"):
        views.append(View(kind, p.name, x + 2, y + 20, w - 4, 13, NormalBack="Field.png", Align="Middle Center",
                          **FONTS, **extra))
    return views


def column_widths(params, cols):
    widths = [CELL_W] * cols
    for i, (path, p) in enumerate(params):
        widths[i % cols] = max(widths[i % cols], cell_width(path, p))
    return widths


def group_size(title, params, cols):
    rows = (len(params) + cols - 1) // cols
    return max(sum(column_widths(params, cols)) + 8, text_width(title) + 8), 16 + rows * CELL_H + 4


def fitting_columns(title, params, cols, width):
    """The most columns up to `cols` whose panel is no wider than `width`."""
    while cols > 1 and group_size(title, params, cols)[0] > width:
        cols -= 1
    return cols


def group(title, params, x, y, cols, condition=None, part=None):
    """The parameters of one set in a panel, `cols` cells wide."""
    w, h = group_size(title, params, cols)
    widths = column_widths(params, cols)
    g = panel(title, x, y, w, h, condition)
    for i, (path, p) in enumerate(params):
        cx = 4 + sum(widths[:i % cols])
        for v in cell(path, p, cx, 16 + (i // cols) * CELL_H, widths[i % cols], part):
            g.add(v)
    return g


def flow(parent, area, blocks):
    """Places blocks (title, params, cols, extra views builder or None) left to right in rows; a
    block that does not fit beside the previous one takes fewer columns (more rows) there when
    that fits, else starts the next row."""
    left, top, right, bottom = area

    def size(title, params, cols, builder):
        w, h = group_size(title, params, cols)
        if builder:
            w, h = max(w, builder[0]), h + builder[1]
        return w, h

    x, y, row_h = left, top, 0
    for title, params, cols, builder in blocks:
        cols = fitting_columns(title, params, cols, right - left)
        beside = [c for c in range(cols, 0, -1)
                  if x + size(title, params, c, builder)[0] <= right
                  and y + size(title, params, c, builder)[1] <= bottom]
        if x > left and beside:
            cols = beside[0]
        elif x > left:
            x, y, row_h = left, y + row_h + 4, 0
        w, h = size(title, params, cols, builder)
        rows = (len(params) + cols - 1) // cols
        if y + h > bottom:
            raise SystemExit("page content does not fit: %s" % title)
        g = group(title, params, x, y, cols)
        g.size = (x, y, w, h)
        g.children[0].size = (4, 2, w - 8, 9)
        if builder:
            for v in builder[2](16 + rows * CELL_H, w):
                g.add(v)
        parent.add(g)
        x += w + 4
        row_h = max(row_h, h)
    return y + row_h


# ---------------------------------------------------------------------------------------------
# Pages
# ---------------------------------------------------------------------------------------------

# Page: (sets shown always, [(tab, sets)]) with the part view whose tabs they are.
PAGE_SETS = {
    "Oscillators": ("Oscillator Page", [], [
        ("Oscillator 1", ["Oscillator 1", "Oscillator 1 Swarm", "Oscillator 1 Wavetable"]),
        ("Oscillator 2", ["Oscillator 2", "Oscillator 2 Swarm", "Oscillator 2 Wavetable"]),
        ("Oscillator 3", ["Oscillator 3", "Suboscillator", "Oscillators", "Noise Oscillator", "Ring Modulator",
                          "Voice Saturation"])]),
    "Filters": ("Filter Page", ["Filters"], [("Filter 1", ["Filter 1"]), ("Filter 2", ["Filter 2"])]),
    "Envelopes": ("Envelope Page", [], [("Filter+Amp", ["Filter Envelope", "Amp Envelope"]),
                                        ("Envelope 3+4", ["Envelope 3", "Envelope 4"])]),
    "LFOs": ("LFO Page", ["LFOs"], [("LFO 1", ["LFO 1"]), ("LFO 2", ["LFO 2"]), ("LFO 3", ["LFO 3"])]),
    "Matrix": ("Matrix Page", ["Assigns"], [("Slots 1-3", ["Assign Slot 1", "Assign Slot 2", "Assign Slot 3"]),
                                            ("Slots 4-6", ["Assign Slot 4", "Assign Slot 5", "Assign Slot 6"])]),
    "Effects 1": ("Effects Page", ["Phaser", "EQ"], [("Chorus", ["Chorus"]), ("Delay", ["Delay"]),
                                                     ("Reverb", ["Reverb"])]),
    "Effects 2": (None, ["Vocoder", "Analog Boost", "Input", "Filter Bank", "Input Follower", "Input Ring Modulator",
                         "Patch Distortion", "FX Upper", "FX Lower"], []),
    "Arpeggiator": ("Arpeggiator Page", [], [("Settings", ["Arpeggiator"]), ("Pattern", [])]),
    "Common": ("Common Page", [], [
        ("Patch", ["Patch Common", "Categories", "Single Patchmanagement", "Soft Knobs", "Surround"]),
        ("Velocity", ["Velocity Response", "Internal MIDI Standard Parameters"]),
        ("Unison", ["Unison", "Multi Part Parameter", "Multi Part Bits"])]),
}

# Covered by views that show several parameters (the step sequencer, the patch name field).
COVERED_SETS = {"Arpeggiator User Pattern", "Single Patch Name", "Multi Patch Name"}

SETUP_SETS = ["Multi Parameters", "Global Master", "Global MIDI", "Global USB", "Global System", "Global Display",
              "Global Input", "Global Panel", "Global Clock", "Global Keyboard", "Global Audio",
              "Global Controllers", "Global Arpeggiator", "Global Soft Knob Configuration", "Global Patch Select",
              "Global Surround", "Multi Patchmanagement", "Sequencerstate", "Internal System Info", "Actions",
              "Intern Display"]


# Column counts that pack a crowded page (Effects 2) into its rows.
COLUMNS = {"Vocoder": 5, "Analog Boost": 1, "Input": 1, "Filter Bank": 7, "Input Follower": 2}


def columns(n, set_name=None):
    if set_name in COLUMNS:
        return COLUMNS[set_name]
    return max(1, min(n, 7 if n > 12 else 6 if n > 8 else n))


def sound_page(page, index, doc, sets_by_name):
    left, top, right, bottom = CONTENT
    v = View("Container", "Page " + page, left, top, right - left, bottom - top, Condition="Page " + page,
             NormalBack="Page.png", Transparent="false")
    v.colors["BackColor"] = COLORS["dark"]
    view, always, tabs = PAGE_SETS[page]
    w, h = right - left, bottom - top
    inner_top = 4
    if view:
        # Tab selector: LEDs bound to the part view, each with its name beside it.
        _, names = next(pv for pv in descriptions.PART_VIEWS if pv[0] == view)
        for k, tab in enumerate(names):
            x = w - 8 - (len(names) - k) * 96
            v.add(View("RadioButton", tab, x, 4, 12, 12, Parameter="Editor Part View/" + view, OnValue=k,
                       NormalBack="Led_Pair.png", Align="No Label"))
            v.add(label(tab, x + 14, 5, 80, 9, align="Middle Left"))
        inner_top = 20
    blocks = []
    for s in always:
        ps = sets_by_name[s]
        blocks.append((s, ps, columns(len(ps), s), extras(page, s, sets_by_name)))
    y = flow(v, (4, inner_top, w - 4, h - 4), blocks) if blocks else inner_top
    for tab, sets in tabs:
        condition = "%s %s" % (view, tab)
        t = View("Container", tab, 0, y, w, h - y, Condition=condition)
        tab_blocks = [(s, sets_by_name[s], columns(len(sets_by_name[s]), s), extras(page, s, sets_by_name))
                      for s in sets]
        if tab_blocks:
            flow(t, (4, 4, w - 4, h - y - 4), tab_blocks)
        for extra in tab_extras(page, tab, w, h - y):
            t.add(extra)
        v.add(t)
    return v


def extras(page, set_name, sets_by_name):
    """Views that a set's panel shows under its cells: (min width, height, builder)."""
    if set_name in ("Filter Envelope", "Amp Envelope", "Envelope 3", "Envelope 4"):
        return (188, 64, lambda y, w: [display("ADSTREnvelope", set_name + " Curve", 4, y, w - 8, 60,
                                               set_name + "/Attack")])
    if set_name == "Filter 1":
        return (248, 64, lambda y, w: [
            display("LP4Response", "Low Pass", 4, y, 116, 60, "Filter 1/Cutoff"),
            display("HP4Response", "High Pass", 124, y, 116, 60, "Filter 1/Cutoff")])
    if set_name == "Filter 2":
        return (248, 64, lambda y, w: [
            display("BP4Response", "Band Pass", 4, y, 116, 60, "Filter 2/Cutoff"),
            display("BS4Response", "Band Stop", 124, y, 116, 60, "Filter 2/Offset for FilterLink")])
    if set_name == "Oscillator 1":
        return (248, 64, lambda y, w: [
            View("OscClassicShape", "Osc 1 Shape", 4, y, 116, 60, Parameter="Oscillator 1/Pulsewidth",
                 NormalBack="Display.png"),
            View("OscSwarmShape", "Osc 1 Swarm", 124, y, 116, 60, Parameter="Oscillator 1 Swarm/Density",
                 NormalBack="Display.png")])
    if set_name == "Oscillator 2":
        return (248, 64, lambda y, w: [
            View("OscClassicShape", "Osc 2 Shape", 4, y, 116, 60, Parameter="Oscillator 2/Pulsewidth",
                 NormalBack="Display.png"),
            View("OscSwarmShape", "Osc 2 Swarm", 124, y, 116, 60, Parameter="Oscillator 2 Swarm/DetuneSpread",
                 NormalBack="Display.png")])
    return None


def display(type_, name, x, y, w, h, path):
    return View(type_, name, x, y, w, h, Parameter=path, NormalBack="Display.png", NormalFore="Handle_Dot.png",
                NormalHandle="Handle_Dot.png", HorizontalHandle="Handle_H.png", VerticalHandle="Handle_V.png")


def tab_extras(page, tab, w, h):
    if page == "Arpeggiator" and tab == "Pattern":
        views = [View("ArpEdit", "User Pattern", 4, 4, w - 8, 200, Parameter="Arpeggiator User Pattern/Step 1 Length",
                      NormalBack="Display.png", NormalFore="Step_On.png", DisabledFore="Step_Off.png",
                      PressedFore="Step_On.png", FocusFore="Step_On.png", HoverFore="Step_On.png")]
        actions = ["ExecuteARPShiftLeft", "ExecuteARPShiftRight", "ExecuteARPRandomNote", "ExecuteARPRandomVelo",
                   "ExecuteARPRandomLength"]
        texts = ["Shift Left", "Shift Right", "Random Note", "Random Velo", "Random Len"]
        for i, (a, t) in enumerate(zip(actions, texts)):
            views.append(View("KickButton", t, 4 + i * 100, 210, 96, 16, Parameter="OrvixControl/" + a,
                              NormalBack="Button_Wide_Pair.png", Align="Middle Center", **FONTS))
        return views
    return []


def easy_page(doc, editor_sets):
    left, top, right, bottom = CONTENT
    v = View("Container", "Page Easy", left, top, right - left, bottom - top, Condition="Page Easy",
             NormalBack="Page.png", Transparent="false")
    v.colors["BackColor"] = COLORS["dark"]
    overview = [("Overview/" + p.name, p) for p in editor_sets["Overview"]]
    # As many knobs a row as fit at the width of the longest name.
    cw = max(66, max(text_width(p.name) for _, p in overview) + 10)
    cols = (886 - 8) // cw
    cw = (886 - 8) // cols
    rows = (len(overview) + cols - 1) // cols
    g = panel("Overview", 4, 4, cols * cw + 8, rows * 56 + 20)
    for i, (path, p) in enumerate(overview):
        x, y = 4 + (i % cols) * cw, 16 + (i // cols) * 56
        g.add(label(p.name, x, y, cw - 2, 9))
        g.add(View("MaskedKnob", p.name, x + (cw - 2 - BIG_KNOB) // 2, y + 11, BIG_KNOB, BIG_KNOB, Parameter=path,
                   NormalBack="Knob_Big_Strip.png"))
    v.add(g)
    # The displays share what the overview and the modes leave.
    top_y = 4 + rows * 56 + 20 + 4
    modes_h = 70
    dh = (bottom - top) - 4 - modes_h - 4 - top_y - 22
    e = panel("Envelopes", 4, top_y, 440, dh + 22)
    e.add(display("ADSTREnvelope", "Filter Envelope", 4, 16, 212, dh, "Filter Envelope/Attack"))
    e.add(display("ADSTREnvelope", "Amp Envelope", 222, 16, 212, dh, "Amp Envelope/Attack"))
    v.add(e)
    f = panel("Filters", 450, top_y, 440, dh + 22)
    f.add(display("LP4Response", "Filter 1", 4, 16, 212, dh, "Filter 1/Cutoff"))
    f.add(display("BS4Response", "Filter 2", 222, 16, 212, dh, "Filter 2/Cutoff"))
    v.add(f)
    m = panel("Modes", 4, top_y + dh + 26, 886, modes_h)
    m.add(label("Live Mode", 4, 16, 100, align="Middle Left"))
    m.add(View("URLButton", "Live Mode", 4, 28, 96, 16, Parameter="OrvixControl/Live Mode", OnValue=1,
               NormalBack="Button_Wide_Pair.png", Align="Middle Center", **FONTS))
    m.add(label("Compare", 110, 16, 100, align="Middle Left"))
    m.add(View("DblClkButton", "Compare", 110, 28, 96, 16, Parameter="Patch Compare/Compare",
               NormalBack="Button_Wide_Pair.png", Align="Middle Center", **FONTS))
    m.add(label("Monitoring", 216, 16, 100, align="Middle Left"))
    m.add(View("Button", "Direct Monitoring", 216, 28, 96, 16, Parameter="OrvixControl/Direct Monitoring",
               NormalBack="Button_Wide_Pair.png", Align="Middle Center", **FONTS))
    m.add(label("Tempo", 322, 16, 100, align="Middle Left"))
    m.add(View("TextSlider", "BPM", 322, 28, 96, 14, Parameter="Tempo Display/BPM", NormalBack="Field.png",
               Align="Middle Center", **FONTS))
    m.add(label("Help", 428, 16, 100, align="Middle Left"))
    m.add(View("HierarchicMenu", "Help", 428, 28, 140, 14, Parameter="OrvixControl/Help Menu",
               NormalBack="Field.png", Align="Middle Left", **FONTS))
    m.add(label("Section Locks", 580, 16, 78, align="Middle Left"))
    m.add(View("Knob", "Lock Indicator", 603, 30, KNOB, KNOB, Parameter="OrvixControl/Global Section Lock Indicator",
               NormalBack="Knob_Strip.png"))
    for n in (1, 2, 3):
        x = 664 + (n - 1) * 74
        m.add(label("Softknob %d" % n, x, 16, 72, 9, align="Middle Center"))
        m.add(View("Knob", "Softknob %d" % n, x + 20, 30, KNOB, KNOB, Parameter="Softknobs/Softknob %d" % n,
                   Condition="OrvixControl/Softknob%d Enabled" % n, NormalBack="Knob_Strip.png"))
    v.add(m)
    return v


def librarian_page(gl):
    """Two patch browsers stacked on the left (the tables' cells need 81 pixels each: label 18, text
    63; their 16 rows one line apart) above the remote templates (120 pixels a cell: label 16, text 96; 8 rows), with
    search on the right. The three tables take all but 16 pixels of the page's height."""
    left, top, right, bottom = CONTENT
    w, h = right - left, bottom - top
    v = View("Container", "Page Librarian", left, top, w, h, Condition="Page Librarian", NormalBack="Page.png",
             Transparent="false")
    v.colors["BackColor"] = COLORS["dark"]
    table_h = 16 * GLYPH_H
    pc = View("PatchContainer", "Banks", 4, 2, 656, 2 * table_h + 4, NormalBack="Page.png", Transparent="false")
    pc.colors["BackColor"] = COLORS["dark"]
    for b in (0, 1):
        pc.add(View("PatchBrowser", "Browser %d" % b, 4, 2 + b * table_h, 648, table_h,
                    Parameter="Browser %d/Selected Bank" % b, NormalBack="Table.png", ControlFont="Font_Value.png",
                    DisabledFont="Font_Disabled.png", SelectedFont="Font_Selected.png"))
    v.add(pc)
    remote_h = 8 * GLYPH_H
    ty = 2 + 2 * table_h + 4 + 2
    templates = View("Container", "Remote Templates", 4, ty, 656, h - ty - 2, NormalBack="Page.png",
                     Transparent="false")
    templates.colors["BackColor"] = COLORS["dark"]
    templates.add(View("RemoteBrowser", "Templates", 4, 2, 480, remote_h,
                       Parameter="Remote Templates/Selected Template", NormalBack="Table.png",
                       ControlFont="Font_Value.png", DisabledFont="Font_Disabled.png",
                       SelectedFont="Font_Selected.png"))
    templates.add(label("Remote Templates", 490, 2, 160, 9, font="Font_Title.png", align="Middle Left"))
    templates.add(label("Load Template", 490, 14, 160, align="Middle Left"))
    templates.add(View("HierarchicMenu", "Load Template", 490, 24, 160, 14,
                       Parameter="Repository Actions/Load Template File", NormalBack="Field.png",
                       Align="Middle Left", **FONTS))
    templates.add(label("Save Template", 490, 42, 160, align="Middle Left"))
    templates.add(View("HierarchicMenu", "Save Template", 490, 52, 160, 14,
                       Parameter="Repository Actions/Save Template File", NormalBack="Field.png",
                       Align="Middle Left", **FONTS))
    v.add(templates)
    side_x = 664
    sw = w - side_x - 4
    side = panel("Search", side_x, 2, sw, h - 4)
    fw = sw - 8
    side.add(label("Search", 4, 16, 120, align="Middle Left"))
    side.add(View("SearchEdit", "Search", 4, 28, fw, 14, Parameter="Repository Actions/Search",
                  NormalBack="Field.png", Align="Middle Left", **FONTS))
    side.add(label("Category", 4, 48, 120, align="Middle Left"))
    side.add(View("Menu", "Category", 4, 60, fw, 14, Parameter="Repository Actions/Category Filter",
                  Condition="OrvixControl/Browser/Category Filter Selected", NormalBack="Field.png",
                  Align="Middle Left", **FONTS))
    side.add(View("Menu", "Category Any", 4, 60, fw, 14, Parameter="Repository Actions/Category Filter",
                  Condition="OrvixControl/Browser/Category Filter Not Selected", NormalBack="Field.png",
                  Align="Middle Center", **FONTS))
    side.add(View("WebDisplay", "News", 4, 84, fw, 20))
    v.add(side)
    return v


def setup_page(first_sets, editor_sets):
    left, top, right, bottom = CONTENT
    w, h = right - left, bottom - top
    v = View("Container", "Page Setup", left, top, w, h, Condition="Page Setup", NormalBack="Page.png",
             Transparent="false")
    v.colors["BackColor"] = COLORS["dark"]
    # Global settings as a compact list: a name and a field (or a button) per row.
    rows = []
    for s in SETUP_SETS:
        for p in first_sets.get(s, []):
            rows.append((s + "/" + p.name, p))
    for s in ("Editor Preferences", "Editor Window", "Librarian View", "Keyboard", "Undo Display",
              "Browser Filter", "Patch Preview", "Editor Colors", "Info Panel", "Debug"):
        for p in editor_sets[s]:
            rows.append((s + "/" + p.name, p))
    # Four columns of rows: a name and its field (or button) on one row, or, where the name or the
    # widest value is too long for that, the field on the row below.
    row_h, cols = 11, 4
    per_col = (h - 4) // row_h
    col_w = (w - 8) // cols
    lw = 126
    fw = col_w - lw - 10
    slot = 0
    for path, p in rows:
        name = path.split("/", 1)[1]
        text = is_text(p)
        button = not text and p.hi - p.lo == 1
        need = 48 if button else max(60, widest(value_texts(p)) + 10)
        two = text_width(name) > lw or need > fw
        if slot % per_col + (2 if two else 1) > per_col:
            slot += per_col - slot % per_col
        x, y = 4 + (slot // per_col) * col_w, 2 + (slot % per_col) * row_h
        if two:
            v.add(label(name, x, y + 1, col_w - 6, 9, align="Middle Left"))
            fx, fy, width = x + 12, y + row_h, col_w - 18
        else:
            v.add(label(name, x, y + 1, lw, 9, align="Middle Left"))
            fx, fy, width = x + lw + 4, y, fw
        if text_width(name) > col_w - 6 or need > width:
            raise SystemExit("setup entry does not fit: " + path)
        if button:
            v.add(View("Button", name, fx, fy, 48, 11, Parameter=path, NormalBack="Button_Small_Pair.png",
                       Align="Middle Center", **FONTS))
        elif text:
            v.add(View("TextEdit", name, fx, fy, width, 11, Parameter=path, NormalBack="Field.png",
                       Align="Middle Center", **SHOWN))
        else:
            v.add(View("Menu" if p.vlist else "TextEdit", name, fx, fy, width, 11, Parameter=path,
                       NormalBack="Field.png", Align="Middle Center", **FONTS))
        slot += 2 if two else 1
    if slot > cols * per_col:
        raise SystemExit("setup page does not fit: %d rows" % slot)
    return v


def header(first):
    """The title with the part and patch selection beside it, the page selector below, and the
    displays of the parameter under the mouse below that."""
    title = first["name"].upper() + " CONTROL"
    views = [label(title, 8, 6, text_width(title), 12, font="Font_Title.png", align="Middle Left")]
    panel_part = next(p for s, _, ps in first["sets"] if s == "Multi Parameters" for p in ps if p.name == "Panel Part")
    x = 8 + text_width(title) + 24
    views.append(label("Part", x, 8, text_width("Part"), 9, align="Middle Left"))
    x += text_width("Part") + 4
    part_w = widest(value_texts(panel_part)) + 10
    views.append(View("DecButton", "Part Down", x, 6, 12, 12, Parameter="Multi Parameters/Panel Part",
                      NormalBack="Arrow_Down_Pair.png", Align="No Label"))
    views.append(View("Menu", "Panel Part", x + 14, 6, part_w, 13, Parameter="Multi Parameters/Panel Part",
                      NormalBack="Field.png", Align="Middle Center", **FONTS))
    x += 14 + part_w + 2
    views.append(View("IncButton", "Part Up", x, 6, 12, 12, Parameter="Multi Parameters/Panel Part",
                      NormalBack="Arrow_Up_Pair.png", Align="No Label"))
    x += 20
    # The patch the shown part plays, by the name its dump holds (what the unit plays and the state
    # saves); the librarian's load and save menus beside it are choosers whose own value is only
    # the entry picked last, so they show an arrow and no text ("No Label").
    views.append(label("Patch", x, 8, text_width("Patch"), 9, align="Middle Left"))
    x += text_width("Patch") + 4
    views.append(View("NameEdit", "Patch Name", x, 6, 96, 13, Parameter="Single Patch Name/Name", Part=-1,
                      NormalBack="Field.png", Align="Middle Center", **FONTS))
    x += 96 + 12
    for name, title, path in (("Load Patch", "Load", "Repository Actions/Current Patch"),
                              ("Save Patch", "Save", "Repository Actions/Current Patch Save Action")):
        views.append(label(title, x, 8, text_width(title), 9, align="Middle Left"))
        x += text_width(title) + 2
        views.append(View("PatchSaveMenu" if title == "Save" else "HierarchicMenu", name, x, 6, 12, 12,
                          Parameter=path, NormalBack="Arrow_Down_Pair.png", Align="No Label", **FONTS))
        x += 12 + 12
    x = 8
    for i, page in enumerate(descriptions.PAGES_EDITOR):
        views.append(View("RadioButton", page, x, 25, 12, 12, Parameter="OrvixControl/SelectedPage", OnValue=i,
                          NormalBack="Led_Pair.png", Align="No Label"))
        views.append(label(page, x + 14, 26, text_width(page), 9, align="Middle Left"))
        x += 14 + text_width(page) + 12
    if x > WIDTH:
        raise SystemExit("page selector does not fit")
    # The parameter under the mouse: its name, value, original value and part, each named, and empty
    # while the mouse is on nothing that has a parameter.
    x = 8
    for name, title, w in (("Display Parameter", "Parameter", 232), ("Display Value", "Value", 110),
                           ("Display Original Value", "Original", 110), ("Display Part", "Part", 56)):
        views.append(label(title, x, 46, text_width(title), 9, align="Middle Left"))
        x += text_width(title) + 4
        views.append(View("TextEdit", name, x, 44, w, 13, Parameter="OrvixControl/" + name, Part=0,
                          NormalBack="Field.png", Align="Middle Left", **SHOWN))
        x += w + 12
    return views


def part_strip(parts):
    """A level meter and patch name field per part, each for its own part."""
    left, top, right, bottom = 4, 444, 903, 511
    w = (right - left) // parts
    views = []
    s = View("Container", "Parts", left, top, right - left, bottom - top, NormalBack="Panel.png", Transparent="false")
    s.colors["BackColor"] = COLORS["dark"]
    for p in range(parts):
        x = 2 + p * w
        s.add(label("Part %d" % (p + 1), x, 2, w - 4, 9))
        s.add(View("VUSlider", "Volume %d" % (p + 1), x + (w - 12) // 2, 12, 12, 40,
                   Parameter="Multi Part Parameter/Volume", Part=p, NormalBack="Meter.png",
                   NormalHandle="Handle.png"))
        s.add(View("NameEdit", "Name %d" % (p + 1), x, 54, w - 4, 11, Parameter="Single Patch Name/Name", Part=p,
                   NormalBack="Field.png", Align="Middle Center", **FONTS))
    views.append(s)
    return views


def build(gl):
    first = descriptions.first_document(gl)
    editor = descriptions.editor_document(descriptions.first_document(False))
    LISTS.clear()
    LISTS.update(editor["lists"])
    LISTS.update(first["lists"])
    first_sets = {s: ps for s, _, ps in first["sets"]}
    editor_sets = {s: ps for s, _, ps in editor["sets"]}
    sets_by_name = {s: [(s + "/" + p.name, p) for p in ps] for s, ps in first_sets.items()}
    frame = []
    frame += header(first)
    frame.append(easy_page(first, editor_sets))
    for i, page in enumerate(descriptions.PAGES_EDITOR):
        if page in PAGE_SETS:
            frame.append(sound_page(page, i, first, sets_by_name))
    frame.append(librarian_page(gl))
    frame.append(setup_page(first_sets, editor_sets))
    frame += part_strip(4 if gl else 16)
    return first, frame


def placed_sets(frame):
    """Set names of every bound parameter below the views."""
    out = set()

    def walk(v):
        p = v.attrs.get("Parameter")
        if p:
            out.add(p.split("/", 1)[0])
        for c in v.children:
            walk(c)

    for v in frame:
        walk(v)
    return out


def check(first, frame):
    placed = placed_sets(frame)
    for s, _, ps in first["sets"]:
        if any(p.per_part for p in ps) and s not in COVERED_SETS:
            assert s in placed, "sound set without a page: " + s
    types = set()

    def walk(v):
        types.add(v.type)
        for c in v.children:
            walk(c)

    for v in frame:
        walk(v)
    assert len(types) == 37, sorted(types)


def write(frame):
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<Editor version=%s releasedate=%s>' % (quoteattr(VERSION), quoteattr(RELEASE)), "  <Bitmaps>"]
    for i, (name, inset) in enumerate(sorted(BITMAPS.items())):
        element = "bmp%05d" % (128 + i)
        if inset:
            out.append('    <%s Name="%s" Tile="true"><TileInsetRect left="%d" top="%d" right="%d" bottom="%d"/>'
                       "</%s>" % ((element, name) + inset + (element,)))
        else:
            out.append('    <%s Name="%s" Tile="false"/>' % (element, name))
    out.append("  </Bitmaps>")
    out.append('  <Frame width="%d" height="%d" background="BG_Main.png" ShowTooltips="false" '
               'parameter="Multi Parameters/Panel Part">' % (WIDTH, HEIGHT))
    for v in frame:
        v.write(out, 2)
    out.append("  </Frame>")
    out.append("</Editor>")
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: generate.py OUTPUT_FOLDER")
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, gl in (("editor.xml", False), ("editorGL.xml", True)):
        first, frame = build(gl)
        check(first, frame)
        with open(os.path.join(folder, name), "w", encoding="utf-8", newline="\n") as f:
            f.write(write(frame))


if __name__ == "__main__":
    main()
