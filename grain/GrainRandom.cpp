/*
 * Gives each thread its own storage for the generator's state.
 */
#include "GrainRandom.h"

thread_local uint32_t GrainRandom::state = 1;
