#pragma once
// Placeholder: the uninstall engine.

#include "orvel/engine/manager.h"

class Uninstaller : public OrvelBaseManager {
 public:
  explicit Uninstaller(OrvelLinker* linker);
};
