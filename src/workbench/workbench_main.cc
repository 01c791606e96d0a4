// The program `zolmo-workbench`: the workbench window alone, without the command line.
#include <cstdio>

#include "host/errors.h"
#include "workbench/workbench.h"

int main() {
  try {
    return zolmo::workbench::run_workbench(false);
  } catch (const zolmo::host::Exception& error) {
    std::fprintf(stderr, "%s: %s\n", error.type_name(), error.text().c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Error: %s\n", error.what());
  }
  return 1;
}
