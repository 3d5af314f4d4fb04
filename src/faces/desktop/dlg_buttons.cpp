// Config -> Buttons...: the sixteen buttons' labels, texts, script flags and colours.
#include "app/buttons.h"
#include "faces/desktop/keyeditor.h"
#include "faces/desktop/qt_ui.h"

namespace {
void OpenButtons(QWidget* parent) { OpenKeyEditor(parent, true); }
}  // namespace

OXEL_DIALOG(kButtonsDialog, OpenButtons);
