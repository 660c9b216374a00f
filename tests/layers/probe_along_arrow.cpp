// Compiled with the search layer's include path: base and search are on it.
#include "base/constants.hpp"
#include "search/kernel.hpp"
