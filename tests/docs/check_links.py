#!/usr/bin/env python3
"""Checks the links of README.md and of every page in docs/.

Usage: check_links.py ROOT

Fails (exit 1), naming the file, the line and the link, on
- a relative link to a file that does not exist;
- an anchor (`#...` alone, or `page.md#...`) that names no heading of that
  page, by GitHub's rule: lowercase, spaces to '-', punctuation other than
  '-' and '_' dropped, letters of any alphabet kept, a repeated heading
  numbered -1, -2, ...;
- a file in docs/ that no other page links to.
Links to http(s) and mailto addresses are not fetched. Links in code (code
spans, fenced and indented code blocks) are not links.
"""

import os
import re
import sys
import unicodedata
import urllib.parse

INLINE_LINK = re.compile(r'!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\(\s*<?([^)\s>]*)>?(?:\s+"[^"]*")?\s*\)')
REFERENCE_DEF = re.compile(r'^ {0,3}\[([^\]]+)\]:\s*<?(\S+?)>?(?:\s+"[^"]*")?\s*$')
HEADING = re.compile(r'^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$')
FENCE = re.compile(r'^ {0,3}(`{3,}|~{3,})')
CODE_SPAN = re.compile(r'(`+)(.+?)\1', re.S)
EXTERNAL = re.compile(r'^[a-zA-Z][a-zA-Z0-9+.-]*:')


def prose_lines(text):
    """Yields (line number, line) for the lines outside code blocks."""
    fence = None
    in_indented = False
    previous_blank = True
    for number, line in enumerate(text.split('\n'), 1):
        if fence:
            if re.match(r'^ {0,3}' + re.escape(fence[0]) + '{' + str(len(fence)) + r',}\s*$', line):
                fence = None
            previous_blank = False
            continue
        match = FENCE.match(line)
        if match:
            fence = match.group(1)
            previous_blank = False
            continue
        blank = not line.strip()
        indented = line.startswith('    ') or line.startswith('\t')
        if indented and (previous_blank or in_indented):
            in_indented = True
        elif not blank:
            in_indented = False
        if not in_indented and not blank:
            yield number, line
        previous_blank = blank


def strip_code_spans(line):
    return CODE_SPAN.sub(lambda m: ' ' * len(m.group(0)), line)


def slug(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r'!?\[((?:[^\[\]]|\[[^\]]*\])*)\]\([^)]*\)', r'\1', heading)  # a link: its text
    text = re.sub(r'<[^>]+>', '', text)  # inline HTML
    text = text.lower()
    text = ''.join(c for c in text
                   if c.isalnum() or c in '-_ ' or unicodedata.category(c).startswith('M'))
    return text.replace(' ', '-')


def anchors(text):
    seen = {}
    result = set()
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else '%s-%d' % (base, count))
    return result


def links(text):
    """Yields (line number, target) of every link outside code."""
    for number, line in prose_lines(text):
        plain = strip_code_spans(line)
        definition = REFERENCE_DEF.match(plain)
        if definition:
            yield number, definition.group(2)
            continue
        for match in INLINE_LINK.finditer(plain):
            yield number, match.group(2)


def check(root):
    root = os.path.abspath(root)
    docs = os.path.join(root, 'docs')
    pages = [os.path.join(root, 'README.md')]
    if os.path.isdir(docs):
        pages += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith('.md'))
    texts = {}
    for page in pages:
        with open(page, encoding='utf-8') as f:
            texts[page] = f.read()

    anchor_cache = {}

    def anchors_of(path):
        if path not in anchor_cache:
            if path in texts:
                anchor_cache[path] = anchors(texts[path])
            else:
                with open(path, encoding='utf-8') as f:
                    anchor_cache[path] = anchors(f.read())
        return anchor_cache[path]

    failures = []
    linked = set()
    for page in pages:
        shown = os.path.relpath(page, root)
        for number, target in links(texts[page]):
            if not target:
                failures.append('%s:%d: empty link' % (shown, number))
                continue
            if EXTERNAL.match(target):
                continue  # http(s), mailto: not fetched
            path_part, _, fragment = target.partition('#')
            path_part = urllib.parse.unquote(path_part)
            fragment = urllib.parse.unquote(fragment)
            if path_part:
                resolved = os.path.normpath(os.path.join(os.path.dirname(page), path_part))
            else:
                resolved = page
            if not os.path.exists(resolved):
                failures.append('%s:%d: %s: no such file' % (shown, number, target))
                continue
            if resolved != page:
                linked.add(resolved)
            if fragment or target.endswith('#'):
                if not resolved.endswith('.md') or not os.path.isfile(resolved):
                    failures.append('%s:%d: %s: an anchor into a file that is not a page' % (shown, number, target))
                elif fragment not in anchors_of(resolved):
                    failures.append('%s:%d: %s: no heading of %s has the anchor #%s'
                                    % (shown, number, target, os.path.relpath(resolved, root), fragment))

    if os.path.isdir(docs):
        for folder, _, names in os.walk(docs):
            for name in sorted(names):
                path = os.path.normpath(os.path.join(folder, name))
                if path not in linked:
                    failures.append('%s: no page links to it' % os.path.relpath(path, root))
    return pages, failures


def main():
    if len(sys.argv) != 2:
        print('usage: check_links.py ROOT', file=sys.stderr)
        return 2
    pages, failures = check(sys.argv[1])
    for failure in failures:
        print(failure)
    if failures:
        print('%d broken link(s) in %d page(s)' % (len(failures), len(pages)))
        return 1
    print('links of %d page(s) checked: all good' % len(pages))
    return 0


if __name__ == '__main__':
    sys.exit(main())
