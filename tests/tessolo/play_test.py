#!/usr/bin/env python3
# Plays Tessolo under Wine on the test display: keys go to its window with
# xdotool, and what it shows is read from dumps of the X display (xwd) at
# the places the game draws to. Every wait is on
# something the screen shows; a key is held briefly and its effect checked,
# and sent again when the game did not see it.
#
#   play_test.py TESSOLO_EXE PICTURE_DIR [--renderer software|d3d11|d3d9]
#
# The game draws with what the library's back-end choice starts. For the
# software renderer Wine's Direct3D libraries are switched off, so no
# hardware back end can start; for Direct3D 9 only Wine's Direct3D 11 and
# DXGI are, so the choice falls to Direct3D 9, and the game's log must show
# its start; for Direct3D 11 they all stay, and the game's log must show
# the Direct3D 11 start.

import os
import shutil
import struct
import subprocess
import sys
import time
import unittest

EXE = None
PICTURES = None
WINE = os.environ.get("ZQ_WINE", "/usr/lib/wine/wine64")

# Colours of the pictures as the 16-bit screen shows them.
PINK = (240, 106, 168)
GHOST = (136, 144, 160)   # the ghost piece and gray panels
EMPTY = (24, 32, 56)      # the box background behind an empty cell
WALL = (100, 104, 116)
PURPLE = (160, 80, 208)
YELLOW = (255, 255, 0)    # the title's cursor
WHITE = (255, 255, 255)
BAND = (220, 228, 242)    # the light band at the bottom of the background
LOGO = (240, 160, 200)    # the face of the title's logo
CELL_COLOURS = {"x": PINK, "g": GHOST, ".": EMPTY, "#": WALL, "P": PURPLE}

TIMEOUT = 90.0  # seconds for anything the game should show

RENDERER = "software"
# Wine's DLL overrides that leave the library no hardware back end.
NO_HARDWARE = "d3d11,dxgi,d3d9="
# The overrides that leave the library Direct3D 9 alone.
NO_D3D11 = "d3d11,dxgi="
# The log lines of the Direct3D 11 back end's start (its vertex batch) and
# of the Direct3D 9 back end's (its depth buffer).
D3D11_LOG_LINE = "標準描画用の頂点バッファの作成"
D3D9_LOG_LINE = "Ｚバッファを作成します"


def near(pixel, colour, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, colour))


class Shot:
    """A screenshot, read at client coordinates of the game's window."""

    def __init__(self, data, origin):
        # An X window dump of a 24-bit TrueColor display: the header, the
        # window name, the colour map, then the pixels.
        # xwd writes 24- or 32-bit pixels; the row length follows from the
        # data's size.
        header = struct.unpack(">25I", data[:100])
        self.width, self.height = header[4], max(header[5], 1)
        self.big_endian = header[7] == 1
        self.bytes = max(header[11] // 8, 3)
        self.pixels = data[header[0] + 12 * header[19]:]
        self.stride = len(self.pixels) // self.height
        self.origin = origin

    def at(self, x, y):
        x += self.origin[0]
        y += self.origin[1]
        if not (0 <= x < self.width and 0 <= y < self.height):
            return (0, 0, 0)
        i = y * self.stride + self.bytes * x
        b = self.pixels[i:i + self.bytes]
        if len(b) < self.bytes:
            return (0, 0, 0)
        return tuple(b[-3:]) if self.big_endian else (b[2], b[1], b[0])

    def cell(self, p, row, column):
        """The kind a field cell shows: x block, g ghost or gray, . empty,
        # wall, P purple, ? anything else."""
        pixel = self.at(575 * p - 8 + 40 * column + 20, 40 * row + 50 + 20)
        for letter, colour in CELL_COLOURS.items():
            if near(pixel, colour):
                return letter
        return "?"

    def cells(self, p, letter, rows=range(1, 16)):
        return {(r, c) for r in rows for c in range(2, 12) if self.cell(p, r, c) == letter}

    def title_cursor(self):
        """The item the title's cursor points at, or None off the title."""
        for k in range(12):
            if near(self.at(408, 115 + 46 * k), YELLOW, 8) and near(self.at(404, 105 + 46 * k), YELLOW, 8):
                return k
        return None

    def field_shown(self, p=0):
        """Both wall columns of player p's field, rows 1-15, in place."""
        return all(near(self.at(575 * p - 8 + 40 * c + 10, 40 * r + 50 + 10), WALL)
                   for c in (1, 12) for r in range(1, 16))

    def background_shown(self):
        """The background picture's light band at the bottom, read where
        no text of the title, a game or a result lies."""
        return all(near(self.at(x, 712), BAND) for x in (10, 40, 560, 1100, 1140))

    def is_result(self):
        # The background without the title's cursor or a field: a screen
        # that is black or not drawn yet is none of them.
        return self.background_shown() and self.title_cursor() is None and not self.field_shown(0)

    def white_extent(self, left, top, right, bottom):
        """The rightmost column with white pixels in the box, or None."""
        last = None
        for x in range(left, right):
            if any(near(self.at(x, y), WHITE, 40) for y in range(top, bottom, 2)):
                last = x
        return last

    def colour_left(self, colour, left, top, right, bottom):
        """The leftmost column with pixels of the colour in the box, or None."""
        for x in range(left, right):
            if any(near(self.at(x, y), colour) for y in range(top, bottom, 2)):
                return x
        return None

    def mini_cells(self, left):
        """The pink mini blocks of a 5 x 5 box at (left, 10). Only columns
        0-3 are read: no shape of a preview or hold box uses column 4, and
        that column lies under the next box to the right (the boxes are 70
        pixels apart and 80 wide) or, for the hold box, under a piece just
        spawned."""
        return {(i, j) for i in range(5) for j in range(4)
                if near(self.at(left + 16 * j + 8, 10 + 16 * i + 8), PINK)}

    def panel_cursor(self):
        """(column k, row) of the panel cursor: it covers columns k + 1 and
        k + 2 of that row; None when it is not shown."""
        for row in range(1, 16):
            for k in range(11):
                x, y = 32 + 40 * k, 50 + 40 * row
                if all(near(self.at(px, py), WHITE, 16) for px, py in
                       ((x + 40, y + 1), (x + 1, y + 20), (x + 78, y + 20), (x + 40, y + 38))):
                    return (k, row)
        return None


class Tessolo:
    """One run of the game in a directory of its own."""

    def __init__(self, workdir):
        self.workdir = workdir
        if os.path.isdir(workdir):
            shutil.rmtree(workdir)
        os.makedirs(workdir)
        shutil.copytree(PICTURES, os.path.join(workdir, "Picture"))
        env = dict(os.environ)
        if RENDERER == "software":
            env["WINEDLLOVERRIDES"] = NO_HARDWARE
        elif RENDERER == "d3d9":
            env["WINEDLLOVERRIDES"] = NO_D3D11
        self.process = subprocess.Popen([WINE, EXE], cwd=workdir, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL, env=env)
        self.window = None
        self.origin = None
        deadline = time.monotonic() + TIMEOUT
        while self.window is None:
            self.check_running()
            found = subprocess.run(["xdotool", "search", "--name", "^Tessolo$"], capture_output=True,
                                   text=True).stdout.split()
            if found:
                self.window = found[0]
            elif time.monotonic() > deadline:
                raise AssertionError("the Tessolo window did not appear")
        self.place()

    def place(self):
        # No window manager places the window (and the game's screen mode
        # moves it again): it goes to the display's top-left corner, where
        # all of its 1150 x 720 pixels are seen.
        deadline = time.monotonic() + TIMEOUT
        while self.locate() != (0, 0):
            self.check_running()
            subprocess.run(["xdotool", "windowmove", self.window, "0", "0"])
            if time.monotonic() > deadline:
                raise AssertionError("the Tessolo window could not be moved")

    def started(self, log_line):
        """Whether the game's log shows a back end's start line succeed."""
        try:
            with open(os.path.join(self.workdir, "Log.txt"), encoding="utf-8", errors="replace") as log:
                return any(log_line in line and "成功" in line for line in log)
        except OSError:
            return False

    def check_running(self):
        if self.process.poll() is not None:
            raise AssertionError("Tessolo ended with %d" % self.process.returncode)

    def locate(self):
        # The window's position on the display; its client area is the
        # 1150 x 720 screen at 1:1.
        info = subprocess.run(["xdotool", "getwindowgeometry", "--shell", self.window], capture_output=True,
                              text=True).stdout
        values = dict(line.split("=", 1) for line in info.split() if "=" in line)
        return (int(values.get("X", 0)), int(values.get("Y", 0)))

    def shot(self):
        """A screenshot taken while the window stood at the top-left corner."""
        while True:
            self.place()
            data = subprocess.run(["xwd", "-root", "-silent"], capture_output=True).stdout
            # xwd gives nothing when a window changes under it; take another.
            if len(data) >= 100 and self.locate() == (0, 0):
                return Shot(data, (0, 0))

    def wait(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while True:
            shot = self.shot()
            if condition(shot):
                return shot
            if time.monotonic() > deadline:
                shot_file = os.path.join(self.workdir, "failed.png")
                subprocess.run(["import", "-window", "root", shot_file])
                raise AssertionError("the game did not show %s (screenshot: %s)" % (what, shot_file))

    def key(self, name, hold="0.15"):
        subprocess.run(["xdotool", "keydown", "--window", self.window, name, "sleep", hold,
                        "keyup", "--window", self.window, name], check=True)

    def press_until(self, name, condition, what, tries=20):
        """Sends a key until the screen shows its effect."""
        for _ in range(tries):
            self.key(name)
            # A few looks before the key is sent again: a drop sent twice
            # would drop the next piece too.
            for _ in range(3):
                shot = self.shot()
                if condition(shot):
                    return shot
        raise AssertionError("%s did not show after %d presses of %s" % (what, tries, name))

    def keydown(self, name):
        subprocess.run(["xdotool", "keydown", "--window", self.window, name], check=True)

    def keyup(self, name):
        subprocess.run(["xdotool", "keyup", "--window", self.window, name], check=True)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class TitleWalk:
    """Moves through the title's menus with the arrows and X."""

    def __init__(self, game):
        self.game = game

    def cursor_to(self, item, count):
        shot = self.game.wait(lambda s: s.title_cursor() is not None, "the title menu")
        while shot.title_cursor() != item:
            current = shot.title_cursor()
            down = (item - current) % count <= count // 2
            shot = self.game.press_until("Down" if down else "Up",
                                         lambda s, c=current: s.title_cursor() not in (None, c),
                                         "the title cursor moving")
        return shot

    def enter(self, item, count, entered_count):
        """Chooses submenu `item` of a menu of `count` items; checks that
        the menu of `entered_count` items came."""
        while True:
            self.cursor_to(item, count)
            if item != 0:
                # The cursor goes back to the first item of the new menu.
                self.game.press_until("x", lambda s: s.title_cursor() == 0, "the submenu")
                return
            # Entering from the first item moves nothing: Up from the first
            # item of the new menu finds its last item.
            self.game.key("x")
            shot = self.game.press_until("Up", lambda s: s.title_cursor() not in (None, 0), "the cursor wrapping")
            if shot.title_cursor() == entered_count - 1:
                self.cursor_to(0, entered_count)
                return

    def play(self, item, count, two_fields=False):
        self.cursor_to(item, count)
        return self.game.press_until("x", lambda s: s.field_shown(0) and (not two_fields or s.field_shown(1)),
                                     "the game's field")


class PlayTest(unittest.TestCase):
    def setUp(self):
        self.game = Tessolo(os.path.join(os.getcwd(), self.id().split(".")[-1]))
        self.walk = TitleWalk(self.game)
        # The library has started once the title is drawn.
        self.game.wait(lambda s: s.title_cursor() is not None, "the title")
        d3d11 = self.game.started(D3D11_LOG_LINE)
        d3d9 = self.game.started(D3D9_LOG_LINE)
        if RENDERER == "software":
            self.assertFalse(d3d11 or d3d9, "a Direct3D back end started with Wine's Direct3D switched off")
        elif RENDERER == "d3d9":
            self.assertFalse(d3d11, "Direct3D 11 started with Wine's Direct3D 11 switched off")
            if not d3d9:
                self.game.end()
                self.fail("the game started without Direct3D 9")
        elif not d3d11:
            self.game.end()
            self.fail("the game started without Direct3D 11")

    def tearDown(self):
        self.game.end()

    def fonts_draw(self, shot):
        # The title's first item is white text on the dark background when
        # the fonts draw.
        return shot.white_extent(440, 100, 600, 136) is not None

    def leave_result_for_title(self, shot_is_result_headline_check=None):
        shot = self.game.wait(lambda s: s.is_result(), "the result screen")
        if shot_is_result_headline_check is not None:
            shot_is_result_headline_check(shot)
        self.game.wait(lambda s: s.title_cursor() == 0, "the title after the result")
        self.game.check_running()
        return shot

    def result_shown(self, shot, fonts):
        # The screen is cleared before the result is drawn: with the fonts,
        # the result is there once its headline is.
        return shot.is_result() and (not fonts or self.headline_width(shot) is not None)

    def headline_width(self, shot):
        right = shot.white_extent(96, 40, 600, 84)
        return None if right is None else right - 96

    def test_forty_lines_moves_hold_and_escape(self):
        title = self.game.wait(lambda s: s.title_cursor() == 0, "the title menu")
        fonts = self.fonts_draw(title)
        self.walk.enter(0, 3, 4)                 # 1人用モード
        shot = self.walk.play(0, 4)              # 40ライン

        # The previews: three boxes of pink mini blocks, each a piece of four
        # cells or the two-cell filler.
        shot = self.game.wait(lambda s: all(len(s.mini_cells(412 - 70 * k)) in (2, 4) for k in range(3)),
                              "the three previews")

        landed = set()
        for step, side in enumerate(("Left", "Right")):
            shot = self.game.wait(lambda s: len(s.cells(0, "g")) in (2, 4), "a ghost piece")
            edge = 2 if side == "Left" else 11
            while True:
                ghost = shot.cells(0, "g")
                columns = [c for _, c in ghost]
                if (min(columns) if side == "Left" else max(columns)) == edge:
                    break
                shot = self.game.press_until(side, lambda s, g=ghost: s.cells(0, "g") not in (g, set()),
                                             "the piece moving %s" % side)
            # Hard drop: the settled blocks are drawn where the ghost was.
            ghost = shot.cells(0, "g")
            self.assertTrue(all(r >= 12 for r, _ in ghost), ghost)
            landed |= ghost
            shot = self.game.press_until("Up", lambda s: landed <= s.cells(0, "x", range(11, 16)),
                                         "the dropped piece")
            self.assertEqual(shot.cells(0, "x", range(11, 16)), landed)

        # Hold: the falling piece goes to the box at (80, 10) as mini blocks.
        self.assertEqual(shot.mini_cells(80), set())
        shot = self.game.press_until("shift", lambda s: len(s.mini_cells(80)) in (2, 4), "the held piece")

        # Esc ends the game: the result ("Try Again") and then the title.
        self.game.keydown("Escape")
        shot = self.game.wait(lambda s: self.result_shown(s, fonts), "the result screen")
        self.game.keyup("Escape")
        if fonts:
            width = self.headline_width(shot)
            self.assertIsNotNone(width, "no result text")
            self.assertLess(width, 220, "the headline is not \"Try Again\"")
        self.game.wait(lambda s: s.title_cursor() == 0, "the title after the result")
        self.game.check_running()

    def test_mission_stage_played_to_clear(self):
        title = self.game.wait(lambda s: s.title_cursor() == 0, "the title menu")
        fonts = self.fonts_draw(title)
        self.walk.enter(0, 3, 4)                 # 1人用モード
        self.walk.enter(2, 4, 8)                 # ミッション
        self.walk.enter(2, 8, 6)                 # 同時消しせよ
        shot = self.walk.play(0, 6)              # stage3-1

        # Four purple panels in columns 5 and 6 of rows 12-15, the rest gray.
        shot = self.game.wait(lambda s: s.panel_cursor() is not None, "the panel cursor")
        self.assertEqual(shot.cells(0, "P"), {(12, 6), (13, 5), (14, 6), (15, 5)})
        self.assertEqual(len(shot.cells(0, "g", range(12, 16))), 36)
        self.assertEqual(shot.panel_cursor(), (5, 8))

        def move_cursor(target):
            shot = self.game.wait(lambda s: s.panel_cursor() is not None, "the panel cursor")
            while shot.panel_cursor() != target:
                k, row = shot.panel_cursor()
                key = "Left" if target[0] < k else "Right" if target[0] > k else "Up" if target[1] < row else "Down"
                shot = self.game.press_until(key, lambda s, at=(k, row): s.panel_cursor() not in (None, at),
                                             "the panel cursor moving")

        # Swap the purple panels of rows 12 and 14 into column 5: four in a
        # column light up and vanish, the gray goes with them.
        for row in (12, 14):
            move_cursor((4, row))
            self.game.press_until("z", lambda s, r=row: (r, 5) in s.cells(0, "P") or s.is_result(),
                                  "the swap of row %d" % row)
        shot = self.game.wait(lambda s: self.result_shown(s, fonts), "the result screen")
        if fonts:
            width = self.headline_width(shot)
            self.assertIsNotNone(width, "no result text")
            self.assertGreater(width, 220, "the headline is not \"Mission CLEAR\"")
        self.game.wait(lambda s: s.title_cursor() == 0, "the title after the result")
        self.game.check_running()

        # Back in the mission menu, now in the result's larger font: its
        # longest lines ("形通り並べよ" among them) end clear of the logo.
        self.walk.enter(5, 6, 8)                 # 戻る
        shot = self.game.wait(lambda s: s.title_cursor() == 0, "the mission menu")
        if fonts:
            text_right = shot.white_extent(440, 100, 1150, 100 + 46 * 8)
            logo_left = shot.colour_left(LOGO, 440, 280, 1150, 420)
            self.assertIsNotNone(text_right, "no menu text")
            self.assertIsNotNone(logo_left, "no logo")
            self.assertGreaterEqual(logo_left - text_right, 16,
                                    "the menu text reaches x %d, the logo starts at x %d" % (text_right, logo_left))

    def test_cpu_match_runs_to_a_result(self):
        self.game.wait(lambda s: s.title_cursor() == 0, "the title menu")
        self.walk.enter(1, 3, 3)                 # 対戦モード
        shot = self.walk.play(1, 3, two_fields=True)   # CPU戦

        # Player 1 holds soft drop and stacks in the middle; the CPU plays
        # its own pieces (or panels) on the right field until one tops out.
        cpu_blocks = []

        def ended(s):
            if s.field_shown(1):
                cpu_blocks.append(sum(1 for r in range(1, 16) for c in range(2, 12) if s.cell(1, r, c) != "."))
            return s.is_result()

        self.game.keydown("Down")
        try:
            self.game.wait(ended, "the result screen")
        finally:
            self.game.keyup("Down")
        self.assertGreaterEqual(max(cpu_blocks + [0]), 8, "the CPU's field showed no blocks")
        self.game.wait(lambda s: s.title_cursor() is not None, "the title after the result")
        self.game.check_running()


if __name__ == "__main__":
    EXE, PICTURES = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    if "--renderer" in rest:
        i = rest.index("--renderer")
        RENDERER = rest[i + 1]
        del rest[i:i + 2]
    unittest.main(argv=sys.argv[:1] + rest, verbosity=2)
