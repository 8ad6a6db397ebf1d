// lv2_describe: writes an LV2 bundle's manifest.ttl and plug-in description
// from the built module, described through the host layer, so the ports the
// files list are the ports the plug-in plans from the same pins.
//
//   lv2_describe MODULE.sep BUNDLE_DIR BINARY TTL MINOR MICRO URI=FORM...
//
// FORM is the number of further copies of a self-duplicating last pin, or
// "mono" for the one-input form; MINOR and MICRO are lv2:minorVersion and
// lv2:microVersion. Also writes presets.ttl with the factory presets.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../pins/KnownTables.h"
#include "FactoryPresets.h"
#include "Instance.h"
#include "ModuleLibrary.h"
#include "PortComments.h"
#include "PortPlan.h"

namespace {

using lv2host::PlannedPort;
using lv2host::PortKind;
using lv2host::Unit;

// Opens all three files, as a Turtle prefix holds only in the file that declares it. A prefix used
// by one of the writers below has to be listed here.
const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n";

// Writes a Turtle string in double quotes, where a bare quote, backslash or line break would end
// or break the literal. Other bytes pass unchanged, so UTF-8 names survive.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

// A decimal Turtle reads as a number ("5.0", "0.25").
std::string Number(float value) {
  // Whole values get an explicit ".0", as %.9g would print 5 as "5". The limit keeps the value
  // well inside long long; from 1e9 on, the branch below writes an exponent, such as "1e+09".
  if (std::floor(value) == value && std::fabs(value) < 1e9f) {
    return std::to_string(static_cast<long long>(value)) + ".0";
  }
  char text[32];
  // Nine significant digits are enough to get the same float back: 0.1f becomes 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

// Joins the port's properties with commas, ready to follow lv2:portProperty. A port without any
// gives "", and WritePort then leaves the predicate out, since one without an object is not valid
// Turtle.
std::string Properties(const PlannedPort& port) {
  std::vector<std::string> props;
  if (port.integer) props.push_back("lv2:integer");
  if (port.enumeration) props.push_back("lv2:enumeration");
  if (port.toggled) props.push_back("lv2:toggled");
  if (port.trigger) props.push_back("pprops:trigger");
  if (port.atActivate) props.push_back("pprops:expensive");
  if (port.atActivate) props.push_back("pprops:notAutomatic");
  if (port.kind == PortKind::kLatency) props.push_back("lv2:reportsLatency");
  std::string out;
  for (size_t i = 0; i < props.size(); ++i) out += (i == 0 ? "" : ", ") + props[i];
  return out;
}

// Null means the port has no unit and gets no units:unit line. With no default case, a compiler
// can warn when a new Unit is not handled here.
const char* UnitName(Unit unit) {
  switch (unit) {
    case Unit::kSemitones:
      return "units:semitone12TET";
    case Unit::kPercent:
      return "units:pc";
    case Unit::kMilliseconds:
      return "units:ms";
    case Unit::kSeconds:
      return "units:s";
    case Unit::kDegrees:
      return "units:degree";
    case Unit::kFrames:
      return "units:frame";
    case Unit::kNone:
      break;
  }
  return nullptr;
}

// What every port writes: its type, index, symbol, name and tooltip.
void WriteHead(std::ostream& out, const std::string& types, const PlannedPort& port, size_t index,
               const pins::Table* module) {
  const char* comment = lv2host::PortComment(module, port);
  // A port without a tooltip stops the whole run. main writes its files only after all plug-ins
  // are described, so none of them is touched by then.
  if (comment == nullptr) throw std::runtime_error("no comment for the port '" + port.symbol + "'");
  // The block is left open without a closing separator: callers start each further property with "
  // ;" and close the bracket themselves.
  out << "    [\n        a " << types << " ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
      << "        lv2:name " << Quoted(port.name) << " ;\n"
      << "        rdfs:comment " << Quoted(comment);
}

// Writes an event port: kEvents is the input, the other kind that WritePort sends here, kNotify,
// the output. The input takes patch messages only in a plug-in with a file, as these are what
// carry the file's path.
void WriteAtomPort(std::ostream& out, const PlannedPort& port, size_t index, bool file,
                   const pins::Table* module) {
  const bool input = port.kind == PortKind::kEvents;
  WriteHead(out, std::string("lv2:") + (input ? "InputPort" : "OutputPort") + ", atom:AtomPort", port, index,
            module);
  out << " ;\n        atom:bufferType atom:Sequence ;\n"
      << "        atom:supports " << (input ? "midi:MidiEvent, time:Position" : "patch:Message")
      << (input && file ? ", patch:Message" : "") << " ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional\n    ]";
}

// Writes one entry of the plug-in's port list. `index` must be the port's position in the plan,
// since LV2 hosts connect ports by that number.
void WritePort(std::ostream& out, const PlannedPort& port, size_t index, const std::string& plugin,
               const pins::Table* module, bool file) {
  if (port.kind == PortKind::kEvents || port.kind == PortKind::kNotify) {
    WriteAtomPort(out, port, index, file, module);
    return;
  }
  // Any kind that isn't one of these two inputs is written as an output, the latency port among
  // them.
  const bool input = port.kind == PortKind::kAudioIn || port.kind == PortKind::kControlIn;
  const bool audio = port.kind == PortKind::kAudioIn || port.kind == PortKind::kAudioOut;
  WriteHead(out,
            std::string("lv2:") + (input ? "InputPort" : "OutputPort") +
                ", lv2:" + (audio ? "AudioPort" : "ControlPort"),
            port, index, module);
  // Ports of a stereo pair name their group by the plug-in's URI and "#" plus the group;
  // WriteDescription declares the group under the same URI, so the two have to be built alike.
  if (port.group != nullptr) {
    out << " ;\n        pg:group <" << plugin << "#" << port.group
        << "> ;\n        lv2:designation pg:" << port.channel;
  }
  if (!audio) {
    // Only inputs have a default; control outputs still state their range.
    if (port.kind == PortKind::kControlIn) out << " ;\n        lv2:default " << Number(port.defaultValue);
    out << " ;\n        lv2:minimum " << Number(port.minimum) << " ;\n        lv2:maximum "
        << Number(port.maximum);
    const std::string props = Properties(port);
    if (!props.empty()) out << " ;\n        lv2:portProperty " << props;
    if (port.kind == PortKind::kLatency) out << " ;\n        lv2:designation lv2:latency";
    if (port.enabled) out << " ;\n        lv2:designation lv2:enabled";
    if (const char* unit = UnitName(port.unit)) out << " ;\n        units:unit " << unit;
    // Scale points give the host a label for each listed value. The value goes through Number as
    // the default does, so both are written in the same form.
    for (const lv2host::ScalePoint& point : port.points) {
      out << " ;\n        lv2:scalePoint [ rdfs:label " << Quoted(point.label) << " ; rdf:value "
          << Number(static_cast<float>(point.value)) << " ]";
    }
  }
  out << "\n    ]";
}

// The module's text for rdfs:comment. Like a missing port comment, a missing description ends the
// run with an error.
std::string Described(const modhost::ModuleDescription& d, const pins::Table* table) {
  const char* comment = lv2host::PluginComment(table);
  if (comment == nullptr) throw std::runtime_error("no description for the module '" + d.name + "'");
  return comment;
}

// One plug-in of the bundle, read from a URI=FORM argument. All of them are made from the same
// module and differ in their layout.
struct PluginArg {
  std::string uri;
  lv2host::Layout layout;
};

// Kept as text, since the numbers are only copied into the files.
struct Version {
  std::string minor;
  std::string micro;
};

// Adds the form to the module's name so that plug-ins of one module can be told apart in a host's
// list. The original pin counts as an output besides its copies: 2 copies give "(3 outputs)", 0
// copies "(1 output)".
std::string PluginName(const modhost::ModuleDescription& d, const PluginArg& plugin) {
  if (plugin.layout.mono) return d.name + " (mono)";
  if (!d.LastPinDuplicates()) return d.name;
  const int32_t outputs = plugin.layout.copies + 1;
  return d.name + " (" + std::to_string(outputs) + (outputs == 1 ? " output)" : " outputs)");
}

// Restates the module's pins in the form the port planner takes. The values are given by position,
// so their order must follow the fields of PinFacts.
std::vector<lv2host::PinFacts> Pins(const modhost::ModuleDescription& d) {
  std::vector<lv2host::PinFacts> pins;
  for (const modhost::PinDescription& p : d.pins) {
    pins.push_back({p.index, p.name, p.direction, p.datatype, p.defaultValue, p.extraText, p.flags});
  }
  return pins;
}

// LV2 has no sampler class: Loopcatch, played by MIDI notes like a sampler,
// is an instrument; Sifter, which plays its input back later in grains, a
// delay.
const char* PluginClass(bool file, bool latency) {
  // The file is tested first, so a plug-in with both a file and a latency port is an instrument.
  if (file) return "lv2:InstrumentPlugin";
  return latency ? "lv2:DelayPlugin" : "lv2:UtilityPlugin";
}

// The project every plug-in belongs to: its maintainer and licence.
const char* const kProject = "urn:kestrow:project";

// The module's pin table, found by its unique id; its pins must be the
// table's, as the plug-in, which plans from the pins alone, finds it.
const pins::Table* TableOf(const modhost::ModuleDescription& d) {
  const pins::Table* table = pins::FindTable(d.uniqueId.c_str());
  // Compares pointers: the lookup by id and the lookup by pins must end at the very same table.
  // Two nulls are equal as well, so the result can be null.
  if (table != lv2host::DescribingTable(Pins(d))) {
    throw std::runtime_error("the pins of '" + d.name + "' are not its pin table's");
  }
  return table;
}

// Writes the plug-in's whole description: first the statement about the plug-in, which ends with
// its ports, then separate statements for its port groups and its file parameter.
void WriteDescription(std::ostream& out, const modhost::ModuleDescription& d, const PluginArg& plugin,
                      const Version& version) {
  const std::vector<lv2host::PinFacts> pins = Pins(d);
  const pins::Table* table = TableOf(d);
  const std::vector<PlannedPort> ports = lv2host::PlanPorts(pins, plugin.layout);
  // Both are found before anything is written, because the class and the features come ahead of
  // the ports in the text.
  bool latency = false;
  bool file = false;
  for (const PlannedPort& port : ports) {
    latency = latency || port.kind == PortKind::kLatency;
    file = file || port.kind == PortKind::kNotify;
  }
  out << "\n<" << plugin.uri << ">\n    a lv2:Plugin, " << PluginClass(file, latency) << " ;\n"
      << "    doap:name " << Quoted(PluginName(d, plugin)) << " ;\n"
      << "    doap:license <http://opensource.org/licenses/MIT> ;\n"
      << "    lv2:project <" << kProject << "> ;\n"
      << "    lv2:minorVersion " << version.minor << " ;\n    lv2:microVersion " << version.micro << " ;\n"
      << "    rdfs:comment " << Quoted(Described(d, table)) << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options ;\n";
  // A second lv2:optionalFeature adds to the one above, as repeated predicates do in Turtle. The
  // file form also offers state and worker extensions, and names the parameter that is declared at
  // the end.
  if (file) {
    out << "    lv2:optionalFeature state:makePath, state:mapPath, work:schedule, "
           "<http://lv2plug.in/ns/ext/log#log> ;\n"
        << "    lv2:extensionData state:interface, work:interface ;\n"
        << "    patch:writable <" << plugin.uri << "#file_name> ;\n";
  }
  // Each group once, in the order the ports first name it. Both ports of a pair carry the same
  // group, which would otherwise be declared twice.
  std::vector<std::string> groups;
  for (const PlannedPort& port : ports) {
    if (port.group != nullptr && std::find(groups.begin(), groups.end(), port.group) == groups.end()) {
      groups.push_back(port.group);
    }
  }
  for (const std::string& group : groups) {
    // Any group not called "in" is taken as the main output, here and in the declarations below.
    out << "    " << (group == "in" ? "pg:mainInput" : "pg:mainOutput") << " <" << plugin.uri << "#" << group
        << "> ;\n";
  }
  out << "    lv2:port\n";
  for (size_t i = 0; i < ports.size(); ++i) {
    WritePort(out, ports[i], i, plugin.uri, table, file);
    // The last port closes the whole plug-in statement with a full stop, so nothing more about the
    // plug-in can follow the port list.
    out << (i + 1 == ports.size() ? " .\n" : " ,\n");
  }
  for (const std::string& group : groups) {
    const bool in = group == "in";
    out << "\n<" << plugin.uri << "#" << group
        << ">\n    a pg:StereoGroup, pg:" << (in ? "InputGroup" : "OutputGroup") << " ;\n    lv2:symbol "
        << Quoted(group) << " ;\n    rdfs:label " << Quoted(in ? "Input" : "Output") << " .\n";
  }
  for (const lv2host::PinFacts& pin : pins) {
    if (!file || pin.datatype != 1) continue;
    // Declares the parameter that patch:writable refers to; the URI must be the same in both
    // places. The pin's name becomes its label and atom:Path says its value is a file path.
    out << "\n<" << plugin.uri << "#file_name>\n    a lv2:Parameter ;\n    rdfs:label " << Quoted(pin.name)
        << " ;\n    rdfs:range atom:Path .\n";
  }
}

// The factory presets of `plugin`: each a full set of the sound's controls,
// the rest at their defaults; `manifest` gets their entries.
void WritePresets(std::ostream& out, std::ostream& manifest, const modhost::ModuleDescription& d,
                  const PluginArg& plugin) {
  // The same plan as in WriteDescription, so the symbols in the presets are those of the described
  // ports.
  const std::vector<PlannedPort> ports = lv2host::PlanPorts(Pins(d), plugin.layout);
  for (const lv2host::FactoryPreset& preset : lv2host::FactoryPresets(TableOf(d))) {
    const std::string uri = "<" + plugin.uri + "#preset-" + preset.id + ">";
    // The manifest holds just enough for a host to find the preset and the plug-in it belongs to;
    // seeAlso sends it to presets.ttl for the label and the values.
    manifest << "\n"
             << uri << "\n    a pset:Preset ;\n    lv2:appliesTo <" << plugin.uri
             << "> ;\n    rdfs:seeAlso <presets.ttl> .\n";
    out << "\n"
        << uri << "\n    a pset:Preset ;\n    lv2:appliesTo <" << plugin.uri << "> ;\n    rdfs:label "
        << Quoted(preset.label) << " ;\n    lv2:port";
    bool first = true;
    for (const PlannedPort& port : ports) {
      // Leaves out all but control inputs, and of these the triggers, the ports that act at
      // activation, the gate and the recording ports, so loading a preset doesn't set them.
      if (port.kind != PortKind::kControlIn || port.trigger || port.atActivate ||
          port.note == lv2host::NoteRole::kGate || port.records) {
        continue;
      }
      // Starts from the default, so a control the preset doesn't mention is written too, and
      // loading one preset after another leaves no value of the first behind.
      float value = port.defaultValue;
      for (const auto& [symbol, v] : preset.values) {
        if (port.symbol == symbol) value = v;
      }
      // The comma goes before each entry but the first, since skipped ports make it unknown which
      // entry is the last.
      out << (first ? "" : " ,") << "\n        [ lv2:symbol " << Quoted(port.symbol) << " ; pset:value "
          << Number(value) << " ]";
      first = false;
    }
    out << " .\n";
    // The loop above passes over a symbol that matches no port without a word. This check turns a
    // misspelt or renamed symbol into an error that names the preset and the symbol.
    for (const auto& [symbol, v] : preset.values) {
      const bool known =
          std::any_of(ports.begin(), ports.end(), [&](const PlannedPort& p) { return p.symbol == symbol; });
      if (!known)
        throw std::runtime_error(std::string("preset '") + preset.id + "' sets no port '" + symbol + "'");
    }
  }
}

void Write(const std::string& path, const std::string& text) {
  // Binary mode keeps the line ends as "\n" on every platform.
  std::ofstream file(path, std::ios::binary);
  file << text;
  // One test covers a failed opening too: such a stream ignores the text and stays in its failed
  // state.
  if (!file) throw std::runtime_error("cannot write '" + path + "'");
}

}  // namespace

// Exit status 2 means wrong arguments, 1 a failure while reading, describing or writing, 0 that
// all three files were written.
int main(int argc, char** argv) {
  if (argc < 8) {
    std::fprintf(stderr, "usage: lv2_describe MODULE.sep BUNDLE_DIR BINARY TTL MINOR MICRO URI=FORM...\n");
    return 2;
  }
  try {
    modhost::ModuleLibrary library(argv[1]);
    const modhost::ModuleDescription d = modhost::Instance::ReadDescription(library);
    const std::string dir = argv[2];
    const std::string binary = argv[3];
    const std::string ttl = argv[4];
    const Version version{argv[5], argv[6]};
    std::vector<PluginArg> plugins;
    for (int i = 7; i < argc; ++i) {
      const std::string arg = argv[i];
      // The last "=" splits the argument, so a URI may hold one itself: "urn:x?a=b=2" gives
      // "urn:x?a=b" and the form "2".
      const size_t eq = arg.rfind('=');
      PluginArg plugin{arg.substr(0, eq), {}};
      // Without "=" the whole argument is the URI and the form is "0", no further copies.
      const std::string form = eq == std::string::npos ? "0" : arg.substr(eq + 1);
      plugin.layout.mono = form == "mono";
      plugin.layout.copies = plugin.layout.mono ? 0 : std::atoi(form.c_str());
      plugins.push_back(plugin);
    }
    // The three texts are built in memory and written only when every plug-in has succeeded, so an
    // error in one of them leaves the files already in the bundle as they were.
    std::ostringstream manifest;
    std::ostringstream description;
    std::ostringstream presets;
    manifest << kPrefixes;
    // The project is declared once, ahead of the plug-ins, which refer to it by its URI through
    // lv2:project.
    description << kPrefixes << "\n<" << kProject << ">\n    a doap:Project ;\n    doap:name \"Kestrow\" ;\n"
                << "    doap:license <http://opensource.org/licenses/MIT> ;\n"
                << "    doap:maintainer [ a foaf:Person ; foaf:name \"Kestrow team\" ] .\n";
    presets << kPrefixes;
    for (const PluginArg& plugin : plugins) {
      // The manifest entry names only the binary, the version and the file with the rest, which
      // must be the name the description is written under below.
      manifest << "\n<" << plugin.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary
               << "> ;\n    lv2:minorVersion " << version.minor << " ;\n    lv2:microVersion "
               << version.micro << " ;\n    rdfs:seeAlso <" << ttl << "> .\n";
      WriteDescription(description, d, plugin, version);
      // Adds to two texts: the values go to `presets`, and each preset's entry follows its plug-in
      // in `manifest`.
      WritePresets(presets, manifest, d, plugin);
    }
    Write(dir + "/manifest.ttl", manifest.str());
    Write(dir + "/" + ttl, description.str());
    // The name is fixed, as the preset entries in the manifest point to presets.ttl.
    Write(dir + "/presets.ttl", presets.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lv2_describe: %s\n", e.what());
    return 1;
  }
  return 0;
}
