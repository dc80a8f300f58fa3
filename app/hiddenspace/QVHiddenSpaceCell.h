// The hidden-space list's name cell: the entry's check box, its icon (a folder's, the thumbnail of a picture
// or video from the hidden space's own cache partition, else the kind's picture) and its name as plain
// text; while the pointer is over an unmarked row, five operation buttons at the cell's right end.
// Thumbnails are decoded off the main thread and kept in memory only until the space locks.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QStyledItemDelegate>
#include <functional>

#include "model/QVFileInfo.h"

// What the cell reports to the browser.
struct DidClickedHiddenSpaceFileNameCellChexboxDelegate {
    virtual ~DidClickedHiddenSpaceFileNameCellChexboxDelegate() = default;
    virtual void didClickedHiddenSpaceFileNameCellChexboxWithState(bool marked, int row) = 0;
    // 0 download, 1 move within the hidden space, 2 move out, 3 delete, 4 rename.
    virtual void fileCellHiddenSpaceOperationMenuType(unsigned operation, int row) = 0;
};

class QVHiddenSpaceCell : public QStyledItemDelegate {
  public:
    static constexpr int kButtonCount = 5;
    static constexpr int kButtonSize = 24;
    // The image names of the buttons, in operation order.
    static const char *const kButtonImages[kButtonCount];
    // The text keys of their tool tips.
    static const char *const kButtonTitles[kButtonCount];

    explicit QVHiddenSpaceCell(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}
    void setClickedDelegate(DidClickedHiddenSpaceFileNameCellChexboxDelegate *d) { m_clicked = d; }
    // The row the pointer is over (-1: none); its buttons show unless its check box is marked.
    void setHoverRow(int row) { m_hoverRow = row; }
    int hoverRow() const { return m_hoverRow; }
    // Runs when a thumbnail was decoded (the owner repaints).
    std::function<void()> thumbnailReady;

    // Where the check box and the operation buttons sit in a cell of `rect`.
    static QRect checkBoxRect(const QRect &rect);
    static QRect buttonRect(const QRect &rect, int operation);
    // Whether the row's buttons are shown.
    bool showsButtons(const QVFileInfo &entry, int row) const {
        return row == m_hoverRow && !entry.isSelected;
    }

    // The entry's thumbnail file in the hidden partition.
    static QString thumbnailPath(QVFileInfo &entry);
    // The decoded thumbnail, null while none is known (a decode of an existing file starts then).
    static QPixmap thumbnailFor(QVFileInfo &entry, std::function<void()> ready);
    // Forgets every decoded thumbnail (the space locked or the user logged out).
    static void purgeThumbnails();
    static int thumbnailsInMemory();

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

  private:
    DidClickedHiddenSpaceFileNameCellChexboxDelegate *m_clicked = nullptr;
    int m_hoverRow = -1;
};
