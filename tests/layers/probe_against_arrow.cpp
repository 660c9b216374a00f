// Compiled with the search layer's include path: the driver is not on it, so this must fail.
#include "driver/driver.hpp"
