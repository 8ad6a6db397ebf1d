// Whether a module that loads 16-bit PCM WAV files ("File Name" pins whose
// extra text is "wav", as Loopcatch's) can load the file named, looked at
// from the host's side: the module itself stays silent about a file it
// cannot load.
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

class SampleFileCheck {
 public:
  // Why the file at `path` will not load or will not sound as recorded at
  // `rate` Hz ("it is 24-bit PCM; ..."); "" when it will. A missing file
  // counts only when `missingMatters`.
  static std::string Problem(const std::string& path, int32_t rate, bool missingMatters);
};

}  // namespace modhost
