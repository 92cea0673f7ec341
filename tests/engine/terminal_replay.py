"""Replays terminal output (standard input) into a pyte screen and prints the
screen's lines, trailing blanks removed: what a terminal would show."""
import sys

import pyte

data = sys.stdin.buffer.read().decode("utf-8")
lines = data.count("\n") + 2
screen = pyte.Screen(int(sys.argv[1]) if len(sys.argv) > 1 else 200, lines)
stream = pyte.Stream(screen)
stream.feed(data.replace("\n", "\r\n"))
for line in screen.display:
    print(line.rstrip())
