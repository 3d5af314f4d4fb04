// "DHCP Server Configuration...": the enable box, the single-client fields
// or the configuration file (Browse, New, Edit). A failed load or start
// keeps the dialog open.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "config/configrecord.h"
#include "config/shellvar.h"
#include "faces/desktop/qt_ui.h"
#include "servers/dhcpsrvr.h"

namespace {

// Builds a line edit owned by the dialog, pre-filled and capped at max characters.
QLineEdit* Field(QDialog* dlg, const std::string& text, int max) {
    auto* e = new QLineEdit(QString::fromStdString(text), dlg);
    e->setMaxLength(max);
    return e;
}

// Modal dialog; nothing is applied until OK passes every field to DhcpsrvrDialogApply.
void OpenDhcpServer(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("DHCP Server Configuration...");
    auto* form = new QFormLayout(&dlg);
    auto* enabled = new QCheckBox("Enable Server", &dlg);
    enabled->setChecked(g_cfg.DHCPSRVR_ENABLED != 0);
    auto* single = new QRadioButton("Single-Client Config", &dlg);
    auto* file = new QRadioButton("File-Based Config", &dlg);
    (g_cfg.DHCP_CFGFILE_MODE ? file : single)->setChecked(true);
    // An empty stored server address falls back to the shell's host address, or to an empty string
    // when there is none.
    std::string server = CFG_GET_STRING(g_cfg.DHCP_SRVR_IP);
    if (server.empty()) server = ShellHostAddress().value_or("");
    // The order of fields matches both labels and the arguments to DhcpDialogFields: MAC, client
    // IP, server IP, netmask, gateway, boot file.
    QLineEdit* fields[] = {Field(&dlg, CFG_GET_STRING(g_cfg.DHCP_CLIENT_MAC), 63),
                           Field(&dlg, CFG_GET_STRING(g_cfg.DHCP_CLIENT_IP), 63), Field(&dlg, server, 63),
                           Field(&dlg, CFG_GET_STRING(g_cfg.DHCP_NETMASK), 63),
                           Field(&dlg, CFG_GET_STRING(g_cfg.DHCP_GATEWAY), 63),
                           Field(&dlg, CFG_GET_STRING(g_cfg.DHCP_BOOTFILE), 2048)};
    const char* labels[] = {"Client MAC:", "Client IP:", "Server IP:", "NetMask:", "GateWay:", "BootFile:"};
    auto* cfgFile = Field(&dlg, CFG_GET_STRING(g_cfg.DHCP_CFG_FILE), 2048);
    auto* browse = new QPushButton("Browse", &dlg);
    auto* newFile = new QPushButton("New", &dlg);
    auto* edit = new QPushButton("Edit", &dlg);
    form->addRow(enabled);
    form->addRow(single);
    for (int i = 0; i < 6; ++i) form->addRow(labels[i], fields[i]);
    form->addRow(file);
    auto* fileRow = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(cfgFile), static_cast<QWidget*>(browse), static_cast<QWidget*>(newFile),
                       static_cast<QWidget*>(edit)})
        fileRow->addWidget(w);
    form->addRow("Config File:", fileRow);
    // Enables either the six single-client fields or the file row, never both. It is wired only to
    // the file button's toggled signal, which also fires when Single is picked, because the two
    // radios share a parent and exclude each other.
    auto sync = [&] {
        const bool f = file->isChecked();
        for (QLineEdit* e : fields) e->setEnabled(!f);
        for (QWidget* w : {static_cast<QWidget*>(cfgFile), static_cast<QWidget*>(browse),
                           static_cast<QWidget*>(newFile), static_cast<QWidget*>(edit)})
            w->setEnabled(f);
    };
    // Sets the starting state, since toggled fires only on later changes.
    sync();
    QObject::connect(file, &QRadioButton::toggled, &dlg, sync);
    QObject::connect(browse, &QPushButton::clicked, &dlg, [&] {
        QString f = QFileDialog::getOpenFileName(&dlg, "DHCP Cfg File:", cfgFile->text());
        if (!f.isEmpty()) cfgFile->setText(f);
    });
    // The path goes into the field only when DhcpsrvrNewCfgFile succeeds.
    QObject::connect(newFile, &QPushButton::clicked, &dlg, [&] {
        QString f = QFileDialog::getSaveFileName(&dlg, "DHCP Cfg File:", cfgFile->text());
        if (!f.isEmpty() && DhcpsrvrNewCfgFile(f.toStdString())) cfgFile->setText(f);
    });
    // Edits whatever path is typed, trimmed, even if it was never browsed for.
    QObject::connect(edit, &QPushButton::clicked, &dlg,
                     [&] { DhcpsrvrEditCfgFile(cfgFile->text().trimmed().toStdString()); });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    form->addRow(buttons);
    // Every field is read trimmed and handed over in one struct. The dialog closes only when
    // DhcpsrvrDialogApply returns true.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, [&] {
        auto text = [](QLineEdit* e) { return e->text().trimmed().toStdString(); };
        DhcpDialogFields f{enabled->isChecked(), file->isChecked(), text(cfgFile), text(fields[0]), text(fields[1]),
                           text(fields[2]),      text(fields[3]),   text(fields[4]), text(fields[5])};
        if (DhcpsrvrDialogApply(f)) dlg.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    // The result of exec() is not needed, since everything is applied in the OK handler.
    dlg.exec();
}

}  // namespace

OXEL_DIALOG("DHCP Server Configuration...", OpenDhcpServer);
