#!/usr/bin/env python3
"""Compares qemu's recording of the sound guest with the guest's traces.

    sound_analysis.py [--results FILE] [--figures TEXT] WAV TRACE...

The WAV holds the whole boot: the PC speaker (about +-24000) and the sound
card (+-6000, the audio backend's amplitude) mixed. It is split into tones
and silences by the rising edges of the square waves; runs lie two seconds
apart, each one's trace (a VCD, in the order of the runs) says what it
played. Every tone's frequency must be within 1 % of its trace's, which must
be the cues' own (a tone cut by the program's end: over its whole cycles,
and only when it has CUT_MIN_CYCLES of them); its start (the run aligned on
the median of its tones' starts) and its length within 15 ms of the trace's,
but a run's first tone, which may come out early, by its end; silences where the trace has them, none
where it has none; and silence after the run's end. Prints one line per tone
and exits 1 on any fault. With --results, writes the audio backend's figures
(from --figures, the guest's AUDIO-FIGURES line) and the delay measured in
the recording, for the benchmark table.
"""

import argparse
import array
import sys
import wave

TOLERANCE_MS = 15.0
SHORT_MS = 40.0  # a traced tone this short may be heard as part of the next
HZ_TOLERANCE = 0.01
# A tone cut by the program's end is judged over its whole cycles only: the
# edges before its last, which may be the cut itself (the speaker's line left
# high) rather than a cycle's end. Each edge is placed to within about a
# sample (more on a loaded host), so N cycles of P samples measure the
# frequency to about 2 / (N * P): at 1200 Hz (37 samples) the 1 % tolerance
# needs 6 cycles; with fewer than this many it is left out of the verdict.
CUT_MIN_CYCLES = 10
# The audio backend drops what the card holds when the program ends, and the
# card sounds this long after the trace (its buffer and qemu's, 85 + about
# 40 ms): a tone of an audio run that ends this close to the run's end is cut
# by the end, so it may be heard short, and is judged as a cut tone.
CARD_DROP_S = 0.13
RUN_GAP_S = 1.6       # silence that separates two runs
STRETCH_GAP_S = 0.025  # silence that separates two stretches of sound
MIN_TONE_S = 0.025  # the shortest tone told apart (the cues' are 50 ms or more)
THRESHOLD = 1500       # hysteresis of the edges; both sources lie far above
PC_SPEAKER_LEVEL = 12000  # above: the PC speaker, below: the card

CUES = {  # the cues' table: (Hz, ms) tones
    "beep": [(440, 50)],
    "chirp": [(880, 50), (900, 50), (1000, 50), (1200, 50)],
    "sad": [(180, 200), (136, 300)],
    "alarm": [(880, 50), (440, 50)] * 4,
}
MARK_HZ = 3000  # the audio run's mark, on the PC speaker and the card at once


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            raise SystemExit(f"{path}: not 16-bit")
        rate, channels = w.getframerate(), w.getnchannels()
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        data.byteswap()
    return rate, data[0::channels]


class Tone:
    def __init__(self, start, end, hz, level, edges):
        self.start, self.end, self.hz, self.level = start, end, hz, level
        self.edges = edges  # the rising edges its frequency was measured from, in samples

    @property
    def ms(self):
        return (self.end - self.start) * 1000.0


def rising_edges(samples):
    """Where the wave rises through 0 (to the sample's fraction), with the
    highest level reached in each half-cycle before it."""
    edges, high, peak = [], samples[0] > THRESHOLD, 0
    last_low = 0
    for i, x in enumerate(samples):
        a = abs(x)
        if a > peak:
            peak = a
        if x <= 0:
            last_low = i
        if not high and x > THRESHOLD:
            j = last_low
            x0, x1 = samples[j], samples[j + 1]
            edges.append((j + (-x0) / (x1 - x0) if x1 != x0 else float(j), peak))
            peak, high = a, True
        elif high and x < -THRESHOLD:
            high = False
    return edges


def split_periods(times, rate):
    """Splits a run of edge times into tones, as (first edge, last edge,
    first edge of its own frequency) index triples. Each period is told by
    the mean of it and its neighbours (an exact sum of periods, so the
    sampling's jitter shrinks), as the nearest of the frequencies the cues
    use; a tone is a run of periods told alike. Runs shorter than MIN_TONE_S
    (where a period straddles two tones) join the run before them, but for a
    last run of three periods or more; a first run that short joins the one
    after it, whose frequency it takes. Only the grouping uses the table:
    each tone's frequency is then measured from its own edges."""
    n = len(times) - 1
    if n < 3:
        return [(0, n, 0)]
    table = sorted({hz for cue in CUES.values() for hz, _ in cue} | {MARK_HZ})
    labels = []
    for i in range(n):
        a, b = max(0, i - 1), min(n, i + 2)
        hz = (b - a) * rate / (times[b] - times[a])
        labels.append(min(table, key=lambda t: abs(t - hz) / t))
    runs = []
    for i, label in enumerate(labels):
        if runs and runs[-1][2] == label:
            runs[-1][1] = i + 1
        else:
            runs.append([i, i + 1, label])
    kept = []
    for k, (a, b, label) in enumerate(runs):
        # The last run may be short: a tone cut by the end of the sound.
        shortest = MIN_TONE_S * rate if k + 1 < len(runs) or b - a < 3 else 0
        if kept and (times[b] - times[a] < shortest or kept[-1][2] == label):
            kept[-1][1] = b
        elif kept and times[kept[-1][1]] - times[kept[-1][0]] < MIN_TONE_S * rate:
            kept[-1][1], kept[-1][2], kept[-1][3] = b, label, a
        else:
            kept.append([a, b, label, a])
    return [(a, b, f) for a, b, _, f in kept]


def measure(rate, samples):
    """The recording's tones, in order."""
    edges = rising_edges(samples)
    stretches, current = [], []
    for t, peak in edges:
        if current and t - current[-1][0] > STRETCH_GAP_S * rate:
            stretches.append(current)
            current = []
        current.append((t, peak))
    if current:
        stretches.append(current)
    tones = []
    for stretch in stretches:
        times = [t for t, _ in stretch]
        # The stretch ends with the last sample of sound after its last edge.
        last = int(times[-1])
        limit = min(len(samples), last + int(STRETCH_GAP_S * rate))
        end = last
        for i in range(last, limit):
            if abs(samples[i]) > THRESHOLD:
                end = i + 1
        parts = split_periods(times, rate)
        for n, (a, b, f) in enumerate(parts):
            # Leaving out the periods next to a change of tone (a stretch's
            # last tone ends in silence, cleanly).
            tail = b + 1 if n + 1 == len(parts) else b - 1
            inner = times[f + 2 : tail] if b - f > 8 else times[f + 1 : tail]
            if len(inner) < 2:
                inner = times[f : b + 1]
            hz = (len(inner) - 1) * rate / (inner[-1] - inner[0]) if len(inner) > 1 else 0
            stop = times[parts[n + 1][0]] if n + 1 < len(parts) else end
            level = max(peak for _, peak in stretch[a : b + 1])
            tones.append(Tone(times[a] / rate, stop / rate, hz, level, inner))
    return tones


def read_trace(path):
    """The trace's tones: (start s, end s or None while open, Hz)."""
    tones, now, hz, since = [], 0, 0, 0
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("#"):
                now = int(line[1:]) / 1e6
            elif line.startswith("r") and line.endswith(" a"):
                new = int(float(line[1:-2]))
                if new != hz:
                    if hz:
                        tones.append([since, now, hz])
                    hz, since = new, now
    if hz:
        tones.append([since, None, hz])
    return tones


def split_where(items, apart):
    """The items in groups, a new group wherever apart(previous, next)."""
    groups = []
    for item in items:
        if groups and not apart(groups[-1][-1], item):
            groups[-1].append(item)
        else:
            groups.append([item])
    return groups


def cues_of(tones):
    """Names the trace's cues (tones back to back). The last may be cut (a
    program ended by a signal in its middle): the start of a cue."""
    groups = split_where(tones, lambda a, b: a[1] is None or b[0] - a[1] > 1e-6)
    names = []
    for k, g in enumerate(groups):
        hz = [t[2] for t in g]
        if hz == [MARK_HZ]:
            names.append("mark")
            continue
        name = next((n for n, c in CUES.items() if [h for h, _ in c] == hz), None)
        if name is None and k + 1 == len(groups):
            name = next((n + " (cut)" for n, c in CUES.items()
                         if [h for h, _ in c][: len(hz)] == hz), None)
        names.append(name or "?")
    return groups, names


def order_fault(run, names):
    """What is wrong with the order of a run's cues, if anything: the cue
    program plays the four in the table's order (after the mark on the audio
    backend); Vornix plays the alarm and the chirp by turns until the signal."""
    if run.startswith("cues-"):
        wanted = (["mark"] if run.endswith("-audio") else []) + list(CUES)
        return None if names == wanted else f"cues {names}, not {wanted}"
    if run.startswith("vornix-"):
        whole = [n.split()[0] for n in names]
        if not names or any(n != ("alarm", "chirp")[k % 2] for k, n in enumerate(whole)):
            return f"cues {names}, not the alarm and the chirp by turns"
    return None


def close(hz, wanted):
    return abs(hz - wanted) <= wanted * HZ_TOLERANCE


def pair_up(expected, heard, drop_s=0.0):
    """Pairs the traced tones (cue, start, end, Hz, the table's ms) with the
    recorded ones, in order. A traced tone too short to be heard apart
    (SHORT_MS, a cue's first tone cut short by a pause that keeps an earlier
    deadline) is heard as part of the next when back to back with it: the two
    are compared as one, at the next one's frequency. The last tone, cut by
    the signal, may be too short to be heard at all (on the card, any last
    tone shorter than `drop_s`, which the end's drop takes whole). Returns the pairs (heard
    None when not heard), each with its place among the
    traced tones, the notes for the table at theirs, and the recorded tones
    left over."""
    expected = [list(e) for e in expected]
    pairs, notes, j = [], [], 0
    for k, e in enumerate(expected):
        cue, start, end, hz, _ = e
        h = heard[j] if j < len(heard) else None
        nxt = expected[k + 1] if k + 1 < len(expected) else None
        short = end is not None and (end - start) * 1000 < SHORT_MS
        if (short and nxt is not None and abs(nxt[1] - end) < 1e-6 and h is not None
                and abs(h.hz - nxt[3]) / nxt[3] < abs(h.hz - hz) / hz):
            notes.append((k, f"{cue:<12} {hz:8d} {(end - start) * 1000:6.1f}"
                             f"  heard as part of the next tone"))
            nxt[1] = start
            continue
        dropped = end is not None and (end - start) < drop_s
        if h is None and (short or dropped) and nxt is None and cue.endswith("(cut)"):
            notes.append((k, f"{cue:<12} {hz:8d} {(end - start) * 1000:6.1f}"
                             f"  not heard: cut at once"))
            continue
        pairs.append((k, e, h))
        j += 1
    return pairs, notes, heard[j:]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results")
    parser.add_argument("--figures", default="")
    parser.add_argument("wav")
    parser.add_argument("traces", nargs="+")
    args = parser.parse_args()

    rate, samples = read_wav(args.wav)
    tones = measure(rate, samples)
    runs = split_where(tones, lambda a, b: b.start - a.end > RUN_GAP_S)

    faults = []
    print(f"{'run':<15} {'cue':<12} {'trace Hz':>8} {'ms':>6} {'wav Hz':>8} {'ms':>6}"
          f" {'start':>6}  verdict")
    if len(runs) != len(args.traces):
        faults.append(f"the recording holds {len(runs)} runs of sound, the guest made "
                      f"{len(args.traces)}")
    card_delay_ms = None
    card_offsets = []  # the card's sound against its trace, tone by tone
    for n, path in enumerate(args.traces):
        name = path.rsplit("/", 1)[-1].rsplit(".", 1)[0]
        try:
            traced = read_trace(path)
        except OSError as error:
            faults.append(f"{name}: no trace ({error.strerror})")
            continue
        groups, names = cues_of(traced)
        run_end = max((t[1] if t[1] is not None else t[0]) for t in traced) if traced else 0
        heard = list(runs[n]) if n < len(runs) else []
        if "?" in names:
            faults.append(f"{name}: the trace holds a cue not in the table: {names}")
        fault = order_fault(name, names)
        if fault:
            faults.append(f"{name}: {fault}")
        if names and names[0] == "mark" and heard and heard[0].level > PC_SPEAKER_LEVEL:
            # The PC speaker's mark; the card's follows it, the card's delay later.
            pc = heard.pop(0)
            if heard:
                card_delay_ms = (heard[0].start - pc.start) * 1000
        expected = [(cue, t[0], t[1], t[2], ms) for g, cue in zip(groups, names)
                    for t, (_, ms) in zip(g, CUES.get(cue.split()[0], [(0, 0)] * len(g)))]
        pairs, notes, extra = pair_up(expected, heard,
                                      CARD_DROP_S if name.endswith("-audio") else 0.0)
        if extra:
            faults.append(f"{name}: {len(extra)} tones recorded beyond the {len(expected)} traced")
        if not pairs:
            faults.append(f"{name}: nothing to compare")
            continue
        # Aligned on the median of the tones' starts, so that one tone late
        # (the first, say) shows as late rather than moving all the rest.
        offsets = sorted(h.start - e[1] for _, e, h in pairs if h is not None)
        offset = offsets[len(offsets) // 2] if offsets else 0
        if name.endswith("-audio"):
            # Past each run's first tone (the stream's start): how far the
            # delay strays from the run's own.
            card_offsets += [(h.start - offset - e[1]) * 1000
                             for k, (_, e, h) in enumerate(pairs) if k > 0 and h is not None]
        rows = list(notes)
        for k, (place, (cue, start, end, hz, table_ms), h) in enumerate(pairs):
            traced_ms = (end - start) * 1000 if end is not None else None
            ms = f"{traced_ms:6.1f}" if traced_ms is not None else "  open"
            if h is None:
                rows.append((place, f"{cue:<12} {hz:8d} {ms}  FAULT: not heard"))
                faults.append(f"{name} tone {k + 1}: not heard")
                continue
            verdict, heard_hz = [], h.hz
            # Cut by the end: the last tone, and on the card each tone that
            # ends within CARD_DROP_S of the run's end.
            cut = cue.endswith("(cut)") and (
                k + 1 == len(pairs)
                or (name.endswith("-audio") and end is not None and run_end - end < CARD_DROP_S))
            if cut:
                whole = h.edges[:-1]
                heard_hz = (len(whole) - 1) * rate / (whole[-1] - whole[0]) if len(whole) > 1 else 0
                if len(whole) - 1 < CUT_MIN_CYCLES:
                    heard_hz = None
            if heard_hz is not None and not close(heard_hz, hz):
                verdict.append("frequency")
            late_ms = (h.start - offset - start) * 1000
            if k == 0 and traced_ms is not None:
                # A run's first tone may come out early: qemu's PC speaker
                # starts with nothing buffered, dmix starts a stream at its
                # own period's boundary (up to 21 ms). Its end is held to the
                # trace instead, and its start must not be late.
                if late_ms > TOLERANCE_MS:
                    verdict.append("start")
                if abs((h.end - offset - end) * 1000) > TOLERANCE_MS:
                    verdict.append("end")
            else:
                if abs(late_ms) > TOLERANCE_MS:
                    verdict.append("start")
                if traced_ms is not None and (h.ms - traced_ms > TOLERANCE_MS
                                              or (not cut and traced_ms - h.ms > TOLERANCE_MS)):
                    verdict.append("length")
            if traced_ms is None and h.ms > table_ms + TOLERANCE_MS:
                # Left open by the trace: no longer than the cue's tone.
                verdict.append("length")
            if k + 1 < len(pairs):
                following = pairs[k + 1]
                traced_gap = following[1][1] - (end if end is not None else start)
                heard_gap = following[2].start - h.end if following[2] is not None else 0
                if traced_gap > 0.001 and abs(heard_gap - traced_gap) * 1000 > TOLERANCE_MS:
                    verdict.append("silence")
                if traced_gap <= 0.001 and heard_gap * 1000 > 2:
                    verdict.append("gap")
            else:
                after = runs[n + 1][0].start if n + 1 < len(runs) else len(samples) / rate
                if after - h.end < RUN_GAP_S:
                    verdict.append("no silence after")
            shown_hz = f"{heard_hz:8.1f}" if heard_hz is not None else "     cut"
            rows.append((place, f"{cue:<12} {hz:8d} {ms} {shown_hz} {h.ms:6.1f} {late_ms:+6.1f}"
                                f"  {'ok' if not verdict else 'FAULT: ' + ', '.join(verdict)}"
                                f"{'' if heard_hz is not None else ' (too few whole cycles for its Hz)'}"))
            if verdict:
                faults.append(f"{name} tone {k + 1}: {', '.join(verdict)}")
        for _, row in sorted(rows, key=lambda r: r[0]):
            print(f"{name:<15} {row}")
    figures = dict(kv.split("=", 1) for kv in args.figures.split() if "=" in kv)
    if card_delay_ms is not None:
        print(f"audio: the card sounds {card_delay_ms:.1f} ms after the PC speaker; "
              f"promised {int(figures.get('delay', 0)) * 1000 / 48000:.1f} ms "
              f"(buffer {figures.get('buffer', '?')} frames), "
              f"underruns {figures.get('underruns', '?')}, cut {figures.get('cut', '?')}")
    spread_ms = max(card_offsets) - min(card_offsets) if card_offsets else None
    if spread_ms is not None:
        print(f"audio: the card's delay, tone by tone, spans {spread_ms:.1f} ms "
              f"({min(card_offsets):+.1f} to {max(card_offsets):+.1f} ms about each run's median)")
    if args.results:
        with open(args.results, "w") as out:
            for key in ("buffer", "delay", "underruns", "cut", "device_delay"):
                out.write(f"{key}={figures.get(key, '')}\n")
            out.write(f"measured_ms={card_delay_ms:.1f}\n" if card_delay_ms is not None
                      else "measured_ms=\n")
            out.write(f"spread_ms={spread_ms:.1f}\n" if spread_ms is not None
                      else "spread_ms=\n")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
