#include "platform/key_buffer.h"

namespace platform {

namespace {
constexpr uint8_t kEsc = 27;
}  // namespace

void KeyBuffer::Add(Key key) {
  // The front key, when half taken, is no longer waiting: only the others count.
  const size_t begun = half_taken_ ? 1 : 0;
  if (key.ch == kEsc) {
    // The running key's repeats go, other keys stay; an ESC always finds
    // room, in place of the newest key when the buffer is full.
    std::deque<Key> kept;
    for (size_t i = 0; i < keys_.size(); ++i) {
      if (i >= begun && ran_ && Same(keys_[i], running_)) continue;
      kept.push_back(std::move(keys_[i]));
    }
    keys_ = std::move(kept);
    if (keys_.size() - begun >= kCapacity) keys_.pop_back();
  } else if (keys_.size() - begun >= kCapacity) {
    return;
  } else if (ran_ && Same(key, running_) && keys_.size() > begun && Same(keys_.back(), key)) {
    return;
  }
  keys_.push_back(std::move(key));
}

uint8_t KeyBuffer::Take() {
  if (keys_.empty()) return 0;
  Key& front = keys_.front();
  if (half_taken_) {
    const uint8_t scan = front.scan;
    half_taken_ = false;
    keys_.pop_front();
    return scan;
  }
  running_ = front;
  ran_ = true;
  const uint8_t ch = front.ch;
  if (ch == 0) {
    half_taken_ = true;
  } else {
    keys_.pop_front();
  }
  return ch;
}

std::string KeyBuffer::Codes() const {
  std::string codes;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = keys_[i];
    if (!(i == 0 && half_taken_)) codes += static_cast<char>(k.ch);
    if (k.ch == 0) codes += static_cast<char>(k.scan);
  }
  return codes;
}

std::string KeyBuffer::TakeSources() {
  std::string bytes;
  for (size_t i = half_taken_ ? 1 : 0; i < keys_.size(); ++i) bytes += keys_[i].source;
  keys_.clear();
  half_taken_ = false;
  return bytes;
}

}  // namespace platform
