// "LongTerm Logging Configuration...": daily files in a directory.
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/editor.h"
#include "util/utils.h"
#include "config/configrecord.h"
#include "log/ltlogging.h"
#include "faces/desktop/qt_ui.h"

namespace {

// Edits the long-term log settings: the enable flag, file prefix, directory and purge size.
// Nothing is applied until Ok. OpenLog lets the user view a log file without closing the dialog.
void OpenLtlog(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("LongTerm Logging Configuration...");
    auto* top = new QVBoxLayout(&dlg);
    auto* enabled = new QCheckBox("Enabled", &dlg);
    enabled->setChecked(g_cfg.LTLOG_ENABLED);
    top->addWidget(enabled);

    auto* grid = new QGridLayout;
    auto* prefix = new QLineEdit(QString::fromUtf8(g_cfg.LTLOG_PREFIX), &dlg);
    auto* dir = new QLineEdit(QString::fromUtf8(g_cfg.LTLOG_DIR), &dlg);
    // Both text limits are the config buffer size minus one for the NUL terminator.
    prefix->setMaxLength(static_cast<int>(sizeof g_cfg.LTLOG_PREFIX) - 1);
    dir->setMaxLength(static_cast<int>(sizeof g_cfg.LTLOG_DIR) - 1);
    dir->setMinimumWidth(320);
    auto* browse = new QPushButton("Browse", &dlg);
    // The purge size is edited as free text and is only turned into a number on Ok, by
    // ParseSignedLoose.
    auto* purge = new QLineEdit(QString::number(g_cfg.LTLOG_PURGESIZE), &dlg);
    purge->setMaximumWidth(80);
    grid->addWidget(new QLabel("Prefix:", &dlg), 0, 0);
    grid->addWidget(prefix, 0, 1);
    grid->addWidget(new QLabel("Dir:", &dlg), 1, 0);
    grid->addWidget(dir, 1, 1);
    grid->addWidget(browse, 1, 2);
    auto* purgeRow = new QHBoxLayout;
    purgeRow->addWidget(purge);
    purgeRow->addWidget(new QLabel("Mbyte", &dlg));
    purgeRow->addStretch();
    grid->addWidget(new QLabel("Purge after:", &dlg), 2, 0);
    grid->addLayout(purgeRow, 2, 1);
    top->addLayout(grid);
    QObject::connect(browse, &QPushButton::clicked, [&] {
        // The directory picker starts at whatever the Dir field currently holds. Cancelling the
        // picker leaves the field unchanged.
        QString d = QFileDialog::getExistingDirectory(&dlg, "Select LongTerm Log Directory:", dir->text());
        if (!d.isEmpty()) dir->setText(d);
    });

    auto* buttons = new QHBoxLayout;
    auto* openLog = new QPushButton("OpenLog", &dlg);
    auto* ok = new QPushButton("Ok", &dlg);
    auto* cancel = new QPushButton("Cancel", &dlg);
    ok->setDefault(true);
    buttons->addWidget(openLog);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    // Builds today's file name from the fields as they are now, not from the saved config. It
    // offers that name in an open-file dialog and hands the chosen file to StartEditor. The dialog
    // stays open afterwards.
    QObject::connect(openLog, &QPushButton::clicked, [&] {
        const std::string today = LtlogFileName(dir->text().toStdString(), prefix->text().toStdString());
        QString f = QFileDialog::getOpenFileName(&dlg, "File:", QString::fromStdString(today), "All files (*)");
        if (!f.isEmpty()) StartEditor(f.toStdString());
    });
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return;
    // The prefix and directory pointers come from temporaries that live until LtlogConfigure
    // returns. The purge text is parsed here, so the number typed is only checked by
    // ParseSignedLoose.
    LtlogConfigure(enabled->isChecked(), dir->text().toStdString().c_str(), prefix->text().toStdString().c_str(),
                   ParseSignedLoose(purge->text().toStdString().c_str()));
}

}  // namespace

OXEL_DIALOG("LongTerm Logging Configuration...", OpenLtlog);
