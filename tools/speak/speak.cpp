// speak.exe LINEFILE [-s] [-q] [-pN]: speaks the text of a line file with
// espeak-ng, on the sound card or, with SPEAK_WAV=FILE, into a WAV file.
#include <alsa/asoundlib.h>
#include <espeak-ng/speak_lib.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/command_info.h"
#include "platform/linux/dos/dos_names.h"
#include "platform/linux/linux_parts.h"
#include "platform/linux/own_file.h"
#include "platform/runtime.h"

namespace {

// These are the exit statuses that kHelp lists. 1 has no name here because Speak does not give it:
// it comes from StdoutStatus in main.
enum Status {
  kSpoken = 0,
  kBadUsage = 2,
  kLineFileUnreadable = 3,
  kNoSpeechEngine = 4,
  kNoSoundDevice = 5,
  kWavUnwritable = 6,
};

constexpr const char* kUsage = "usage: speak.exe LINEFILE [-s] [-q] [-pN]   (speak.exe --help)";

constexpr platform::linux_os::CommandInfo kInfo = {
    .name = "speak.exe",
    .summary = "speak a line file with espeak-ng",
    .usage = "LINEFILE [-s] [-q] [-pN]",
};

// What --help adds below the usage.
constexpr const char* kHelp =
    "\n"
    "Speaks the text of LINEFILE with espeak-ng on the sound card (ALSA's\n"
    "\"default\" device). LINEFILE is a DOS name such as d:\\oneline.txt: drive D\n"
    "is the directory TOLVANE_DRIVE_D, else <runtime dir>/drive-d; a name with no\n"
    "drive letter is taken from the current directory. Its lines are spoken as\n"
    "one text.\n"
    "\n"
    "  -s    slow and steady: 130 words a minute instead of 175\n"
    "  -q    quiet: nothing on the console, not even an error (the exit status tells)\n"
    "  -pN   pitch N, 0 (lowest) to 200 (highest), spread over espeak-ng's 0-99;\n"
    "        without -p, espeak-ng's own pitch (50 of its 99)\n"
    "  --help  this text\n"
    "\n"
    "SPEAK_WAV=FILE writes the speech into FILE (16-bit mono WAV) instead of\n"
    "playing it.\n"
    "\n"
    "Exit status:\n"
    "  0  spoken (also when the line file holds no text)\n"
    "  1  spoken, but the text shown could not be written out (a full disk)\n"
    "  2  bad usage (or a kit setting that is not allowed)\n"
    "  3  the line file cannot be read\n"
    "  4  no speech engine: espeak-ng or its English voice cannot be had\n"
    "  5  no sound device: the sound card cannot be opened or played\n"
    "  6  the WAV file of SPEAK_WAV cannot be written\n";

struct Options {
  std::string line_file;
  bool slow = false;
  bool quiet = false;
  int pitch = -1;  // -1: espeak-ng's own
  bool help = false;
};

// Options in any order and either case; exactly one line file.
bool ParseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h" || a == "-?") {
      o.help = true;
    } else if (a == "-s" || a == "-S") {
      o.slow = true;
    } else if (a == "-q" || a == "-Q") {
      o.quiet = true;
    } else if (a.size() >= 3 && a.size() <= 5 && (a.rfind("-p", 0) == 0 || a.rfind("-P", 0) == 0)) {
      // The size test allows one to three digits, so the value stays at 999 or less and cannot
      // overflow. -p200 passes, -p201 is refused, and a bare -p is too short for this branch and
      // fails in the last one.
      int value = 0;
      for (size_t k = 2; k < a.size(); ++k) {
        if (a[k] < '0' || a[k] > '9') return false;
        value = value * 10 + (a[k] - '0');
      }
      if (value > 200) return false;
      o.pitch = value;
    } else if (!a.empty() && a[0] != '-' && o.line_file.empty()) {
      // A second name finds line_file filled and falls to the refusal below, as does an empty
      // argument.
      o.line_file = a;
    } else {
      return false;
    }
  }
  // Help needs no line file, but a wrong option beside it has already been refused in the loop.
  return o.help || !o.line_file.empty();
}

// 0-200 onto espeak-ng's 0-99, rounded: the pitch table's 0, 20, 40, 60, 85,
// 125, 165 and 200 become 0, 10, 20, 30, 42, 62, 82 and 99.
int EspeakPitch(int pitch) {
  // Half the divisor is added first, so the division rounds to the nearest: 85 gives 8515 / 200 =
  // 42, and 200 gives 19900 / 200 = 99.
  return (pitch * 99 + 100) / 200;
}

// The line file's text, its line ends made blanks; false when it cannot be read.
bool ReadLineFile(const std::string& name, std::string& text) {
  using namespace platform;
  const linux_os::Settings settings = linux_os::ReadSettings();
  // The runtime directory is passed as a function with its own copy of the settings; it is not
  // called here.
  const int fd = dos::OpenDosFileForReading(
      name, dos::StandardDrives([settings] { return linux_os::EnsureRuntimeDir(settings); }));
  if (fd < 0) return false;
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read broken off by a signal is tried again; another error clears `ok` but still goes
    // through the close below.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  for (char& c : text) {
    // A zero byte is made a blank too, since the text is later passed on as a C string, which
    // would end there.
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // A file of nothing but line ends gives an empty text and still counts as read.
  return ok;
}

// Where the samples go.
class Sink {
 public:
  virtual ~Sink() = default;
  // False means the samples could not be taken; OnSamples then stops the speech and does not call
  // Put again.
  virtual bool Put(const int16_t* samples, size_t count) = 0;
  // Called once, after the last Put, and not at all when a Put has failed. Its result decides
  // whether the speech counts as delivered.
  virtual bool Finish() = 0;
};

// Opened as the trace is: never through a symbolic link, never a FIFO or a
// device, only a regular file of the user's own (with no other name) replaced.
class WavSink : public Sink {
 public:
  // The file is opened here, but a constructor cannot return a failure: file_ stays null, why_
  // holds the reason, and Open reports it.
  WavSink(const std::string& path, int rate) : rate_(rate) {
    const int fd = platform::linux_os::OpenOwnFileForWriting(path, why_);
    if (fd >= 0) {
      file_ = ::fdopen(fd, "wb");
      if (file_ == nullptr) {
        // No FILE has taken over the descriptor, so it is closed by hand; errno is read first
        // because close could change it.
        why_ = std::string("cannot be written: ") + std::strerror(errno);
        ::close(fd);
      }
    }
  }
  // Why Open failed, the end of a sentence that begins with the path.
  const std::string& Why() const { return why_; }
  WavSink(const WavSink&) = delete;
  WavSink& operator=(const WavSink&) = delete;
  ~WavSink() override {
    // Reached with an open file when Finish did not run, as after a failed Put.
    if (file_) std::fclose(file_);
  }
  // Writes a header with a length of 0 to hold the place, because the length is not known until
  // the speech is over.
  bool Open() { return file_ != nullptr && Header(0); }
  bool Put(const int16_t* samples, size_t count) override {
    for (size_t i = 0; i < count; ++i) {
      // The bytes are split by hand, low one first as WAV wants, whatever the machine's own order:
      // -2 is 0xFFFE and is written FE FF.
      const auto s = static_cast<uint16_t>(samples[i]);
      const unsigned char bytes[2] = {static_cast<unsigned char>(s & 0xFF),
                                      static_cast<unsigned char>(s >> 8)};
      if (std::fwrite(bytes, 1, 2, file_) != 2) return false;
    }
    data_bytes_ += 2 * static_cast<uint32_t>(count);
    return true;
  }
  bool Finish() override {
    // Writes the header again over the first one, now with the true length. Both are 44 bytes, so
    // no sample is overwritten.
    const bool ok = std::fseek(file_, 0, SEEK_SET) == 0 && Header(data_bytes_);
    // The close writes out what is still buffered, so a full disk may show only here. It runs even
    // if the header failed, and file_ is cleared so that the destructor does not close it twice.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok && closed;
  }

 private:
  bool Header(uint32_t data_bytes) {
    std::vector<unsigned char> h;
    // Takes exactly four characters, which is why the tag "fmt " needs its blank.
    auto text = [&h](const char* s) { h.insert(h.end(), s, s + 4); };
    auto u32 = [&h](uint32_t v) {
      for (int i = 0; i < 4; ++i) h.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    auto u16 = [&h](uint16_t v) {
      h.push_back(static_cast<unsigned char>(v & 0xFF));
      h.push_back(static_cast<unsigned char>(v >> 8));
    };
    const auto rate = static_cast<uint32_t>(rate_);
    text("RIFF");
    // The size of what follows these first 8 bytes: 36 of header and the samples. 1000 samples are
    // 2000 bytes and give 2036.
    u32(36 + data_bytes);
    text("WAVE");
    text("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(rate);
    // Bytes a second, at 2 bytes a sample: a rate of 22050 gives 44100. The next two fields are
    // the bytes and the bits of one sample.
    u32(rate * 2);
    u16(2);
    u16(16);
    text("data");
    u32(data_bytes);
    return std::fwrite(h.data(), 1, h.size(), file_) == h.size();
  }

  FILE* file_ = nullptr;
  int rate_;
  uint32_t data_bytes_ = 0;
  std::string why_ = "cannot be written";
};

// Set as ALSA's error handler to drop its messages; the program reports sound failures through
// Fail.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

class AlsaSink : public Sink {
 public:
  explicit AlsaSink(int rate) : rate_(rate) {}
  AlsaSink(const AlsaSink&) = delete;
  AlsaSink& operator=(const AlsaSink&) = delete;
  ~AlsaSink() override {
    if (pcm_) snd_pcm_close(pcm_);
  }
  bool Open() {
    snd_lib_error_set_handler(QuietAlsa);
    if (snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
      // Keeps the destructor from closing a handle that was never opened.
      pcm_ = nullptr;
      return false;
    }
    // One channel; the last two values let ALSA resample when the card lacks the rate and ask for
    // a latency of 100000 microseconds. If this fails, the handle is open and the destructor
    // closes it.
    return snd_pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                              static_cast<unsigned>(rate_), 1, 100000) >= 0;
  }
  bool Put(const int16_t* samples, size_t count) override {
    while (count > 0) {
      snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, count);
      // Recovery from an underrun or a suspend gives 0, so nothing is counted as played and the
      // loop offers the same samples again.
      if (n < 0) n = snd_pcm_recover(pcm_, static_cast<int>(n), 1);
      if (n < 0) return false;
      // ALSA may take fewer frames than offered. In mono a frame is one sample, so the pointer
      // moves by n.
      samples += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  }
  // Waits until the buffered sound has been played; closing at once could cut off the last words.
  bool Finish() override { return snd_pcm_drain(pcm_) >= 0; }

 private:
  snd_pcm_t* pcm_ = nullptr;
  int rate_;
};

// The callback is a plain function without a pointer of ours, so it finds the sink here. Speak
// owns the object and sets this before the callback can run.
Sink* g_sink = nullptr;
bool g_sink_failed = false;

int OnSamples(short* samples, int count, espeak_EVENT*) {
  // espeak-ng also calls without samples, as at the end of the speech; that is no failure. 0 lets
  // the synthesis go on, 1 stops it.
  if (samples == nullptr || count <= 0 || g_sink_failed) return g_sink_failed ? 1 : 0;
  if (!g_sink->Put(reinterpret_cast<const int16_t*>(samples), static_cast<size_t>(count))) {
    g_sink_failed = true;
    return 1;
  }
  return 0;
}

// Gives the status back so that a caller can report and return in one statement; -q drops the
// message, not the status.
int Fail(const Options& o, Status status, const std::string& why) {
  if (!o.quiet) std::fprintf(stderr, "speak.exe: %s\n", why.c_str());
  return status;
}

int Speak(const Options& o) {
  std::string text;
  if (!ReadLineFile(o.line_file, text)) {
    return Fail(o, kLineFileUnreadable, "cannot read the line file " + o.line_file);
  }
  if (!o.quiet) std::printf("%s\n", text.c_str());
  // Puts the text on the screen before the speech starts, not after it.
  std::fflush(stdout);

  // In this mode espeak-ng plays nothing itself but passes the samples to the callback. The result
  // is the sample rate, or an error; the last option makes it return when its data is missing
  // instead of ending the process.
  const int rate =
      espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 200, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return Fail(o, kNoSpeechEngine, "espeak-ng cannot be started (its data missing?)");
  // Shuts the engine down on each return below. The sink is declared later and so is destroyed
  // earlier.
  struct Terminate {
    ~Terminate() { espeak_Terminate(); }
  } terminate;
  if (espeak_SetVoiceByName("en") != EE_OK) {
    return Fail(o, kNoSpeechEngine, "espeak-ng has no English voice");
  }
  espeak_SetParameter(espeakRATE, o.slow ? 130 : espeakRATE_NORMAL, 0);
  if (o.pitch >= 0) espeak_SetParameter(espeakPITCH, EspeakPitch(o.pitch), 0);

  const char* wav_env = std::getenv("SPEAK_WAV");
  // An unset SPEAK_WAV and an empty one both choose the sound card.
  const std::string wav = wav_env ? wav_env : "";
  std::unique_ptr<Sink> sink;
  if (!wav.empty()) {
    auto file = std::make_unique<WavSink>(wav, rate);
    if (!file->Open()) {
      return Fail(o, kWavUnwritable,
                  "SPEAK_WAV: " + platform::linux_os::VisibleText(wav) + " " + file->Why());
    }
    sink = std::move(file);
  } else {
    auto card = std::make_unique<AlsaSink>(rate);
    if (!card->Open()) {
      return Fail(o, kNoSoundDevice, "no sound device (ALSA \"default\" cannot be played)");
    }
    sink = std::move(card);
  }
  g_sink = sink.get();
  espeak_SetSynthCallback(OnSamples);

  // The size counts the closing zero byte, hence the + 1.
  const espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_AUTO, nullptr, nullptr);
  espeak_Synchronize();
  // After a failed Put the sink is not finished, so a WAV file keeps the length 0 in its header.
  const bool finished = !g_sink_failed && sink->Finish();
  if (result != EE_OK) return Fail(o, kNoSpeechEngine, "espeak-ng cannot speak the text");
  if (!finished) {
    return wav.empty() ? Fail(o, kNoSoundDevice, "the sound device failed while playing")
                       : Fail(o, kWavUnwritable, "cannot write " + wav);
  }
  return kSpoken;
}

}  // namespace

int main(int argc, char** argv) {
  // Answered only as the sole argument; beside others, --version is refused by ParseArgs.
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    int status = 0;
    platform::linux_os::AnswerCommandInfo(argc, argv, kInfo, status);
    return status;
  }
  Options o;
  if (!ParseArgs(argc, argv, o)) {
    std::fprintf(stderr, "%s\n", kUsage);
    return kBadUsage;
  }
  if (o.help) {
    std::fputs(platform::linux_os::CommandInfoText(kInfo).c_str(), stdout);
    std::fputs(kHelp, stdout);
    return platform::linux_os::StdoutStatus("speak.exe");
  }
  if (o.quiet) {
    // espeak-ng and ALSA write their own complaints on stderr; -q silences them.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      ::dup2(null, STDERR_FILENO);
      ::close(null);
    }
  }
  int status = kSpoken;
  try {
    status = Speak(o);
  } catch (const platform::ProgramEnd& end) {
    status = end.code;  // a setting not allowed, or a runtime directory refused
  }
  const int output = platform::linux_os::StdoutStatus("speak.exe");
  // A failed output counts only after successful speech: 0 and 1 give 1, but 5 and 1 give 5.
  return status == kSpoken && output != 0 ? output : status;
}
