"""Replays terminal output (standard input) into a pyte screen and prints the
screen's lines, trailing blanks removed: what a terminal would show.

With "borders" after the width, prints instead for each non-empty line the
screen columns that hold a box-drawing border (a wide character takes two
columns, a combining mark none), so that callers can check that borders
line up."""
import sys

import pyte

BORDERS = set("│┼┬┴├┤┌┐└┘")

data = sys.stdin.buffer.read().decode("utf-8")
lines = data.count("\n") + 2
width = int(sys.argv[1]) if len(sys.argv) > 1 else 200
screen = pyte.Screen(width, lines)
stream = pyte.Stream(screen)
stream.feed(data.replace("\n", "\r\n"))
if len(sys.argv) > 2 and sys.argv[2] == "borders":
    for y in range(lines):
        row = screen.buffer[y]
        columns = [x for x in range(width) if row[x].data in BORDERS]
        if columns:
            print(" ".join(str(x) for x in columns))
else:
    for line in screen.display:
        print(line.rstrip())
