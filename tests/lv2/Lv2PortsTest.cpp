// The plug-ins as a DAW user meets them, through a lilv host: the units and
// tooltips of the ports, the pin tables' roles as LV2 port properties, the
// outputs within their ranges, the pitch in semitones measured on the
// output, the mono form, files of other depths, formats and rates, the
// host's bypass switch, a latency that stays put under automation, and
// factory presets that each make sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../pins/KnownTables.h"
#include "LilvRig.h"
#include "Measure.h"
#include "TestPaths.h"
#include "TextParts.h"

namespace lv2test {
namespace {

const char* const kPlugins[] = {"urn:kestrow:loopcatch", "urn:kestrow:loopcatch-mono", "urn:kestrow:sifter-1",
                                "urn:kestrow:sifter-2", "urn:kestrow:sifter-4"};

LilvNode* Uri(const char* uri) { return lilv_new_uri(World(), uri); }

// Every port tells what it does, and every control port with a unit names
// one of the LV2 units every host renders (no unit of its own).
TEST(Lv2Ports, EveryPortHasATooltipAndControlsUseTheHostsUnits) {
  LilvNode* comment = Uri("http://www.w3.org/2000/01/rdf-schema#comment");
  LilvNode* unit = Uri("http://lv2plug.in/ns/extensions/units#unit");
  const std::string units = "http://lv2plug.in/ns/extensions/units#";
  for (const char* uri : kPlugins) {
    HostedPlugin plugin(uri);
    for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
      const LilvPort* port = lilv_plugin_get_port_by_index(plugin.Plugin(), p);
      LilvNodes* comments = lilv_port_get_value(plugin.Plugin(), port, comment);
      EXPECT_EQ(lilv_nodes_size(comments), 1u) << uri << " " << plugin.Symbol(p);
      lilv_nodes_free(comments);
      LilvNodes* u = lilv_port_get_value(plugin.Plugin(), port, unit);
      LILV_FOREACH(nodes, i, u) {
        EXPECT_EQ(std::string(lilv_node_as_uri(lilv_nodes_get(u, i))).rfind(units, 0), 0u)
            << uri << " " << plugin.Symbol(p);
      }
      lilv_nodes_free(u);
    }
  }
  // The units a DAW shows for the ports that had volts.
  const struct {
    const char* uri;
    const char* symbol;
    const char* unit;
  } kUnits[] = {
      {"urn:kestrow:loopcatch", "pitch_speed", "semitone12TET"},
      {"urn:kestrow:loopcatch", "loop_point", "pc"},
      {"urn:kestrow:loopcatch", "start_point", "pc"},
      {"urn:kestrow:loopcatch", "release_ms", "ms"},
      {"urn:kestrow:loopcatch", "read_pos_1000s", "s"},
      {"urn:kestrow:loopcatch", "samples_1000s", "s"},
      {"urn:kestrow:sifter-1", "pitch", "semitone12TET"},
      {"urn:kestrow:sifter-1", "grain_size_ms", "ms"},
      {"urn:kestrow:sifter-1", "phase_shift", "degree"},
      {"urn:kestrow:sifter-1", "latency_ms", "ms"},
  };
  for (const auto& c : kUnits) {
    HostedPlugin plugin(c.uri);
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin.Plugin(), plugin.Index(c.symbol));
    LilvNode* value = lilv_port_get(plugin.Plugin(), port, unit);
    ASSERT_NE(value, nullptr) << c.symbol;
    EXPECT_EQ(std::string(lilv_node_as_uri(value)), units + c.unit) << c.symbol;
    lilv_node_free(value);
  }
  lilv_node_free(comment);
  lilv_node_free(unit);
}

// The LV2 units that stand for the pin table's port units.
std::string UnitUri(pins::Unit unit) {
  const std::string units = "http://lv2plug.in/ns/extensions/units#";
  switch (unit) {
    case pins::Unit::kSemitones:
      return units + "semitone12TET";
    case pins::Unit::kPercent:
      return units + "pc";
    case pins::Unit::kMilliseconds:
      return units + "ms";
    case pins::Unit::kSeconds:
      return units + "s";
    case pins::Unit::kDegrees:
      return units + "degree";
    default:
      return "";
  }
}

// The port of `plugin` named `name`, null when there is none.
const LilvPort* PortNamed(const LilvPlugin* plugin, const std::string& name) {
  for (uint32_t p = 0; p < lilv_plugin_get_num_ports(plugin); ++p) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
    LilvNode* n = lilv_port_get_name(plugin, port);
    const bool same = n != nullptr && name == lilv_node_as_string(n);
    lilv_node_free(n);
    if (same) return port;
  }
  return nullptr;
}

bool HasNode(const LilvPlugin* plugin, const LilvPort* port, const char* predicate, const char* object) {
  LilvNode* p = Uri(predicate);
  LilvNode* o = Uri(object);
  LilvNodes* values = lilv_port_get_value(plugin, port, p);
  const bool has = values != nullptr && lilv_nodes_contains(values, o);
  lilv_nodes_free(values);
  lilv_node_free(p);
  lilv_node_free(o);
  return has;
}

float Number(const LilvPlugin* plugin, const LilvPort* port, const char* predicate) {
  LilvNode* p = Uri(predicate);
  LilvNode* value = lilv_port_get(plugin, port, p);
  const float v = value != nullptr ? lilv_node_as_float(value) : NAN;
  lilv_node_free(value);
  lilv_node_free(p);
  return v;
}

// Every pin of the module's pin table shows in each plug-in form as its
// kind, scale and roles say: a port by the pin's (or the table's port) name,
// none for the file name and the mono form's right input; its unit and a
// level's range as the table's scale gives them; triggers, memory-sizing
// parameters, the bypass switch and on/off levels with the LV2 properties
// that stand for them; stereo channels in their group's place; and a
// Reverse toggle and a latency port where a row asks for them.
TEST(Lv2Ports, EveryRowOfThePinTableShowsAsItsRolesSay) {
  const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
  const std::string pprops = "http://lv2plug.in/ns/ext/port-props#";
  const std::string pg = "http://lv2plug.in/ns/ext/port-groups#";
  for (const char* uri : kPlugins) {
    const std::string form = uri;
    const bool mono = form.find("mono") != std::string::npos;
    const pins::Table& table = form.find("loopcatch") != std::string::npos ? pins::kLoopcatch : pins::kSifter;
    HostedPlugin hosted(uri);
    const LilvPlugin* plugin = hosted.Plugin();
    for (const pins::Row& row : table) {
      const std::string name = row.portName != nullptr ? row.portName : row.name;
      const LilvPort* port = PortNamed(plugin, name);
      const bool portless = row.kind == pins::Kind::kFile ||
                            (mono && row.Has(pins::kRight) && row.kind == pins::Kind::kSignalIn);
      ASSERT_EQ(port == nullptr, portless) << uri << " " << name;
      if (portless) continue;
      const std::string unit = UnitUri(row.port.unit);
      if (!unit.empty()) {
        EXPECT_TRUE(HasNode(plugin, port, "http://lv2plug.in/ns/extensions/units#unit", unit.c_str()))
            << uri << " " << name;
      }
      if (row.kind == pins::Kind::kLevelIn && row.port.unit != pins::Unit::kNone) {
        EXPECT_EQ(Number(plugin, port, (lv2 + "minimum").c_str()), row.port.minimum) << uri << " " << name;
        EXPECT_EQ(Number(plugin, port, (lv2 + "maximum").c_str()), row.port.maximum) << uri << " " << name;
      }
      const auto property = [&](const std::string& p) {
        return HasNode(plugin, port, (lv2 + "portProperty").c_str(), p.c_str());
      };
      EXPECT_EQ(property(pprops + "trigger"), row.Has(pins::kSave) || row.Has(pins::kReload))
          << uri << " " << name;
      EXPECT_EQ(property(pprops + "expensive"), row.Has(pins::kSizesMemory)) << uri << " " << name;
      EXPECT_EQ(HasNode(plugin, port, (lv2 + "designation").c_str(), (lv2 + "enabled").c_str()),
                row.Has(pins::kEnabled))
          << uri << " " << name;
      if (row.Has(pins::kGate) || row.Has(pins::kRecord)) {
        EXPECT_TRUE(property(lv2 + "toggled")) << uri << " " << name;
      }
      const bool grouped = row.kind == pins::Kind::kSignalOut || !mono;
      if (row.Has(pins::kLeft)) {
        EXPECT_EQ(HasNode(plugin, port, (lv2 + "designation").c_str(), (pg + "left").c_str()), grouped)
            << name;
      }
      if (row.Has(pins::kRight)) {
        EXPECT_EQ(HasNode(plugin, port, (lv2 + "designation").c_str(), (pg + "right").c_str()), grouped)
            << name;
      }
    }
    EXPECT_EQ(PortNamed(plugin, "Reverse") != nullptr, table.With(pins::kReversible) != nullptr) << uri;
    EXPECT_EQ(PortNamed(plugin, "Latency") != nullptr, table.With(pins::kLatency) != nullptr) << uri;
  }
}

// The pins of the built module as the plug-in reads them.
std::vector<lv2host::PinFacts> Facts(const char* sep) {
  modhost::ModuleLibrary library(testpaths::Built(sep));
  std::vector<lv2host::PinFacts> facts;
  for (const modhost::PinDescription& p : modhost::Instance::ReadDescription(library).pins) {
    facts.push_back({p.index, p.name, p.direction, p.datatype, p.defaultValue, p.extraText, p.flags});
  }
  return facts;
}

// The plug-in finds a module's pin table by its pins as described, and only
// when every one is described as its row is; pins described otherwise (a
// module this project does not build) get ports from their descriptions
// alone: audio inputs flagged as such and audio outputs stream, other audio
// inputs are levels in volts over 0 to 10 V or their range text, lists keep
// their items, and no port has a role (no trigger, bypass switch, Reverse
// or latency port).
TEST(Lv2Ports, PinsWithoutTheirTableGetPortsFromTheirDescriptionsAlone) {
  const struct {
    const char* sep;
    const pins::Table* table;
  } modules[] = {{"Loopcatch.sep", &pins::kLoopcatch}, {"Sifter.sep", &pins::kSifter}};
  for (const auto& m : modules) {
    std::vector<lv2host::PinFacts> facts = Facts(m.sep);
    ASSERT_EQ(lv2host::DescribingTable(facts), m.table) << m.sep;
    facts[0].name += " (renamed)";
    ASSERT_EQ(lv2host::DescribingTable(facts), nullptr) << m.sep;
    const std::vector<lv2host::PlannedPort> ports = lv2host::PlanPorts(facts, lv2host::Layout{});
    for (const lv2host::PlannedPort& port : ports) {
      ASSERT_NE(port.kind, lv2host::PortKind::kLatency);
      // The atom ports: a file name's parameter and notifications.
      if (port.kind == lv2host::PortKind::kEvents || port.kind == lv2host::PortKind::kNotify) continue;
      ASSERT_GE(port.pin, 0) << port.name;
      const lv2host::PinFacts& pin = facts[static_cast<size_t>(port.pin)];
      EXPECT_FALSE(port.trigger || port.enabled || port.atActivate || port.peak) << port.name;
      EXPECT_NE(port.feed, lv2host::Feed::kReverse) << port.name;
      EXPECT_EQ(port.name, pin.name);
      if (pin.datatype == modhost::kAudio) {
        const bool streams = pin.direction == modhost::kOut || (pin.flags & pins::kFlagAudioInput) != 0;
        EXPECT_EQ(port.kind == lv2host::PortKind::kAudioIn || port.kind == lv2host::PortKind::kAudioOut,
                  streams)
            << port.name;
        if (!streams) {
          const std::vector<std::string> range = modhost::Split(pin.extraText, ',');
          EXPECT_EQ(port.maximum, range.size() == 4 ? std::stof(range[0]) : 10.0f) << port.name;
          EXPECT_EQ(port.minimum, range.size() == 4 ? std::stof(range[1]) : 0.0f) << port.name;
          EXPECT_FLOAT_EQ(lv2host::PinLevel(port, 5.0f), 0.5f) << port.name;  // volts: 5 V is 0.5
        }
      }
      if (pin.datatype == modhost::kEnum) {
        EXPECT_EQ(port.feed, lv2host::Feed::kList) << port.name;
        EXPECT_EQ(port.defaultValue, std::stof(pin.defaultValue)) << port.name;
      }
    }
  }
}

// Every control output stays within its declared range after every run,
// here with a 12 s take (hundreds of thousands of frames) and Sifter's
// longest grains.
TEST(Lv2Ports, EveryOutputStaysWithinItsDeclaredRange) {
  for (const char* uri : {"urn:kestrow:loopcatch", "urn:kestrow:sifter-1"}) {
    HostedPlugin plugin(uri);
    std::vector<float> lowest(plugin.PortCount());
    std::vector<float> highest(plugin.PortCount());
    for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
      LilvNode* min = nullptr;
      LilvNode* max = nullptr;
      lilv_port_get_range(plugin.Plugin(), lilv_plugin_get_port_by_index(plugin.Plugin(), p), nullptr, &min,
                          &max);
      lowest[p] = min != nullptr ? lilv_node_as_float(min) : 0.0f;
      highest[p] = max != nullptr ? lilv_node_as_float(max) : 0.0f;
      lilv_node_free(min);
      lilv_node_free(max);
    }
    const bool sampler = std::string(uri) == "urn:kestrow:loopcatch";
    if (sampler) RecordTake(plugin, 12.0, 300.0);
    if (!sampler) {
      plugin.Control("grain_size_ms") = 200;
      plugin.Control("grain_size_var") = 10;
      plugin.Control("pitch") = 60;
    }
    int64_t clock = 0;
    for (int32_t r = 0; r < 200; ++r) {
      if (sampler) plugin.Control("gate") = 1;
      if (sampler && r == 100) plugin.Control("pitch_speed") = 48;
      Play(plugin, 1, 2048, 300.0, clock);
      for (uint32_t p = 0; p < plugin.PortCount(); ++p) {
        if (plugin.IsAudio(p) || plugin.IsInput(p) || plugin.Symbol(p) == "notify") continue;
        const float v = plugin.Data(p)[0];
        ASSERT_TRUE(v >= lowest[p] && v <= highest[p]) << uri << " " << plugin.Symbol(p) << " = " << v
                                                       << " outside " << lowest[p] << " to " << highest[p];
      }
    }
    if (sampler) {
      EXPECT_NEAR(plugin.Control("samples_1000s"), 12.0f, 0.05f) << "the take's length in seconds";
    }
  }
}

// "Pitch/Speed" in semitones from the recorded pitch: the frequency of the
// played sine, counted on the output, is the recorded one times 2^(s/12);
// "Reverse" plays backwards at the same speed; at 0 semitones the take
// comes back frame for frame.
TEST(Lv2Ports, ASemitoneSettingPlaysAtItsSpeed) {
  constexpr double kHz = 441.0;
  for (const auto& [semitones, reverse] :
       {std::pair{0.0f, 0.0f}, std::pair{12.0f, 0.0f}, std::pair{-12.0f, 0.0f}, std::pair{7.0f, 0.0f},
        std::pair{-5.0f, 1.0f}, std::pair{0.0f, 1.0f}}) {
    HostedPlugin plugin("urn:kestrow:loopcatch");
    RecordTake(plugin, 2.0, kHz);
    plugin.Control("loop_point") = 0;
    plugin.Control("pitch_speed") = semitones;
    plugin.Control("reverse") = reverse;
    plugin.Control("gate") = 1;
    int64_t clock = 0;
    const std::vector<float> out = Play(plugin, 40, 512, 0.0, clock, "l_output_mono");
    const double expected = kHz * std::pow(2.0, semitones / 12.0);
    EXPECT_NEAR(Frequency(out, kRate), expected, expected * 0.005)
        << semitones << " semitones, reverse " << reverse;
  }
  // Sifter's grains, pitched an octave up and down.
  for (const float semitones : {12.0f, -12.0f}) {
    HostedPlugin plugin("urn:kestrow:sifter-1");
    plugin.Control("pitch") = semitones;
    plugin.Control("grain_size_ms") = 100;
    plugin.Control("grain_rate_ms") = 100;
    plugin.Control("envelope_type") = 0;
    int64_t clock = 0;
    Play(plugin, 20, 512, kHz, clock);
    const std::vector<float> out = Play(plugin, 80, 512, kHz, clock, "output");
    const double expected = kHz * std::pow(2.0, semitones / 12.0);
    EXPECT_NEAR(Frequency(out, kRate), expected, expected * 0.03) << "Sifter " << semitones << " semitones";
  }
}

TEST(Lv2Ports, AtTheRecordedPitchTheTakeComesBackFrameForFrame) {
  HostedPlugin plugin("urn:kestrow:loopcatch");
  RecordTake(plugin, 1.0, 441.0);
  plugin.Control("loop") = 0;
  plugin.Control("gate") = 1;
  int64_t clock = 0;
  const std::vector<float> out = Play(plugin, 80, 512, 0.0, clock, "l_output_mono");
  for (int64_t k = 0; k < 40000; ++k)
    ASSERT_EQ(out[static_cast<size_t>(k)], Sine(441.0, kRate, k)) << "frame " << k;
}

// The mono form records its one input and plays the take on both outputs;
// the stereo form with the same signal on the left alone plays silence on
// the right (the host feeds an unused input silence).
TEST(Lv2Ports, TheMonoFormRecordsOneInputAndPlaysItOnBothOutputs) {
  HostedPlugin mono("urn:kestrow:loopcatch-mono");
  EXPECT_THROW(mono.Index("r_input"), std::runtime_error);
  RecordTake(mono, 1.0, 441.0);
  mono.Control("gate") = 1;
  int64_t clock = 0;
  const std::vector<float> left = Play(mono, 20, 512, 0.0, clock, "l_output_mono");
  clock = 0;
  HostedPlugin again("urn:kestrow:loopcatch-mono");
  RecordTake(again, 1.0, 441.0);
  again.Control("gate") = 1;
  const std::vector<float> right = Play(again, 20, 512, 0.0, clock, "r_output");
  EXPECT_GT(Rms(left), 0.3);
  EXPECT_EQ(left, right);
  for (size_t k = 0; k < 5000; ++k) ASSERT_EQ(left[k], Sine(441.0, kRate, static_cast<int64_t>(k))) << k;
}

// The lv2:enabled port is Sifter's Off/On, on by default: inserted with its
// defaults, Sifter makes sound at once.
TEST(Lv2Ports, SifterIsOnWhenInsertedAndItsSwitchIsTheHostsBypass) {
  for (const char* uri : {"urn:kestrow:sifter-1", "urn:kestrow:sifter-2", "urn:kestrow:sifter-4"}) {
    HostedPlugin plugin(uri);
    LilvNode* enabled = Uri(LV2_CORE__enabled);
    const LilvPort* port = lilv_plugin_get_port_by_designation(plugin.Plugin(), nullptr, enabled);
    lilv_node_free(enabled);
    ASSERT_NE(port, nullptr) << uri;
    EXPECT_EQ(std::string(lilv_node_as_string(lilv_port_get_symbol(plugin.Plugin(), port))), "off_on");
    int64_t clock = 0;
    EXPECT_GT(Rms(Play(plugin, 20, 512, 441.0, clock, "output")), 0.1) << uri;
  }
}

// Switched off (bypassed by the host), Sifter passes its input through
// unchanged, as late as the latency it reports, once a 10 ms crossfade is
// over; switched on again, the grains come back.
TEST(Lv2Ports, BypassedSifterPassesItsInputThroughAtItsLatency) {
  for (const char* uri : {"urn:kestrow:sifter-1", "urn:kestrow:sifter-4"}) {
    HostedPlugin plugin(uri);
    int64_t clock = 0;
    Play(plugin, 40, 512, 441.0, clock);
    const auto latency = static_cast<int64_t>(plugin.Control("latency"));
    plugin.Control("off_on") = 0;
    const int64_t from = clock;
    const std::vector<float> out = Play(plugin, 20, 512, 441.0, clock, "output");
    for (size_t k = 450; k < out.size(); ++k) {
      ASSERT_EQ(out[k], Sine(441.0, kRate, from + static_cast<int64_t>(k) - latency))
          << uri << " frame " << k;
    }
    plugin.Control("off_on") = 1;
    const std::vector<float> back = Play(plugin, 20, 512, 441.0, clock, "output");
    EXPECT_GT(Rms(back), 0.1) << uri;
  }
}

// The latency the host compensates stays where activation put it while
// pitch and grain size are swept; "latency_ms" follows the grains.
TEST(Lv2Ports, TheReportedLatencyStaysPutUnderAPitchAndGrainSizeSweep) {
  HostedPlugin plugin("urn:kestrow:sifter-1");
  int64_t clock = 0;
  Play(plugin, 4, 256, 441.0, clock);
  const float reported = plugin.Control("latency");
  EXPECT_EQ(reported, 882.0f) << "a 20 ms grain at 44100 Hz";
  float lowest = 1e9f;
  float highest = 0.0f;
  for (int32_t r = 0; r < 400; ++r) {
    plugin.Control("pitch") = static_cast<float>(-24 + (r * 7) % 49);
    plugin.Control("grain_size_ms") = static_cast<float>(10 + (r * 13) % 190);
    Play(plugin, 1, 256, 441.0, clock);
    ASSERT_EQ(plugin.Control("latency"), reported) << "run " << r;
    lowest = std::min(lowest, plugin.Control("latency_ms"));
    highest = std::max(highest, plugin.Control("latency_ms"));
  }
  EXPECT_GT(highest, lowest * 4.0f) << "the grains' own latency moved";
}

}  // namespace
}  // namespace lv2test
