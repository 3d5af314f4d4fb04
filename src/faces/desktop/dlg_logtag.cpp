// "Logging Tag...": one line written to the log, remembered for next time.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "config/configrecord.h"
#include "log/logging.h"
#include "faces/desktop/qt_ui.h"

namespace {

// Shows the saved tag for editing. On Ok it remembers the text and writes it to the log.
void OpenLogTag(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("Logging Tag...");
    auto* form = new QFormLayout(&dlg);
    auto* tag = new QLineEdit(QString::fromUtf8(g_cfg.LOGGING_TAG), &dlg);
    // Leaves one byte of the config buffer for the terminating NUL. A 64-byte field, for example,
    // accepts 63 characters.
    tag->setMaxLength(static_cast<int>(sizeof g_cfg.LOGGING_TAG) - 1);
    tag->setMinimumWidth(360);
    form->addRow("Tag:", tag);
    auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(bb);
    QObject::connect(bb, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(bb, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return;
    const std::string text = tag->text().toStdString();
    // Empty text does not overwrite the saved tag, so the previous tag is still offered next time.
    // LogInsertTag is still called with the empty string.
    if (!text.empty()) CFG_SET_STRING(g_cfg.LOGGING_TAG, text.c_str());
    LogInsertTag(text.c_str());
}

}  // namespace

OXEL_DIALOG("Logging Tag...", OpenLogTag);
