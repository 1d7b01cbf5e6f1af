// The main window as the GUI's controllers see it: the rooms' UI host, and
// the window that their message boxes stand over.
#pragma once

#include "core/ui.h"
#include "gui/message_boxes.h"

class QWidget;

namespace tavrix {

class GuiHost : public UiHost {
 public:
  virtual QWidget* main_window() = 0;
  virtual Prompts& prompts() = 0;
};

}  // namespace tavrix
