#include "orvel/engine/uninstaller.h"

Uninstaller::Uninstaller(OrvelLinker* linker) : OrvelBaseManager(linker) {}
