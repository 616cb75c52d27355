#pragma once
// Placeholder: the install engine.

#include "orvel/engine/manager.h"

class Installer : public OrvelBaseManager {
 public:
  explicit Installer(OrvelLinker* linker);
};
