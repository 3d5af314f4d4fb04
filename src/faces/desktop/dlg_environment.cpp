// "Set Environment Variable..." (Config -> Environment -> Set).
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "faces/desktop/qt_ui.h"
#include "config/shellvar.h"

namespace {

// A heap dialog that deletes itself on close and is shown window-modal with open(), so this
// function returns at once. The handler therefore captures the widget pointers by value, because
// the locals are gone when OK is clicked.
void OpenEnvironmentDialog(QWidget* parent) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle("Set Environment Variable...");
    auto* form = new QFormLayout(dlg);
    auto* name = new QLineEdit(dlg);
    auto* value = new QLineEdit(dlg);
    name->setMaxLength(2048);
    value->setMaxLength(2048);
    auto* exported = new QCheckBox(dlg);
    form->addRow("ShellVarName:", name);
    form->addRow("Value:", value);
    form->addRow("Export:", exported);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dlg);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dlg, [=] {
        // Name and value are passed untrimmed, and the dialog closes whatever ShellSetFromDialog
        // does.
        ShellSetFromDialog(name->text().toStdString(), value->text().toStdString(),
                           exported->isChecked());
        dlg->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    dlg->open();
}

}  // namespace

OXEL_DIALOG("Set Environment Variable...", OpenEnvironmentDialog);
