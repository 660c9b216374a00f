// varn: the arguments handed to the driver, which runs the per-K search wired to the
// checkpoints and the extension.
#include "driver/driver.hpp"

int main(int argc, char** argv) { return varn::program_main(argc, argv); }
