"""Writes a corpus of dialogue lines that exercises the stored form, to stdout.

    markup.py LINES

Markup ("&", "<", ">", character references typed as text), paired and lone double quotes, the
person's and the bot's names ("User", "KAVRI") alone and inside words and markup, tabs,
carriage returns, backspaces, other control bytes, UTF-8, empty lines and "@" inside a line (a
line that begins with "@" is a command, and is left out). One sentence is followed by a hundred
different ones, so that its reply list grows long. Deterministic: the same LINES, the same bytes.
"""
import random
import sys

pieces = ["a & b", "x < y", "p > q", "&amp; typed", "&#233;t&eacute;", "<b>bold</b>",
          "\"quoted\"", "a \"lone quote", "\"two\" and \"three\"", "\"\"\"", "User", "UserUser",
          "hello KAVRI", "KAVRIUser", "<User>", "&User;", "tab\there", "cr\r", "back\bspace",
          "bell\a", "caf\u00e9 \u00ab\u00bb", "mail me @ home", "@user@ and @bot@", "", " ",
          "\\ backslash \\\"", "KAVR", "Use r"]
rng = random.Random(20240607)
out = []
for n in range(int(sys.argv[1])):
    if n % 10 == 0:
        out.append("the hub")
        out.append(f"spoke {rng.randrange(100)}")
        continue
    out.append(" ".join(rng.choice(pieces) for _ in range(rng.randrange(1, 4))))
sys.stdout.buffer.write("\n".join(out).encode("utf-8"))
