// Sifter's pin indices as the module describes them: the enum lives beside
// the table in pins/, which the module, its tests, its benchmarks and the
// hosts share.
#pragma once

#include "../pins/SifterTable.h"
