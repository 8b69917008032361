#!/usr/bin/env python3
"""Reference model of an advertising slot: the sub-slot fractions, the
recalculation of the slot's plan, Distribute, the distribution walk and the
weighted rotation.  Standard library only.

Usage:
  slot_model.py fraction PCT...        share and fraction of each "pct" text
  slot_model.py examples               the worked slot examples
  slot_model.py random SEED COUNT      random slot configurations
  slot_model.py adday document         a document of two advertising blocks
  slot_model.py adday replay START END the picks of that document from START
                                       to END (seconds), one evaluation at
                                       the previous one plus its duration,
                                       one second later when nothing plays:
                                       "pick <time> <file> <milliseconds>"

Each configuration prints three lines:
  CFG <slot exp> <exp>:<pct or -> ...          the slot and its sub-slots
  PLAN D <n> <positions> | PLAN R <order>      distribution (index of the
                                               sub-slot per position, '.'
                                               empty, 'u' unsold) or the
                                               rotation's sorted order
  PICKS <100 picks>                            sub-slot index per step, '.'
                                               for a step that plays nothing
"""

import heapq
import random
import sys

INT32_MAX = 2**31 - 1
INT32_MIN = -2**31
MARK_UNSET = -100000000
UNSOLD_PRIORITY = 2147483647


def sat(v):
    return max(INT32_MIN, min(INT32_MAX, v))


def tdiv(a, b):
    """Division truncating towards zero, as C does."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def tmod(a, b):
    return a - tdiv(a, b) * b


def gcd(a, b):
    while b != 0:
        a, b = b, tmod(a, b)
    return sat(a)


def lcm(a, b):
    g = gcd(a, b)
    return 0 if g == 0 else tdiv(a * b, g)


def parse_percentage(text):
    """Hundredths of a percent; 0 for no text or a malformed one."""
    if text is None or text.count('.') > 1:
        return 0
    if any(c not in '0123456789.' for c in text):
        return 0
    whole, _, frac = text.partition('.')
    value = int(whole) * 100 if whole else 0
    if len(frac) > 0:
        value += 10 * int(frac[0])
    if len(frac) > 1:
        value += int(frac[1])
    return value


FRACTION_RULES = [(3333, 3), (2500, 4), (2000, 5), (1666, 6), (1250, 8), (1000, 10), (833, 12), (625, 16)]


def find_fraction(p):
    if p == 0:
        return 0, 1
    if p == 10000:
        return 1, 1
    if p % 5000 == 0:
        return 1, 2
    for divisor, denominator in FRACTION_RULES:
        if p % divisor == 0:
            return p // divisor, denominator
    return 0, 1


class SubSlot:
    def __init__(self, index, exp, pct, slot_exposure):
        self.index = index
        self.exp = exp
        self.unsold = exp is None
        self.priority = UNSOLD_PRIORITY if self.unsold else index
        self.share = 0 if self.unsold else parse_percentage(pct)
        self.num, self.den = (0, 1) if self.unsold else find_fraction(self.share)
        self.exposure = 0 if self.unsold else sat(exp * 10)
        if not self.unsold and self.num > 0:
            self.exposure = sat(tdiv(slot_exposure * self.num, self.den))
        self.mark = MARK_UNSET


def distribute(records, n):
    """records: [count, priority, subslot]; returns n positions."""
    if not records or n < 1:
        return []
    result = [None] * n
    records.sort(key=lambda r: r[1])
    heap = []
    last_rank = -1
    for r in records:
        last_rank += 1
        heapq.heappush(heap, (-r[0], last_rank, r[2]))
    free = n
    while heap and free > 0:
        negc, rank, s = heapq.heappop(heap)
        c = -negc
        if c <= 0:
            continue
        step = n // c
        if n - step * c > 0:
            step += 1
        k = n // step
        left = c - k
        pos = step - 1 if rank > step - 1 else rank
        gap = -1
        placed = 0
        while k > 0 and pos < n:
            if result[pos] is None:
                result[pos] = s
                free -= 1
                placed += 1
                if gap == -1:
                    gap = 0
                pos += step - gap
                gap = 0
                k -= 1
            else:
                pos += 1
                if gap != -1:
                    gap += 1
                if pos >= n and k == c:
                    empties = [p for p in range(n) if result[p] is None]
                    if empties:
                        pos = empties[0]
        if pos >= n:
            left += k
        if left > 0 and placed > 0:
            last_rank += 1
            heapq.heappush(heap, (-left, last_rank, s))
    return result


class Slot:
    def __init__(self, exp, subs):
        self.exp = exp
        self.E = sat(exp * 10)
        self.subs = [SubSlot(i, e, p, self.E) for i, (e, p) in enumerate(subs)]
        self.unsold = None
        self.distribution = []
        self.use_distribution = True
        self.position = 0
        self.last = None
        self.recalculate()

    def recalculate(self):
        E = self.E
        A = P = F = True
        SE = SP = 0
        GE = GP = None
        L = None
        N = 0
        sold = False
        for s in self.subs:
            if s.unsold:
                continue
            s.exposure = sat(tdiv(E * s.num, s.den)) if s.num > 0 else sat(s.exp * 10)
            e = s.exposure
            if e <= 0:
                A = False
                e = 0
            SE += e
            GE = e if not sold else gcd(GE, e)
            sold = True
            if s.share <= 0:
                P = False
                continue
            SP += s.share
            if GP is None:
                GP = s.share
                L = s.den
            else:
                GP = gcd(GP, s.share)
            if s.num == 0:
                F = False
                continue
            if not F:
                continue
            L2 = lcm(L, s.den)
            N = N * (L2 // L) + (L2 // s.den) * s.num
            L = L2
        if not sold:
            self.distribution = []
            self.use_distribution = True
            return
        full = True
        if A and SE < tdiv(E * 2499, 2500):
            GE = gcd(sat(E), GE)
            full = False
        if A:
            U = tdiv(E, GE) if GE > 0 and E >= GE else E
        else:
            U = 210000000
        by_fraction = False
        if P:
            shares_full = True
            if SP < 9996:
                GP = gcd(10000, GP)
                shares_full = False
            if F:
                W = L
                by_fraction = True
                shares_full = N == L
            else:
                W = 10000 // GP if 1 <= GP <= 10000 else 10000
            by_exposure = W > U
            if not by_exposure:
                full = shares_full
                n = W
            else:
                n = U
        elif not A:
            self.distribution = []
            self.use_distribution = True
            return
        else:
            by_exposure = True
            n = U
        if n <= 50:
            self.use_distribution = True
            records = []
            for s in self.subs:
                if by_exposure:
                    count = tdiv(s.exposure, GE) if GE > 0 else 0
                elif by_fraction:
                    count = (L // s.den) * s.num
                else:
                    count = tdiv(s.share, GP) if GP > 0 else 0
                records.append([sat(count), s.priority, s])
            self.distribution = distribute(records, n)
            return
        self.use_distribution = False
        if not full:
            if self.unsold is None:
                self.unsold = SubSlot(None, None, None, E)
                self.subs.append(self.unsold)
            self.unsold.exposure = sat(E - SE)
        for s in self.subs:
            if s.mark == MARK_UNSET:
                s.mark = s.exposure
        # Largest exposure first, then the higher priority value (stable).
        self.subs.sort(key=lambda s: (-s.exposure, -s.priority))

    def rotation_step(self):
        subs = self.subs
        if not subs:
            return None
        if len(subs) == 1:
            self.last = subs[0]
            return subs[0]
        E = self.E
        first = subs[0]
        last = self.last
        dominant = 2 * first.exposure >= E and not first.unsold
        minor = last is not None and 2 * last.exposure <= E and not last.unsold
        if dominant and last is not first:
            for s in subs:
                s.mark = sat(s.mark + s.exposure)
            pick = first
        else:
            best = first
            for i, s in enumerate(subs):
                s.mark = sat(s.mark + s.exposure)
                if s.mark < best.mark:
                    continue
                if s is last and minor:
                    if best is s and i + 1 < len(subs):
                        best = subs[i + 1]
                else:
                    best = s
            pick = best
        pick.mark = sat(pick.mark - E)
        self.last = pick
        return pick

    def step(self):
        """One turn: the sub-slot that plays, or None."""
        if self.use_distribution:
            if not self.distribution:
                return None
            s = self.distribution[self.position % len(self.distribution)]
            self.position += 1
        else:
            s = self.rotation_step()
        if s is None or s.unsold:
            return None
        return s

    def plan(self):
        def name(s):
            return '.' if s is None else ('u' if s.unsold else str(s.index))
        if self.use_distribution:
            return 'D %d %s' % (len(self.distribution), ','.join(name(s) for s in self.distribution) or '-')
        return 'R ' + ','.join(name(s) for s in self.subs)


def show(exp, subs, steps=100):
    print('CFG %d %s' % (exp, ' '.join('%d:%s' % (e, '-' if p is None else p) for e, p in subs)))
    slot = Slot(exp, subs)
    print('PLAN ' + slot.plan())
    picks = []
    for _ in range(steps):
        s = slot.step()
        picks.append('.' if s is None else str(s.index))
    print('PICKS ' + ','.join(picks))


EXAMPLES = [
    (60, [(1, '50'), (1, '25'), (1, '25')]),
    (60, [(1, '50'), (1, '25')]),
    (30, [(10, None), (10, None), (5, None)]),
    (100, [(53, None), (47, None)]),
    (100, [(50, None), (49, None), (1, None)]),
    (100, [(31, None), (19, None), (10, None)]),
    (100, [(10, '33.33'), (10, '33.33'), (10, '33.34')]),
]

PCTS = [None, None, '50', '25', '33.33', '12.5', '10', '20', '16.66', '8.33', '6.25', '62.5', '40', '30', '5',
        '75', '1.5', '66.66', '100', '0', 'abc', '150']


def random_configs(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        exp = rng.choice([rng.randint(1, 12), rng.randint(1, 200), rng.randint(100, 3000)])
        k = rng.randint(1, 5)
        by_share = rng.random() < 0.5
        subs = []
        for _ in range(k):
            e = rng.choice([rng.randint(1, max(1, exp // k)), rng.randint(0, exp), rng.randint(1, 5)])
            if rng.random() < 0.03:
                e = -e
            subs.append((e, rng.choice(PCTS) if by_share else None))
        yield exp, subs


# Two advertising blocks of a day: (id, start, end, "msd" seconds, slots);
# a slot is (exp, sub-slots), a sub-slot (exp, pct or None, file, dur
# seconds or None, file tp or None).  The blocks' end times are their last
# second; the blocks have tp 5000, files 10000 unless given.
AD_DAY = [
    ('morning', (9, 0, 0), (9, 9, 59), 15, [
        (60, [(1, '50', 'a1', 10, None), (1, '25', 'a2', 20, None), (1, '25', 'a3', None, None)]),
        (100, [(31, None, 'b1', 12, None), (19, None, 'b2', 15, None), (10, None, 'b3', 5, None)]),
    ]),
    ('evening', (18, 0, 0), (18, 4, 59), 12, [
        (100, [(53, None, 'c1', 30, 3000), (47, None, 'c2', None, None)]),
        (30, [(10, '33.33', 'd1', 8, None), (10, '33.33', 'd2', None, None), (10, '33.34', 'd3', 14, None)]),
    ]),
]


def ad_day_document():
    def hms(t):
        return '%02d:%02d:%02d' % t
    body = ''
    fid = 0
    for bid, start, end, msd, slots in AD_DAY:
        body += '<AdTimeBlock atbid="%s" st="%s" et="%s" msd="PT%dS" tp="5000">' % (bid, hms(start), hms(end), msd)
        for k, (exp, subs) in enumerate(slots):
            body += '<Slot sid="%s-s%d" exp="%d">' % (bid, k, exp)
            for j, (e, pct, name, dur, tp) in enumerate(subs):
                fid += 1
                body += '<SubSlot sid="%s-s%d-%d" exp="%d"%s>' % (bid, k, j, e, '' if pct is None else ' pct="%s"' % pct)
                body += '<PlayFile fid="%d" ufn="%s"%s%s/>' % (fid, name, '' if dur is None else ' dur="PT%dS"' % dur,
                                                             '' if tp is None else ' tp="%d"' % tp)
                body += '</SubSlot>'
            body += '</Slot>'
        body += '</AdTimeBlock>'
    return '<Schedule scf="1">' + body + '</Schedule>'


def ad_day_replay(start, end):
    """A block plays its slots in turn, one file per turn: a slot whose turn
    is empty or unsold passes the turn to the next.  Opening a block starts
    its slots and their plans afresh.  A file plays for its own duration,
    or the slot duration without one.  The block, being the stronger (lower
    tp), cuts a longer one to the slot duration and ends it at the block's
    end; a file of stronger tp than the block keeps its own duration.  A
    file without a duration never plays past the block's end."""
    def tod(t):
        return t[0] * 3600 + t[1] * 60 + t[2]
    state = {}
    now = start
    while now < end:
        second = now % 86400
        pick = None
        for bid, b_start, b_end, msd, slots in AD_DAY:
            active = tod(b_start) <= second <= tod(b_end)
            if not active:
                state.pop(bid, None)
                continue
            if bid not in state:
                state[bid] = [0, [Slot(exp, [(e, p) for e, p, _, _, _ in subs]) for exp, subs in slots]]
            block = state[bid]
            if pick is not None:
                continue
            n = len(slots)
            for k in range(n):
                index = (block[0] + k) % n
                s = block[1][index].step()
                if s is None:
                    continue
                _, _, name, dur, tp = slots[index][1][s.index]
                stronger = tp is None or tp > 5000
                ms = (msd if dur is None else min(dur, msd) if stronger else dur) * 1000
                if stronger or dur is None:
                    ms = min(ms, (tod(b_end) + 1 - second) * 1000)
                block[0] = (index + 1) % n
                pick = (name, ms)
                break
        if pick is None:
            now += 1
            continue
        print('pick %d %s %d' % (now, pick[0], pick[1]))
        now += max(1, pick[1] // 1000)


def main(argv):
    if len(argv) >= 2 and argv[1] == 'fraction':
        for text in argv[2:]:
            share = parse_percentage(text)
            print('%s %d %d/%d' % (text, share, *find_fraction(share)))
    elif len(argv) >= 2 and argv[1] == 'examples':
        for exp, subs in EXAMPLES:
            show(exp, subs)
    elif len(argv) >= 4 and argv[1] == 'random':
        for exp, subs in random_configs(int(argv[2]), int(argv[3])):
            show(exp, subs)
    elif len(argv) == 3 and argv[1:] == ['adday', 'document']:
        print(ad_day_document())
    elif len(argv) == 5 and argv[1:3] == ['adday', 'replay']:
        ad_day_replay(int(argv[3]), int(argv[4]))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
