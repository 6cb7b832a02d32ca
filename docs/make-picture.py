#!/usr/bin/env python3
"""Turns `tmux capture-pane -e -p -N` output (text with SGR colour sequences)
into an SVG picture of the terminal's cells.

    make-picture.py CAPTURE.txt OUT.svg [COLUMNS ROWS]

Colours are the 16 of the PC text palette, as the terminal's 16 colours show
them; full blocks are drawn as filled cells, so that the panels show no seams.
"""
import html
import re
import sys

# The PC palette (VGA), by PC colour number.
PALETTE = [
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
]
# ANSI colour index 0-7 -> PC colour number.
ANSI_TO_PC = [0, 4, 2, 6, 1, 5, 3, 7]
DEFAULT_FG, DEFAULT_BG = 7, 0
CELL_W, CELL_H, FONT = 10, 20, 16
FULL_BLOCK = "\u2588"

SGR = re.compile(r"\x1b\[([0-9;]*)([@-~])")


def pc(ansi):
    return ANSI_TO_PC[ansi] if ansi < 8 else 8 + ANSI_TO_PC[ansi - 8]


def parse(text, columns, rows):
    """Rows of (char, fg, bg) cells."""
    grid = []
    fg, bg = DEFAULT_FG, DEFAULT_BG
    for line in text.split("\n")[:rows]:
        row = []
        pos = 0
        for m in list(SGR.finditer(line)) + [None]:
            end = m.start() if m else len(line)
            for ch in line[pos:end]:
                row.append((ch, fg, bg))
            if m is None:
                break
            pos = m.end()
            if m.group(2) != "m":
                continue
            params = [int(p) if p else 0 for p in m.group(1).split(";")] if m.group(1) else [0]
            i = 0
            while i < len(params):
                p = params[i]
                if p == 0:
                    fg, bg = DEFAULT_FG, DEFAULT_BG
                elif 30 <= p <= 37:
                    fg = pc(p - 30)
                elif 90 <= p <= 97:
                    fg = pc(p - 90 + 8)
                elif 40 <= p <= 47:
                    bg = pc(p - 40)
                elif 100 <= p <= 107:
                    bg = pc(p - 100 + 8)
                elif p == 39:
                    fg = DEFAULT_FG
                elif p == 49:
                    bg = DEFAULT_BG
                elif p in (38, 48) and i + 2 < len(params) and params[i + 1] == 5:
                    colour = pc(params[i + 2]) if params[i + 2] < 16 else DEFAULT_FG
                    if p == 38:
                        fg = colour
                    else:
                        bg = colour
                    i += 2
                i += 1
        row = row[:columns] + [(" ", DEFAULT_FG, DEFAULT_BG)] * (columns - len(row))
        grid.append(row)
    while len(grid) < rows:
        grid.append([(" ", DEFAULT_FG, DEFAULT_BG)] * columns)
    return grid


def runs(row, key):
    """Runs of neighbouring cells with the same key: (start, length, key)."""
    start = 0
    for i in range(1, len(row) + 1):
        if i == len(row) or key(row[i]) != key(row[start]):
            yield start, i - start, key(row[start])
            start = i


def svg(grid):
    columns, rows = len(grid[0]), len(grid)
    out = [
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
        % (columns * CELL_W, rows * CELL_H, columns * CELL_W, rows * CELL_H),
        '<rect width="100%%" height="100%%" fill="%s"/>' % PALETTE[DEFAULT_BG],
    ]
    for y, row in enumerate(grid):
        # Backgrounds, and full blocks in their foreground.
        fill = lambda c: PALETTE[c[1]] if c[0] == FULL_BLOCK else PALETTE[c[2]]
        for start, length, colour in runs(row, fill):
            if colour != PALETTE[DEFAULT_BG]:
                out.append('<rect x="%d" y="%d" width="%d" height="%d" fill="%s"/>'
                           % (start * CELL_W, y * CELL_H, length * CELL_W, CELL_H, colour))
    out.append('<g font-family="DejaVu Sans Mono, Menlo, Consolas, monospace" font-size="%d" '
               'xml:space="preserve">' % FONT)
    for y, row in enumerate(grid):
        for start, length, colour in runs(row, lambda c: PALETTE[c[1]]):
            text = "".join(c[0] if c[0] != FULL_BLOCK else " " for c in row[start:start + length])
            lead = len(text) - len(text.lstrip(" "))
            text = text.strip(" ")
            if not text:
                continue
            start, length = start + lead, len(text)
            out.append('<text x="%d" y="%d" fill="%s" textLength="%d">%s</text>'
                       % (start * CELL_W, y * CELL_H + 15, colour, length * CELL_W,
                          html.escape(text)))
    out.append("</g></svg>")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (3, 5):
        sys.stderr.write("usage: make-picture.py CAPTURE.txt OUT.svg [COLUMNS ROWS]\n")
        return 2
    columns, rows = (int(argv[3]), int(argv[4])) if len(argv) == 5 else (80, 25)
    with open(argv[1], encoding="utf-8") as f:
        grid = parse(f.read(), columns, rows)
    with open(argv[2], "w", encoding="utf-8") as f:
        f.write(svg(grid))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
