// The status bar's five fields, each as wide as its text needs with the rest
// of the width shared out, drawn flat with a thin separator between them; on
// two rows when the window is too narrow for the texts side by side.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>

#include "app/statusbar.h"

class StatusFields : public QWidget {
    Q_OBJECT
public:
    explicit StatusFields(QWidget* parent);
    void SetTexts(const QStringList& texts);
    QStringList Texts() const { return texts_; }
    // Fields whose text does not fit their width at the current size.
    QList<int> CutFields() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Decides one or two rows for a window width (before the window has it,
    // so that the window can be sized with the right status-bar height).
    void FitRowsFor(int windowWidth);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    StatusFieldsLayout Layout() const;
    int RowHeight() const;
    std::array<int, 5> Needs() const;
    int rows_ = 1;
    int windowWidth_ = 0;
    QStringList texts_;
};
