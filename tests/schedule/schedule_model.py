#!/usr/bin/env python3
"""Reference model of the schedule engine's next-event choice, and a
generator of realistic schedule documents.  Standard library only.

The model reads a schedule document (the elements it knows: top-level time
spans, time blocks and frequency activations, nested ones, a Default, lists
with "epr" "all", "1" or a count reached through list references, play files
with "dur", "nrt", "edt" and "tp", a MinHoldTime) and replays it the way the
playlist feed drives the engine: at each evaluation time the clock is set,
one play-file event is asked for, its duration read and the event advanced;
the next evaluation is the previous one plus the duration in whole seconds
(at least one), one second later when nothing came.

Usage:
  schedule_model.py generate SEED SIZE START [variant]
      a shop sign's week starting on the Monday at START (seconds)
  schedule_model.py random SEED SIZE START
      a document of random shape over the same elements
  schedule_model.py replay FILE START END [load:T:FILE] [back:T:SECONDS] ...
      replays FILE from START to END; "load" loads another document at the
      first evaluation at or after T (a fresh tree), "back" sets the clock
      SECONDS back at the first evaluation at or after T
Replay prints one line per event:
  pick T UFN MS       the pick at evaluation time T and its duration
  none T              nothing at T
  on T AID / off T AID  an activation with an id changed at T (before the
                      pick, sorted within one evaluation)
"""

import calendar
import random
import sys
import time
import xml.etree.ElementTree as ET

INT32_MAX = 2**31 - 1
MAX_DATE = calendar.timegm((2037, 12, 31, 23, 59, 59))
ALL_KINDS = 0xFFFFFFFF
UNLIMITED_RUNS = 4000000000

# Kinds of node, as the state tree numbers the element types.
SCHEDULE, LIST, DEFAULT, FREQUENCY, TIMESPAN, TIMEBLOCK, PLAYFILE, LISTREF = (
    14, 18, 20, 21, 24, 25, 29, 31)


def tdiv(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def local(tag):
    return tag.rsplit('}', 1)[-1]


def duration_ms(text):
    """An ISO 8601 duration: days, hours, minutes, seconds (with a fraction)
    count; years and months do not."""
    if text is None:
        return 0
    total = 0.0
    number = ''
    in_time = False
    for c in text:
        if c.isdigit() or c == '.':
            number += c
            continue
        if c == 'P':
            pass
        elif c == 'T':
            in_time = True
        elif number:
            v = float(number)
            if c == 'D':
                total += v * 86400
            elif c == 'H' and in_time:
                total += v * 3600
            elif c == 'M' and in_time:
                total += v * 60
            elif c == 'S' and in_time:
                total += v
        number = ''
    return int(round(total * 1000))


def date_time(text):
    """"Y-M-DTh:m:s" (fields not given stay those of 1970-01-01 00:00:00)."""
    fields = [1970, 1, 1, 0, 0, 0]
    parts = text.replace('T', '-').replace(':', '-').split('-')
    for k, p in enumerate(parts[:6]):
        digits = ''
        for c in p:
            if not c.isdigit():
                break
            digits += c
        if not digits:
            break
        fields[k] = int(digits)
    y, mo, d = fields[:3]
    if not 1 <= mo <= 12 or not 1 <= d <= calendar.monthrange(y, mo)[1]:
        return 0
    return calendar.timegm(tuple(fields))


def time_of_day(seconds):
    return seconds % 86400


def day_bits(seconds):
    t = time.gmtime(seconds)
    return 1 << ((t.tm_wday + 1) % 7), 1 << (t.tm_mday - 1), 1 << (t.tm_mon - 1)


def in_range(start, end, t):
    if start < end:
        return start <= t <= end
    if end < start:
        return t >= start or t <= end
    return True


class Event:
    def __init__(self, node, path):
        self.node = node
        self.path = list(path)


class Node:
    kind = 0

    def __init__(self, element):
        self.element = element
        self.parents = []

    def attr(self, name):
        return self.element.get(name) if self.element is not None else None

    def next_event(self, query, mask, path):
        return None


class Activation(Node):
    """The rotation over an activation's run shared by every kind."""

    def __init__(self, element, model):
        super().__init__(element)
        self.committed = 0
        self.working = 0
        self.last_pass = 0
        self.active = False
        self.children = []
        self.default = None
        for child in element:
            name = local(child.tag)
            if name == 'Default':
                self.default = model.build_default(child, self)
            else:
                node = model.build(child, self)
                if node is not None or name in RUN_ITEMS:
                    self.children.append(node)

    def tp(self):
        value = self.attr('tp')
        return int(value) if value is not None else 10000

    def next_event(self, query, mask, path):
        if not self.active:
            return None
        if query != self.last_pass:
            self.last_pass = query
            self.working = self.committed
        n = len(self.children)
        if n < 1:
            return None
        self.working %= n
        start = self.working
        found = None
        while True:
            child = self.children[self.working]
            if child is not None:
                found = child.next_event(query, mask, path)
            self.working = (self.working + 1) % n
            if found is not None or self.working == start:
                break
        if found is None and self.default is not None:
            found = self.default.next_event(query, mask, path)
        return found

    def advance(self):
        n = len(self.children)
        if n < 2:
            return
        self.committed %= n
        start = self.committed
        while True:
            child = self.children[self.committed]
            found = child is not None and child.next_event(self.last_pass - 1, ALL_KINDS, []) is not None
            self.committed = (self.committed + 1) % n
            if found or self.committed == start:
                break


class DefaultActivation(Activation):
    kind = DEFAULT

    def __init__(self, element, model):
        super().__init__(element, model)
        self.active = True
        self.exclusives = []

    def next_event(self, query, mask, path):
        if query != self.last_pass:
            self.last_pass = query
            self.working = self.committed
        for exclusive in self.exclusives:
            if exclusive.active:
                return exclusive.next_event(query, mask, path)
        return Activation.next_event(self, query, mask, path)


class Frequency(Activation):
    kind = FREQUENCY

    def __init__(self, element, model):
        super().__init__(element, model)
        self.counter = 0
        self.interval = int(self.attr('interval') or 0)
        self.ttl = tdiv(duration_ms(self.attr('ttl')), 10)
        model.frequencies.append(self)

    def update_counter(self, elapsed):
        self.counter += elapsed
        if self.counter < 0:
            return
        if self.counter < self.interval:
            self.active = False
        else:
            self.active = True
            self.counter = -self.ttl


class TimeSpan(Activation):
    kind = TIMESPAN

    def __init__(self, element, model):
        super().__init__(element, model)
        self.masks = (int(self.attr('dow') or 127) & 0xFF, int(self.attr('dom') or 0x7FFFFFFF),
                      int(self.attr('moy') or 4095))
        self.start = date_time(self.attr('sdt')) if self.attr('sdt') is not None else 0
        self.end = date_time(self.attr('edt')) if self.attr('edt') is not None else MAX_DATE
        model.timed.append(self)

    def on_day(self, t, bits=None):
        dow, dom, moy = bits or day_bits(t)
        return bool(dow & self.masks[0] and dom & self.masks[1] and moy & self.masks[2])

    def test(self, t, bits):
        return self.on_day(t, bits) and in_range(self.start, self.end, t) and self.start < self.end

    def end_bound(self, now):
        return self.end


def tod_text(text):
    h, m, s = (int(p) for p in text.split(':'))
    return (h * 3600 + m * 60 + s) % 86400


class TimeBlock(TimeSpan):
    kind = TIMEBLOCK

    def __init__(self, element, model):
        Activation.__init__(self, element, model)
        self.masks = (int(self.attr('dow') or 127) & 0xFF, int(self.attr('dom') or 0x7FFFFFFF),
                      int(self.attr('moy') or 4095))
        st, et = self.attr('st'), self.attr('et')
        self.block_start = tod_text(st) if st is not None else 0
        self.block_end = tod_text(et) if et is not None else 86399
        if self.block_start == self.block_end:
            self.block_end = 86399 if self.block_end == 0 else self.block_end - 1
        sd, ed = self.attr('sd'), self.attr('ed')
        if sd is not None:
            self.date_start = date_time(sd) + (self.block_start if st is not None else 0)
        else:
            self.date_start = 0
        if ed is not None:
            self.date_end = date_time(ed) + (self.block_end if et is not None else 86399)
        else:
            self.date_end = MAX_DATE
        model.timed.append(self)

    def test(self, t, bits):
        return (self.on_day(t, bits) and in_range(self.block_start, self.block_end, time_of_day(t))
                and in_range(self.date_start, self.date_end, t))

    def end_bound(self, now):
        if not self.active:
            return now
        midnight = now - time_of_day(now)
        end = midnight + self.block_end
        if self.block_end < self.block_start:
            if now < midnight + self.block_start:
                return end
            end += 86400
            if not self.on_day(end):
                end = end - 86400 - self.block_end + 86399
            return min(self.date_end, end) if self.date_end < end else end
        return end


class PlayFile(Node):
    kind = PLAYFILE

    def __init__(self, element, model):
        super().__init__(element)
        self.model = model
        nrt = self.attr('nrt')
        self.remaining = int(nrt) if nrt is not None else UNLIMITED_RUNS
        edt = self.attr('edt')
        self.window_end = date_time(edt) if edt is not None else None
        self.active = True
        self.default = None
        for child in element:
            if local(child.tag) == 'Default':
                self.default = model.build_default(child, self)
        model.files.append(self)

    def tp(self):
        value = self.attr('tp')
        return int(value) if value is not None else 10000

    def test(self, t):
        return self.window_end is None or (0 <= t <= self.window_end and 0 < self.window_end)

    def eligible(self, mask):
        return self.active and self.remaining != 0 and bool(mask & 1)

    def next_event(self, query, mask, path):
        if self.eligible(mask):
            return Event(self, path)
        if self.default is not None:
            return self.default.next_event(query, mask, path)
        return None

    def advance(self, path):
        advance_walk(path, self)
        self.remaining -= 1
        if self.remaining == 0 and self.attr('nrt') is None:
            self.remaining = UNLIMITED_RUNS

    def duration(self, path, now):
        """Milliseconds of a play at `now`."""
        model = self.model
        tp = self.tp()
        chain = []
        node = self
        cursor = len(path)
        while node.parents:
            if len(node.parents) == 1:
                node = node.parents[0]
            else:
                if cursor == 0:
                    return 0
                cursor -= 1
                node = path[cursor]
            chain.append(node)
            if node.kind == SCHEDULE:
                break
        hold = model.min_hold
        dur = self.attr('dur')
        if dur is not None:
            d = duration_ms(dur)
            if hold is None and d == 0:
                return 0
        else:
            d = 0
            edt = self.window_end or 0
            if edt != 0 and edt + 1 > now:
                d = min(INT32_MAX, (edt + 1 - now) * 1000)
        explicit = dur is not None and d != 0
        if hold is not None:
            m, h = hold
            if d <= m and tp > h:
                d, tp = m, h
        end_s, end_ms = now + tdiv(d, 1000), d - tdiv(d, 1000) * 1000
        hold_end = now + tdiv(hold[0], 1000) if hold is not None else now
        earliest = MAX_DATE
        for node in chain:
            if node.kind not in (TIMESPAN, TIMEBLOCK):
                continue
            e = node.end_bound(now) + 1
            earliest = min(earliest, e)
            if (e < end_s or (e == end_s and end_ms > 0)) and node.tp() < tp:
                end_s, end_ms = e, 0
                if hold is not None and end_s < hold_end and node.tp() > hold[1]:
                    end_s, end_ms, tp = hold_end, 0, hold[1]
        if hold is None and not explicit:
            end_s, end_ms = earliest, 0
        if end_s > now or (end_s == now and end_ms > 0):
            s = end_s - now
            return INT32_MAX if s > 2147482 else s * 1000 + end_ms
        return 0


class ListNode(Node):
    kind = LIST

    def __init__(self, element, model):
        super().__init__(element)
        self.committed = self.working = self.last_pass = 0
        self.remaining = self.size = self.pass_remaining = self.pass_size = 0
        self.entries = []
        self.default = None
        self.model = model

    def build_entries(self):
        for child in self.element:
            name = local(child.tag)
            if name == 'Default':
                self.default = self.model.build_default(child, self)
            else:
                node = self.model.build(child, self)
                if node is not None or name in RUN_ITEMS:
                    self.entries.append(node)

    def epr(self):
        text = self.attr('epr')
        if text is None or text == 'all':
            return True, len(self.entries)
        s = text.lstrip(' \t\n\v\f\r')
        sign = 1
        if s[:1] in '+-' and s[:1]:
            sign = -1 if s[0] == '-' else 1
            s = s[1:]
        digits = ''
        for c in s:
            if not c.isdigit():
                break
            digits += c
        value = sign * int(digits) if digits else 0
        return False, value if -2**31 <= value < 2**31 else 0

    def next_event(self, query, mask, path):
        new_pass = False
        if query != self.last_pass:
            self.last_pass = query
            self.working = self.committed
            self.pass_remaining, self.pass_size = self.remaining, self.size
            new_pass = True
        n = len(self.entries)
        if n == 0:
            return None
        all_mode, count = self.epr()
        m, new_block = count, False
        if count > 1 and (self.pass_size > self.pass_remaining or self.pass_size == 0):
            if self.pass_remaining > 0:
                m = self.pass_remaining
            else:
                self.pass_remaining = self.pass_size = m = count
                new_block = True
        sequence = [] if m > 1 else None
        single = None
        found = 0
        found_before_cycle = 0
        self.working %= n
        steps = 0
        unvisited = n
        while found < m:
            entry = self.entries[self.working]
            if entry is not None:
                event = entry.next_event(query, mask, path)
                if event is not None:
                    if sequence is not None:
                        sequence.append(event)
                    else:
                        single = event
                    found += 1
            elif all_mode and unvisited < self.pass_remaining:
                m -= 1
            unvisited -= 1
            steps += 1
            self.working = (self.working + 1) % n
            if steps >= n:
                # Left open: a further cycle that adds nothing ends the gathering.
                if found == 0 or all_mode or found == found_before_cycle:
                    break
                found_before_cycle = found
                steps = 0
        if sequence is not None:
            if len(sequence) >= 2:
                if new_pass:
                    if new_block:
                        self.size = self.remaining = len(sequence)
                    elif len(sequence) < self.remaining:
                        self.remaining = len(sequence)
                if all_mode:
                    self.pass_remaining = self.pass_size = 0
                return sequence
            answer = sequence[0] if sequence else None
        else:
            answer = single
        if answer is None and self.default is not None:
            answer = self.default.next_event(query, mask, path)
        if new_pass:
            self.remaining = 1 if answer is not None else 0
            if new_block:
                self.size = self.remaining
        elif all_mode:
            self.pass_remaining = self.pass_size = 0
        return answer

    def probe(self, position):
        entry = self.entries[position]
        return entry is not None and entry.next_event(self.last_pass - 1, ALL_KINDS, []) is not None

    def advance(self):
        n = len(self.entries)
        if n < 2:
            return False
        all_mode, _ = self.epr()
        self.committed %= n
        stop = 0 if all_mode else self.committed
        while True:
            found = self.probe(self.committed)
            self.committed = (self.committed + 1) % n
            if self.committed == stop or found:
                break
        self.remaining -= 1
        if not all_mode:
            return self.remaining > 0
        if self.committed == 0:
            return self.remaining > 0
        if self.remaining > 0:
            return True
        self.remaining = 0
        while True:
            if self.committed == 0:
                self.committed = self.working = self.last_pass = 0
                self.remaining = self.size = self.pass_remaining = self.pass_size = 0
                return False
            if self.probe(self.committed):
                self.remaining += 1
                self.size += 1
                return True
            self.committed = (self.committed + 1) % n

    def aeb(self):
        return self.attr('aeb') in ('true', '1')


class ListRef(Node):
    kind = LISTREF

    def __init__(self, element, model):
        super().__init__(element)
        self.list = model.lists.get(element.get('lid'))
        if self.list is not None:
            self.list.parents.append(self)

    def next_event(self, query, mask, path):
        if self.list is None:
            return None
        shared = len(self.list.parents) > 1
        if shared:
            path.append(self)
        event = self.list.next_event(query, mask, path)
        if event is not None:
            return event
        if shared and path:
            path.pop()
        return None


class Root(Node):
    kind = SCHEDULE

    def __init__(self, model):
        super().__init__(None)
        self.model = model
        self.run = []
        self.default = None
        self.rotation_start = self.rotation_index = self.query = 0
        self.exclusives = []

    def scan(self, query, mask):
        """The tree scan for one event: the first leaf of what it collects."""
        path = []
        if query != self.query:
            self.query = query
            self.rotation_index = self.rotation_start
        collected = None
        active_exclusive = False
        for exclusive in self.exclusives:
            if exclusive.active:
                if not active_exclusive:
                    collected = exclusive.next_event(self.query, mask, [])
                active_exclusive = True
        n = len(self.run)
        if not active_exclusive and n > 0:
            self.rotation_index %= n
            start = self.rotation_index
            while True:
                item = self.run[self.rotation_index]
                if item is not None:
                    collected = item.next_event(self.query, mask, [])
                self.rotation_index = (self.rotation_index + 1) % n
                if collected is not None or self.rotation_index == start:
                    break
        if collected is None and self.default is not None:
            collected = self.default.next_event(self.query, mask, path)
        return first_leaf(collected)

    def advance(self):
        n = len(self.run)
        if n <= 1:
            return
        self.rotation_start %= n
        start = self.rotation_start
        while True:
            item = self.run[self.rotation_start]
            found = item is not None and item.next_event(self.query, ALL_KINDS, []) is not None
            self.rotation_start = (self.rotation_start + 1) % n
            if self.rotation_start == start or found:
                break


def first_leaf(collected):
    while isinstance(collected, list):
        collected = collected[0] if collected else None
    return collected


def advance_walk(path, node):
    """Commits the ancestors of a played event's node."""
    path = list(path)
    alternate = False
    candidates = list(node.parents)
    while candidates:
        if len(candidates) == 1:
            ancestor = candidates[0]
        else:
            if not path:
                return
            ancestor = path.pop()
        kind = ancestor.kind
        if kind == SCHEDULE:
            ancestor.advance()
            return
        if kind == LIST:
            if not alternate and ancestor.advance():
                if not ancestor.aeb():
                    return
                alternate = True
        elif kind in (DEFAULT, FREQUENCY, TIMESPAN, TIMEBLOCK):
            if not alternate:
                ancestor.advance()
        candidates = list(ancestor.parents)


RUN_ITEMS = {'Frequency', 'CommTimeout', 'Input', 'TimeSpan', 'TimeBlock', 'Blank', 'PlayFile', 'Dimming',
             'ListRef', 'VideoInput', 'AudioInput', 'StopFile', 'DeleteFile', 'Output'}


class Model:
    def __init__(self, text, now):
        self.lists = {}
        self.frequencies = []
        self.timed = []
        self.files = []
        self.activations = []
        self.root = Root(self)
        self.min_hold = None
        self.previous = None
        document = ET.fromstring(text)
        lists = [e for c in document if local(c.tag) == 'Lists' for e in c if local(e.tag) == 'List']
        for element in lists:
            self.lists[element.get('lid')] = ListNode(element, self)
        for lid in sorted(self.lists, key=lambda k: k.encode()):
            self.lists[lid].build_entries()
        for child in document:
            name = local(child.tag)
            if name in ('Frequency', 'TimeSpan', 'TimeBlock', 'CommTimeout', 'Input'):
                self.root.run.append(self.build(child, self.root))
            elif name == 'Default':
                self.root.default = self.build_default(child, self.root)
            elif name == 'MinHoldTime':
                tp = child.get('tp')
                self.min_hold = (duration_ms(child.get('dur')), int(tp) if tp is not None else 10000)
        for activation in self.activations:
            if activation.attr('excl') in ('true', '1'):
                self.register_exclusive(activation)
        self.update_time(now)

    def build(self, element, parent):
        name = local(element.tag)
        kinds = {'Frequency': Frequency, 'TimeSpan': TimeSpan, 'TimeBlock': TimeBlock, 'PlayFile': PlayFile,
                 'ListRef': ListRef}
        if name not in kinds:
            return None
        node = kinds[name](element, self)
        if isinstance(node, Activation):
            self.activations.append(node)
        node.parents.append(parent)
        return node

    def build_default(self, element, parent):
        node = DefaultActivation(element, self)
        self.activations.append(node)
        node.parents.append(parent)
        return node

    def register_exclusive(self, activation):
        stack = [activation]
        while stack:
            node = stack.pop()
            if node.kind == SCHEDULE:
                if activation not in node.exclusives:
                    node.exclusives.append(activation)
            elif node.kind == DEFAULT:
                if activation not in node.exclusives:
                    node.exclusives.append(activation)
                stack.extend(node.parents)
            else:
                stack.extend(node.parents)

    def update_time(self, now):
        previous = self.previous if self.previous is not None else now
        self.previous = now
        self.now = now
        bits = day_bits(now)
        for node in self.timed:
            node.active = node.test(now, bits)
        for node in self.files:
            node.active = node.test(now)
        for node in self.frequencies:
            node.update_counter((now - previous) * 100)

    def pick(self, now):
        """The playlist feed's request at `now`, the clock already set."""
        event = self.root.scan(self.root.query + 1, 1)
        if event is None:
            return None
        ms = event.node.duration(event.path, now)
        event.node.advance(event.path)
        return event.node.attr('ufn'), ms


def replay(args):
    text = open(args[0]).read()
    now, end = int(args[1]), int(args[2])
    actions = []
    low, high = 0, 2**32 - 1
    for a in args[3:]:
        kind, at, value = a.split(':', 2)
        if kind == 'clamp':
            low, high = int(at), int(value)
            continue
        actions.append([int(at), kind, value])
    model = Model(text, now)
    states = {}
    out = []
    while now < end:
        for action in actions:
            if action[0] is not None and now >= action[0]:
                if action[1] == 'load':
                    model = Model(open(action[2]).read(), now)
                    states = {}
                else:
                    now -= int(action[2])
                action[0] = None
        model.update_time(now)
        changes = []
        for node in model.activations:
            aid = node.attr('aid')
            if aid is None or node.kind == DEFAULT:
                continue
            if states.get(aid, False) != node.active:
                states[aid] = node.active
                changes.append('%s %d %s' % ('on' if node.active else 'off', now, aid))
        out.extend(sorted(changes))
        picked = model.pick(now)
        if picked is None:
            out.append('none %d' % now)
            now += 1
        else:
            out.append('pick %d %s %d' % (now, picked[0], picked[1]))
            held = min(max(picked[1] // 10, low), high)
            now += max(1, held // 100)
    print('\n'.join(out))


# --- the generator -------------------------------------------------------

WEEKDAYS = 0x3E   # Monday to Friday
WEEKEND = 0x41    # Saturday and Sunday
FRI_SAT = 0x60


def generate(seed, size, start, variant):
    rng = random.Random(seed * 7 + variant)
    counter = [0]

    def play(name, dur=None, **attrs):
        counter[0] += 1
        text = '<PlayFile fid="%d" ufn="%s%s.jpg" dur="PT%dS"' % (counter[0], name, counter[0],
                                                                   dur or rng.choice((6, 8, 10, 12, 15, 20)))
        for key, value in attrs.items():
            text += ' %s="%s"' % (key, value)
        return text + '/>'

    def stamp(t):
        return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(t))

    midweek = start + 2 * 86400 + 12 * 3600 + rng.randint(0, 7200)
    news = ''.join(play('news', rng.choice((8, 10))) for _ in range(size + 2))
    promos = ''.join(play('promo', tp='5000', edt=stamp(midweek + rng.randint(-3600, 3600)))
                     for _ in range(size))
    brand = ''.join(play('brand') for _ in range(size + 1))
    lists = ('<Lists><List lid="news" epr="1">%s</List><List lid="promo" epr="%d">%s%s</List>'
             '<List lid="brand">%s</List></Lists>'
             % (news, 2 + variant, promos, play('promo', nrt=3), brand))
    morning = ('<TimeBlock aid="morning" st="07:00:00" et="10:59:59" dow="%d">%s<ListRef lid="news"/>%s'
               '<TimeSpan aid="opening" edt="%s" tp="4000">%s</TimeSpan></TimeBlock>'
               % (WEEKDAYS, play('coffee', nrt=2 * size), play('coffee'), stamp(midweek), play('opening')))
    lunch = ('<TimeBlock aid="lunch" st="11:30:00" et="14:00:00" dow="%d" tp="6000">%s<ListRef lid="promo"/>'
             '%s<ListRef lid="news"/></TimeBlock>' % (WEEKDAYS, play('menu'), play('menu', tp='3000')))
    night = ('<TimeBlock aid="night" st="20:00:00" et="02:00:00" dow="%d">%s<ListRef lid="brand"/></TimeBlock>'
             % (FRI_SAT, play('night')))
    weekend = ('<TimeSpan aid="weekend" dow="%d" tp="7000">%s<ListRef lid="promo"/>'
               '<TimeBlock aid="brunch" st="09:00:00" et="12:00:00">%s</TimeBlock></TimeSpan>'
               % (WEEKEND, play('family'), play('brunch')))
    flash = ('<Frequency aid="flash" excl="true" interval="%d" ttl="PT45S">%s%s</Frequency>'
             % (3600 * 100 + variant * 60000, play('flash', 15), play('flash', 15)))
    run = [morning, lunch, night, weekend, flash]
    if variant:
        run = [lunch, morning, weekend, flash]
    default = '<Default aid="fallback">%s<ListRef lid="brand"/>%s</Default>' % (play('logo'), play('clock', 5))
    hold = '<MinHoldTime dur="PT7S" tp="5000"/>'
    return '<Schedule scf="%d">%s%s%s%s</Schedule>' % (1 + variant, ''.join(run), default, hold, lists)


def generate_random(seed, size, start):
    """A document of random shape over the same elements: lists of every
    "epr" kind referencing later lists, nested spans, blocks and frequencies
    with precedences and day masks, files with runs, expiries and
    precedences, at most one exclusive activation."""
    rng = random.Random(seed)
    counter = [0]
    exclusive = [rng.random() < 0.7]

    def stamp(t):
        return time.strftime('%Y-%m-%dT%H:%M:%S', time.gmtime(t))

    def clock(t):
        return '%02d:%02d:%02d' % (t // 3600, t // 60 % 60, t % 60)

    def play():
        counter[0] += 1
        text = '<PlayFile fid="%d" ufn="f%d" dur="PT%dS"' % (counter[0], counter[0], rng.randint(1, 40))
        if rng.random() < 0.2:
            text += ' nrt="%d"' % rng.randint(1, 30)
        if rng.random() < 0.3:
            text += ' tp="%d"' % rng.choice((1000, 5000, 8000, 12000))
        if rng.random() < 0.2:
            text += ' edt="%s"' % stamp(start + rng.randint(0, 3 * 86400))
        return text + '/>'

    def activation(depth, lids):
        counter[0] += 1
        aid = 'a%d' % counter[0]
        kind = rng.choice(('TimeSpan', 'TimeBlock', 'TimeBlock', 'Frequency'))
        attrs = ' aid="%s"' % aid
        if kind == 'Frequency':
            attrs += ' interval="%d" ttl="PT%dS"' % (rng.randint(1, 120) * 6000, rng.randint(10, 600))
        elif kind == 'TimeSpan':
            a = start + rng.randint(-86400, 2 * 86400)
            attrs += ' sdt="%s" edt="%s"' % (stamp(a), stamp(a + rng.randint(600, 3 * 86400)))
        else:
            st = rng.randint(0, 86399)
            attrs += ' st="%s" et="%s"' % (clock(st), clock((st + rng.randint(600, 10 * 3600)) % 86400))
            if rng.random() < 0.3:
                attrs += ' sd="%s" ed="%s"' % (stamp(start)[:10], stamp(start + rng.randint(1, 3) * 86400)[:10])
        if kind != 'Frequency':
            if rng.random() < 0.4:
                attrs += ' tp="%d"' % rng.choice((2000, 4000, 6000, 9000, 11000))
            if rng.random() < 0.3:
                attrs += ' dow="%d"' % rng.randint(1, 127)
        if exclusive[0] and rng.random() < 0.3:
            attrs += ' excl="true"'
            exclusive[0] = False
        return '<%s%s>%s</%s>' % (kind, attrs, run(depth + 1, lids), kind)

    def run(depth, lids):
        items = []
        for _ in range(rng.randint(1, size + 1)):
            r = rng.random()
            if r < 0.5 or depth > 2:
                items.append(play())
            elif r < 0.75 and lids:
                items.append('<ListRef lid="%s"/>' % rng.choice(lids))
            else:
                items.append(activation(depth, lids))
        return ''.join(items)

    names = ['l%d' % k for k in range(rng.randint(1, 4))]
    lists = []
    for k, lid in enumerate(names):
        epr = rng.choice((None, '1', '2', '3', '5', 'all'))
        aeb = ' aeb="true"' if rng.random() < 0.3 else ''
        lists.append('<List lid="%s"%s%s>%s</List>' % (lid, '' if epr is None else ' epr="%s"' % epr, aeb,
                                                        run(1, names[k + 1:])))
    top = ''.join(activation(0, names) for _ in range(rng.randint(2, 5)))
    default = '<Default>%s</Default>' % run(2, names) if rng.random() < 0.8 else ''
    hold = ''
    if rng.random() < 0.6:
        hold = '<MinHoldTime dur="PT%dS"%s/>' % (rng.randint(1, 20),
                                                  ' tp="%d"' % rng.choice((500, 5000, 20000)) if rng.random() < 0.7
                                                  else '')
    return '<Schedule scf="1">%s%s%s<Lists>%s</Lists></Schedule>' % (top, default, hold, ''.join(lists))


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    if sys.argv[1] == 'random':
        print(generate_random(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])))
    elif sys.argv[1] == 'generate':
        variant = int(sys.argv[5]) if len(sys.argv) > 5 else 0
        print(generate(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), variant))
    elif sys.argv[1] == 'replay':
        replay(sys.argv[2:])
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main())
