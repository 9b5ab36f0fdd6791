#!/usr/bin/env python3
"""The link check's own test: it must fail on the broken fixture, naming
each fault, and pass on the good one, so that a check passing everything is
caught.

Usage: check_links_selftest.py CHECK_LINKS_PY FIXTURES_DIR
"""

import os
import subprocess
import sys

EXPECTED = [
    'README.md:6: docs/missing.md: no such file',
    'README.md:7: #no-such-heading: no heading of README.md has the anchor #no-such-heading',
    'README.md:8: docs/page.md#not-a-heading: no heading of docs/page.md has the anchor #not-a-heading',
    'docs/page.md:5: missing-image.png: no such file',
    'docs/orphan.md: no page links to it',
]


def run(checker, root):
    done = subprocess.run([sys.executable, checker, root], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, universal_newlines=True)
    return done.returncode, done.stdout


def main():
    checker, fixtures = sys.argv[1], sys.argv[2]
    failed = False

    code, output = run(checker, os.path.join(fixtures, 'bad'))
    reported = [line for line in output.splitlines() if line.startswith(('README.md:', 'docs/'))]
    if code != 1:
        print('bad fixture: expected exit 1, got %d' % code)
        failed = True
    for line in EXPECTED:
        if line not in reported:
            print('bad fixture: not reported: %s' % line)
            failed = True
    for line in reported:
        if line not in EXPECTED:
            print('bad fixture: reported a fault that is none: %s' % line)
            failed = True

    code, output = run(checker, os.path.join(fixtures, 'good'))
    if code != 0:
        print('good fixture: expected exit 0, got %d:\n%s' % (code, output))
        failed = True

    print('self-test FAILED' if failed else 'self-test passed: the bad fixture fails with each fault named, the good one passes')
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
