// "Standard Logging Configuration...": the log file and its filters.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "config/configrecord.h"
#include "log/logging.h"
#include "faces/desktop/qt_ui.h"
#include "platform/report.h"
#include "xfer/xmodem.h"

namespace {

// Creates a checkbox owned by the dialog, so it is deleted along with the dialog. It sets the
// box's starting state and adds it to the given row. The returned pointer is read back after
// exec() to collect the user's choice.
QCheckBox* AddBox(QDialog* dlg, QLayout* to, const char* label, bool on) {
    auto* c = new QCheckBox(label, dlg);
    c->setChecked(on);
    to->addWidget(c);
    return c;
}

void OpenLogging(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("Standard Logging Configuration...");
    auto* top = new QVBoxLayout(&dlg);
    auto* row = new QHBoxLayout;
    auto* enabled = AddBox(&dlg, row, "Enabled", g_cfg.LOGGING_ENABLED);
    auto* append = AddBox(&dlg, row, "Append", g_cfg.LOGGING_APPEND);
    auto* raw = AddBox(&dlg, row, "Log Non-printables", g_cfg.LOG_NON_PRINTABLES);
    auto* dos = AddBox(&dlg, row, "DOS", g_cfg.LOGGING_DOSMODE);
    // BIN takes its starting state from the live capture state, not from a config field like the
    // four boxes before it.
    auto* bin = AddBox(&dlg, row, "BIN", LogBinaryCaptureOn());
    top->addLayout(row);
    // Append can only be changed while Enabled is checked. This line sets the starting state and
    // the connection below keeps it in step. Without this line, a dialog opened with logging off
    // would still offer Append.
    append->setEnabled(enabled->isChecked());
    QObject::connect(enabled, &QCheckBox::toggled, append, &QWidget::setEnabled);

    auto* fileRow = new QHBoxLayout;
    auto* file = new QLineEdit(QString::fromUtf8(g_cfg.LOGGING_FILENAME), &dlg);
    // The file name is capped at 127 characters.
    file->setMaxLength(127);
    file->setMinimumWidth(320);
    auto* browse = new QPushButton("Browse", &dlg);
    fileRow->addWidget(new QLabel("File:", &dlg));
    fileRow->addWidget(file, 1);
    fileRow->addWidget(browse);
    top->addLayout(fileRow);
    // The lambda captures dlg and file by reference. Those locals live until this function
    // returns, and the dialog and its connections are destroyed then too.
    QObject::connect(browse, &QPushButton::clicked, [&] {
        // The picked file is a log to write or append to, so choosing an existing one is not
        // treated as an overwrite.
        QString f = QFileDialog::getSaveFileName(&dlg, "Log file:", file->text(), QString(), nullptr,
                                                 QFileDialog::DontConfirmOverwrite);
        if (!f.isEmpty()) file->setText(f);
    });

    auto* buttons = new QHBoxLayout;
    auto* trunc = new QPushButton("Truncate", &dlg);
    auto* ok = new QPushButton("Ok", &dlg);
    auto* cancel = new QPushButton("Cancel", &dlg);
    ok->setDefault(true);
    buttons->addWidget(trunc);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    // Truncate acts at once and does not close the dialog. Pressing Cancel afterwards does not
    // undo it.
    QObject::connect(trunc, &QPushButton::clicked, [] { LogTruncateButton(); });
    QObject::connect(ok, &QPushButton::clicked, &dlg, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dlg, &QDialog::reject);
    // Cancel or closing the window leaves every logging setting as it was.
    if (dlg.exec() != QDialog::Accepted) return;
    // "XLOG:path" names the transfers' hex log instead of the log file.
    std::string name = file->text().toStdString();
    // rfind with position 0 tests only for a leading "XLOG:". For example, "XLOG:/tmp/x.hex" gives
    // "/tmp/x.hex" to XmodemSetXlog. The return then skips LogApplyConfig, so any checkbox changes
    // are dropped in this case.
    if (name.rfind("XLOG:", 0) == 0) {
        if (!XmodemSetXlog(name.substr(5))) OxelMessageBox("XLOG", "%s: can't be created", name.c_str() + 5);
        return;
    }
    // Each c_str() pointer comes from a temporary std::string that lasts until LogApplyConfig
    // returns.
    LogApplyConfig(enabled->isChecked(), append->isChecked(), raw->isChecked(), dos->isChecked(),
                   bin->isChecked(), file->text().toStdString().c_str());
}

}  // namespace

OXEL_DIALOG("Standard Logging Configuration...", OpenLogging);
