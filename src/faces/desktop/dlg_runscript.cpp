// Scripts -> Run: "Run Oxel Script..." with the script name, Debug On and Browse.
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/oxel.h"
#include "config/configrecord.h"
#include "faces/desktop/qt_ui.h"
#include "script/scripting.h"

namespace {

// Asks for a script name and a debug flag, then runs the script from the Ok handler. The dialog
// stays open while the run fails.
void OpenRunScript(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("Run Oxel Script...");
    // These widgets have no parent until the layout is installed on the dialog below, and then
    // they become its children.
    auto* name = new QLineEdit(QString::fromUtf8(g_cfg.LAST_SCRIPTNAME));
    name->setMaxLength(2048);
    name->setMinimumWidth(360);
    auto* debug = new QCheckBox("Debug On");
    debug->setChecked(ScriptDebug());
    auto* browse = new QPushButton("Browse");
    auto* ok = new QPushButton("Ok");
    auto* cancel = new QPushButton("Cancel");
    ok->setDefault(true);

    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Script:"));
    row->addWidget(name, 1);
    row->addWidget(browse);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(debug);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(&dlg);
    layout->addLayout(row);
    layout->addLayout(buttons);

    QObject::connect(browse, &QPushButton::clicked, &dlg, [&] {
        // Browse always starts in the install directory's scripts folder, not at the current name.
        QString dir = QString::fromStdString(InstallDir() + "/scripts");
        QString file = QFileDialog::getOpenFileName(&dlg, "Run Script:", dir);
        if (!file.isEmpty()) name->setText(file);
    });
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    // Ok does not close the dialog directly. The debug flag is applied first, even if the run then
    // fails. The dialog closes only when run_script returns true, so an empty name or a failed run
    // leaves it open for another try.
    QObject::connect(ok, &QPushButton::clicked, &dlg, [&] {
        ScriptSetDebug(debug->isChecked());
        std::string text = name->text().toStdString();
        if (!text.empty() && run_script(text.c_str(), nullptr)) dlg.accept();
    });
    // The result is ignored because all the work happens in the Ok handler.
    dlg.exec();
}

}  // namespace

OXEL_DIALOG("Run Oxel Script...", OpenRunScript);
