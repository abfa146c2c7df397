#!/usr/bin/env python3
"""Writes the application's pictures as SVG files into resources/pictures/, and resources/resources.qrc.

The controller, the storage cylinder and the badges are drawn once here and combined into the state
pictures of the controller tree, the status LEDs, the progress dialog's cylinder and bands, the main
window's buttons and banner, and the dialogs' artwork. Run it after changing a drawing and commit the
files it writes; the build only reads the SVG files.
"""

import math
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pictures")

GREEN = "#23a043"
GREEN_DARK = "#17692c"
RED = "#d93025"
RED_DARK = "#8f1d15"
ORANGE = "#f08a00"

CONTROLLER = {
    "body_top": "#f4f6f8", "body_bottom": "#b7c1cc", "outline": "#44505c", "terminal": "#5b6672",
    "screw": "#c9d1d9", "display": "#1f3b57", "display_line": "#7fd3ff", "stripe": "#2a7fd4",
    "led1": "#39d353", "led2": "#f0b429", "led3": "#39d353",
}
CONTROLLER_GREY = {
    "body_top": "#f3f3f3", "body_bottom": "#d4d4d4", "outline": "#a3a3a3", "terminal": "#b4b4b4",
    "screw": "#e2e2e2", "display": "#a9a9a9", "display_line": "#dcdcdc", "stripe": "#bdbdbd",
    "led1": "#cfcfcf", "led2": "#cfcfcf", "led3": "#cfcfcf",
}
CYLINDER = {"light": "#8fb8e6", "mid": "#4f84c4", "dark": "#2b5a94", "outline": "#1d3f6b", "ring": "#b9d4f2"}
# The progress window's cylinder is neutral so that the blue tint of the part in transfer stands out.
CYLINDER_STEEL = {"light": "#e6eaee", "mid": "#b9c1c9", "dark": "#8a949e", "outline": "#55606b", "ring": "#f4f6f8"}
CYLINDER_GREY = {"light": "#e4e4e4", "mid": "#c8c8c8", "dark": "#b0b0b0", "outline": "#9c9c9c", "ring": "#ededed"}


def svg(width, height, body, defs=""):
    defs_block = f"<defs>{defs}</defs>\n" if defs else ""
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n{defs_block}{body}</svg>\n')


def group(content, transform=None, opacity=None):
    attrs = ""
    if transform:
        attrs += f' transform="{transform}"'
    if opacity is not None:
        attrs += f' opacity="{opacity}"'
    return f"<g{attrs}>\n{content}</g>\n"


# ---- the controller ----------------------------------------------------------------------------------

def controller_defs(pal, key):
    return (f'<linearGradient id="body{key}" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{pal["body_top"]}"/><stop offset="1" stop-color="{pal["body_bottom"]}"/>'
            f'</linearGradient>')


def controller(pal, key):
    """A controller module seen from the front, in a 64 x 64 box."""
    screws = "".join(f'<circle cx="{x}" cy="{y}" r="1.6" fill="{pal["screw"]}"/>'
                     for y in (7.5, 56.5) for x in (19, 26, 33, 40))
    return (
        f'<rect x="14" y="3" width="32" height="9" rx="1.5" fill="{pal["terminal"]}"/>\n'
        f'<rect x="14" y="52" width="32" height="9" rx="1.5" fill="{pal["terminal"]}"/>\n'
        f'{screws}\n'
        f'<rect x="10" y="9" width="40" height="46" rx="4" fill="url(#body{key})" '
        f'stroke="{pal["outline"]}" stroke-width="2"/>\n'
        f'<rect x="15" y="14" width="30" height="13" rx="1.5" fill="{pal["display"]}"/>\n'
        f'<rect x="18" y="17.5" width="17" height="2" fill="{pal["display_line"]}"/>\n'
        f'<rect x="18" y="21.5" width="11" height="2" fill="{pal["display_line"]}"/>\n'
        f'<circle cx="19" cy="34" r="2.6" fill="{pal["led1"]}" stroke="{pal["outline"]}" stroke-width="0.6"/>\n'
        f'<circle cx="27" cy="34" r="2.6" fill="{pal["led2"]}" stroke="{pal["outline"]}" stroke-width="0.6"/>\n'
        f'<circle cx="35" cy="34" r="2.6" fill="{pal["led3"]}" stroke="{pal["outline"]}" stroke-width="0.6"/>\n'
        f'<rect x="15" y="42" width="30" height="5" rx="1" fill="{pal["stripe"]}"/>\n'
    )


# ---- the storage cylinder ----------------------------------------------------------------------------

CX, RX, RY, TOP, BOTTOM = 32, 20, 7, 14, 50
LEFT, RIGHT = CX - RX, CX + RX
THIRDS = [TOP + (BOTTOM - TOP) * i / 3 for i in range(4)]  # 14, 26, 38, 50


def cylinder_defs(pal, key):
    return (f'<linearGradient id="cyl{key}" x1="0" y1="0" x2="1" y2="0">'
            f'<stop offset="0" stop-color="{pal["mid"]}"/><stop offset="0.35" stop-color="{pal["light"]}"/>'
            f'<stop offset="1" stop-color="{pal["dark"]}"/></linearGradient>')


def lower_arc(y, left_to_right=True):
    """The front (lower) half of the cylinder's ellipse at height y."""
    if left_to_right:
        return f"M{LEFT},{y} A{RX},{RY} 0 0 0 {RIGHT},{y}"
    return f"A{RX},{RY} 0 0 1 {LEFT},{y}"


def cylinder(pal, key):
    """A storage cylinder, in a 64 x 64 box; its body between the ellipse centres 14 and 50."""
    rings = "".join(f'<path d="{lower_arc(y)}" fill="none" stroke="{pal["ring"]}" stroke-width="1.6"/>\n'
                    for y in THIRDS[1:3])
    return (
        f'<path d="M{LEFT},{TOP} L{LEFT},{BOTTOM} A{RX},{RY} 0 0 0 {RIGHT},{BOTTOM} L{RIGHT},{TOP} Z" '
        f'fill="url(#cyl{key})" stroke="{pal["outline"]}" stroke-width="2"/>\n'
        f'{rings}'
        f'<ellipse cx="{CX}" cy="{TOP}" rx="{RX}" ry="{RY}" fill="{pal["light"]}" '
        f'stroke="{pal["outline"]}" stroke-width="2"/>\n'
    )


def band_path(third):
    """The region of the cylinder's body over one third: 0 bottom, 1 middle, 2 top (with the top cap)."""
    y_low = THIRDS[3 - third]
    y_high = THIRDS[2 - third]
    if third == 2:
        upper = f"M{LEFT},{y_high} A{RX},{RY} 0 0 1 {RIGHT},{y_high}"
    else:
        upper = lower_arc(y_high)
    return f"{upper} L{RIGHT},{y_low} {lower_arc(y_low, left_to_right=False)} Z"


# ---- badges ------------------------------------------------------------------------------------------

# Where a badge sits in its 64 x 64 picture. The controller's badges sit at the lower right. The backup
# pictures' badges sit at the upper right: the row's "Var" button covers the lower right quarter of the
# backup-status cell with large icons (from the cell's middle to the row's bottom edge, 26 x 20 px), and
# the tick or cross is what a user looks for there.
LOWER_RIGHT = (46, 46)
UPPER_RIGHT = (46, 18)


def badge_circle(fill, at):
    return f'<circle cx="{at[0]}" cy="{at[1]}" r="14" fill="{fill}" stroke="#ffffff" stroke-width="2"/>\n'


def tick_badge(at=LOWER_RIGHT):
    x, y = at[0] - 46, at[1] - 46
    return (badge_circle(GREEN, at) +
            f'<path d="M{38.5 + x},{46.5 + y} L{44 + x},{52 + y} L{53.5 + x},{40.5 + y}" fill="none" '
            'stroke="#ffffff" stroke-width="4" stroke-linecap="round" stroke-linejoin="round"/>\n')


def cross_badge(at=LOWER_RIGHT):
    x, y = at[0] - 46, at[1] - 46
    return (badge_circle(RED, at) +
            f'<path d="M{40 + x},{40 + y} L{52 + x},{52 + y} M{52 + x},{40 + y} L{40 + x},{52 + y}" fill="none" '
            'stroke="#ffffff" stroke-width="4" stroke-linecap="round"/>\n')


def new_badge():
    return ('<rect x="19" y="37" width="44" height="19" rx="3" fill="' + ORANGE + '" stroke="#ffffff" '
            'stroke-width="1.5"/>\n'
            '<text x="41" y="51.5" font-family="DejaVu Sans, Arial, sans-serif" font-size="13" '
            'font-weight="bold" fill="#ffffff" text-anchor="middle">NEW</text>\n')


def circling_arrows(cx, cy, r, width, phase_degrees, color=GREEN):
    """Two curved arrows chasing each other round a circle, turned by phase_degrees."""
    parts = []
    for start in (0, 180):
        a0 = math.radians(start + phase_degrees + 20)
        a1 = math.radians(start + phase_degrees + 140)
        x0, y0 = cx + r * math.cos(a0), cy + r * math.sin(a0)
        x1, y1 = cx + r * math.cos(a1), cy + r * math.sin(a1)
        parts.append(f'<path d="M{x0:.2f},{y0:.2f} A{r},{r} 0 0 1 {x1:.2f},{y1:.2f}" fill="none" '
                     f'stroke="{color}" stroke-width="{width}" stroke-linecap="round"/>')
        # Arrowhead at the end, pointing along the direction of travel (clockwise on screen).
        tx, ty = -math.sin(a1), math.cos(a1)
        nx, ny = math.cos(a1), math.sin(a1)
        head = width * 1.6
        tip = (x1 + tx * head, y1 + ty * head)
        b1 = (x1 + nx * head, y1 + ny * head)
        b2 = (x1 - nx * head, y1 - ny * head)
        parts.append(f'<path d="M{tip[0]:.2f},{tip[1]:.2f} L{b1[0]:.2f},{b1[1]:.2f} L{b2[0]:.2f},{b2[1]:.2f} Z" '
                     f'fill="{color}"/>')
    return "\n".join(parts) + "\n"


def busy_badge(phase, at=LOWER_RIGHT):
    return (f'<circle cx="{at[0]}" cy="{at[1]}" r="15" fill="#ffffff" fill-opacity="0.92" stroke="' +
            GREEN_DARK + '" stroke-width="1"/>\n' + circling_arrows(at[0], at[1], 9, 3.5, phase))


BUSY_PHASES = (0, 60, 120)  # the two arrows repeat every 180 degrees


# ---- signs and arrows --------------------------------------------------------------------------------

def equal_sign():
    return (f'<rect x="12" y="19" width="40" height="9" rx="2" fill="{GREEN}" stroke="{GREEN_DARK}"/>\n'
            f'<rect x="12" y="36" width="40" height="9" rx="2" fill="{GREEN}" stroke="{GREEN_DARK}"/>\n')


def not_equal_sign():
    return (f'<rect x="12" y="19" width="40" height="9" rx="2" fill="{RED}" stroke="{RED_DARK}"/>\n'
            f'<rect x="12" y="36" width="40" height="9" rx="2" fill="{RED}" stroke="{RED_DARK}"/>\n'
            f'<path d="M41,8 L23,56" stroke="{RED}" stroke-width="7" stroke-linecap="round"/>\n')


def arrow_right(color=GREEN, outline=GREEN_DARK):
    return (f'<path d="M8,25 H35 V14 L57,32 L35,50 V39 H8 Z" fill="{color}" stroke="{outline}" '
            f'stroke-width="2" stroke-linejoin="round"/>\n')


def arrow_left():
    return group(arrow_right(), transform="translate(64,0) scale(-1,1)")


# ---- composed pictures -------------------------------------------------------------------------------

def controller_picture(badge="", grey=False, opacity=None):
    pal = CONTROLLER_GREY if grey else CONTROLLER
    return svg(64, 64, group(controller(pal, "c"), opacity=opacity) + badge, controller_defs(pal, "c"))


def cylinder_picture(badge="", grey=False):
    pal = CYLINDER_GREY if grey else CYLINDER
    return svg(64, 64, cylinder(pal, "y") + badge, cylinder_defs(pal, "y"))


def state_pictures():
    pictures = [("00-empty", svg(64, 64, "")),
                ("01-controller", controller_picture()),
                ("02-controller-tick", controller_picture(tick_badge())),
                ("03-controller-cross", controller_picture(cross_badge())),
                ("04-controller-new", controller_picture(new_badge()))]
    for i, phase in enumerate(BUSY_PHASES):
        pictures.append((f"{5 + i:02d}-controller-busy-{i + 1}", controller_picture(busy_badge(phase))))
    pictures += [("08-equal", svg(64, 64, equal_sign())),
                 ("09-not-equal", svg(64, 64, not_equal_sign())),
                 ("10-cylinder", cylinder_picture()),
                 ("11-cylinder-tick", cylinder_picture(tick_badge(UPPER_RIGHT))),
                 ("12-cylinder-cross", cylinder_picture(cross_badge(UPPER_RIGHT)))]
    for i, phase in enumerate(BUSY_PHASES):
        pictures.append((f"{13 + i:02d}-cylinder-busy-{i + 1}", cylinder_picture(busy_badge(phase, UPPER_RIGHT))))
    pictures += [("16-arrow-left", svg(64, 64, arrow_left())),
                 ("17-arrow-right", svg(64, 64, arrow_right())),
                 ("18-controller-grey", controller_picture(grey=True)),
                 ("19-cylinder-grey", cylinder_picture(grey=True))]
    return [(f"state-{name}", text) for name, text in pictures]


def led(name, centre, edge):
    defs = (f'<radialGradient id="led" cx="0.4" cy="0.35" r="0.65">'
            f'<stop offset="0" stop-color="#ffffff"/><stop offset="0.25" stop-color="{centre}"/>'
            f'<stop offset="1" stop-color="{edge}"/></radialGradient>')
    body = ('<circle cx="32" cy="32" r="27" fill="#5c6670"/>\n'
            '<circle cx="32" cy="32" r="23" fill="url(#led)" stroke="#2e353b" stroke-width="1.5"/>\n'
            '<ellipse cx="26" cy="22" rx="9" ry="5" fill="#ffffff" fill-opacity="0.55"/>\n')
    return (f"led-{name}", svg(64, 64, body, defs))


def progress_pictures():
    pictures = [("progress-cylinder", svg(64, 64, cylinder(CYLINDER_STEEL, "y"), cylinder_defs(CYLINDER_STEEL, "y")))]
    names = ("bottom", "middle", "top")
    for third, name in enumerate(names):
        pictures.append((f"progress-blue-{name}",
                         svg(64, 64, f'<path d="{band_path(third)}" fill="#1f6fff" fill-opacity="0.6"/>\n')))
    for third, name in enumerate(names):
        pictures.append((f"progress-white-{name}",
                         svg(64, 64, f'<path d="{band_path(third)}" fill="#ffffff" fill-opacity="0.75"/>\n')))
    return pictures


def small(content, x, y, scale):
    return group(content, transform=f"translate({x},{y}) scale({scale})")


def button_pictures():
    c_defs = controller_defs(CONTROLLER, "c") + cylinder_defs(CYLINDER, "y")
    g_defs = controller_defs(CONTROLLER_GREY, "c") + cylinder_defs(CYLINDER_GREY, "y")

    def scene(pal_c, pal_y, middle, reverse):
        ctrl = controller(pal_c, "c")
        cyl = cylinder(pal_y, "y")
        left, right = (cyl, ctrl) if reverse else (ctrl, cyl)
        return small(left, -2, 14, 0.55) + small(right, 30, 14, 0.55) + middle

    pictures = []
    for name, reverse, middle_sign in (("backup", False, "arrow"), ("verify", False, "equal"),
                                       ("restore", True, "arrow")):
        for disabled in (False, True):
            colour, outline = ("#b5b5b5", "#9a9a9a") if disabled else (GREEN, GREEN_DARK)
            if middle_sign == "arrow":
                middle = small(arrow_right(colour, outline), 21, 2, 0.34)
            else:
                middle = (f'<rect x="24" y="5" width="16" height="4" rx="1" fill="{colour}"/>'
                          f'<rect x="24" y="12" width="16" height="4" rx="1" fill="{colour}"/>\n')
            body = scene(CONTROLLER_GREY if disabled else CONTROLLER, CYLINDER_GREY if disabled else CYLINDER,
                         middle, reverse)
            suffix = "-disabled" if disabled else ""
            pictures.append((f"button-{name}{suffix}", svg(64, 64, body, g_defs if disabled else c_defs)))
    return pictures


def artwork():
    c_defs = controller_defs(CONTROLLER, "c") + cylinder_defs(CYLINDER, "y")
    broken = controller_defs(CONTROLLER_GREY, "g")
    pictures = []

    # Code memory: a chip with a program listing.
    pins = "".join(f'<rect x="{x}" y="10" width="4" height="10" fill="#8c96a0"/>'
                   f'<rect x="{x}" y="76" width="4" height="10" fill="#8c96a0"/>' for x in range(22, 75, 10))
    code = (pins + '<rect x="14" y="18" width="68" height="60" rx="5" fill="#2c3e50" stroke="#17212b" '
            'stroke-width="2"/>\n'
            '<text x="48" y="57" font-family="DejaVu Sans Mono, monospace" font-size="26" font-weight="bold" '
            'fill="#7fd3ff" text-anchor="middle">{ }</text>\n'
            '<circle cx="24" cy="28" r="3" fill="#7fd3ff"/>\n')
    pictures.append(("art-code", svg(96, 96, code)))

    # Data memory: a large cylinder with a value table before it.
    rows = "".join(f'<rect x="50" y="{y}" width="36" height="7" fill="#ffffff" stroke="#7d8a96" '
                   f'stroke-width="1"/>' for y in range(50, 85, 8))
    data = small(cylinder(CYLINDER, "y"), 0, 4, 1.2) + rows + "\n"
    pictures.append(("art-data", svg(96, 96, data, cylinder_defs(CYLINDER, "y"))))

    # EEPROM: a small chip marked EE.
    ee_pins = "".join(f'<rect x="{x}" y="6" width="3" height="6" fill="#8c96a0"/>'
                      f'<rect x="{x}" y="36" width="3" height="6" fill="#8c96a0"/>' for x in (12, 20, 28, 36))
    ee = (ee_pins + '<rect x="7" y="10" width="36" height="28" rx="3" fill="#2c3e50" stroke="#17212b"/>\n'
          '<text x="25" y="30" font-family="DejaVu Sans, Arial, sans-serif" font-size="13" font-weight="bold" '
          'fill="#f0b429" text-anchor="middle">EE</text>\n')
    pictures.append(("art-ee", svg(48, 48, ee)))

    # Restore: backup to controller.
    restore = (small(cylinder(CYLINDER, "y"), 8, 2, 1.1) + small(arrow_right(), 72, 14, 0.8) +
               small(controller(CONTROLLER, "c"), 122, 2, 1.1))
    pictures.append(("art-restore", svg(196, 77, restore, c_defs)))

    # Replace: the backup of a broken controller goes into a new one, which takes over its address.
    replace = (small(controller(CONTROLLER_GREY, "g"), 4, 0, 0.85) + small(cross_badge(), 4, 0, 0.85) +
               small(cylinder(CYLINDER, "y"), 132, 0, 0.9) +
               small(controller(CONTROLLER, "c"), 4, 78, 0.85) +
               '<path d="M132,40 C100,48 86,80 66,98" fill="none" stroke="' + GREEN + '" stroke-width="6" '
               'stroke-linecap="round"/>\n'
               '<path d="M56,106 L62,90 L74,102 Z" fill="' + GREEN + '"/>\n'
               '<path d="M30,56 L30,76" stroke="' + ORANGE + '" stroke-width="3" stroke-dasharray="4,3"/>\n'
               '<path d="M24,72 L30,80 L36,72 Z" fill="' + ORANGE + '"/>\n')
    pictures.append(("art-replace", svg(198, 132, replace, c_defs + broken)))

    # About: the controller and its backup, with the circling arrows of the tool.
    about = (small(controller(CONTROLLER, "c"), 0, 8, 1.0) + small(cylinder(CYLINDER, "y"), 40, 34, 0.85) +
             circling_arrows(70, 22, 14, 4, 30))
    pictures.append(("art-about", svg(96, 96, about, c_defs)))

    # Banner above the tree: stretched to the window's width, so no text.
    stripes = "".join(f'<path d="M{x},27 L{x + 27},0" stroke="#ffffff" stroke-opacity="0.06" stroke-width="9"/>'
                      for x in range(-30, 760, 22))
    banner_defs = ('<linearGradient id="banner" x1="0" y1="0" x2="1" y2="0">'
                   '<stop offset="0" stop-color="#17324f"/><stop offset="1" stop-color="#2f7fb3"/></linearGradient>')
    banner = '<rect width="746" height="27" fill="url(#banner)"/>\n' + stripes + "\n"
    pictures.append(("banner", svg(746, 27, banner, banner_defs)))
    return pictures


def main():
    os.makedirs(OUT, exist_ok=True)
    pictures = (state_pictures() +
                [led("gray", "#c8ced3", "#7d858c"), led("green", "#5cf27a", "#138a2c"), led("red", "#ff6b5e", "#a3160c")] +
                progress_pictures() + button_pictures() + artwork())
    for name, text in pictures:
        with open(os.path.join(OUT, name + ".svg"), "w", encoding="utf-8") as f:
            f.write(text)
    # The resource file that compiles the pictures into the program.
    entries = "".join(f"        <file>pictures/{name}.svg</file>\n" for name in sorted(n for n, _ in pictures))
    with open(os.path.join(os.path.dirname(OUT), "resources.qrc"), "w", encoding="utf-8") as f:
        f.write(f'<!DOCTYPE RCC>\n<RCC version="1.0">\n    <qresource prefix="/">\n{entries}'
                f'    </qresource>\n</RCC>\n')
    print(f"{len(pictures)} pictures written to {OUT}")


if __name__ == "__main__":
    main()
