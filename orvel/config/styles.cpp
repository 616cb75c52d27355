#include "orvel/config/styles.h"

void initialize_styles() {}
