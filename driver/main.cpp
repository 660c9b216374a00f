// The program entry: hands the arguments to the driver with the real per-K search.
#include "driver/driver.hpp"
#include "search/search_k.hpp"

int main(int argc, char** argv) { return varn::driver_main(argc, argv, varn::search_k); }
