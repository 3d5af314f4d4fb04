// "FTP Server Configuration...": password, start directory, the switches.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "config/configrecord.h"
#include "faces/desktop/qt_ui.h"
#include "servers/ftpsrvr.h"

namespace {

// Modal: reads the stored values into the fields and calls FtpsrvrDialogApply only after OK.
void OpenFtpServer(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("FTP Server Configuration...");
    auto* form = new QFormLayout(&dlg);
    auto* password = new QLineEdit(QString::fromStdString(CFG_GET_STRING(g_cfg.FTP_PASSWORD)), &dlg);
    password->setEchoMode(QLineEdit::Password);
    auto* dir = new QLineEdit(QString::fromStdString(CFG_GET_STRING(g_cfg.FTP_START_DIR)), &dlg);
    auto* browse = new QPushButton("Browse", &dlg);
    auto* dirRow = new QHBoxLayout;
    dirRow->addWidget(dir);
    dirRow->addWidget(browse);
    auto* enabled = new QCheckBox(&dlg);
    // Shows the server as enabled while it is running, even if the stored switch is off.
    enabled->setChecked(FtpsrvrRunning() || g_cfg.FTPSRVR_ENABLED != 0);
    // The box is locked while the server runs, so it cannot be unchecked here.
    enabled->setEnabled(!FtpsrvrRunning());
    auto* relOnly = new QCheckBox(&dlg);
    relOnly->setChecked(g_cfg.FTP_RELATIVE_ONLY != 0);
    form->addRow("Password:", password);
    form->addRow("Start In:", dirRow);
    form->addRow("Enabled:", enabled);
    form->addRow("Relative Paths Only:", relOnly);
    QObject::connect(browse, &QPushButton::clicked, &dlg, [&] {
        QString d = QFileDialog::getExistingDirectory(&dlg, "Select FTP Server TopLevel Directory:", dir->text());
        if (!d.isEmpty()) dir->setText(d);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // Nothing is applied on Cancel.
    if (dlg.exec() != QDialog::Accepted) return;
    // The start directory is trimmed, while the password is passed exactly as typed.
    FtpsrvrDialogApply(enabled->isChecked(), relOnly->isChecked(), password->text().toStdString(),
                       dir->text().trimmed().toStdString());
}

}  // namespace

OXEL_DIALOG("FTP Server Configuration...", OpenFtpServer);
