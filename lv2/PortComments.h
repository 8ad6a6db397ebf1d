// The tooltip (rdfs:comment) of every LV2 port, by port symbol.
#pragma once

#include <string>

namespace lv2host {

// The comment for the port `symbol` of the module `module` ("Loopcatch II"
// or "Sifter"); null when there is none, which the description generator
// refuses.
const char* PortComment(const std::string& module, const std::string& symbol);

}  // namespace lv2host
