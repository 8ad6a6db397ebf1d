// Loopcatch.sep's exported entry.
#include "../se_sdk/ModuleEntry.h"
#include "Module.h"

SE_MODULE_ENTRY(Module)
