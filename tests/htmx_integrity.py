#!/usr/bin/env python3
"""Checks that the committed htmx.min.js hashes to the integrity value of both of the control
page's script lines, so the browser runs the tool's own copy as it runs the CDN's.

Usage: htmx_integrity.py HTMX_MIN_JS CONTROL_PAGE_CPP"""
import base64
import hashlib
import re
import sys


def main(script_path: str, page_source_path: str) -> int:
    with open(script_path, 'rb') as script:
        expected = 'sha384-' + base64.b64encode(hashlib.sha384(script.read()).digest()).decode('ascii')
    with open(page_source_path, encoding='ascii') as page:
        values = re.findall(r'integrity="([^"]*)"', page.read())
    if values != [expected, expected]:
        print(f'{script_path} hashes to {expected}; the page\'s script lines give {values}')
        return 1
    print(f'both script lines carry {expected}')
    return 0


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__.splitlines()[-1])
    sys.exit(main(sys.argv[1], sys.argv[2]))
