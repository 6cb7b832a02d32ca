#!/usr/bin/env python3
"""Compares qemu's recording of the sound guest with the guest's traces.

    sound_analysis.py [--results FILE] [--figures TEXT] WAV TRACE...

The WAV holds the whole boot: the PC speaker (about +-24000) and the sound
card (+-6000, the audio backend's amplitude) mixed. It is split into tones
and silences by the rising edges of the square waves; runs lie two seconds
apart, each one's trace (a VCD, in the order of the runs) says what it
played. Every tone's frequency must be within 1 % of its trace's, which must
be the cues' own; its start (the run aligned on its first tone) and its
length within 15 ms of the trace's; silences where the trace has them, none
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
HZ_TOLERANCE = 0.01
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
    def __init__(self, start, end, hz, level):
        self.start, self.end, self.hz, self.level = start, end, hz, level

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
    """Splits a run of edge times into tones, as (first edge, last edge)
    index pairs. Each period is told by the mean of it and its neighbours
    (an exact sum of periods, so the sampling's jitter shrinks), as the
    nearest of the frequencies the cues use; a tone is a run of periods told
    alike. Runs shorter than MIN_TONE_S (where a period straddles two tones)
    join the run before them, but for a last run of three periods or more. Only the grouping uses the table: each tone's
    frequency is then measured from its own edges."""
    n = len(times) - 1
    if n < 3:
        return [(0, n)]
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
            kept[-1][1], kept[-1][2] = b, label
        else:
            kept.append([a, b, label])
    return [(a, b) for a, b, _ in kept]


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
        for n, (a, b) in enumerate(parts):
            # Leaving out the periods next to a change of tone (a stretch's
            # last tone ends in silence, cleanly).
            tail = b + 1 if n + 1 == len(parts) else b - 1
            inner = times[a + 2 : tail] if b - a > 8 else times[a + 1 : tail]
            if len(inner) < 2:
                inner = times[a : b + 1]
            hz = (len(inner) - 1) * rate / (inner[-1] - inner[0]) if len(inner) > 1 else 0
            stop = times[parts[n + 1][0]] if n + 1 < len(parts) else end
            level = max(peak for _, peak in stretch[a : b + 1])
            tones.append(Tone(times[a] / rate, stop / rate, hz, level))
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


def cues_of(tones):
    """Names the trace's cues (tones back to back); a last cue may be cut."""
    groups, current = [], []
    for t in tones:
        if current and (current[-1][1] is None or t[0] - current[-1][1] > 1e-6):
            groups.append(current)
            current = []
        current.append(t)
    if current:
        groups.append(current)
    names = []
    for g in groups:
        hz = [t[2] for t in g]
        if hz == [MARK_HZ]:
            names.append("mark")
            continue
        name = next((n for n, c in CUES.items() if [h for h, _ in c] == hz), None)
        if name is None and g[-1][1] is None:
            name = next((n + " (cut)" for n, c in CUES.items()
                         if [h for h, _ in c][: len(hz)] == hz), None)
        names.append(name or "?")
    return groups, names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--results")
    parser.add_argument("--figures", default="")
    parser.add_argument("wav")
    parser.add_argument("traces", nargs="+")
    args = parser.parse_args()

    rate, samples = read_wav(args.wav)
    tones = measure(rate, samples)
    runs, current = [], []
    for t in tones:
        if current and t.start - current[-1].end > RUN_GAP_S:
            runs.append(current)
            current = []
        current.append(t)
    if current:
        runs.append(current)

    faults = []
    print(f"{'run':<15} {'cue':<12} {'trace Hz':>8} {'ms':>6} {'wav Hz':>8} {'ms':>6}"
          f" {'start':>6}  verdict")
    if len(runs) != len(args.traces):
        faults.append(f"the recording holds {len(runs)} runs of sound, the guest made "
                      f"{len(args.traces)}")
    card_delay_ms = None
    for n, path in enumerate(args.traces):
        name = path.rsplit("/", 1)[-1].rsplit(".", 1)[0]
        try:
            traced = read_trace(path)
        except OSError as error:
            faults.append(f"{name}: no trace ({error.strerror})")
            continue
        groups, names = cues_of(traced)
        heard = list(runs[n]) if n < len(runs) else []
        if "?" in names:
            faults.append(f"{name}: the trace holds a cue not in the table: {names}")
        if names and names[0] == "mark" and heard and heard[0].level > PC_SPEAKER_LEVEL:
            # The PC speaker's mark; the card's follows it, the card's delay later.
            pc = heard.pop(0)
            if heard:
                card_delay_ms = (heard[0].start - pc.start) * 1000
        expected = [(cue, t) for g, cue in zip(groups, names) for t in g]
        table_ms = [ms for g, cue in zip(groups, names)
                    for _, ms in CUES.get(cue.split()[0], [(0, 0)] * len(g))[: len(g)]]
        if len(heard) == len(expected) - 1 and expected[-1][1][1] is None:
            # Ended by the signal before its last tone made a whole period.
            print(f"{name:<15} {expected[-1][0]:<12} {expected[-1][1][2]:8d}   open"
                  f"  (not heard: cut at once)")
            expected.pop()
            table_ms.pop()
        if len(heard) != len(expected):
            faults.append(f"{name}: {len(heard)} tones recorded, {len(expected)} traced")
        if not heard or not expected:
            continue
        # Aligned on the median of the tones' starts, so that one tone late
        # (the first, say) shows as late rather than moving all the rest.
        pairs = sorted(h.start - t[0] for h, (_, t) in zip(heard, expected))
        offset = pairs[len(pairs) // 2]
        for k, ((cue, (start, end, hz)), h) in enumerate(zip(expected, heard)):
            verdict = []
            if abs(h.hz - hz) > hz * HZ_TOLERANCE:
                verdict.append("frequency")
            late_ms = (h.start - offset - start) * 1000
            if abs(late_ms) > TOLERANCE_MS:
                verdict.append("start")
            traced_ms = (end - start) * 1000 if end is not None else None
            last = k == len(expected) - 1
            if traced_ms is not None and abs(h.ms - traced_ms) > TOLERANCE_MS:
                verdict.append("length")
            if traced_ms is None:
                # Cut by the signal, and the trace left it open: it may be no
                # longer than the cue's tone.
                if h.ms > table_ms[k] + TOLERANCE_MS:
                    verdict.append("length")
            if k + 1 < len(expected):
                traced_gap = expected[k + 1][1][0] - (end if end is not None else start)
                heard_gap = heard[k + 1].start - h.end if k + 1 < len(heard) else 0
                if traced_gap > 0.001 and abs(heard_gap - traced_gap) * 1000 > TOLERANCE_MS:
                    verdict.append("silence")
                if traced_gap <= 0.001 and heard_gap * 1000 > 2:
                    verdict.append("gap")
            if last:
                after = (runs[n + 1][0].start if n + 1 < len(runs) else len(samples) / rate)
                if after - h.end < RUN_GAP_S:
                    verdict.append("no silence after")
            ms = f"{traced_ms:6.1f}" if traced_ms is not None else "  open"
            print(f"{name:<15} {cue:<12} {hz:8d} {ms} {h.hz:8.1f} {h.ms:6.1f} {late_ms:+6.1f}"
                  f"  {'ok' if not verdict else 'FAULT: ' + ', '.join(verdict)}")
            if verdict:
                faults.append(f"{name} tone {k + 1}: {', '.join(verdict)}")
    figures = dict(kv.split("=", 1) for kv in args.figures.split() if "=" in kv)
    if card_delay_ms is not None:
        print(f"audio: the card sounds {card_delay_ms:.1f} ms after the PC speaker; "
              f"promised {int(figures.get('delay', 0)) * 1000 / 48000:.1f} ms "
              f"(buffer {figures.get('buffer', '?')} frames), "
              f"underruns {figures.get('underruns', '?')}, cut {figures.get('cut', '?')}")
    if args.results:
        with open(args.results, "w") as out:
            for key in ("buffer", "delay", "underruns", "cut", "device_delay"):
                out.write(f"{key}={figures.get(key, '')}\n")
            out.write(f"measured_ms={card_delay_ms:.1f}\n" if card_delay_ms is not None
                      else "measured_ms=\n")
    for fault in faults:
        print("FAULT:", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
