// The prompts of the program: real message boxes.
#pragma once

#include "core/ui.h"

namespace tavrix {

Prompts& qt_prompts();

}  // namespace tavrix
