// "OxelTunnel Connection...": enable the mirror to a tunnel server.
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QSpinBox>

#include "backend/oxeltunnel.h"
#include "qt_ui.h"

namespace {

// up is read once, so the tunnel's state when the dialog opens decides which fields are editable.
void OpenTunnel(QWidget* parent) {
    QDialog dlg(parent);
    dlg.setWindowTitle("OxelTunnel Connection...");
    auto* form = new QFormLayout(&dlg);
    bool up = TunnelUp();
    auto* enabled = new QCheckBox;
    enabled->setChecked(up);
    auto* port = new QSpinBox;
    // The range is set before the value, and it limits the port to 1 to 65535.
    port->setRange(1, 65535);
    port->setValue(TunnelPort());
    auto* server = new QLineEdit(QString::fromStdString(TunnelHost()));
    // While the tunnel is up its server and port stay as they are.
    port->setEnabled(!up);
    // Disabled fields still report their values on Ok, so TunnelConfigApply receives the unchanged
    // server and port.
    server->setEnabled(!up);
    form->addRow("Enabled:", enabled);
    form->addRow("Port:", port);
    form->addRow("Tunnel server:", server);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted) return;
    // The dialog only collects input; TunnelConfigApply decides what to do with the enable state,
    // server and port.
    TunnelConfigApply(enabled->isChecked(), server->text().toStdString(), port->value());
}

}  // namespace

OXEL_DIALOG("OxelTunnel Connection...", OpenTunnel);
