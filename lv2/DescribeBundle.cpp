// lv2_describe: writes an LV2 bundle's manifest.ttl and plug-in description
// from the built module, described through the host layer, so the ports the
// files list are the ports the plug-in plans from the same pins.
//
//   lv2_describe MODULE.sep BUNDLE_DIR BINARY TTL URI=COPIES...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Instance.h"
#include "ModuleLibrary.h"
#include "PortPlan.h"

namespace {

using lv2host::PlannedPort;
using lv2host::PortKind;

const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n";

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
  if (std::floor(value) == value && std::fabs(value) < 1e9f) {
    return std::to_string(static_cast<long long>(value)) + ".0";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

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

void WriteAtomPort(std::ostream& out, const PlannedPort& port, size_t index, bool file) {
  const bool input = port.kind == PortKind::kEvents;
  out << "    [\n        a lv2:" << (input ? "InputPort" : "OutputPort") << ", atom:AtomPort ;\n"
      << "        atom:bufferType atom:Sequence ;\n"
      << "        atom:supports " << (input ? "midi:MidiEvent, time:Position" : "patch:Message")
      << (input && file ? ", patch:Message" : "") << " ;\n"
      << "        lv2:designation lv2:control ;\n"
      << "        lv2:portProperty lv2:connectionOptional ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
      << "        lv2:name " << Quoted(port.name) << "\n    ]";
}

void WritePort(std::ostream& out, const PlannedPort& port, size_t index, bool last, bool file) {
  if (port.kind == PortKind::kEvents || port.kind == PortKind::kNotify) {
    WriteAtomPort(out, port, index, file);
    out << (last ? " .\n" : " ,\n");
    return;
  }
  const bool input = port.kind == PortKind::kAudioIn || port.kind == PortKind::kControlIn;
  const bool audio = port.kind == PortKind::kAudioIn || port.kind == PortKind::kAudioOut;
  out << "    [\n        a lv2:" << (input ? "InputPort" : "OutputPort")
      << ", lv2:" << (audio ? "AudioPort" : "ControlPort") << " ;\n"
      << "        lv2:index " << index << " ;\n"
      << "        lv2:symbol " << Quoted(port.symbol) << " ;\n"
      << "        lv2:name " << Quoted(port.name);
  if (!audio) {
    if (port.kind == PortKind::kControlIn) out << " ;\n        lv2:default " << Number(port.defaultValue);
    out << " ;\n        lv2:minimum " << Number(port.minimum) << " ;\n        lv2:maximum "
        << Number(port.maximum);
    const std::string props = Properties(port);
    if (!props.empty()) out << " ;\n        lv2:portProperty " << props;
    if (port.kind == PortKind::kLatency) out << " ;\n        lv2:designation lv2:latency";
    if (port.unit != nullptr) {
      out << " ;\n        units:unit "
          << (std::string(port.unit) == "ms" ? "units:ms" : "<urn:kestrow:volts>");
    }
    for (const lv2host::ScalePoint& point : port.points) {
      out << " ;\n        lv2:scalePoint [ rdfs:label " << Quoted(point.label) << " ; rdf:value "
          << Number(static_cast<float>(point.value)) << " ]";
    }
  }
  out << "\n    ]" << (last ? " .\n" : " ,\n");
}

struct PluginArg {
  std::string uri;
  int32_t copies = 0;
};

std::string PluginName(const modhost::ModuleDescription& d, const PluginArg& plugin) {
  if (!d.LastPinDuplicates()) return d.name;
  const int32_t outputs = plugin.copies + 1;
  return d.name + " (" + std::to_string(outputs) + (outputs == 1 ? " output)" : " outputs)");
}

void WriteDescription(std::ostream& out, const modhost::ModuleDescription& d, const PluginArg& plugin) {
  std::vector<lv2host::PinFacts> pins;
  for (const modhost::PinDescription& p : d.pins) {
    pins.push_back({p.index, p.name, p.direction, p.datatype, p.defaultValue, p.extraText, p.flags});
  }
  const std::vector<PlannedPort> ports = lv2host::PlanPorts(pins, plugin.copies);
  bool latency = false;
  bool file = false;
  for (const PlannedPort& port : ports) {
    latency = latency || port.kind == PortKind::kLatency;
    file = file || port.kind == PortKind::kNotify;
  }
  out << "\n<" << plugin.uri << ">\n    a lv2:Plugin, " << (latency ? "lv2:DelayPlugin" : "lv2:UtilityPlugin")
      << " ;\n    doap:name " << Quoted(PluginName(d, plugin)) << " ;\n"
      << "    rdfs:comment " << Quoted(d.about) << " ;\n"
      << "    lv2:optionalFeature lv2:hardRTCapable, urid:map, opts:options ;\n";
  if (file) {
    out << "    lv2:optionalFeature state:makePath, state:mapPath, work:schedule ;\n"
        << "    lv2:extensionData state:interface, work:interface ;\n"
        << "    patch:writable <" << plugin.uri << "#file_name> ;\n";
  }
  out << "    lv2:port\n";
  for (size_t i = 0; i < ports.size(); ++i) WritePort(out, ports[i], i, i + 1 == ports.size(), file);
  for (const lv2host::PinFacts& pin : pins) {
    if (!file || pin.datatype != 1) continue;
    out << "\n<" << plugin.uri << "#file_name>\n    a lv2:Parameter ;\n    rdfs:label " << Quoted(pin.name)
        << " ;\n    rdfs:range atom:Path .\n";
  }
}

void Write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) throw std::runtime_error("cannot write '" + path + "'");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: lv2_describe MODULE.sep BUNDLE_DIR BINARY TTL URI=COPIES...\n");
    return 2;
  }
  try {
    modhost::ModuleLibrary library(argv[1]);
    const modhost::ModuleDescription d = modhost::Instance::ReadDescription(library);
    const std::string dir = argv[2];
    const std::string binary = argv[3];
    const std::string ttl = argv[4];
    std::vector<PluginArg> plugins;
    for (int i = 5; i < argc; ++i) {
      const std::string arg = argv[i];
      const size_t eq = arg.rfind('=');
      plugins.push_back({arg.substr(0, eq), eq == std::string::npos ? 0 : std::atoi(arg.c_str() + eq + 1)});
    }
    std::ostringstream manifest;
    std::ostringstream description;
    manifest << kPrefixes;
    description << kPrefixes << "\n<urn:kestrow:volts>\n    a units:Unit ;\n    rdfs:label \"volts\" ;\n"
                << "    units:symbol \"V\" ;\n    units:render \"%f V\" .\n";
    for (const PluginArg& plugin : plugins) {
      manifest << "\n<" << plugin.uri << ">\n    a lv2:Plugin ;\n    lv2:binary <" << binary
               << "> ;\n    rdfs:seeAlso <" << ttl << "> .\n";
      WriteDescription(description, d, plugin);
    }
    Write(dir + "/manifest.ttl", manifest.str());
    Write(dir + "/" + ttl, description.str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lv2_describe: %s\n", e.what());
    return 1;
  }
  return 0;
}
