// Sifter.sep's exported entry.
#include "../se_sdk/ModuleEntry.h"
#include "GrainModule.h"

SE_MODULE_ENTRY(GrainModule)
