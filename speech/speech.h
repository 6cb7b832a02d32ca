// Speech: runs an outside program and speaks a sentence through the speech
// program "speak.exe", which reads it from the line file "d:\oneline.txt".
//
// Constructing the unit is its start-up: it runs after Tolvane's InitPort (and
// after the Sounds start-up where that is linked) and creates the line file,
// empty, which stays open until the first SpeakLine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

class Speech {
 public:
  explicit Speech(platform::Platform& p);

  // Index 0 to 7 of the pitch table: " -p0", " -p20" ... " -p200".
  void SetPitch(int index);
  // Writes the sentence (its first 150 characters) and " . " as the line
  // file's one line, runs speak.exe with the line file's name, " -s -q " and
  // the pitch option, and gives its exit status; 0 at once while SpeechOff.
  int16_t SpeakLine(std::string_view sentence);
  // SpeakLine at pitch index 2; the pitch index in force before is put back.
  int16_t SpeakAtPitch2(std::string_view sentence);

  // Runs the program file (`path` cut to 79 characters, unless it is a Linux
  // path, one with a '/', which is taken whole) with the command tail
  // and waits for it. Launch errors 2, 8, 10 and 11 end the program with a
  // console line and exit code 0; any other passes silently.
  void RunChecked(std::string_view path, std::string_view tail);
  // Finds `name` (79 characters at most) in the current directory or along
  // PATH, runs it with `tail` (cut to 127) and gives its 16-bit exit status.
  void RunFromPath(std::string_view name, std::string_view tail, uint16_t& status);
  // The message as one console line, then the end of the program with exit code 0.
  [[noreturn]] void StopWithMessage(std::string_view message);

  // The unit's state.
  const std::string& LineFileName() const { return line_file_name_; }
  bool SpeechOff() const { return speech_off_; }
  bool LineFileError() const { return line_file_error_; }
  int PitchIndex() const { return pitch_index_; }
  const std::string& PitchOption() const { return pitch_option_; }
  const std::string& OptionSlot1() const { return option_slot1_; }
  const std::string& OptionSlot3() const { return option_slot3_; }
  const std::string& SpeakOptions() const { return speak_options_; }
  // No routine of the kit's programs sets these; they are open to callers.
  void SetSpeechOff(bool off) { speech_off_ = off; }
  void SetLineFileName(std::string_view name);  // the file stays bound to its first name
  void SetOptionSlot1(std::string_view text);
  void SetOptionSlot3(std::string_view text);

 private:
  void ErrorLine(std::string_view what);

  platform::Platform& p_;
  std::string line_file_name_;
  std::unique_ptr<platform::TextFile> line_file_;
  bool speech_off_ = false;
  bool line_file_error_ = false;
  int pitch_index_ = 0;
  std::string pitch_option_;
  std::string option_slot1_;
  std::string option_slot3_;
  std::string speak_options_;
};
