"""The device manager's window description: containers and controls with their bindings."""

D = "ControlCenter/"
FONT = "PNG/FNT_LCD_5x7_White.png"
OPAQUE_BLACK = "000000ff"


class Writer:
    def __init__(self):
        self.lines = ['<?xml version="1.0" encoding="iso-8859-1"?>', "<editor>"]
        self.depth = 1

    def open(self, tag, attrs):
        self.lines.append("  " * self.depth + "<%s %s>" % (tag, attrs))
        self.depth += 1

    def close(self, tag):
        self.depth -= 1
        self.lines.append("  " * self.depth + "</%s>" % tag)

    def container(self, ident, x, y, w, h, color, background=None, expression=None):
        a = 'id="%s" left="%d" top="%d" width="%d" height="%d" backcolor="%s"' % (ident, x, y, w, h, color)
        if background:
            a += ' background="PNG/%s"' % background
        if expression:
            a += ' expression="%s%s"' % (D, expression)
        self.open("container", a)

    def control(self, ident, kind, x, y, w, h, parameter, value=0, bitmap=None, background=None, expression=None,
                backcolor="ffffff00", forecolor="ffffffff"):
        # left and top before width and height: a control's edges are taken as they come.
        a = 'id="%s" type="%s" left="%d" top="%d" width="%d" height="%d" parameter="%s%s" value="%d"' % (
            ident, kind, x, y, w, h, D, parameter, value)
        if bitmap:
            a += ' bitmap="%s"' % (bitmap if bitmap.startswith("PNG/") else "PNG/" + bitmap)
        if background:
            a += ' background="PNG/%s"' % background
        if expression:
            a += ' expression="%s%s"' % (D, expression)
        a += ' backcolor="%s" forecolor="%s"' % (backcolor, forecolor)
        self.lines.append("  " * self.depth + "<control %s/>" % a)

    def text(self):
        return "\n".join(self.lines + ["</editor>", ""])


def ok_button(w, x, y, parameter, expression, anim="BTN_Ok_Anim.png", still="BTN_Ok_PRS.png", ident="OK"):
    w.control(ident, "animbutton", x, y, 129, 31, parameter, bitmap=anim, background=still, expression=expression)


def backup_page(w, expression, background):
    w.container("Backup" + expression[10:], 0, 0, 686, 379, OPAQUE_BLACK, background, expression)
    w.control("Backup", "button", 14, 44, 129, 31, "OrvixNX/TriggerBackup", bitmap="BTN_Backup.png")
    w.control("Restore", "button", 157, 44, 129, 31, "OrvixNX/TriggerRestore", bitmap="BTN_Restore.png")
    w.control("Path", "textlabel", 25, 135, 504, 10, "OrvixNX/BackupRestorePath", bitmap=FONT)
    ok_button(w, 541, 338, "OrvixNX/BackupRestoreOK", "BackupRestoreReady")
    w.close("container")


def rom_page(w):
    w.container("BurnFlash", 0, 0, 686, 379, OPAQUE_BLACK, "BG_Page_Burn_Flash.png", "tab2active")
    w.control("Source", "menu", 357, 16, 314, 22, "OrvixNX/ROMSource", bitmap=FONT)
    for n in range(26):
        letter = chr(ord("A") + n)
        w.control("Bank" + letter, "radio", 18 + 25 * n, 90, 25, 29, "OrvixNX/ROMTarget", value=n + 1,
                  bitmap="BTN_Bank_%s.png" % letter, expression="IsOrvixNX")
    for n, pair in enumerate(("1_2", "3_4", "5_6", "7_8")):
        w.control("Bank" + pair, "radio", 18 + 50 * n, 90, 50, 29, "OrvixNX/ROMTarget", value=n + 1,
                  bitmap="BTN_%s.png" % pair, expression="IsOrvixBrio")
    for n, x in enumerate((37, 89, 139, 189)):
        w.control("BrioUser%d" % n, "button", x, 115, 9, 12, "OrvixNX/Always1", bitmap="ICO_User.png",
                  expression="ROMBankBrioUser%d" % n)
    for n in range(26):
        x = 625 if n == 24 else 26 + 25 * n
        w.control("NXUser%d" % n, "button", x, 115, 9, 12, "OrvixNX/Always1", bitmap="ICO_User.png",
                  expression="ROMBankNXUser%d" % n)
    w.control("Divider", "animation", 339, 131, 8, 182, "OrvixNX/IsBrio", bitmap="BG_ROM_Divider.png")
    w.control("Patches", "patchbrowser", 33, 136, 620, 176, "OrvixNX/ROMTargetPatchSelect", bitmap=FONT)
    ok_button(w, 541, 338, "OrvixNX/BurnROMOK", "BurnROMReady")
    w.close("container")


def update_page(w):
    w.container("OSUpdate", 0, 0, 686, 379, OPAQUE_BLACK, "BG_Page_Update_EMP.png", "tab3active")
    w.control("InstallText", "textlabel", 18, 185, 623, 20, "OrvixNX/InstallText", bitmap=FONT)
    w.control("PackageVersion", "textlabel", 18, 215, 623, 10, "OrvixNX/InstallTextOCCVersion", bitmap=FONT)
    w.control("UnitVersion", "textlabel", 18, 225, 623, 10, "OrvixNX/InstallTextUserVersion", bitmap=FONT)
    ok_button(w, 541, 255, "OrvixNX/Install", "InstallReady", "BTN_Start_Update_Anim.png",
              "BTN_Start_Update_PRS.png", ident="StartUpdate")
    ok_button(w, 541, 255, "OrvixNX/InstallReboot", "Tab1Step2")
    w.close("container")


def start_page(w):
    w.container("Start", 0, 0, 686, 379, OPAQUE_BLACK, "BG_Page_Startup_EMP.png", "tab4active")
    w.control("Version", "textlabel", 357, 290, 200, 30, "OrvixNX/VersionText", bitmap=FONT,
              backcolor=OPAQUE_BLACK, forecolor="fffffff")
    w.close("container")


def selection_page(w):
    w.container("DeviceSelection", 0, 0, 686, 379, OPAQUE_BLACK, "BG_DeviceSelector.png", "tab5active")
    w.container("Rows", 19, 133, 646, 152, "ffffff00")
    for r in range(7):
        w.container("Row%d" % r, 0, 19 + 19 * r, 478, 19, OPAQUE_BLACK)
        w.control("Select", "radio", 0, 0, 478, 19, "SelectOrvix/SelectedRow", value=r,
                  bitmap="BTN_Row_Selected.png", expression="SelectRow%dEnable" % r)
        w.control("Name", "textlabel", 6, 7, 210, 10, "SelectOrvix/Row%dOrvixName" % r, bitmap=FONT)
        w.control("Type", "textlabel", 218, 7, 210, 10, "SelectOrvix/Row%dOrvixTypeName" % r, bitmap=FONT)
        w.control("Status", "textlabel", 363, 7, 110, 10, "SelectOrvix/Row%dNeedsUpdate" % r, bitmap=FONT)
        w.close("container")
    # Inside the details panel's frame, apart from the list.
    w.container("Details", 487, 1, 158, 150, OPAQUE_BLACK)
    w.control("Model", "animation", 20, 0, 128, 100, "SelectOrvix/Family", bitmap="ICO_Orvix_Models.png",
              expression="SelectRow0Enable")
    for ident, parameter, x, y in (("Name", "SelectedOrvixName", 20, 110), ("OSLabel", "SelectedOrvixOSLabel", 20, 125),
                                   ("OS", "SelectedOrvixOS", 40, 125),
                                   ("StatusLabel", "SelectedOrvixStatusLabel", 20, 140),
                                   ("Status", "SelectedOrvixStatus", 64, 140)):
        w.control(ident, "textlabel", x, y, 128, 10, "SelectOrvix/" + parameter, bitmap=FONT,
                  expression="SelectRow0Enable")
    w.close("container")
    w.close("container")
    ok_button(w, 541, 338, "SelectOrvix/SelectOrvixOK", "BootReady")
    w.close("container")


def document():
    w = Writer()
    w.open("frame", 'id="Frame" width="687" height="463"')
    w.container("Header", 0, 0, 686, 42, OPAQUE_BLACK, "BG_Header.png")
    for n, (x, image) in enumerate(((172, "TAB_Backup.png"), (341, "TAB_Burn_Flash.png"),
                                    (510, "TAB_OS_Updater.png"))):
        w.control("Tab%d" % n, "radio", x, 9, 165, 27, "Tabs/ActiveTab", value=n, bitmap=image)
    w.close("container")
    w.container("Footer", 0, 421, 686, 42, OPAQUE_BLACK, "BG_Footer_Empty.png")
    w.close("container")
    w.container("Pages", 0, 42, 686, 379, "00000000")
    for expression, background in (("tab1activeTundra", "BG_Page_Backup_Tundra.png"),
                                   ("tab1activePlinth", "BG_Page_Backup_Plinth.png"),
                                   ("tab1activeClavier", "BG_Page_Backup_Clavier.png"),
                                   ("tab1activeBrio", "BG_Page_Backup_NXB.png")):
        backup_page(w, expression, background)
    rom_page(w)
    update_page(w)
    start_page(w)
    selection_page(w)
    w.close("container")
    w.close("frame")
    return w.text()


def image_names(text):
    """Every "PNG/..." the description names, in order of first use."""
    names = []
    for part in text.split('"PNG/')[1:]:
        name = part.split('"')[0]
        if name not in names:
            names.append(name)
    return names
