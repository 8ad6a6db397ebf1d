// The JSON source lines, scenario faults reported with their line, and what
// the scenario runner writes from summed channels and instance-to-instance
// feeds.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "AudioFiles.h"
#include "Instance.h"
#include "JsonSource.h"
#include "ModuleLibrary.h"
#include "PinValueParser.h"
#include "ScenarioParser.h"
#include "ScenarioRunner.h"
#include "TestPaths.h"
#include "UsageError.h"

namespace {

std::string ParseError(const std::string& text) {
  modhost::ScenarioPaths paths;
  paths.modulesDir = testpaths::Built("");
  paths.outDir = testpaths::Scratch();
  modhost::ScenarioParser parser("bad.json", paths);
  try {
    parser.Parse(text);
  } catch (const modhost::UsageError& e) {
    return e.what();
  }
  return "";
}

TEST(ScenarioParser, FaultsNameTheirLine) {
  struct Case {
    std::string text;
    std::string expected;  // the start of the message, with the line
  };
  const std::string head = "{\n  \"seconds\": 2,\n";  // lines 1 and 2
  const std::string sifter =
      "  \"instances\": {\n"                          // line 3
      "    \"g\": {\"module\": \"Sifter.sep\",\n"     // line 4
      "            \"set\": {\"Off/On\": \"on\"}}\n"  // line 5
      "  },\n";                                       // line 6
  const std::string write = "  \"write\": [{\"file\": \"x.wav\", \"channels\": [\"g:Output\"]}]\n}\n";
  const std::vector<Case> cases = {
      {head + "  \"rate\": 44100\n  \"block\": 64\n}\n", "bad.json:4: malformed JSON"},
      {head + "  // a comment\n  \"rat\": 44100,\n" + write, "bad.json:4: unknown key 'rat'"},
      {head +
           "  \"instances\": {\n    \"g\": {\"module\": \"Sifter.sep\",\n"
           "            \"set\": {\"Gain\": \"on\"}}\n  },\n" +
           write,
       "bad.json:5: Sifter has no pin 'Gain'"},
      {head + sifter +
           "  \"changes\": [\n    {\"at\": 0.5, \"set\": {\"Envelope Type\": \"Square\"}}\n  ],\n" + write,
       "bad.json:8: pin 'Envelope Type' has no item 'Square'; valid: None, Sine, Rectified Sine, Triangle"},
      {head + sifter + "  \"changes\": [\n    {\"at\": 3, \"set\": {\"Pitch\": \"6V\"}}\n  ],\n" + write,
       "bad.json:8: time 3 s lies past the end"},
      {head + "  \"instances\": {\"g\": {\"module\": \"Nothing.sep\"}},\n" + write,
       "bad.json:3: cannot open module file"},
      {head + "  \"signals\": {\"in\": {\"file\": \"missing.wav\"}},\n" + write,
       "bad.json:3: cannot read sound file"},
      {head + "  \"signals\": {\"in\": {\"type\": \"triangle\"}},\n" + write,
       "bad.json:3: unknown signal type 'triangle'"},
      {head + sifter + "  \"write\": [{\"file\": \"x.wav\",\n      \"channels\": [\"g:Output#2\"]}]\n}\n",
       "bad.json:8: pin 'Output#2'"},
      {head + sifter + "  \"write\": [{\"file\": \"x.mp9\", \"channels\": [\"g:Output\"]}]\n}\n",
       "bad.json:7: cannot tell which kind of sound file"},
      {"{\n  \"write\": []\n}\n", "bad.json:1: the scenario needs \"seconds\""},
      {head + "  \"instances\": {\"g\": {\"module\": \"Sifter.sep\", \"outputs\": 1e10}},\n" + write,
       "bad.json:3: at most 64 output copies"},
      {head + sifter +
           "  \"write\": [{\"file\": \"x.wav\", \"channels\": [\"g:Output\"]},\n"
           "            {\"file\": \"./x.wav\", \"channels\": [\"g:Output\"]}]\n}\n",
       "bad.json:8: './x.wav' is written by an earlier entry already"},
      // Deep enough to exhaust the stack of a recursive reader.
      {head + "  \"description\":\n" + std::string(1000000, '[') + std::string(1000000, ']') + ",\n" + write,
       "bad.json:4: nested more than 100 levels deep"},
      {head + "  \"rate\": 48000,\n  \"seconds\": 3,\n" + write,
       "bad.json:4: the key 'seconds' is given twice (first on line 2)"},
  };
  for (const Case& c : cases) {
    const std::string message = ParseError(c.text);
    EXPECT_EQ(message.rfind(c.expected, 0), 0u)
        << "expected: " << c.expected << "\n got: " << message << "\n in:\n"
        << c.text;
  }
}

TEST(JsonSource, MapsEveryValueToItsLineThroughCommentsAndEscapedKeys) {
  const std::string text =
      "{\n"                                    // 1
      "  /* a block comment\n"                 // 2
      "     over \"lines\" { [ */\n"           // 3
      "  \"a/b\": 1, // a line comment /* \n"  // 4
      "  \"t~x\": [\n"                         // 5
      "    \"/* not a comment */\",\n"         // 6
      "    {\"q\\\"uote\": true}\n"            // 7
      "  ],\n"                                 // 8
      "  \"back\\\\slash\":\n"                 // 9
      "    /**/ null\n"                        // 10
      "}\n";
  const modhost::JsonSource lines(text);
  const struct {
    const char* pointer;
    int line;
  } cases[] = {
      {"", 1},
      {"/a~1b", 4},
      {"/t~0x", 5},
      {"/t~0x/0", 6},
      {"/t~0x/1", 7},
      {"/t~0x/1/q\"uote", 7},
      {"/back\\slash", 10},
      {"/t~0x/1/none", 7},
      {"/nothing/below", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(lines.Line(c.pointer), c.line) << c.pointer;
  EXPECT_EQ(modhost::JsonSource::Escape("a/b~c"), "a~1b~0c");
}

// Where a comment ends (a line break, a carriage return, a NUL or the end)
// is the JSON parser's decision alone: the document and its lines follow
// the parser's reading, and a text it refuses is refused with its line.
TEST(JsonSource, ReadsTheTextAsTheJsonParserDoes) {
  using Json = modhost::JsonSource::Json;
  const struct {
    std::string text;
    std::string pointer;
    int line;
  } read[] = {
      {"[ // c\r {\n}]", "/0", 1},
      {std::string("[ // c\0 {\n}]", sizeof("[ // c\0 {\n}]") - 1), "/0", 1},
      {"{\"a\": // c\r\"b\"\n}", "/a", 1},
      {"[1,\n2 // end", "", 1},
      {"[1,\n2]// end", "/1", 2},
      {"{\"n\": 12\n}", "/n", 1},
      {"{\"n\":\n 12}", "/n", 2},
  };
  for (const auto& c : read) {
    bool parses = true;
    Json expected;
    try {
      expected = Json::parse(c.text, nullptr, true, true);
    } catch (const nlohmann::json::parse_error&) {
      parses = false;
    }
    try {
      const modhost::JsonSource source(c.text);
      EXPECT_TRUE(parses) << c.text;
      EXPECT_EQ(source.Root(), expected) << c.text;
      EXPECT_EQ(source.Line(c.pointer), c.line) << c.text;
    } catch (const modhost::JsonSource::Fault& e) {
      EXPECT_FALSE(parses) << c.text << ": " << e.what();
    }
  }
}

// A scenario over two Sifter instances, the second fed by the first's output
// of the same block. Sifter with these settings passes its input on delayed
// by one grain period (882 frames), so the second is the signal delayed by
// 1764 frames; a feed a block late would add 256.
TEST(ScenarioRunner, SumsChannelsAndFeedsOneInstanceToTheNextInTheSameBlock) {
  const std::string dir = testpaths::FreshFolder("runner-feeds");
  const std::string sifter = R"json({"module": "Sifter.sep", "set": {"Off/On": "on", "Envelope Type": "None",
      "Pitch": "5V", "Grain Size (ms)": "20ms", "Grain Rate (ms)": "20ms"}, )json";
  const std::string text = R"json({
    "seconds": 0.25, "block": 256,
    "signals": {"a": {"type": "constant", "level": 0.25}, "b": {"type": "constant", "level": 0.125},
                "n": {"type": "noise", "level": 0.5, "seed": 7}},
    "instances": {
      "first": )json" + sifter +
                           R"json("inputs": {"Input": "n"}},
      "second": )json" + sifter +
                           R"json("inputs": {"Input": "first:Output"}}
    },
    "write": [{"file": "out.wav", "channels": [["a", "b"], "n", "first:Output", "second:Output",
                                               ["first:Output", "second:Output", "a"]]}]
  })json";
  modhost::ScenarioPaths paths;
  paths.modulesDir = testpaths::Built("");
  paths.outDir = dir;
  modhost::ScenarioParser parser("feeds.json", paths);
  const modhost::Scenario scenario = parser.Parse(text);
  modhost::ScenarioRunner::Options options;
  options.pictures.draw = false;
  std::ostringstream report;
  modhost::ScenarioRunner(scenario, options, report).Run();

  const modhost::AudioData out = modhost::AudioFiles::Read(dir + "/out.wav");
  ASSERT_EQ(out.channels, 5);
  ASSERT_EQ(out.frames, 11025);
  constexpr int64_t kDelay = 882;
  auto at = [&](int64_t frame, int channel) { return out.samples[static_cast<size_t>(frame * 5 + channel)]; };
  int64_t nonzero = 0;
  for (int64_t f = 0; f < out.frames; ++f) {
    ASSERT_EQ(at(f, 0), 0.375f) << f;
    const float first = f >= kDelay ? at(f - kDelay, 1) : 0.0f;
    const float second = f >= 2 * kDelay ? at(f - 2 * kDelay, 1) : 0.0f;
    ASSERT_EQ(at(f, 2), first) << f;
    ASSERT_EQ(at(f, 3), second) << f;
    ASSERT_EQ(at(f, 4), first + second + 0.25f) << f;
    if (second != 0.0f) ++nonzero;
  }
  EXPECT_GT(nonzero, out.frames / 2);  // the noise did arrive through both
}

// The host writes a constant input's buffer only when the value changes, so
// a module must leave its input buffers as they are: with every audio input
// held at a constant that changes now and then (recording, playing, grains
// of changing size), each input buffer holds its value after every block.
TEST(Modules, LeaveTheirInputBuffersAsTheHostWroteThem) {
  constexpr int32_t kBlock = 64;
  constexpr int32_t kBlocks = 3000;  // about 4.4 s at 44100 Hz
  for (const char* file : {"Sifter.sep", "Loopcatch.sep"}) {
    modhost::ModuleLibrary library(testpaths::Built(file));
    modhost::InstanceSetup setup;
    setup.blockSize = kBlock;
    setup.extraCopies = 2;
    modhost::Instance instance(library, setup);
    instance.Open();
    instance.SendDefaults(0);
    const std::pair<const char*, const char*> switches[] = {
        {"Off/On", "on"}, {"AutoRec", "Off"}, {"Loop", "On"}};
    for (const auto& [name, item] : switches) {
      const int32_t pin = instance.PinIndex(name);
      if (pin >= 0)
        modhost::PinValueParser::Send(instance, pin, modhost::PinValueParser::Parse(instance.Pin(pin), item),
                                      0);
    }
    std::vector<int32_t> inputs;
    for (int32_t p = 0; p < instance.PinCount(); ++p) {
      const modhost::PinDescription& pin = instance.Pin(p);
      if (pin.datatype == modhost::kAudio && pin.direction == modhost::kIn) inputs.push_back(p);
    }
    ASSERT_FALSE(inputs.empty()) << file;
    // Input k takes a value from this table at block b when b % (k + 7) == 0.
    const float values[] = {0.6f, 0.05f, -0.3f, 1.0f, 0.2f};
    std::vector<float> held(inputs.size(), 0.0f);
    for (int32_t b = 0; b < kBlocks; ++b) {
      for (size_t k = 0; k < inputs.size(); ++k) {
        if (b % static_cast<int32_t>(k + 7) != 0) continue;
        held[k] = values[(static_cast<size_t>(b) + k) % std::size(values)];
        instance.SetAudio(inputs[k], held[k], static_cast<uint32_t>(b * kBlock));
      }
      instance.Process(kBlock);
      for (size_t k = 0; k < inputs.size(); ++k) {
        const float* buffer = instance.Buffer(inputs[k]);
        for (int32_t f = 0; f < kBlock; ++f) {
          ASSERT_EQ(buffer[f], held[k]) << file << " pin " << instance.Pin(inputs[k]).name << " block " << b;
        }
      }
    }
    EXPECT_GT(instance.ProcessCalls(), kBlocks / 2) << file << ": the module slept through it";
  }
}

}  // namespace
