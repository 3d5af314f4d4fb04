// The console's find bar (Ctrl+Shift+F): text or a regular expression,
// searched over the whole scroll-back, matches highlighted, the view moved to
// the current one. It floats over the console's top right corner.
#pragma once

#include <QWidget>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class ConsoleView;

// One match: buffer row, first column, length in cells.
struct FindSpan {
    int row, col, len;
};

// The matches of pattern in rows of text (one string per buffer row).
// regex: pattern is a regular expression; an invalid one gives no matches
// and sets *bad. Empty matches are skipped.
std::vector<FindSpan> FindInRows(const std::vector<QString>& rows, const QString& pattern, bool regex,
                                 bool matchCase, bool* bad = nullptr);

class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(ConsoleView* console);
    // Shows the bar with the focus in its text field.
    void Open();
    // To the previous (older, up) or next (newer, down) match.
    void Step(bool older);
    // "3 of 7", "Not found", "Bad expression" or "".
    QString StatusText() const;
    QLineEdit* TextField() const { return text_; }
    QCheckBox* RegexBox() const { return regex_; }
    QCheckBox* CaseBox() const { return case_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void Search();
    void Show(int index);
    void Place();
    void Close();

    ConsoleView* console_;
    QLineEdit* text_;
    QCheckBox* regex_;
    QCheckBox* case_;
    QLabel* status_;
    std::vector<FindSpan> matches_;
    int current_ = -1;
    bool bad_ = false;
};
