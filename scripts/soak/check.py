#!/usr/bin/env python3
"""Checks a soak run from the virtual port's trace and the sampled memory.

  check.py lightshow TRACE [--pattern "E0 70 38 1C 0E 07"] [--interval 0.2]
  check.py schedule TRACE [--offsets "0 2 5 7 9 12 65 120"]
      (markers "# fault-on" and "# fault-off" frame times when the port fails
      writes: a tick there fails at its first write, and the ticks go on)
  check.py rss SAMPLES --warmup SECONDS [--limit-kb 2048]

The trace holds the library's lines ("2026-12-15 04:30:01.123456 W 0x378 1 0xA5",
maybe " FAIL" at the end) and the soak script's markers ("# name [date time]"),
written into the same file, so their order is the order things happened in.
Each command prints what it found and ends with "ok - …" or "FAIL - …"; the exit
status is 0 or 1 accordingly.
"""

import argparse
import datetime as dt
import os
import statistics
import sys

DATA, CONTROL = 0x378, 0x37A
STROBE = (0, 1, 0)


class Event:
    def __init__(self, line):
        self.marker = None
        self.time = None
        if line.startswith('#'):
            words = line[1:].split()
            self.marker = words[0] if words else ''
            if len(words) >= 3:
                self.time = parse_time(words[1] + ' ' + words[2])
            return
        fields = line.split()
        self.time = parse_time(fields[0] + ' ' + fields[1])
        self.kind = fields[2]
        self.address = int(fields[3], 16)
        self.value = int(fields[5], 16)
        self.failed = len(fields) > 6 and fields[6] == 'FAIL'

    def is_access(self, kind, address):
        return self.marker is None and self.kind == kind and self.address == address


def parse_time(text):
    return dt.datetime.strptime(text, '%Y-%m-%d %H:%M:%S.%f')


def read_trace(path):
    events = []
    with open(path, encoding='utf-8', errors='replace') as trace:
        for line in trace:
            line = line.strip()
            if not line:
                continue
            try:
                events.append(Event(line))
            except (ValueError, IndexError):
                pass  # a line cut off when the program was ended
    return events


def after_marker(events, name):
    for index, event in enumerate(events):
        if event.marker == name:
            return events[index + 1:]
    print(f'FAIL - no "# {name}" marker in the trace: the run did not get that far')
    sys.exit(1)


def marker_time(events, name):
    for event in events:
        if event.marker == name:
            return event.time
    return None


def accesses(events):
    return [e for e in events if e.marker is None]


def strobe_ok(events, index):
    """True when the three accesses after events[index] are the strobe 0, 1, 0."""
    following = events[index + 1:index + 4]
    return (len(following) == 3
            and all(e.is_access('W', CONTROL) for e in following)
            and tuple(e.value for e in following) == STROBE)


def cut_at_end(events, index):
    """A data write whose strobe the end of the trace cut off (the program was ended)."""
    return index + 3 >= len(events)


def result(name, problems):
    if problems:
        for problem in problems[:10]:
            print(f'  ! {problem}')
        if len(problems) > 10:
            print(f'  ! … and {len(problems) - 10} more')
        print(f'FAIL - {name}')
        return 1
    print(f'ok - {name}')
    return 0


def ms_stats(seconds):
    if not seconds:
        return 'none'
    ms = [s * 1000 for s in seconds]
    return f'mean {statistics.mean(ms):.1f} ms, min {min(ms):.1f} ms, max {max(ms):.1f} ms'


def lightshow(args):
    pattern = [int(v, 16) for v in args.pattern.split()]
    all_events = read_trace(args.trace)
    start, stop = marker_time(all_events, 'start'), marker_time(all_events, 'stop')
    events = accesses(after_marker(all_events, 'mode'))
    problems = [f'access failed: {e.kind} 0x{e.address:X}' for e in events if e.failed]

    writes = [i for i, e in enumerate(events) if e.is_access('W', DATA)]
    if writes and cut_at_end(events, writes[-1]) and not strobe_ok(events, writes[-1]):
        writes.pop()
    # The mode change writes 0 before the show; the pattern holds no 0.
    while writes and events[writes[0]].value == 0:
        writes.pop(0)
    for i in writes:
        if not strobe_ok(events, i):
            problems.append(f'{events[i].time}: write 0x{events[i].value:02X} not followed by strobe 0,1,0')

    steps = [events[i] for i in writes]
    for n, step in enumerate(steps):
        want = pattern[n % len(pattern)]
        if step.value != want:
            prev = steps[n - 1].value if n else None
            why = 'twice' if step.value == prev else 'out of order (missed a step?)'
            problems.append(f'step {n + 1} at {step.time}: 0x{step.value:02X}, expected 0x{want:02X}: {why}')
            break

    gaps = [(b.time - a.time).total_seconds() for a, b in zip(steps, steps[1:])]
    print(f'  steps: {len(steps)}, {len(steps) // len(pattern)} full cycles; intervals {ms_stats(gaps)}')
    if start and stop:
        expected = (stop - start).total_seconds() / args.interval
        ratio = len(steps) / expected if expected > 0 else 0
        print(f'  running {(stop - start).total_seconds():.1f} s: {expected:.0f} steps expected, '
              f'{len(steps)} made ({100 * ratio:.1f} %)')
        if ratio < 0.8:
            problems.append(f'only {100 * ratio:.1f} % of the expected steps')
        if len(steps) > expected * 1.02 + 2:
            problems.append(f'more steps than the delay allows ({100 * ratio:.1f} %)')
    if not steps:
        problems.append('no step written')
    return result('light show: running pattern in order, strobe after every byte', problems)


def schedule(args):
    offsets = [int(v) for v in args.offsets.split()]
    periods = 3
    all_events = read_trace(args.trace)
    armed, stop = marker_time(all_events, 'armed'), marker_time(all_events, 'stop')
    armed_events = after_marker(all_events, 'armed')
    # Accesses inside a fault window may fail; anywhere else a failure is a fault.
    in_fault, windows, events = False, 0, []
    for e in armed_events:
        if e.marker in ('fault-on', 'fault-off'):
            in_fault = e.marker == 'fault-on'
            windows += in_fault
        elif e.marker is None:
            e.window = windows if in_fault else 0
            events.append(e)
    problems = [f'{e.time}: access failed outside a fault window: {e.kind} 0x{e.address:X}'
                for e in events if e.failed and not e.window]
    window_ticks = {}  # window -> ticks that failed in it
    # The marker carries the script's clock, not the shifted one: the program's last
    # access before it (a lamp read, at most 90 ms old) tells when it was armed.
    before = accesses(all_events[:len(all_events) - len(events)])
    armed_at = before[-1].time if before else None

    # Every data write of the armed schedule reads the byte back first; a tick is a
    # run of such read/write pairs, the ticks a second apart.
    ticks, last_write = [], None
    for i, e in enumerate(events):
        if not e.is_access('W', DATA):
            continue
        if e.failed:  # the tick ends at its failed write
            window_ticks[e.window] = window_ticks.get(e.window, 0) + 1
        if i == 0 or not events[i - 1].is_access('R', DATA):
            problems.append(f'{e.time}: write 0x{e.value:02X} without a read before it')
            continue
        if last_write is None or (e.time - last_write).total_seconds() > 0.25:
            ticks.append([])
        ticks[-1].append(i)
        last_write = e.time
    if ticks and cut_at_end(events, ticks[-1][-1]):
        print('  the last tick was cut off by the stop: not checked')
        ticks.pop()
    if not ticks:
        return result('weekly schedule', problems + ['no tick in the trace'])

    skipped, on_ticks, bytes_seen, sizes, failed = 0, 0, set(), {}, 0
    for tick in ticks:
        first, last = events[tick[0] - 1].time, events[tick[-1]].time
        if any(events[i].failed for i in tick):
            failed += 1
            if len(tick) != 1:
                problems.append(f'tick at {first.time()}: went on after a failed write')
            continue
        for i in tick:
            if not strobe_ok(events, i):
                problems.append(f'{events[i].time}: write not followed by strobe 0,1,0')
        sizes[len(tick)] = sizes.get(len(tick), 0) + 1
        midnight = dt.datetime.combine(first.date(), dt.time())
        lo = (first - midnight).total_seconds() - 0.05
        hi = (last - midnight).total_seconds() + 0.05
        wednesday = first.weekday() == 2
        spans = [[(17 * 3600 + off + 20 * k, 17 * 3600 + off + 20 * k + 10) for k in range(periods)]
                 if wednesday else [] for off in offsets]
        if any(lo <= edge <= hi for page in spans for span in page for edge in span):
            skipped += 1
            continue
        now = lo + 0.05
        ops = []  # (bit, switched on) in the order the tick makes them
        for channel, page in enumerate(spans):
            hits = sum(1 for start, end in page if start <= now <= end)
            if hits:
                ops += [(1 << channel, True)] * hits
            else:
                ops.append((1 << channel, False))
        expected = sum(bit for bit, on in ops if on)
        got = events[tick[-1]].value
        bytes_seen.add(got)
        on_ticks += expected != 0
        where = f'tick at {first.time()}'
        if len(tick) != len(ops):
            problems.append(f'{where}: {len(tick)} writes, expected {len(ops)}')
            continue
        for i, (bit, on) in zip(tick, ops):
            read, wrote = events[i - 1].value, events[i].value
            if wrote != (read | bit if on else read & ~bit & 0xFF):
                problems.append(f'{where}: read 0x{read:02X}, wrote 0x{wrote:02X}; '
                                f'channel bit 0x{bit:02X} should be {"on" if on else "off"}')
                break
        if got != expected:
            problems.append(f'{where}: outputs 0x{got:02X}, expected 0x{expected:02X}')

    starts = [events[t[0] - 1].time for t in ticks]
    gaps = [(b - a).total_seconds() for a, b in zip(starts, starts[1:])]
    for a, gap in zip(starts, gaps):
        if not 0.5 <= gap <= 1.5:
            problems.append(f'{a.time()}: next tick {gap:.3f} s later ({"missed" if gap > 1.5 else "twice"})')
    tail = (events[-1].time - starts[-1]).total_seconds()
    if tail > 1.5:
        problems.append(f'no tick in the last {tail:.1f} s of the run')
    print(f'  ticks: {len(ticks)} from {starts[0].time()} to {starts[-1].time()} '
          f'({starts[0]:%A}); tick intervals {ms_stats(gaps)}')
    print(f'  writes per tick: ' + ', '.join(f'{n} x{c}' for n, c in sorted(sizes.items())))
    if windows:
        print(f'  fault windows: {windows}; ticks failed in them: {failed} '
              f'(per window: {" ".join(str(window_ticks.get(w, 0)) for w in range(1, windows + 1))})')
        for w in range(1, windows + 1):
            if not window_ticks.get(w):
                problems.append(f'fault window {w}: no tick failed in it; the fault did not reach the schedule')
    print(f'  checked {len(ticks) - skipped - failed}, skipped {skipped} near a period edge, '
          f'{on_ticks} with channels on; output bytes: '
          + ' '.join(f'{b:02X}' for b in sorted(bytes_seen)))
    if armed_at:
        first_after = (starts[0] - armed_at).total_seconds()
        print(f'  first tick about {first_after:.2f} s after arming')
        if first_after > 2.5:
            problems.append(f'first tick only {first_after:.2f} s after arming')
    if armed and stop:
        running = (stop - armed).total_seconds()
        print(f'  armed for {running:.1f} s')
        if not running - 3 <= len(ticks) <= running + 1:
            problems.append(f'{len(ticks)} ticks in {running:.1f} s')
    return result('weekly schedule: one tick a second, outputs as the periods say', problems)


def rss(args):
    samples = []
    if not os.path.exists(args.samples):
        return result(f'{args.label}: memory', ['no memory samples: the run did not get that far'])
    with open(args.samples) as lines:
        for line in lines:
            seconds, kb = line.split()
            samples.append((float(seconds), int(kb)))
    after = [kb for seconds, kb in samples if seconds >= args.warmup]
    if len(after) < 2:
        return result(f'{args.label}: memory', ['too few memory samples after warm-up'])
    base, end, top = after[0], after[-1], max(after)
    print(f'  {args.label}: RSS {base} kB after {args.warmup:.0f} s warm-up, {end} kB at the end '
          f'({end - base:+d} kB), highest {top} kB, {len(samples)} samples')
    problems = []
    if end - base > args.limit_kb:
        problems.append(f'RSS grew by {end - base} kB (allowed {args.limit_kb} kB)')
    return result(f'{args.label}: memory steady after warm-up', problems)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest='command', required=True)
    p = sub.add_parser('lightshow')
    p.add_argument('trace')
    p.add_argument('--pattern', default='E0 70 38 1C 0E 07')
    p.add_argument('--interval', type=float, default=0.2)
    p = sub.add_parser('schedule')
    p.add_argument('trace')
    p.add_argument('--offsets', default='0 2 5 7 9 12 65 120')
    p = sub.add_parser('rss')
    p.add_argument('samples')
    p.add_argument('--warmup', type=float, required=True)
    p.add_argument('--limit-kb', type=int, default=2048)
    p.add_argument('--label', default='run')
    args = parser.parse_args()
    return {'lightshow': lightshow, 'schedule': schedule, 'rss': rss}[args.command](args)


if __name__ == '__main__':
    sys.exit(main())
