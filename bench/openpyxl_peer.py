#!/usr/bin/python3
# openpyxl's write-only mode doing what the XLSX writer does, for comparison in bench/run:
#   bench/openpyxl_peer.py json|jsonl INPUT OUTPUT.xlsx
# The messages become the rows (of "json", those of export.chat.messages), with the keys the
# engine adds; the columns are every key in the order first met, every cell the value's
# display text, the header bold white on #2563EB.
import json
import sys

from openpyxl import Workbook
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font, PatternFill


def messages(shape, path):
    with open(path, encoding='utf-8') as f:
        if shape == 'jsonl':
            return [json.loads(line) for line in f if line.strip()]
        return json.load(f)['export']['chat']['messages']


def display(value):
    if value is None:
        return ''
    if isinstance(value, str):
        return value
    return json.dumps(value, ensure_ascii=False, separators=(',', ':'))


def main():
    shape, source, output = sys.argv[1:4]
    rows = []
    for m in messages(shape, source):
        m['direction'] = 'Sent' if m.get('from_me') is True else 'Received'
        m['uid'] = m.get('id')
        m['status'] = str(m.get('status') or 'offline').lower()
        rows.append(m)
    columns = list(dict.fromkeys(key for row in rows for key in row))
    book = Workbook(write_only=True)
    sheet = book.create_sheet('Chat Export')
    font, fill = Font(bold=True, color='FFFFFF'), PatternFill('solid', fgColor='2563EB')
    header = []
    for name in columns:
        cell = WriteOnlyCell(sheet, value=name)
        cell.font, cell.fill = font, fill
        header.append(cell)
    sheet.append(header)
    for row in rows:
        sheet.append([display(row.get(c)) or None for c in columns])
    book.save(output)


main()
