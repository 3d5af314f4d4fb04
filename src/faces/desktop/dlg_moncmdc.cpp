// "Moncmd Backend Config...": the monitor's host:port and the wait.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "backend/moncmdc.h"
#include "config/configrecord.h"
#include "qt_ui.h"

namespace {

// Both fields are passed to MoncmdConfigApply as raw text, so parsing and validation happen there.
// The widgets are created without a parent and become children of the dialog when the form adds
// them.
void OpenMoncmdConfig(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("Moncmd Backend Config...");
    auto* form = new QFormLayout(&dlg);
    auto* host = new QLineEdit(QString::fromStdString(MoncmdConfigText()));
    // The host text is capped at 64 characters.
    host->setMaxLength(64);
    // The wait is shown as a number but returned as text. MoncmdConfigApply parses it.
    auto* wait = new QLineEdit(QString::number(g_cfg.BACKEND_MONCMD_WAIT));
    form->addRow("Moncmd Server IP:", host);
    form->addRow("Wait:", wait);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return;
    MoncmdConfigApply(host->text().toStdString(), wait->text().toStdString());
}

}  // namespace

OXEL_DIALOG("Moncmd Backend Config...", OpenMoncmdConfig);
