#!/usr/bin/env python3
"""Names the failed entries (test suites) of a CTest JUnit file that only failed because
LeakSanitizer's own tracer thread crashed ("Tracer caught signal") while it stopped the
threads for the final leak check, after every test of the run had passed. Prints a CTest -R
expression matching exactly those entries and exits 0; exits 1 when there is no failure or any failure is of
another kind, so that only those crashes are ever run again."""
import re
import sys
import xml.etree.ElementTree as ET


def main(path):
    names = []
    for case in ET.parse(path).getroot().iter('testcase'):
        if case.get('status') not in ('fail', 'failed') and case.find('failure') is None:
            continue
        out = case.find('system-out')
        text = out.text or '' if out is not None else ''
        tracer = 'Tracer caught signal' in text and 'LeakSanitizer has encountered a fatal error' in text
        if not tracer or '[  PASSED  ]' not in text or '[  FAILED  ]' in text:
            return 1
        names.append(case.get('name'))
    if not names:
        return 1
    print('^(' + '|'.join(re.escape(n) for n in names) + ')$')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1]))
