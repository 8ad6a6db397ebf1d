// Loopcatch's pin indices, as the host and the pin table number them: the
// enum lives beside the table in pins/, which the module, its tests, the
// benchmarks and the hosts share.
#pragma once

#include "../pins/LoopcatchTable.h"
