/*
 * Speaks by writing a sentence to a line file and running an outside program on it. SpeakLine
 * prepares file and options, RunFromPath finds the program, and RunChecked launches it and turns
 * certain launch errors into the end of the whole program. The pitch and option slots are kept
 * between calls and joined afresh for each sentence.
 */
#include "speech/speech.h"

#include "platform/console.h"
#include "platform/runtime.h"

namespace {

// Capacities of the unit's texts; a longer value is cut on assignment.
constexpr size_t kMessageCapacity = 255;
constexpr size_t kPathCapacity = 79;
constexpr size_t kRunTailCapacity = 255;
constexpr size_t kFromPathTailCapacity = 127;
constexpr size_t kLineFileNameCapacity = 50;
constexpr size_t kOptionCapacity = 40;
constexpr size_t kSpeakOptionsCapacity = 80;
constexpr size_t kSentenceCapacity = 150;

// Each entry begins with a space so that it can be appended straight to the options before it.
constexpr const char* kPitchTable[8] = {" -p0",  " -p20",  " -p40",  " -p60",
                                        " -p85", " -p125", " -p165", " -p200"};

std::string Cut(std::string_view text, size_t capacity) {
  return std::string(text.substr(0, capacity));
}

// A DOS path holds 79 characters; a Linux path (one with a '/', as FindOnPath
// gives for a directory of PATH) is taken whole, since cutting it would name
// another file.
std::string ProgramPath(std::string_view path) {
  return path.find('/') != std::string_view::npos ? std::string(path) : Cut(path, kPathCapacity);
}

}  // namespace

// A failed Rewrite is reported and noted, but construction goes on. The index starts at 4 while
// the option text is empty, so no pitch option is passed until SetPitch is called.
Speech::Speech(platform::Platform& p) : p_(p) {
  speech_off_ = false;
  line_file_error_ = false;
  line_file_name_ = "d:\\oneline.txt";
  line_file_ = p_.files.Assign(line_file_name_);
  if (line_file_->Rewrite() != 0) {
    ErrorLine("**ERROR**  Cannot open Linefile ");
  }
  pitch_index_ = 4;
  option_slot1_.clear();
  pitch_option_.clear();
  option_slot3_.clear();
}

// The flag stays set for the object's life; a later successful Rewrite does not clear it.
void Speech::ErrorLine(std::string_view what) {
  p_.console.WriteLine(std::string(what) + line_file_name_);
  line_file_error_ = true;
}

// The index is not checked, so the caller must keep it within 0 to 7.
void Speech::SetPitch(int index) {
  pitch_index_ = index;
  pitch_option_ = kPitchTable[index];
}

int16_t Speech::SpeakLine(std::string_view sentence) {
  const std::string line = Cut(sentence, kSentenceCapacity);
  if (speech_off_) return 0;
  uint16_t status = 0;
  p_.clock.PauseMs(500);
  // Rewrite empties the file, so it holds just the current sentence.
  if (line_file_->Rewrite() != 0) ErrorLine("**ERROR**  Cannot ReWrite Linefile ");
  line_file_->Write(line + " . \r\n");
  // Closed before the launch, so that the text is written out when the other program reads it.
  line_file_->Close();
  // With empty slots and pitch index 2 this gives " -s -q  -p40", which follows the file name
  // directly in the command tail.
  speak_options_ =
      Cut(" -s -q " + option_slot1_ + pitch_option_ + option_slot3_, kSpeakOptionsCapacity);
  p_.clock.PauseMs(500);
  RunFromPath("speak.exe", line_file_name_ + speak_options_, status);
  p_.clock.PauseMs(500);
  // The 16-bit status is reinterpreted as signed: 65535 comes back as -1.
  return static_cast<int16_t>(status);
}

int16_t Speech::SpeakAtPitch2(std::string_view sentence) {
  const int saved = pitch_index_;
  SetPitch(2);
  const int16_t status = SpeakLine(sentence);
  // This sets the option text as well as the index: after a first call with saved index 4, later
  // SpeakLine calls pass " -p85".
  SetPitch(saved);
  return status;
}

void Speech::RunChecked(std::string_view path, std::string_view tail) {
  const std::string program = ProgramPath(path);
  p_.launcher.RunProgram(program, Cut(tail, kRunTailCapacity));
  // StopWithMessage does not return, so no case falls through into the next.
  switch (p_.launcher.LaunchError()) {
    case 2:
      StopWithMessage("File not found: " + program);
    case 8:
      StopWithMessage("Insufficient memory to run " + program);
    case 10:
      StopWithMessage("Invalid environment");
    case 11:
      StopWithMessage("Invalid format");
    default:
      return;
  }
}

void Speech::RunFromPath(std::string_view name, std::string_view tail, uint16_t& status) {
  const std::string program = Cut(name, kPathCapacity);
  const std::string command_tail = Cut(tail, kFromPathTailCapacity);
  const std::string list = p_.system.EnvValue("PATH");
  const std::string path = p_.launcher.FindOnPath(program, list);
  RunChecked(path, command_tail);
  // Read after RunChecked returns; launch errors 2, 8, 10 and 11 have ended the program by then.
  status = p_.launcher.ExitCodeOf();
}

void Speech::StopWithMessage(std::string_view message) {
  p_.console.WriteLine(Cut(message, kMessageCapacity));
  platform::EndProgram(0);
}

void Speech::SetLineFileName(std::string_view name) {
  line_file_name_ = Cut(name, kLineFileNameCapacity);
}

void Speech::SetOptionSlot1(std::string_view text) {
  option_slot1_ = Cut(text, kOptionCapacity);
}

void Speech::SetOptionSlot3(std::string_view text) {
  option_slot3_ = Cut(text, kOptionCapacity);
}
