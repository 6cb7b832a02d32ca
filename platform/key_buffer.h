// The keys typed and not yet taken, held as the PC's keyboard buffer holds
// them, for every keyboard: at most kCapacity keys wait (a key typed into a
// full buffer is lost); a key typed again while its own command runs (it was
// the last one taken) waits once however often it repeats, so a key held
// down during a blink gives one more blink, not one per repeat; and an ESC
// cancels that waiting repeat and always finds room, so that a program that
// quits on ESC ends once what runs now is done and the other keys typed
// before the ESC are carried out.
//
//   KeyBuffer b;
//   b.Add({0, 86});        // Shift-F3
//   b.Take(); b.Take();    // 0, 86: its blink runs
//   b.Add({0, 86}); b.Add({0, 86});
//   // one Shift-F3 waits
#pragma once

#include <cstdint>
#include <deque>
#include <string>

namespace platform {

class KeyBuffer {
 public:
  static constexpr size_t kCapacity = 15;

  // A whole key as the PC gives it: a character, or 0 and a scan code.
  struct Key {
    uint8_t ch = 0;
    uint8_t scan = 0;    // for ch 0 only
    std::string source;  // the bytes it was typed as, where the keyboard keeps them
  };

  // A key that was typed, kept or dropped by the rules above.
  void Add(Key key);
  bool Empty() const { return keys_.empty(); }
  // The next code: a character, or the 0 of an extended key and then its scan code.
  uint8_t Take();
  // The codes still to be taken, in order (the scan code of a key half taken first).
  std::string Codes() const;
  // The sources of the keys not yet begun, in order; the buffer is emptied.
  std::string TakeSources();

 private:
  static bool Same(const Key& a, const Key& b) {
    return a.ch == b.ch && (a.ch != 0 || a.scan == b.scan);
  }

  std::deque<Key> keys_;
  bool half_taken_ = false;  // the front key's 0 was taken, its scan code not
  bool ran_ = false;         // a key was taken: `running_` holds it
  Key running_;
};

}  // namespace platform
