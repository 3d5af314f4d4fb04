// Config -> Function Keys...: F1-F12 texts and script flags, F2-F9 labels and colours.
#include "app/buttons.h"
#include "faces/desktop/keyeditor.h"
#include "faces/desktop/qt_ui.h"

namespace {
void OpenFkeys(QWidget* parent) { OpenKeyEditor(parent, false); }
}  // namespace

OXEL_DIALOG(kFkeysDialog, OpenFkeys);
