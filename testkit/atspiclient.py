#!/usr/bin/python3
"""An accessibility client that keeps what it has learnt, as a screen reader does, for the tests
and benchmarks of the logs.

It runs libatspi's main loop, so libatspi keeps its cache (names, roles, states, children where
the application allows it) and updates it from the events, and it listens to the events that
Orca listens to. It follows a log as a screen reader following new lines would: the newest line
is the one the last children-changed:add of the log named (a row-inserted or model-changed event
has it read the top line anew); it learns of new lines in no other way. Besides, it reads the top
line itself every --poll-ms milliseconds, through the tree (the log's child 0) and through the
table (cell 0, 0), and notes how long the application took to answer.

    atspiclient.py --app NAME [--poll-ms MS] [--trace FILE]

With --trace, it writes a line to FILE each time the line it follows changes, "followed NS N"
(time.monotonic_ns(), the line's number, -1 for another), and for each poll, "answer NS MS".

The log is the leftmost list of the application's first window. Commands, one a line on standard
input, each answered by one JSON object on a line of standard output:

    ready      once the log is found: {"ready": true}
    sync N     makes round trips to the application and takes in the events that came before
               each answer, until the line it follows is line N or newer ("... line N") or 200
               round trips have passed; then reports as "state" does
    state      {"followed", "tree", "table", "count", "told", "polls", "worstMs", "errors"}:
               the line it follows, the top line through the tree and through the table read now,
               the log's rows, the children-changed:add events of the log, the polls so far, the
               slowest answer to a poll in ms, and the polls that failed
    walk       reads every line's name, as a reader going through the log; keeps the lines
               {"walked": count, "names": [...]} (top first)
    reread     reads again the lines kept by walk: {"names": [...], "indices": [...]}
    quit       ends
"""

import argparse
import json
import re
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import GLib  # noqa: E402
import pyatspi  # noqa: E402

# The events Orca 43 listens to (scripts/default.py), and the table's own.
LISTENED = [
    'focus:', 'document:reload', 'document:load-complete', 'document:load-stopped',
    'mouse:button', 'object:property-change:accessible-name',
    'object:property-change:accessible-description', 'object:text-caret-moved',
    'object:text-changed:delete', 'object:text-changed:insert',
    'object:active-descendant-changed', 'object:children-changed:add',
    'object:children-changed:remove', 'object:state-changed:active',
    'object:state-changed:busy', 'object:state-changed:focused',
    'object:state-changed:showing', 'object:state-changed:checked',
    'object:state-changed:pressed', 'object:state-changed:indeterminate',
    'object:state-changed:expanded', 'object:state-changed:selected',
    'object:state-changed:sensitive', 'object:text-attributes-changed',
    'object:text-selection-changed', 'object:selection-changed',
    'object:property-change:accessible-value', 'object:value-changed',
    'object:column-reordered', 'object:row-reordered', 'window:activate',
    'window:deactivate', 'window:create', 'window:destroy',
    'object:row-inserted', 'object:row-deleted', 'object:model-changed',
]


def number(line):
    """The number of a line "... line N" (or "... line N to all"), -1 for another line."""
    found = re.search(r': line (\d+)( to all)?$', line or '')
    return int(found.group(1)) if found else -1


class Client:
    def __init__(self, app_name, poll_ms, trace):
        self.app_name = app_name
        self.trace = open(trace, 'w', buffering=1) if trace else None
        self.log = None
        self.followed = None
        self.told = 0
        self.polls = 0
        self.errors = 0
        self.worst_ms = 0.0
        self.walked = []
        for kind in LISTENED:
            pyatspi.Registry.registerEventListener(self.on_event, kind)
        GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()),
                          GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, self.on_input)
        GLib.timeout_add(50, self.find_log)
        if poll_ms > 0:
            GLib.timeout_add(poll_ms, self.poll)
        self.pending = []

    # Finding the log

    def find_log(self):
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == self.app_name and app.childCount > 0:
                lists = self.lists(app.getChildAtIndex(0), [])
                if lists:
                    self.log = min(lists, key=lambda o: o.queryComponent().getExtents(
                        pyatspi.DESKTOP_COORDS).x)
                    self.follow(self.top_by_tree())
                    self.answer_pending()
                    return False
        return True

    def lists(self, obj, found):
        if obj.getRole() == pyatspi.ROLE_LIST:
            found.append(obj)
            return found
        for i in range(obj.childCount):
            child = obj.getChildAtIndex(i)
            if child is not None:
                self.lists(child, found)
        return found

    # What it learns

    def on_event(self, event):
        if self.log is None or event.source != self.log:
            return
        if event.type.startswith('object:children-changed:add'):
            self.told += 1
            child = event.any_data
            if child is not None:
                self.follow(child.name)
        elif event.type.startswith(('object:row-inserted', 'object:model-changed')):
            self.follow(self.top_by_tree())

    def follow(self, line):
        self.followed = line
        if self.trace:
            self.trace.write('followed %d %d\n' % (time.monotonic_ns(), number(line)))

    def top_by_tree(self):
        top = self.log.getChildAtIndex(0) if self.log.childCount > 0 else None
        return top.name if top is not None else None

    def top_by_table(self):
        table = self.log.queryTable()
        top = table.getAccessibleAt(0, 0) if table.nRows > 0 else None
        return top.name if top is not None else None

    def poll(self):
        if self.log is None:
            return True
        start = time.monotonic()
        try:
            self.top_by_tree()
            self.top_by_table()
        except Exception:  # a call that failed or timed out
            self.errors += 1
        took_ms = (time.monotonic() - start) * 1000
        self.worst_ms = max(self.worst_ms, took_ms)
        self.polls += 1
        if self.trace:
            self.trace.write('answer %d %.1f\n' % (time.monotonic_ns(), took_ms))
        return True

    # Commands

    def on_input(self, channel, condition):
        line = sys.stdin.readline()
        if not line:
            pyatspi.Registry.stop()
            return False
        words = line.split()
        if not words:
            return True
        if words[0] == 'quit':
            pyatspi.Registry.stop()
            return False
        self.pending.append(words)
        self.answer_pending()
        return True

    def answer_pending(self):
        if self.log is None:
            return
        while self.pending:
            self.answer(self.pending.pop(0))

    def answer(self, words):
        if words[0] == 'ready':
            self.reply({'ready': True})
        elif words[0] == 'sync':
            GLib.idle_add(self.sync, int(words[1]), [200])
        elif words[0] == 'state':
            self.reply(self.state())
        elif words[0] == 'walk':
            self.walked = [self.log.getChildAtIndex(i) for i in range(self.log.childCount)]
            self.reply({'walked': len(self.walked), 'names': [c.name for c in self.walked]})
        elif words[0] == 'reread':
            self.reply({'names': [c.name for c in self.walked],
                        'indices': [c.getIndexInParent() for c in self.walked]})
        else:
            self.reply({'error': 'unknown command ' + words[0]})

    def sync(self, wanted, left):
        """A round trip a pass of the main loop, which takes in the events that came before the
        answer, until the line followed is wanted or newer."""
        self.log.childCount
        left[0] -= 1
        if number(self.followed) < wanted and left[0] > 0:
            return True
        self.reply(self.state())
        return False

    def state(self):
        return {'followed': self.followed, 'tree': self.top_by_tree(),
                'table': self.top_by_table(), 'count': self.log.childCount, 'told': self.told,
                'polls': self.polls, 'worstMs': round(self.worst_ms, 1), 'errors': self.errors}

    @staticmethod
    def reply(obj):
        print(json.dumps(obj), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('--app', required=True)
    parser.add_argument('--poll-ms', type=int, default=100)
    parser.add_argument('--trace')
    args = parser.parse_args()
    Client(args.app, args.poll_ms, args.trace)
    pyatspi.Registry.start()


if __name__ == '__main__':
    main()
