#include "orvel/engine/updater.h"

Updater::Updater(OrvelLinker* linker) : OrvelBaseManager(linker) {}
