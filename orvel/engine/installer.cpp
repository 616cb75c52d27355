#include "orvel/engine/installer.h"

Installer::Installer(OrvelLinker* linker) : OrvelBaseManager(linker) {}
