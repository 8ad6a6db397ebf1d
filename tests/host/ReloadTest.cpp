// A "Reload" runs on a thread of the module's own; modhost waits for it as
// it waits for a save, so the reloaded take sounds from the block after the
// one that asked for it, on every run, without a wall-clock pause.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ModhostProgram.h"
#include "TestPaths.h"

namespace {

using namespace modhostprogram;

// A take saved and waited for, a second take recorded over it, the first
// reloaded and a gate 10 ms later: the gate plays the saved take.
TEST(Reload, ARunThatReloadsGivesTheSameOutputEveryTime) {
  const std::string dir = testpaths::FreshFolder("reload");
  const std::string scenario = WriteText(dir + "/reload.json", R"json({
  "block": 128, "seconds": 3.6, "folder": "files",
  "signals": {
    "in": [{"type": "sine", "frequency": 440, "level": 0.3, "from": 0.1, "to": 1.1},
           {"type": "saw", "frequency": 110, "level": 0.3, "from": 1.5, "to": 3.1}]
  },
  "instances": {
    "looper": {"module": "Loopcatch.sep", "inputs": {"L Input (mono)": "in"},
               "set": {"File Name": "take.wav", "AutoRec": "Off", "Release ms": "0"}}
  },
  "changes": [
    {"at": 0.1, "set": {"Record": "10V"}},
    {"at": 1.1, "set": {"Record": "0V"}},
    {"at": 1.2, "set": {"Save": "On"}},
    {"at": 1.25, "wait": "take.wav"},
    {"at": 1.5, "set": {"Record": "10V"}},
    {"at": 3.1, "set": {"Record": "0V"}},
    {"at": 3.3, "set": {"Reload": "On"}},
    {"at": 3.31, "set": {"Gate": "10V"}}
  ],
  "write": [{"file": "out.wav", "format": "float", "channels": ["looper:L Output (mono)"]}]
})json");
  std::vector<float> first;
  for (int run = 0; run < 3; ++run) {
    std::filesystem::remove_all(dir + "/files");
    const Result r =
        Modhost({"run", scenario, "--out-dir", dir, "--modules", testpaths::Built(""), "--no-pictures"});
    ASSERT_EQ(r.status, 0) << r.output;
    Sound saved;
    ASSERT_TRUE(ReadSound(dir + "/files/take.wav", saved));
    Sound out;
    ASSERT_TRUE(ReadSound(dir + "/out.wav", out));
    const int64_t gate = std::llround(3.31 * 44100);
    ASSERT_GE(saved.info.frames, 8000);
    double energy = 0.0;
    for (int64_t i = 0; i < 8000; ++i) {
      ASSERT_NEAR(out.At(gate + i, 0), saved.At(i, 0), 1e-4) << "run " << run << ", frame " << i;
      energy += static_cast<double>(out.At(gate + i, 0)) * out.At(gate + i, 0);
    }
    EXPECT_GT(std::sqrt(energy / 8000), 0.1);
    if (run == 0) first = out.samples;
    EXPECT_EQ(out.samples, first) << "run " << run;
  }
}

}  // namespace
