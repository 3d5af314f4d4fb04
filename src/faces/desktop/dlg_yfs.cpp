// "Xamo FS Backup..." and "Xamo FS Edit...": the target's address and the
// list file or file name, the buttons that start the work in xfer/, and the
// status the work reports.
#include <functional>

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/configrecord.h"
#include "faces/desktop/qt_ui.h"
#include "platform/ui.h"
#include "util/cmdids.h"
#include "xfer/yfsbackup.h"
#include "xfer/yfsedit.h"

namespace {

// Poll interval shared by both dialogs.
constexpr int kRefreshMs = 250;

// Makes a line edit filled from the given text, capped at 2048 characters and at least 320 pixels
// wide.
QLineEdit* Field(QDialog* dlg, const QString& value) {
    auto* e = new QLineEdit(value, dlg);
    e->setMaxLength(2048);
    e->setMinimumWidth(320);
    return e;
}

// Returns a modeless dialog that is deleted on close. Its menu command is disabled now and
// re-enabled when the dialog is destroyed, so each command has at most one dialog open at a time.
QDialog* NewDialog(QWidget* parent, const char* title, int menuId) {
    auto* dlg = new QDialog(parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(title);
    ui().MenuEnable(menuId, false);
    QObject::connect(dlg, &QObject::destroyed, [menuId] { ui().MenuEnable(menuId, true); });
    return dlg;
}

// Calls refresh once at once, then on a timer parented to dlg, so polling stops when the dialog is
// deleted. The connection keeps its own copy of refresh.
void Every(QDialog* dlg, const std::function<void()>& refresh) {
    refresh();
    auto* timer = new QTimer(dlg);
    QObject::connect(timer, &QTimer::timeout, dlg, refresh);
    timer->start(kRefreshMs);
}

void OpenYfsBackup(QWidget* parent) {
    QDialog* dlg = NewDialog(parent, "Xamo FS Backup...", CMD_XAMO_BACKUP);
    auto* top = new QVBoxLayout(dlg);
    auto* grid = new QGridLayout;
    auto* list = Field(dlg, QString::fromUtf8(g_cfg.YFS_BACKUP_LIST));
    auto* ip = Field(dlg, QString::fromUtf8(g_cfg.YFS_BACKUP_IPADDR));
    auto* browse = new QPushButton("Browse", dlg);
    grid->addWidget(new QLabel("ListFile:", dlg), 0, 0);
    grid->addWidget(list, 0, 1);
    grid->addWidget(browse, 0, 2);
    grid->addWidget(new QLabel("Target IP:", dlg), 1, 0);
    grid->addWidget(ip, 1, 1);
    top->addLayout(grid);
    auto* query = new QCheckBox("Query", dlg);
    top->addWidget(query);
    auto* status = new QLabel(dlg);
    status->setMinimumWidth(360);
    top->addWidget(status);
    auto* buttons = new QHBoxLayout;
    auto* backup = new QPushButton("Backup", dlg);
    auto* restore = new QPushButton("Restore", dlg);
    auto* cancel = new QPushButton("Cancel", dlg);
    auto* close = new QPushButton("Close", dlg);
    for (QPushButton* b : {backup, restore, cancel, close}) buttons->addWidget(b);
    top->addLayout(buttons);

    // DontConfirmOverwrite lets an existing list file be chosen without an overwrite prompt. The
    // same chooser serves both Backup and Restore.
    QObject::connect(browse, &QPushButton::clicked, dlg, [=] {
        QString f = QFileDialog::getSaveFileName(dlg, "List file:", list->text(), QString(), nullptr,
                                                 QFileDialog::DontConfirmOverwrite);
        if (!f.isEmpty()) list->setText(f);
    });
    // Saves both fields to config, then starts the job from the current text, with Query taken
    // from its checkbox.
    auto start = [=](bool isRestore) {
        CFG_SET_STRING(g_cfg.YFS_BACKUP_LIST, list->text().toStdString().c_str());
        CFG_SET_STRING(g_cfg.YFS_BACKUP_IPADDR, ip->text().toStdString().c_str());
        YfsBackupStart(YfsJob{isRestore, ip->text().toStdString(), list->text().toStdString(), true,
                              query->isChecked()});
    };
    QObject::connect(backup, &QPushButton::clicked, dlg, [start] { start(false); });
    QObject::connect(restore, &QPushButton::clicked, dlg, [start] { start(true); });
    QObject::connect(cancel, &QPushButton::clicked, dlg, [] { YfsBackupCancel(); });
    QObject::connect(close, &QPushButton::clicked, dlg, [dlg] {
        YfsBackupCancel();
        dlg->close();
    });
    // While a job runs, every control that starts work or changes its inputs is disabled, leaving
    // only Cancel and Close.
    Every(dlg, [=] {
        bool busy = YfsBackupRunning();
        for (QWidget* w : std::initializer_list<QWidget*>{backup, restore, list, ip, browse, query})
            w->setEnabled(!busy);
        cancel->setEnabled(busy);
        status->setText(QString::fromStdString(YfsBackupStatus()));
    });
    dlg->show();
}

void OpenYfsEdit(QWidget* parent) {
    QDialog* dlg = NewDialog(parent, "Xamo FS Edit...", CMD_XAMO_EDIT);
    auto* top = new QVBoxLayout(dlg);
    auto* grid = new QGridLayout;
    auto* name = Field(dlg, QString());
    auto* ip = Field(dlg, QString::fromUtf8(g_cfg.YFS_BACKUP_IPADDR));
    auto* status = new QLabel(dlg);
    grid->addWidget(new QLabel("Filename:", dlg), 0, 0);
    grid->addWidget(name, 0, 1);
    grid->addWidget(new QLabel("Target IP:", dlg), 1, 0);
    grid->addWidget(ip, 1, 1);
    grid->addWidget(new QLabel("Status:", dlg), 2, 0);
    grid->addWidget(status, 2, 1);
    top->addLayout(grid);
    auto* buttons = new QHBoxLayout;
    auto* get = new QPushButton("GetFile", dlg);
    auto* put = new QPushButton("PutFile", dlg);
    auto* close = new QPushButton("Close", dlg);
    for (QPushButton* b : {get, put, close}) buttons->addWidget(b);
    top->addLayout(buttons);

    // Only the address is stored in config. The filename field starts empty each time the dialog
    // opens.
    QObject::connect(get, &QPushButton::clicked, dlg, [=] {
        CFG_SET_STRING(g_cfg.YFS_BACKUP_IPADDR, ip->text().toStdString().c_str());
        yfsEditGet(ip->text().toStdString(), name->text().toStdString());
    });
    // PutFile passes nothing from the fields. The refresh below offers it only when the state
    // reports canPut.
    QObject::connect(put, &QPushButton::clicked, dlg, [] { yfsEditPut(); });
    // This dialog has no Cancel button, so Close does the cancelling before it closes.
    QObject::connect(close, &QPushButton::clicked, dlg, [dlg] {
        YfsEditCancel();
        dlg->close();
    });
    Every(dlg, [=] {
        YfsEditState s = YfsEditNow();
        // Busy disables everything. When idle with nothing to put, only the get side is on. When
        // idle with a put pending, only PutFile is on. When idle after a failed put, both are on,
        // so the file can be fetched again or the put retried.
        bool getting = !s.busy && (!s.canPut || s.putFailed);
        for (QWidget* w : std::initializer_list<QWidget*>{get, name, ip}) w->setEnabled(getting);
        put->setEnabled(!s.busy && s.canPut);
        status->setText(QString::fromStdString(s.status));
    });
    dlg->show();
}

}  // namespace

OXEL_DIALOG("Xamo FS Backup...", OpenYfsBackup);
OXEL_DIALOG("Xamo FS Edit...", OpenYfsEdit);
