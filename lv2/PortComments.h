// The tooltip (rdfs:comment) of every LV2 port, by port symbol, and each
// plug-in's description in the LV2 form's terms (the module's about text
// speaks of volts).
#pragma once

#include <string>

namespace lv2host {

// The comment for the port `symbol` of the module `module` ("Loopcatch II"
// or "Sifter"); null when there is none, which the description generator
// refuses.
const char* PortComment(const std::string& module, const std::string& symbol);

// What the plug-ins of the module `module` do; null for an unknown module.
const char* PluginComment(const std::string& module);

}  // namespace lv2host
