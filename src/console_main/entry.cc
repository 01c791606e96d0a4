// The program `zolmo`.
#include "console_main/console_main.h"

int main() { return zolmo::console_main::program_entry(); }
