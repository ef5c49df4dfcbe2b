"""The window's images: flat shapes and the 5 x 7 pixel font, written as RGBA PNG files."""
import struct
import zlib

import font5x7

TRANSPARENT = (0, 0, 0, 0)
BACK = (24, 26, 30, 255)
PANEL = (40, 44, 51, 255)
EDGE = (72, 78, 88, 255)
ACCENT = (232, 122, 28, 255)
ACCENT_DARK = (150, 76, 14, 255)
TEXT = (222, 222, 222, 255)
DIM = (130, 134, 140, 255)
WHITE = (255, 255, 255, 255)
MARKER = (0, 255, 0, 255)


class Image:
    def __init__(self, width, height, color=TRANSPARENT):
        self.width, self.height = width, height
        self.pixels = bytearray(bytes(color) * (width * height))

    def fill(self, x, y, w, h, color):
        x0, y0 = max(0, x), max(0, y)
        x1, y1 = min(self.width, x + w), min(self.height, y + h)
        if x1 <= x0 or y1 <= y0:
            return
        run = bytes(color) * (x1 - x0)
        for row in range(y0, y1):
            start = (row * self.width + x0) * 4
            self.pixels[start:start + len(run)] = run

    def frame(self, x, y, w, h, color):
        self.fill(x, y, w, 1, color)
        self.fill(x, y + h - 1, w, 1, color)
        self.fill(x, y, 1, h, color)
        self.fill(x + w - 1, y, 1, h, color)

    def text(self, x, y, text, color, scale=1):
        font5x7.draw_text(self, x, y, text, color, scale)

    def centred_text(self, x, y, w, h, text, color, scale=1):
        tw = font5x7.text_width(text, scale)
        self.text(x + (w - tw) // 2, y + (h - 7 * scale) // 2, text, color, scale)

    def png(self):
        raw = bytearray()
        stride = self.width * 4
        for row in range(self.height):
            raw.append(0)
            raw += self.pixels[row * stride:(row + 1) * stride]

        def chunk(kind, data):
            c = struct.pack(">I", len(data)) + kind + data
            return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
                chunk(b"IEND", b""))


def mix(a, b, t, steps):
    return tuple((a[i] * (steps - t) + b[i] * t) // steps for i in range(4))


def gradient(image, top, bottom, x=0, y=0, w=None, h=None):
    w = image.width if w is None else w
    h = image.height if h is None else h
    for row in range(h):
        image.fill(x, y + row, w, 1, mix(top, bottom, row, max(1, h - 1)))


# Frames stacked from the top: `draw(image, top, index)` draws frame `index` at row `top`.
def strip(width, frame_height, frames, draw):
    image = Image(width, frame_height * frames)
    for i in range(frames):
        draw(image, i * frame_height, i)
    return image


def button_face(image, top, w, h, label, pressed, scale=1):
    image.fill(0, top, w, h, ACCENT if pressed else PANEL)
    image.frame(0, top, w, h, ACCENT_DARK if pressed else EDGE)
    image.centred_text(0, top, w, h, label, WHITE if pressed else TEXT, scale)


def two_state(width, height, label, scale=1):
    return strip(width, height, 2, lambda im, top, i: button_face(im, top, width, height, label, i == 1, scale))


def glowing(width, height, frames, label):
    def draw(image, top, i):
        color = mix(PANEL, ACCENT, i, frames - 1)
        image.fill(0, top, width, height, color)
        image.frame(0, top, width, height, mix(EDGE, WHITE, i, frames - 1))
        image.centred_text(0, top, width, height, label, WHITE)
    return strip(width, height, frames, draw)


def still(width, height, label):
    # Frame 0 waits (dimmed), frame 1 is the pressed state.
    def draw(image, top, i):
        image.fill(0, top, width, height, ACCENT_DARK if i else PANEL)
        image.frame(0, top, width, height, EDGE)
        image.centred_text(0, top, width, height, label, WHITE if i else DIM)
    return strip(width, height, 2, draw)


def page(title, panels=(), labels=()):
    image = Image(686, 379, BACK)
    gradient(image, (30, 33, 38, 255), (18, 19, 22, 255))
    image.text(14, 12, title, ACCENT, 2)
    image.fill(14, 30, 658, 1, EDGE)
    for x, y, w, h in panels:
        image.fill(x, y, w, h, PANEL)
        image.frame(x, y, w, h, EDGE)
    for x, y, text in labels:
        image.text(x, y, text, DIM)
    return image


def backup_page(model):
    return page("BACKUP & RESTORE - " + model.upper(),
                panels=[(20, 128, 514, 22), (14, 180, 658, 140)],
                labels=[(20, 118, "BACKUP FILE"), (24, 190, "1. CHOOSE BACKUP OR RESTORE"),
                        (24, 206, "2. SELECT A FILE"), (24, 222, "3. PRESS OK TO START")])


def model_icon(image, top, index, names):
    width, height = 128, 100
    image.fill(0, top, width, height, TRANSPARENT)
    if index == 0:
        image.frame(34, top + 20, 60, 50, DIM)
        image.centred_text(34, top + 20, 60, 50, "?", DIM, 3)
    elif names[index] in ("Plinth", "Clavier"):
        keys = 14 if names[index] == "Plinth" else 20
        image.fill(4, top + 28, 120, 44, PANEL)
        image.frame(4, top + 28, 120, 44, EDGE)
        key_w = 112 // keys
        for k in range(keys):
            image.fill(8 + k * key_w, top + 48, key_w - 1, 20, WHITE)
        image.fill(10, top + 33, 30, 8, ACCENT)
    else:
        image.fill(24, top + 24, 80, 48, PANEL)
        image.frame(24, top + 24, 80, 48, EDGE)
        for k in range(4):
            image.frame(32 + k * 18, top + 34, 12, 12, ACCENT)
        image.fill(32, top + 54, 64, 8, DIM)
    image.centred_text(0, top + 80, width, 14, names[index].upper(), TEXT)


def user_icon(image, top, index):
    if index == 0:
        return
    image.fill(3, top + 1, 3, 3, ACCENT)
    image.fill(2, top + 5, 5, 1, ACCENT)
    image.fill(1, top + 6, 7, 5, ACCENT)


def font_image():
    """96 glyphs of 5 x 7 in bands of 8 rows; the marker sits at column 7: width 6."""
    image = Image(8, 96 * 8)
    for g in range(96):
        top = g * 8
        image.fill(7, top, 1, 1, MARKER)
        glyph = font5x7.GLYPHS[32 + g]
        for row in range(7):
            for col in range(5):
                if glyph[row][col]:
                    image.fill(col, top + 1 + row, 1, 1, WHITE)
    return image


def message_picture():
    """The 64 x 64 picture of the message dialogs: a rounded accent badge with the brand's O."""
    image = Image(64, 64)
    for y in range(64):
        for x in range(64):
            dx, dy = x - 31.5, y - 31.5
            d = (dx * dx + dy * dy) ** 0.5
            if d <= 31:
                image.fill(x, y, 1, 1, ACCENT if d > 27 else PANEL)
            if 12 <= d <= 19:
                image.fill(x, y, 1, 1, ACCENT)
    return image


def all_images(families):
    """File name -> Image, for every image the window description names, and the font."""
    out = {}
    header = Image(686, 42)
    gradient(header, (44, 48, 56, 255), (20, 22, 26, 255))
    header.text(12, 13, "ORVIX", ACCENT, 2)
    header.text(76, 20, "CONTROL CENTER", TEXT)
    out["BG_Header.png"] = header
    footer = Image(686, 42)
    gradient(footer, (20, 22, 26, 255), (34, 37, 43, 255))
    footer.fill(0, 0, 686, 1, EDGE)
    out["BG_Footer_Empty.png"] = footer
    for name, label in (("TAB_Backup.png", "BACKUP"), ("TAB_Burn_Flash.png", "BURN FLASH"),
                        ("TAB_OS_Updater.png", "OS UPDATER")):
        out[name] = two_state(165, 27, label)
    for model, file in (("Tundra", "Tundra"), ("Plinth", "Plinth"), ("Clavier", "Clavier"), ("Brio", "NXB")):
        out["BG_Page_Backup_%s.png" % file] = backup_page(model)
    out["BTN_Backup.png"] = two_state(129, 31, "BACKUP")
    out["BTN_Restore.png"] = two_state(129, 31, "RESTORE")
    out["BTN_Ok_Anim.png"] = glowing(129, 31, 21, "OK")
    out["BTN_Ok_PRS.png"] = still(129, 31, "OK")
    out["BTN_Start_Update_Anim.png"] = glowing(129, 31, 21, "START UPDATE")
    out["BTN_Start_Update_PRS.png"] = still(129, 31, "START UPDATE")
    out["BG_Page_Burn_Flash.png"] = page("BURN FLASH ROM", panels=[(355, 14, 318, 26), (14, 130, 658, 190)],
                                         labels=[(357, 44, "SOURCE BANK"), (18, 76, "TARGET ROM BANK")])
    for n in range(26):
        letter = chr(ord("A") + n)
        out["BTN_Bank_%s.png" % letter] = two_state(25, 29, letter)
    for pair in ("1_2", "3_4", "5_6", "7_8"):
        out["BTN_%s.png" % pair] = two_state(50, 29, pair.replace("_", "-"))
    out["ICO_User.png"] = strip(9, 12, 2, user_icon)
    out["BG_ROM_Divider.png"] = strip(8, 182, 2, lambda im, top, i: im.fill(3, top, 2, 182, ACCENT if i else EDGE))
    out["BG_Page_Update_EMP.png"] = page("OPERATING SYSTEM UPDATE", panels=[(14, 178, 658, 60)],
                                         labels=[(18, 166, "STATUS")])
    startup = page("WELCOME")
    startup.centred_text(0, 110, 686, 80, "ORVIX NX", ACCENT, 6)
    startup.centred_text(0, 200, 686, 20, "CONTROL CENTER", TEXT, 2)
    out["BG_Page_Startup_EMP.png"] = startup
    # The list and, apart from it, the chosen unit's details: the list's header spans the list alone.
    selector = page("SELECT YOUR ORVIX", panels=[(19, 133, 478, 152), (505, 133, 160, 152)],
                    labels=[(25, 139, "NAME"), (237, 139, "TYPE"), (382, 139, "STATUS"), (18, 100,
                            "CHOOSE A UNIT AND PRESS OK")])
    for r in range(1, 8):
        selector.fill(20, 133 + 19 * r, 476, 1, EDGE)
    out["BG_DeviceSelector.png"] = selector
    row = strip(478, 19, 2, lambda im, top, i: im.fill(0, top, 478, 19, (232, 122, 28, 96)) if i else None)
    out["BTN_Row_Selected.png"] = row
    out["ICO_Orvix_Models.png"] = strip(128, 100, 9, lambda im, top, i: model_icon(im, top, i, families))
    out["FNT_LCD_5x7_White.png"] = font_image()
    return out
