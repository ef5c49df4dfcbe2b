"""The device manager's logic engine description: string lists, sets and expressions."""

DOMAIN = "ControlCenter"

LISTS = [
    ("OrvixNXFamilies", 9, 9,
     ["Unknown", "Plinth", "Tundra", "Clavier", "Generic", "Brio", "Plinth", "Tundra", "Clavier", "Generic"]),
    ("InstallTextStrings", 4, 4,
     ["Press 'Start Update' to proceed.",
      "Your Orvix is up to date. Press 'Start Update' to re-install the operating system.",
      "Restoring Orvix to factory defaults and overwriting all ROM patches.",
      "Update completed. Press 'OK' to proceed to the chooser menu.",
      None]),
    ("NeedsUpdateList", 5, 5, ["", "OK", "Needs Update", "Error", "Not Supported", "Needs Service"]),
]


def p(name, lo, hi, default=0, lst=None, enabling=None):
    return ("parameter", name, lo, hi, default, lst, enabling)


def s(name, length, text="", enabling=None):
    return ("string", name, length, text, enabling)


def select_orvix():
    m = [p("Family", 0, 8, lst="OrvixNXFamilies"),
         p("SelectOrvixOK", 0, 20, enabling="SelectRow0Enable"),
         p("SelectedRow", 0, 6),
         p("NumOrvixes", 0, 7, default=7)]
    m += [s("Row%dOrvixName" % r, 40) for r in range(7)]
    m += [s("Row%dOrvixTypeName" % r, 40) for r in range(7)]
    m += [p("Row%dNeedsUpdate" % r, 0, 5, lst="NeedsUpdateList") for r in range(7)]
    m += [p("OrvixBooting", 0, 1), p("OrvixSelected", 0, 1), p("SelectedOrvixIndex", 0, 6),
          s("SelectedOrvixName", 24), s("SelectedOrvixOS", 24), s("SelectedOrvixOSLabel", 24, "OS:"),
          s("SelectedOrvixStatus", 24), s("SelectedOrvixStatusLabel", 24, "Status:")]
    return m


def orvix_nx():
    # Family reaches 9: the family code of an "ER" unit.
    m = [p("InBIOSMode", 0, 1), p("Family", 0, 9, lst="OrvixNXFamilies"), p("Busy", 0, 1), p("DeviceOK", 0, 1),
         p("Progress", 0, 100), s("ProgressText", 12), p("TimeLeft", 0, 1800), p("Always1", 1, 1, default=1),
         p("Always0", 0, 0, enabling="Always0"), p("IsBrio", 0, 1),
         p("TriggerBackup", 0, 1, enabling="NotBusy"), p("TriggerRestore", 0, 1, enabling="NotBusy"),
         p("BackupRestore", 0, 2), p("ChoosePathOK", 0, 1), p("BackupRestoreOK", 0, 20, enabling="Tab3Step2"),
         s("BackupRestorePath", 128, "No File Selected", enabling="Tab3Step2"),
         s("BackupRestoreText", 256, enabling="Tab3Step2"),
         p("ROMSource", 0, 1, enabling="NotBusy"), p("ROMTarget", 0, 26, enabling="Tab2Step1"),
         p("BurnROMOK", 0, 20, enabling="Tab2Step2")]
    m += [p("ROMUserBank%d" % n, 0, 1) for n in range(26)]
    m += [p("Install", 0, 20, enabling="Tab1Step1"), p("InstallFinished", 0, 1), p("InstallReboot", 0, 20),
          p("VersionMaj", 0, 9), p("VersionMin", 0, 9), p("VersionPatch", 0, 99),
          p("BinfileInstallTrigger", 0, 1), p("FactoryRestoreTrigger", 0, 1), p("SetNameTrigger", 0, 1),
          s("SetNameString", 31)]
    return m


SETS = [
    ("Tabs", [p("ActiveTab", 0, 4, enabling="NotBusyOrNoOrvix")]),
    ("SelectOrvix", select_orvix()),
    ("OrvixNX", orvix_nx()),
]


# Token programs: a path ("Set/Name") reads a parameter, ("expr", name) an expression, an int is a
# constant, any other word an operator.
def E(name):
    return ("expr", name)


def family_is(*codes):
    t = []
    for i, c in enumerate(codes):
        t += ["OrvixNX/Family", c, "eq"]
        if i:
            t.append("or")
    return t + ["Tabs/ActiveTab", 0, "eq", "and"]


def expressions():
    x = [("Always0", [0]),
         ("NotBusy", ["OrvixNX/Busy", "not"]),
         ("NoClick", [0]),
         ("NotBusyOrNoOrvix", ["SelectOrvix/OrvixSelected", 1, "eq", "OrvixNX/Install", 0, "eq", "and",
                               E("NotBusy"), "and", "SelectOrvix/OrvixBooting", 0, "eq", "and"]),
         ("tab1activeTundra", family_is(2, 7)),
         ("tab1activePlinth", family_is(1, 4, 6, 9)),
         ("tab1activeClavier", family_is(3, 8)),
         ("tab1activeBrio", family_is(5))]
    x += [("tab%dactive" % (n + 1), ["Tabs/ActiveTab", n, "eq"]) for n in range(1, 5)]
    x += [("SelectRow0Enable", [E("NotBusy"), "SelectOrvix/NumOrvixes", 0, "gt", "and", "SelectOrvix/OrvixBooting",
                                "not", "and", "SelectOrvix/Row0NeedsUpdate", 4, "lt", "and"])]
    x += [("SelectRow%dEnable" % n, ["SelectOrvix/NumOrvixes", n, "gt"]) for n in range(1, 7)]
    x += [("IsOrvixNX", ["OrvixNX/Family", 5, "ne"]),
          ("IsOrvixBrio", ["OrvixNX/Family", 5, "eq"]),
          ("Tab1Step1", [E("NotBusy")]),
          ("Tab1Step2", ["OrvixNX/InstallFinished", 1, "eq", 2, "*"]),
          ("Tab2Step1", ["OrvixNX/ROMSource", 0, "gt", E("NotBusy"), "and"]),
          ("Tab2Step2", ["OrvixNX/ROMTarget", 0, "gt", E("Tab2Step1"), "and"]),
          ("Tab3Step1", ["OrvixNX/BackupRestore", 0, "gt", E("NotBusy"), "and"]),
          ("Tab3Step2", ["OrvixNX/ChoosePathOK", 1, "eq", E("Tab3Step1"), "and"]),
          ("BootReady", ["SelectOrvix/NumOrvixes", 0, "gt", "SelectOrvix/OrvixBooting", "not", "add"]),
          ("InstallReady", ["OrvixNX/InstallFinished", "not", "OrvixNX/DeviceOK", "and", E("NotBusy"), "add"]),
          ("BurnROMReady", ["OrvixNX/ROMTarget", 0, "gt", "OrvixNX/ROMSource", 0, "gt", "and", E("NotBusy"), "add"]),
          ("BackupRestoreReady", ["OrvixNX/ChoosePathOK", 1, "eq", E("NotBusy"), "add"]),
          ("ShouldBackup", ["OrvixNX/BackupRestore", 1, "eq", "OrvixNX/ChoosePathOK", "and",
                            "OrvixNX/BackupRestoreOK", "and"]),
          ("ShouldRestore", ["OrvixNX/BackupRestore", 2, "eq", "OrvixNX/ChoosePathOK", "and",
                             "OrvixNX/BackupRestoreOK", "and"]),
          ("ShouldInstall", ["OrvixNX/Install", 1, "gte"]),
          ("ShouldBurnROM", ["OrvixNX/BurnROMOK", 1, "gte"]),
          ("ShouldDoFactoryRestore", ["OrvixNX/FactoryRestoreTrigger", 1, "eq"]),
          ("ShouldSetName", ["OrvixNX/SetNameTrigger", 1, "eq"])]
    x += [("ROMBankBrioUser%d" % n, [E("IsOrvixBrio"), "OrvixNX/ROMUserBank%d" % n, "and"]) for n in range(4)]
    x += [("ROMBankNXUser%d" % n, [E("IsOrvixNX"), "OrvixNX/ROMUserBank%d" % n, "and"]) for n in range(26)]
    return x


EXPRESSIONS = expressions()


def token_xml(t):
    if isinstance(t, int):
        return '<token o="const" c="%d"/>' % t
    if isinstance(t, tuple):
        return '<token e="%s/%s"/>' % (DOMAIN, t[1])
    if "/" in t:
        return '<token p="%s/%s"/>' % (DOMAIN, t)
    return '<token o="%s"/>' % t


def document():
    out = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<pe>", '  <domain name="%s">' % DOMAIN]
    for name, imax, vmax, texts in LISTS:
        assert len(texts) == imax + 1
        out.append('    <list name="%s" imax="%d" vmax="%d">' % (name, imax, vmax))
        for i, text in enumerate(texts):
            if text is not None:
                out.append('      <entry index="%d" string="%s"/>' % (i, text))
        out.append("    </list>")
    for set_name, members in SETS:
        out.append('    <set name="%s">' % set_name)
        for m in members:
            if m[0] == "parameter":
                _, name, lo, hi, default, lst, enabling = m
                a = 'name="%s" min="%d" max="%d"' % (name, lo, hi)
                if default:
                    a += ' d="%d"' % default
                if lst:
                    a += ' l="%s"' % lst
                if enabling:
                    a += ' e="%s"' % enabling
                out.append("      <parameter %s/>" % a)
            else:
                _, name, length, text, enabling = m
                a = 'name="%s" max="%d"' % (name, length)
                if enabling:
                    a += ' e="%s"' % enabling
                out.append("      <string %s>%s</string>" % (a, text) if text else "      <string %s/>" % a)
        out.append("    </set>")
    for name, tokens in EXPRESSIONS:
        out.append('    <expression name="%s">' % name)
        out += ["      " + token_xml(t) for t in tokens]
        out.append("    </expression>")
    out += ["  </domain>", "</pe>", ""]
    return "\n".join(out)


def check():
    names = [m[1] for _, members in SETS for m in members]
    assert len(names) == 1 + 33 + 56, len(names)
    assert len(EXPRESSIONS) == 67, len(EXPRESSIONS)
