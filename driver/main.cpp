// The process entry of `vesk`.
#include "driver/driver.h"

int main(int argc, char** argv) { return vesk::run_command_line(argc, argv); }
