#pragma once
// Placeholder: the update engine.

#include "orvel/engine/manager.h"

class Updater : public OrvelBaseManager {
 public:
  explicit Updater(OrvelLinker* linker);
};
