// The modhost program as users run it: help, bad input (status 2 and a
// message), a Sifter render checked sample by sample, looper scenarios that
// save takes and reload them, and failed runs (status 2, no output left).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ModhostProgram.h"
#include "TestPaths.h"

namespace {

using namespace modhostprogram;

TEST(Modhost, EveryCommandHasHelp) {
  for (const std::string command : {"describe", "render", "run"}) {
    const Result r = Modhost({command, "--help"});
    EXPECT_EQ(r.status, 0) << command;
    EXPECT_NE(r.output.find("usage: modhost " + command), std::string::npos) << r.output;
  }
  const Result r = Modhost({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("render FILE.sep"), std::string::npos);
  EXPECT_EQ(Modhost({"play"}).status, 2);
}

TEST(Modhost, BadInputGivesAMessageAndStatus2) {
  const std::string dir = testpaths::FreshFolder("bad-input");
  const std::string out = dir + "/out.wav";
  const std::vector<std::string> render = {"render", kSifter, "--seconds", "0.1", "--out", out};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = render;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  WriteFloatWav(dir + "/48k.wav", std::vector<float>(4800, 0.25f), 1, 48000);
  const std::string bad = WriteText(dir + "/bad.json", "{\n  \"seconds\": 1,\n  \"write\": [\n}\n");
  const std::string badPin =
      WriteText(dir + "/pin.json",
                "{\n  \"seconds\": 1,\n  \"instances\": {\"g\": {\"module\": \"" + kSifter +
                    "\"}},\n  \"changes\": [{\"at\": 0.5, \"set\": {\"Grain Sise (ms)\": \"20ms\"}}],\n"
                    "  \"write\": [{\"file\": \"x.wav\", \"channels\": [\"g:Output\"]}]\n}\n");
  const std::string typed = WriteText(dir + "/typed.json", "{\n  \"seconds\": \"1\",\n  \"write\": []\n}\n");
  const std::string typedList =
      WriteText(dir + "/typed-list.json", "{\n  \"seconds\": 1,\n  \"write\": [7]\n}\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> message;  // each must appear
  };
  const std::vector<Case> cases = {
      {with({"--set", "Gat=1"}), {"no pin 'Gat'", "valid: Input, Pitch, Grain Size (ms)"}},
      {with({"--set", "Envelope Type=Square"}),
       {"has no item 'Square'", "valid: None, Sine, Rectified Sine, Triangle"}},
      {with({"--set", "Pitch=6ms"}), {"pin 'Pitch' cannot take '6ms'"}},
      {with({"--set", "Latency Factor=12"}), {"valid: the whole numbers 0 to 8"}},
      {with({"--set", "Latency (ms)=1"}), {"no pin 'Latency (ms)'"}},
      {with({"--set", "Pitch=6V@0.2"}), {"--set Pitch: time 0.2", "lies past the end"}},
      {with({"--set", "Pitch=6V@1e30"}), {"--set Pitch: time", "lies past the end"}},
      {with({"--outputs", "0"}), {"--outputs takes a whole number from 1 to 64"}},
      {with({"--write", "Output#3"}), {"pin 'Output#3'"}},
      {with({"--format", "pcm12"}), {"unknown sample format 'pcm12'", "pcm16, pcm24, float"}},
      {with({"--spectrogram-db", "5"}), {"--spectrogram-db takes a number from 10 to 200, not '5'"}},
      {{"run", dir + "/missing.json", "--spectrogram-hz", "1"}, {"--spectrogram-hz takes a number from 10"}},
      {with({"--frobnicate"}), {"unknown option '--frobnicate'"}},
      {with({"--in", dir + "/missing.wav"}), {"cannot read sound file", "missing.wav"}},
      {with({"--in", dir + "/48k.wav", "--rate", "44100"}), {"is at 48000 Hz but --rate is 44100"}},
      {with({"--in", dir + "/48k.wav", "--in-pins", "Input,Pitch"}), {"has 1 channel for 2 input pins"}},
      {{"render", dir + "/missing.sep", "--seconds", "1", "--out", out}, {"cannot open module file"}},
      {{"render", kLoopcatch, "--seconds", "1", "--out", out, "--outputs", "2"},
       {"has no self-duplicating output"}},
      {{"render", kSifter, "--out", out}, {"give --seconds"}},
      {{"render", kSifter, "--seconds", "1"}, {"expected --out FILE"}},
      {{"run", dir + "/missing.json"}, {"cannot read scenario file"}},
      {{"run", bad}, {"bad.json:4: malformed JSON"}},
      {{"run", badPin}, {"pin.json:4: Sifter has no pin 'Grain Sise (ms)'"}},
      {{"describe", dir + "/missing.sep"}, {"cannot open module file"}},
      // A slip of the keyboard gets the name meant.
      {{"rnu", "x.json"}, {"unknown command 'rnu' (did you mean 'run'?)"}},
      {with({"--set", "Envelop Type=Sine"}), {"no pin 'Envelop Type'", "(did you mean 'Envelope Type'?)"}},
      {with({"--set", "Envelope Type=sin"}), {"no item 'sin' (did you mean 'Sine'?)"}},
      {with({"--no-picture"}), {"unknown option '--no-picture' (did you mean '--no-pictures'?)"}},
      {{"run", typed}, {"typed.json:2: \"seconds\": expected a number, got \"1\""}},
      {{"run", typedList}, {"typed-list.json:3: entry 1 of the list: expected an object { ... }, got 7"}},
  };
  for (const Case& c : cases) {
    const Result r = Modhost(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 2) << shown << "\n" << r.output;
    for (const std::string& m : c.message) {
      EXPECT_NE(r.output.find(m), std::string::npos) << shown << "\nwanted: " << m << "\ngot: " << r.output;
    }
  }
}

// A scenario of any bytes is run or refused (status 0 or 2) within 400 MB of
// address space and a minute: comments that end at a carriage return or a
// NUL, and every one-character change of a small scenario to characters that
// open, close or end strings, comments and lines.
// The limit on modhost's memory: its address space, but for the sanitizers,
// which reserve terabytes of it for their shadow memory (AddressSanitizer
// limits the resident memory instead; ThreadSanitizer has the timeout).
#if defined(__SANITIZE_ADDRESS__)
constexpr char kMemoryLimit[] = "ASAN_OPTIONS=hard_rss_limit_mb=1000 ";
#elif defined(__SANITIZE_THREAD__)
constexpr char kMemoryLimit[] = "";
#else
constexpr char kMemoryLimit[] = "ulimit -v 400000; ";
#endif

TEST(Modhost, AnyScenarioIsRunOrRefusedInBoundedMemory) {
  const std::string dir = testpaths::FreshFolder("bounded");
  const std::string valid =
      "{\"seconds\": 0.01, // c\n\"instances\": {\"g\": {\"module\": \"Sifter.sep\"}},\n"
      "\"write\": [{\"file\": \"o.wav\", \"channels\": [\"g:Output\"]}]}\n";
  // Texts with a NUL inside, whole (the literal's own NUL left out).
  static const char kNulInLineComment[] = "[ // c\0 {\n}]";
  static const char kNulInBlockComment[] = "{ /* c\0 */ \"seconds\": [[[{\n}";
  static const char kChanges[] = "\r\n\0/*\"{}[]";
  std::vector<std::pair<std::string, int>> texts = {
      {"[ // c\r {\n}]", 2},
      {std::string(kNulInLineComment, sizeof(kNulInLineComment) - 1), 2},
      {std::string(kNulInBlockComment, sizeof(kNulInBlockComment) - 1), 2},
      {valid, 0},
  };
  const std::string changes(kChanges, sizeof(kChanges) - 1);
  for (size_t at = 0; at < valid.size(); at += 3) {
    const char c = changes[at % changes.size()];
    texts.push_back({valid.substr(0, at) + c + valid.substr(at + 1), -1});
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string file = dir + "/s" + std::to_string(i) + ".json";
    std::ofstream(file, std::ios::binary) << texts[i].first;
    const Result r = Shell(
        std::string(kMemoryLimit) + "timeout 60 " +
        ModhostCommand({"run", file, "--out-dir", dir, "--modules", testpaths::Built(""), "--no-pictures"}) +
        " 2>&1");
    if (texts[i].second >= 0) {
      EXPECT_EQ(r.status, texts[i].second) << texts[i].first << "\n" << r.output;
    } else {
      EXPECT_TRUE(r.status == 0 || r.status == 2) << texts[i].first << "\n" << r.output;
    }
  }
}

// With one Output, no envelope, the recorded pitch and grains of exactly one
// grain period (20 ms = 882 samples at 44100 Hz), each grain starts 882
// samples behind the newest input and follows on from the previous one: the
// output is the input delayed by 882 samples.
TEST(Modhost, SifterRenderIsTheInputDelayedByOneGrainPeriod) {
  const std::string dir = testpaths::FreshFolder("sifter-render");
  constexpr int kRate = 44100;
  constexpr int kFrames = 3 * kRate;
  constexpr int kDelay = 882;
  std::vector<float> input(kFrames);
  uint32_t state = 12345;
  for (float& v : input) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<float>((state >> 8) * (1.0 / 16777216.0) - 0.5);
  }
  WriteFloatWav(dir + "/in.wav", input, 1, kRate);
  const Result r = Modhost({"render", kSifter, "--in", dir + "/in.wav", "--out", dir + "/out.wav", "--format",
                            "float", "--set", "Off/On=on", "--set", "Envelope Type=None", "--set", "Pitch=5V",
                            "--set", "Grain Size (ms)=20ms", "--set", "Grain Rate (ms)=20ms"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("x real time"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(dir + "/out.wav.waveform.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/out.wav.spectrogram.png"));
  Sound out;
  ASSERT_TRUE(ReadSound(dir + "/out.wav", out));
  ASSERT_EQ(out.info.channels, 1);
  ASSERT_EQ(out.info.frames, kFrames);
  int mismatches = 0;
  for (int n = 0; n < kFrames; ++n) {
    const float expected = n >= kDelay ? input[static_cast<size_t>(n - kDelay)] : 0.0f;
    if (out.At(n, 0) != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "sample " << n << ": " << out.At(n, 0) << " instead of " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The closing line splits the time: inside the modules' process calls and
// the rest, each over the frames rendered; together they are the whole time.
TEST(Modhost, TheReportSplitsTheTimeBetweenModulesAndHost) {
  const std::string dir = testpaths::FreshFolder("time-split");
  constexpr double kSeconds = 30.0;
  const Result r = Modhost({"render", kSifter, "--seconds", "30", "--outputs", "4", "--out", dir + "/o.wav",
                            "--no-pictures", "--no-progress", "--set", "Off/On=on"});
  ASSERT_EQ(r.status, 0) << r.output;
  const size_t at = r.output.find("rendered ");
  ASSERT_NE(at, std::string::npos) << r.output;
  double audio = 0.0;
  double elapsed = 0.0;
  double speed = 0.0;
  double modules = 0.0;
  double host = 0.0;
  ASSERT_EQ(std::sscanf(
                r.output.c_str() + at,
                "rendered %lf s of audio in %lf s (%lfx real time); modules %lf ns/frame, host %lf ns/frame",
                &audio, &elapsed, &speed, &modules, &host),
            5)
      << r.output;
  EXPECT_EQ(audio, kSeconds);
  EXPECT_GT(modules, 0.0);
  EXPECT_GT(host, 0.0);
  // Each figure is printed to 0.01 ns/frame and the time to 0.01 s.
  const double frames = kSeconds * 44100.0;
  EXPECT_NEAR((modules + host) * frames * 1e-9, elapsed, 0.005 + 0.01 * frames * 1e-9) << r.output;
}

// Sifter has one signal input: a stereo file feeds it the mean of its two
// channels, sample for sample (delayed by the grain period, 882 samples).
TEST(Modhost, RenderFeedsAStereoFileToTheSignalInputs) {
  const std::string dir = testpaths::FreshFolder("stereo-in");
  constexpr int kFrames = 20000;
  std::vector<float> stereo(2 * kFrames);
  for (int n = 0; n < kFrames; ++n) {
    stereo[2 * n] = static_cast<float>(std::sin(n * 0.01) * 0.5);
    stereo[2 * n + 1] = static_cast<float>(std::cos(n * 0.003) * 0.25);
  }
  WriteFloatWav(dir + "/in.wav", stereo, 2, 44100);
  const std::vector<std::string> common = {"--format",  "float", "--no-pictures",     "--set",
                                           "Off/On=on", "--set", "Envelope Type=None"};
  std::vector<std::string> args = {"render", kSifter, "--in", dir + "/in.wav", "--out", dir + "/mix.wav"};
  args.insert(args.end(), common.begin(), common.end());
  const Result r = Modhost(args);
  ASSERT_EQ(r.status, 0) << r.output;
  Sound mix;
  ASSERT_TRUE(ReadSound(dir + "/mix.wav", mix));
  ASSERT_EQ(mix.info.frames, kFrames);
  for (int n = 882; n < kFrames; ++n) {
    ASSERT_EQ(mix.At(n, 0), (stereo[2 * (n - 882)] + stereo[2 * (n - 882) + 1]) / 2.0f) << n;
  }
}

TEST(Modhost, RenderWritesEveryOutputCopyAsAChannel) {
  const std::string dir = testpaths::FreshFolder("sifter-copies");
  const Result r = Modhost({"render", kSifter, "--seconds", "0.5", "--outputs", "3", "--out", dir + "/o.wav",
                            "--format", "pcm16", "--no-pictures"});
  ASSERT_EQ(r.status, 0) << r.output;
  Sound out;
  ASSERT_TRUE(ReadSound(dir + "/o.wav", out));
  EXPECT_EQ(out.info.channels, 3);
  EXPECT_EQ(out.info.frames, 22050);
  EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_FALSE(std::filesystem::exists(dir + "/o.wav.waveform.png"));
}

// Loopcatch saves on a thread of its own; a save asked for just before the
// end still completes, and unloading the module does not cut it short.
TEST(Modhost, RenderEndsAfterTheModulesFileWork) {
  const std::string dir = testpaths::FreshFolder("save-at-end");
  const Result r = Modhost({"render", kLoopcatch, "--seconds", "2", "--out", dir + "/o.wav", "--folder", dir,
                            "--no-pictures", "--set", "File Name=take.wav", "--set", "AutoRec=Off", "--set",
                            "Record=10V", "--set", "Record=0V@1.9", "--set", "Save=On@1.99"});
  ASSERT_EQ(r.status, 0) << r.output;
  Sound take;
  ASSERT_TRUE(ReadSound(dir + "/take.wav", take)) << r.output;
  // Recording from frame 0 up to 1.9 s (frame 83790); a one-channel take
  // keeps one frame fewer than it wrote.
  EXPECT_EQ(take.info.frames, 83789);
  EXPECT_EQ(take.info.channels, 2);
}

// The bar is for people watching a terminal: a render that takes a while
// draws it there, and never into a pipe.
TEST(Modhost, ProgressBarOnlyOnATerminal) {
  const std::string dir = testpaths::FreshFolder("progress");
  const std::string scenario = WriteText(dir + "/slow.json", R"json({
  "seconds": 4,
  "signals": {"tone": {"type": "sine"}},
  "changes": [{"at": 1, "pause": 1.0}],
  "write": [{"file": "tone.wav", "channels": ["tone"]}]
})json");
  const std::vector<std::string> args = {"run", scenario, "--out-dir", dir, "--no-pictures"};
  const Result piped = Modhost(args);
  ASSERT_EQ(piped.status, 0) << piped.output;
  EXPECT_EQ(piped.output.find("\r["), std::string::npos) << piped.output;
  EXPECT_NE(piped.output.find("x real time)"), std::string::npos) << piped.output;

  if (std::system("script --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no 'script' to make a terminal";
  const Result terminal = Shell("script -qec " + Quote(ModhostCommand(args)) + " /dev/null");
  ASSERT_TRUE(terminal.started);
  EXPECT_NE(terminal.output.find("\r[##"), std::string::npos) << terminal.output;
  EXPECT_NE(terminal.output.find("x real time\033[K"), std::string::npos) << terminal.output;
  // The time left at the speed so far: minutes and seconds.
  const size_t eta = terminal.output.find("ETA ");
  ASSERT_NE(eta, std::string::npos) << terminal.output;
  int minutes = -1;
  int seconds = -1;
  EXPECT_EQ(std::sscanf(terminal.output.c_str() + eta, "ETA %d:%2d ", &minutes, &seconds), 2)
      << terminal.output;
  EXPECT_TRUE(minutes >= 0 && seconds >= 0 && seconds < 60) << terminal.output;
}

// A stereo take recorded with AutoRec, saved, replaced by a second take and
// reloaded: the saved file holds the take, and after the reload a new gate
// plays the saved take from its start.
TEST(Modhost, LooperScenarioSavesAndReloadsATake) {
  const std::string dir = testpaths::FreshFolder("looper");
  const std::string scenario = WriteText(dir + "/session.json", R"json({
  "rate": 44100, "block": 128, "seconds": 5, "tempo": 120, "folder": "files",
  "signals": {
    "left": [{"type": "sine", "frequency": 440, "level": 0.3, "from": 0.2, "to": 1.2, "fade": 0.01},
             {"type": "saw", "frequency": 110, "level": 0.3, "from": 2.4, "to": 2.9}],
    "right": [{"type": "sine", "frequency": 660, "level": 0.2, "from": 0.2, "to": 1.2, "fade": 0.01},
              {"type": "saw", "frequency": 110, "level": 0.3, "from": 2.4, "to": 2.9}]
  },
  "instances": {
    "looper": {"module": "Loopcatch.sep", "inputs": {"L Input (mono)": "left", "R Input": "right"},
               "set": {"File Name": "take.wav", "AutoRec Delay (beats)": "1/4", "Release ms": "0"}}
  },
  "changes": [
    {"at": 0.1, "set": {"Record": "10V"}},
    {"at": 1.5, "set": {"Record": "0V"}},
    {"at": 1.6, "set": {"Save": "On"}},
    {"at": 1.65, "set": {"Save": "Off"}},
    {"at": 1.7, "wait": "take.wav"},
    {"at": 2.3, "set": {"Record": "10V"}},
    {"at": 3.2, "set": {"Record": "0V"}},
    {"at": 3.3, "set": {"Reload": "On"}},
    {"at": 3.35, "set": {"Reload": "Off"}},
    {"at": 3.4, "pause": 0.5},
    {"at": 4.0, "set": {"Gate": "10V"}}
  ],
  "write": [{"file": "out.wav", "channels": ["looper:L Output (mono)", "looper:R Output"]},
            {"file": "in.wav", "channels": ["left", "right"]}]
})json");
  const Result r =
      Modhost({"run", scenario, "--out-dir", dir, "--modules", testpaths::Built(""), "--no-pictures"});
  const std::string take = dir + "/files/take.wav";
  ASSERT_EQ(r.status, 0) << r.output;

  Sound in;
  ASSERT_TRUE(ReadSound(dir + "/in.wav", in));
  // The take: from the first loud left sample (beyond 0.002, AutoRec
  // sensitivity 4) to the last one that is not silent (0.001 or more); the
  // quiet tail that ended it is cut off.
  int64_t first = -1;
  int64_t last = -1;
  for (int64_t n = 0; n < static_cast<int64_t>(1.5 * 44100); ++n) {
    const float x = in.At(n, 0);
    if (first < 0 && std::fabs(x) > 0.002f) first = n;
    if (first >= 0 && std::fabs(x) >= 0.001f) last = n;
  }
  ASSERT_GT(first, 0);
  Sound saved;
  ASSERT_TRUE(ReadSound(take, saved)) << "no " << take;
  EXPECT_EQ(saved.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(saved.info.channels, 2);
  EXPECT_EQ(saved.info.samplerate, 44100);
  ASSERT_EQ(saved.info.frames, last - first + 1);
  for (int64_t i = 0; i < saved.info.frames; ++i) {
    ASSERT_NEAR(saved.At(i, 0), in.At(first + i, 0), 2.0 / 32768) << "left frame " << i;
    ASSERT_NEAR(saved.At(i, 1), in.At(first + i, 1), 2.0 / 32768) << "right frame " << i;
  }

  // The gate at 4.0 s restarts playback at the start of the reloaded take,
  // not of the saw take recorded after the save.
  Sound out;
  ASSERT_TRUE(ReadSound(dir + "/out.wav", out));
  const int64_t gate = 4 * 44100;
  double energy = 0.0;
  for (int64_t i = 0; i < 8000; ++i) {
    ASSERT_NEAR(out.At(gate + i, 0), saved.At(i, 0), 1e-4) << "left frame " << i;
    ASSERT_NEAR(out.At(gate + i, 1), saved.At(i, 1), 1e-4) << "right frame " << i;
    energy += static_cast<double>(out.At(gate + i, 0)) * out.At(gate + i, 0);
  }
  EXPECT_GT(std::sqrt(energy / 8000), 0.1);
}

// Two takes saved to one name: the second wait ends only when the second
// save has landed, so a reload right after it brings the second take (the
// saw), not the first (the sine).
TEST(Modhost, WaitEndsWhenThisSaveHasLanded) {
  const std::string dir = testpaths::FreshFolder("save-twice");
  const std::string scenario = WriteText(dir + "/twice.json", R"json({
  "block": 128, "seconds": 10.6, "folder": "files",
  "signals": {
    "in": [{"type": "sine", "frequency": 440, "level": 0.3, "from": 0.1, "to": 0.6},
           {"type": "saw", "frequency": 110, "level": 0.3, "from": 1.1, "to": 9.6}]
  },
  "instances": {
    "looper": {"module": "Loopcatch.sep", "inputs": {"L Input (mono)": "in"},
               "set": {"File Name": "take.wav", "AutoRec": "Off", "Release ms": "0"}}
  },
  "changes": [
    {"at": 0.1, "set": {"Record": "10V"}},
    {"at": 0.6, "set": {"Record": "0V"}},
    {"at": 0.7, "set": {"Save": "On"}},
    {"at": 0.75, "set": {"Save": "Off"}},
    {"at": 0.8, "wait": "take.wav"},
    {"at": 1.1, "set": {"Record": "10V"}},
    {"at": 9.6, "set": {"Record": "0V"}},
    {"at": 9.7, "set": {"Save": "On"}},
    {"at": 9.7001, "wait": "take.wav"},
    {"at": 9.7001, "set": {"Reload": "On"}},
    {"at": 9.75, "set": {"Save": "Off", "Reload": "Off"}},
    {"at": 9.8, "pause": 0.5},
    {"at": 10.0, "set": {"Gate": "10V"}}
  ],
  "write": [{"file": "out.wav", "channels": ["looper:L Output (mono)"]}]
})json");
  const Result r =
      Modhost({"run", scenario, "--out-dir", dir, "--modules", testpaths::Built(""), "--no-pictures"});
  ASSERT_EQ(r.status, 0) << r.output;
  Sound saved;
  ASSERT_TRUE(ReadSound(dir + "/files/take.wav", saved));
  Sound out;
  ASSERT_TRUE(ReadSound(dir + "/out.wav", out));
  const int64_t gate = 10 * 44100;
  ASSERT_GE(saved.info.frames, 8000);
  double energy = 0.0;
  for (int64_t i = 0; i < 8000; ++i) {
    ASSERT_NEAR(out.At(gate + i, 0), saved.At(i, 0), 1e-4) << "frame " << i;
    energy += static_cast<double>(out.At(gate + i, 0)) * out.At(gate + i, 0);
  }
  EXPECT_GT(std::sqrt(energy / 8000), 0.1);
}

// A scenario of one Loopcatch that records a moment and saves it to `file`,
// waits for it, and writes two files.
std::string SavingScenario(const std::string& file, const std::string& secondOutput) {
  return R"json({
  "seconds": 1, "folder": "files",
  "signals": {"in": {"type": "sine", "level": 0.3}},
  "instances": {
    "looper": {"module": "Loopcatch.sep", "inputs": {"L Input (mono)": "in"},
               "set": {"File Name": ")json" +
         file + R"json(", "AutoRec": "Off"}}
  },
  "changes": [
    {"at": 0.1, "set": {"Record": "10V"}},
    {"at": 0.3, "set": {"Record": "0V"}},
    {"at": 0.4, "set": {"Save": "On"}},
    {"at": 0.5, "wait": ")json" +
         file + R"json("}
  ],
  "write": [{"file": "first.wav", "channels": ["looper:L Output (mono)"]},
            {"file": ")json" +
         secondOutput + R"json(", "channels": ["in"]}]
})json";
}

// A run that fails part of the way leaves none of its output files, nor
// their pictures, nor unfinished ones: a save that cannot land (its folder
// is a regular file, which stops root too) and a second output that cannot
// be written (a folder has its name).
TEST(Modhost, AFailedRunLeavesNoOutputFiles) {
  struct Case {
    std::string name;
    std::string saveTo;
    std::string secondOutput;
    std::vector<std::string> message;  // each must appear
  };
  const std::vector<Case> cases = {
      {"save-cannot-land", "blocker/take.wav", "second.wav", {"blocker/take.wav'", "the save did not land"}},
      {"second-output-is-a-folder", "take.wav", "folder.wav", {"folder.wav", "is a folder"}},
  };
  for (const Case& c : cases) {
    const std::string dir = testpaths::FreshFolder("failed-" + c.name);
    std::filesystem::create_directories(dir + "/files");
    std::filesystem::create_directories(dir + "/folder.wav");
    WriteText(dir + "/files/blocker", "a file, not a folder");
    const std::string scenario = WriteText(dir + "/s.json", SavingScenario(c.saveTo, c.secondOutput));
    const std::vector<std::string> before = FilesIn(dir);
    const Result r = Modhost({"run", scenario, "--out-dir", dir, "--modules", testpaths::Built("")});
    EXPECT_EQ(r.status, 2) << c.name << "\n" << r.output;
    for (const std::string& m : c.message) {
      EXPECT_NE(r.output.find(m), std::string::npos) << c.name << "\nwanted: " << m << "\ngot: " << r.output;
    }
    std::vector<std::string> after = FilesIn(dir);
    std::erase(after, "files/take.wav");  // the module's own save, if it landed
    EXPECT_EQ(after, before) << c.name;
  }
}

// A save that fails (here: the disk is full, as the file-size limit makes
// it for root too) fails the run even when an older take of that name is
// there. The limit (140 KiB) lets the 106 KB output through, not the 185 KB take.
TEST(Modhost, ASaveThatFailsFailsTheRunThoughAnOlderTakeIsThere) {
  const std::string dir = testpaths::FreshFolder("disk-full");
  std::filesystem::create_directories(dir + "/files");
  WriteFloatWav(dir + "/files/take.wav", std::vector<float>(4410, 0.25f), 1, 44100);
  const std::string scenario = WriteText(dir + "/s.json", R"json({
  "seconds": 1.2, "folder": "files",
  "signals": {"in": {"type": "sine", "level": 0.3}},
  "instances": {
    "looper": {"module": "Loopcatch.sep", "inputs": {"L Input (mono)": "in"},
               "set": {"File Name": "take.wav", "AutoRec": "Off"}}
  },
  "changes": [
    {"at": 0.05, "set": {"Record": "10V"}},
    {"at": 1.1, "set": {"Record": "0V"}},
    {"at": 1.15, "set": {"Save": "On"}},
    {"at": 1.2, "wait": "take.wav"}
  ],
  "write": [{"file": "out.wav", "format": "pcm16", "channels": ["looper:L Output (mono)"]}]
})json");
  const Result r = Shell("trap '' XFSZ; ulimit -f 280; " +
                         ModhostCommand({"run", scenario, "--out-dir", dir, "--modules", testpaths::Built(""),
                                         "--no-pictures"}) +
                         " 2>&1");
  EXPECT_EQ(r.status, 2) << r.output;
  EXPECT_NE(r.output.find("files/take.wav': the save did not land"), std::string::npos) << r.output;
}

}  // namespace
