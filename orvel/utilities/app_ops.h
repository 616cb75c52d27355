#pragma once
// File, folder, process and Qt helpers.

#include "orvel/utilities/app_ops_qt.h"
