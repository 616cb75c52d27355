#include "orvel/application.h"

int main(int argc, char** argv) { return orvel_main(argc, argv); }
