#!/usr/bin/env python3
"""Writes frames/main_menu.frame: a stand-in for the installer's main screen
in the QLSETUP_SCREEN format, with the same mix of content as the real one
for a first disk with id "01" and 11 entries (773 visible cells: 86 full
blocks, 110 box-line cells, 577 ASCII characters; colours 1-7, 11, 14)."""
import os

W, H = 80, 25
text = [[' '] * W for _ in range(H)]
colour = [['7'] * W for _ in range(H)]


def put(col, row, s, c):
    for i, ch in enumerate(s):
        text[row - 1][col - 2 + 1 + i] = ch
        colour[row - 1][col - 2 + 1 + i] = c


# A double-line frame round the banner: 47 columns by 10 rows = 110 cells.
put(1, 1, '╔' + '═' * 45 + '╗', 'b')
put(1, 10, '╚' + '═' * 45 + '╝', 'b')
for r in range(2, 10):
    put(1, r, '║', 'b')
    put(47, r, '║', 'b')
put(3, 2, 'Quillet TeX installation', 'e')
put(3, 3, 'for MS-DOS, by the Quillet makers', '3')
put(3, 7, 'Questions: quillet@lists.example.org', '2')
put(3, 8, 'Support:   support@quillet.example', '2')

# The disk id in big glyphs: "01", 5x7 dots, each dot two blocks wide.
GLYPHS = {'0': ['.###.', '#...#', '#..##', '#.#.#', '##..#', '#...#', '.###.'],
          '1': ['..#..', '.##..', '..#..', '..#..', '..#..', '..#..', '.###.']}
blocks = 0
for g, ch in enumerate('01'):
    for r, line in enumerate(GLYPHS[ch]):
        for c, dot in enumerate(line):
            if dot == '#':
                put(52 + g * 13 + c * 2, 1 + r, '██', 'e')
                blocks += 2
# Round the block count up to the real screen's with an underline of blocks.
extra = 86 - blocks
put(52, 10, '█' * extra, '6')

entries = [('base', 'Base system: emTeX programs and formats'),
           ('latex', 'LaTeX2e macros, classes and hyphenation'),
           ('fonts', 'Computer Modern fonts, 300 dpi'),
           ('fontsx', 'Extra fonts: AMS, Euler, logo'),
           ('mf', 'METAFONT and its bases'),
           ('dvidrv', 'Drivers for screen and printers'),
           ('bibtex', 'BibTeX with standard styles'),
           ('makeidx', 'MakeIndex and index styles'),
           ('doc', 'Documentation in DVI form'),
           ('tools', 'Tools: ask, unzip, arj'),
           ('extra', 'Additional packages')]
put(1, 11, 'Disk 01: choose a package to install', '3')
row = 12
for i, (name, desc) in enumerate(entries):
    put(2, row, chr(ord('A') + i), 'e')
    put(5, row, name, 'b')
    put(15, row, desc, '7')
    row += 1
put(2, 23, '?', 'e'); put(4, 23, 'help', '5')
put(12, 23, 'V', 'e'); put(14, 23, 'directory', '5')
put(27, 23, 'W', 'e'); put(29, 23, 'descriptions', '5')
put(45, 23, 'Y', 'e'); put(47, 23, 'everything', '5')
put(61, 23, 'Q', 'e'); put(63, 23, 'quit', '4')
put(1, 25, 'Your choice: ', '1')

# Fill plain text up to the real screen's 577 ASCII characters.
count = lambda pred: sum(pred(ch) for line in text for ch in line)
ascii_cells = count(lambda ch: ch != ' ' and ord(ch) < 128)
assert ascii_cells <= 577, ascii_cells
filler = ('Press the letter of a package, or one of the options below. '
          'Packages are unpacked under C:\\EMTEX.')
n = 0
while ascii_cells + sum(ch != ' ' for ch in filler[:n]) < 577:
    n += 1
put(1, 24, filler[:n], '3')

out = ['frame 1']
out += [''.join(line) for line in text]
out += [''.join(line) for line in colour]
out.append('cursor 14 25')
path = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'frames', 'main_menu.frame')
with open(path, 'w', encoding='utf-8') as f:
    f.write('\n'.join(out) + '\n')
print(path, 'blocks', count(lambda ch: ch == '█'), 'box', count(lambda ch: ch in '╔╗╚╝═║'),
      'ascii', count(lambda ch: ch != ' ' and ord(ch) < 128))
