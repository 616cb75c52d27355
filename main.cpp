#include "orvel/application.h"

// The release server's scheme and host: a build setting of each executable.
#ifndef ORVEL_RELEASE_ORIGIN
#error "ORVEL_RELEASE_ORIGIN must name the release server's scheme and host"
#endif

int main(int argc, char** argv) { return orvel_main(argc, argv, ORVEL_RELEASE_ORIGIN); }
