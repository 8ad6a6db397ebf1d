/*
 * Maps a pin's numeric direction and datatype codes to fixed words; each switch returns string
 * literals, so callers free nothing and an unknown code never yields null.
 */
#include "ModuleDescription.h"

namespace modhost {

const char* DirectionName(int32_t direction) {
  switch (direction) {
    case kIn:
      return "in";
    case kOut:
      return "out";
    case kParameter:
      return "parameter";
    default:
      return "?";
  }
}

const char* DatatypeName(int32_t datatype) {
  switch (datatype) {
    case kEnum:
      return "list";
    case kText:
      return "text";
    case kBool:
      return "bool";
    case kAudio:
      return "audio";
    case kFloat:
      return "float";
    default:
      return "?";
  }
}

}  // namespace modhost
