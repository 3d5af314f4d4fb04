// The console view: paints the screen buffer with the configured font and
// colours, keeps the caret and scroll bar, and hands keys, the wheel and
// right clicks to the core.
#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QFont>
#include <QRawFont>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <vector>

class QPainter;

class ConsoleView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ConsoleView(QWidget* parent);

    // Any thread: the buffer changed. Repaints are coalesced: about 10 ms
    // after the last change, never later than 40 ms after the first.
    void Changed();
    // Creates the font from FONTINFO (the system fixed font for "0,0,0,0"),
    // measures it and resizes the console.
    void ApplyFont();
    // Opens the font chooser (Set Font).
    void ChooseFont();
    // The size that shows CONSOLE_ROWS x CONSOLE_COLS cells.
    QSize CellsSize(int rows, int cols) const;
    int CharWidth() const { return charW_; }
    int CharHeight() const { return charH_; }
    QSize sizeHint() const override;
    // Cells the find bar highlights (buffer row, column, length); current is
    // the index of the one shown stronger, -1 for none.
    struct Span {
        int row, col, len;
    };
    void SetHighlights(std::vector<Span> spans, int current);
    // Scrolls the view so that buffer row shows (centred when it can).
    void ShowRow(int row);

signals:
    // Ctrl+Shift+F in the console.
    void FindRequested();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void StartRepaint();
    void PassSize();
    void DrawCells(QPainter& p, int col, int y, const char* text, int n);
    void DrawHighlights(QPainter& p, int firstRow, int lastRow, int pos);
    void DebounceTick();
    void SyncScrollBar();
    void ContextMenu(const QPoint& global);

    QFont font_;
    QRawFont raw_;
    int charW_ = 8, charH_ = 16, ascent_ = 12;
    std::atomic<bool> pending_{false};
    QTimer debounce_;
    QElapsedTimer firstChange_;
    uint64_t seenGeneration_ = 0;
    uint64_t seenBeeps_ = 0;
    bool syncing_ = false;
    std::vector<Span> highlights_;
    int currentHighlight_ = -1;
};
