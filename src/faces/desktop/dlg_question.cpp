// The DIALOG command's questions: a text field (plain or hidden), a
// drop-down list, or a file name with "Browse", each closed by "Continue".
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "faces/desktop/qt_ui.h"

namespace {
// Converts using the string's size rather than stopping at the first NUL byte.
QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }
}  // namespace

// Returns the answer text, or std::nullopt when the dialog is closed without pressing Continue,
// for example with Escape or the window's close button. A List question uses a drop-down. Every
// other kind, including File, uses a text field.
std::optional<std::string> RunQuestion(QWidget* parent, const UiQuestion& q) {
    QDialog dlg(parent);
    dlg.setWindowTitle(Q(q.title));
    auto* layout = new QVBoxLayout(&dlg);
    auto* label = new QLabel(Q(q.prompt), &dlg);
    label->setWordWrap(true);
    layout->addWidget(label);
    // Exactly one of these two pointers is set after the branch below, and the return statement
    // relies on that.
    QLineEdit* edit = nullptr;
    QComboBox* list = nullptr;
    auto* row = new QHBoxLayout;
    if (q.kind == UiQuestion::List) {
        list = new QComboBox(&dlg);
        for (const auto& item : q.items) list->addItem(Q(item));
        row->addWidget(list, 1);
    } else {
        edit = new QLineEdit(Q(q.initial), &dlg);
        if (q.kind == UiQuestion::Hidden) edit->setEchoMode(QLineEdit::Password);
        row->addWidget(edit, 1);
    }
    // A File question also has a text field, since it is not a List. The Browse handler below
    // writes into that field.
    if (q.kind == UiQuestion::File) {
        auto* browse = new QPushButton("Browse", &dlg);
        QObject::connect(browse, &QPushButton::clicked, &dlg, [&] {
            QString f = QFileDialog::getOpenFileName(&dlg, Q(q.title), edit->text());
            if (!f.isEmpty()) edit->setText(f);
        });
        row->addWidget(browse);
    }
    layout->addLayout(row);
    auto* go = new QPushButton("Continue", &dlg);
    go->setDefault(true);
    QObject::connect(go, &QPushButton::clicked, &dlg, &QDialog::accept);
    layout->addWidget(go, 0, Qt::AlignRight);
    // Only the given dimensions override the dialog's preferred size. For example, width 400 and
    // height 0 gives 400 by the size-hint height.
    if (q.width > 0 || q.height > 0) dlg.resize(q.width > 0 ? q.width : dlg.sizeHint().width(),
                                                q.height > 0 ? q.height : dlg.sizeHint().height());
    // The dialog is moved only when both coordinates are zero or more; otherwise Qt places it.
    if (q.x >= 0 && q.y >= 0) dlg.move(q.x, q.y);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    // Returns the selected list item or the field's text, whichever widget was built.
    return (list ? list->currentText() : edit->text()).toStdString();
}
