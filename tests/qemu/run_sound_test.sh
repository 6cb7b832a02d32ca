#!/usr/bin/env bash
# Boots Debian's stock kernel under qemu with a PC speaker and an HDA sound
# card, both recorded into one WAV file, runs the kit's speaker backends
# against the kernel's pcspkr and snd-hda-intel drivers inside it, and checks
# the recording against the guest's traces and the cues' table.
#
#   run_sound_test.sh WORK_DIR KERNEL_CACHE SOURCE_DIR SOUND_CUES VORNIX RESULTS
#
# WORK_DIR holds the initramfs, the console log, the WAV and the traces.
# RESULTS receives the audio backend's figures (for the benchmark table).
# Exit status: 0 passed, 77 skipped (no qemu, or no kernel), else failed.
set -euo pipefail
work=$1 kernel_cache=$2 source_dir=$3 cues_bin=$4 vornix_bin=$5 results=$6
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
. "$here/lib.sh"
start_guest_test qemu-sound
for tool in aplay amixer python3; do
  command -v "$tool" >/dev/null || { say "missing tool: $tool"; exit 1; }
done

# The initramfs: busybox, the modules, the programs with their libraries,
# ALSA's configuration, /init.
new_initramfs
copy_with_libraries "$cues_bin" sound_cues
copy_with_libraries "$vornix_bin" Vornix
# aplay brings libasound.so.2 too, which the audio speaker loads at its first open.
copy_with_libraries "$(command -v aplay)" aplay
copy_with_libraries "$(command -v amixer)" amixer
mkdir -p "$root/usr/share"
cp -a /usr/share/alsa "$root/usr/share/alsa"
install_init "$here/sound_guest_init.sh"
pack_initramfs

# Boot. One wav audiodev takes both the PC speaker and the card (apart, the
# speaker's silences get lost); qemu writes the file's header as it exits.
# Sets verdict: 0 passed, 1 failed, 2 only the recording's timing missed.
log=$work/console.log
wav=$work/sound.wav
play_and_judge() {
  rm -f "$wav"
  qemu_boot 150 "$log" -nographic -serial stdio \
    -audiodev wav,id=snd0,path="$wav" -machine pc,pcspk-audiodev=snd0 \
    -device intel-hda -device hda-output,audiodev=snd0
  tr -d '\r' <"$log" >"$log.txt"
  grep -E '^SOUND' "$log.txt" | grep -v -E '^SOUND-TRACE|^SOUND-INPUT' || true
  case $status in
    0) ;;
    124 | 137)
      say "FAILED: the guest did not finish within 150 s"
      exit 1
      ;;
    *)
      say "FAILED: qemu exited with status $status"
      tail -n 30 "$log.txt"
      exit 1
      ;;
  esac
  if ! grep -q '^SOUND-DONE' "$log.txt"; then
    say "FAILED: the guest ended without its result line"
    tail -n 30 "$log.txt"
    exit 1
  fi

  # The traces, one file each, in the order of the runs.
  traces=$work/traces
  rm -rf "$traces"
  mkdir -p "$traces"
  awk -v dir="$traces" '
    /^SOUND-TRACE-END$/ { out = ""; next }
    /^SOUND-TRACE / { out = dir "/" $2 ".vcd"; next }
    out != "" { print > out }
  ' "$log.txt"
  runs=()
  while read -r run; do runs+=("$traces/$run.vcd"); done < <(sed -n 's/^SOUND-RUN //p' "$log.txt")

  verdict=0
  python3 "$here/sound_analysis.py" --results "$results" \
    --figures "$(sed -n 's/^SOUND-OUT AUDIO-FIGURES //p' "$log.txt" | head -n 1)" \
    "$wav" "${runs[@]}" || verdict=2
  if grep -q '^SOUND-FAIL' "$log.txt" || ! grep -q '^SOUND-DONE failed=0' "$log.txt"; then
    say "FAILED: the guest reported failures (SOUND-FAIL above)"
    verdict=1
  fi
}

# qemu records the speaker on the host's clock and the guest traces on its
# own: on a loaded host a tone may miss its length by a few ms more than the
# tolerance. Such a run, and only such a run, is played once more.
play_and_judge
if [ "$verdict" -eq 2 ]; then
  say "the recording missed the traces' timing (above); playing it once more"
  play_and_judge
fi
[ "$verdict" -eq 0 ] && say "passed"
[ "$verdict" -eq 0 ]
