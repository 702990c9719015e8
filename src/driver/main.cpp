// Provisional entry point until the driver lands.
#include <cstdio>

#include "build_config.h"

int main() {
  printf("tarva %s\n", TARVA_VERSION);
  return 0;
}
