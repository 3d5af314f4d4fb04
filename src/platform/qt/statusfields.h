// The status bar's five fields, each as wide as its text needs with the rest
// of the width shared out, drawn flat with a thin separator between them.
#pragma once

#include <QStringList>
#include <QWidget>
#include <array>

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

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::array<int, 5> Edges() const;
    QStringList texts_;
};
