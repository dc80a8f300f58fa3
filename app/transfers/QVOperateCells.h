// The transfer rows' cells, one delegate per column: the name with its check box and icon, the size, the
// state with its progress bar and the start/pause, delete and show-in-folder buttons; and the two cells
// of the finished list. The name and buttons cells report the user's clicks to the list.
#pragma once

#include <QFontMetrics>
#include <QPointer>
#include <QStyledItemDelegate>
#include <cstdint>

#include "transfers/logic/QVTaskInfo.h"

class QAbstractItemView;

struct DidClickedTrasnportFileNameCellChexboxDelegate {
    virtual ~DidClickedTrasnportFileNameCellChexboxDelegate() = default;
    virtual void didClickedTrasnportFileNameCellChexboxWithState(bool state, int64_t currentRow) {
        (void)state;
        (void)currentRow;
    }
};

struct QVTrasnportTaskUserActionDelegate {
    virtual ~QVTrasnportTaskUserActionDelegate() = default;
    virtual void trasnportTaskStatus(int64_t status, int64_t row) {
        (void)status;
        (void)row;
    }
    virtual void transportDeleteTaskWithRow(int64_t row) { (void)row; }
};

struct QVTrasnportFinishedTaskUserActionDelegate {
    virtual ~QVTrasnportFinishedTaskUserActionDelegate() = default;
    virtual void userDeleteFinishedTaskWithRow(int64_t row) = 0;
};

// Geometry shared by the cells and their tests.
namespace operatecell {
QRect checkBoxRect(const QRect &cell);
// Name cells: the room of the name, right of the check box and the icon.
QRect nameTextRoom(const QRect &cell);
// The row's title as it is drawn in `width`: whole when it fits; else a title made of the name and an
// addition (a folder's count of files left, "(600 left)") keeps the addition whole and cuts the name in its
// middle; any other title is cut in its middle.
QString nameText(const QFontMetrics &fm, const QString &title, const QString &name, int width);
// Buttons cells: start/pause (0), delete (1), show in folder (2); the finished list's cell has show in
// folder (0) and delete (1).
QRect buttonRect(const QRect &cell, int i);
// State cells: the room of the text (the cell less its margins), and the text's lines as drawn there in
// `font`: one line, cut with an ellipsis when it does not fit; a failure's reason that does not fit takes two
// lines in place of the progress bar (a failed task moves nothing), the second cut only when even two do not
// hold it.
QRect stateTextRoom(const QRect &cell);
QStringList stateLines(const QFont &font, const QString &text, int width, bool failure);
// A row's words as its state cell draws them in `width`: one line when they fit. Else a wait that names its
// next try takes two lines, its cause, then the try, whose file's name alone gives way, cut in its middle, so
// that the time and the words around the name stay whole (the cause is cut at its end only where it alone is
// wider than the cell); a failure that names its file goes on two lines as above, the name cut in its middle
// as far as the words after it need; any other words as above.
QStringList stateLines(const QFont &font, const QVTaskRowWords &words, int width);
// Size cells: the room of the text.
QRect sizeTextRoom(const QRect &cell);
// The width a name, a size or a state text takes in its cell, margins and pictures included.
int nameCellWidthFor(const QFontMetrics &fm, const QString &title);
// The least width of a name cell whose title is the name and an addition (a folder's "(1 left)"): the
// addition whole beside a part of the name (its first and last few characters around the ellipsis), so that
// the name never goes whole into the ellipsis; 0 for any other title.
int nameCellLeastFor(const QFontMetrics &fm, const QString &title, const QString &name);
int sizeCellWidthFor(const QFontMetrics &fm, const QString &text);
int stateCellWidthFor(const QFontMetrics &fm, const QString &text);
// The state column's width beside the names, in `room` (the table less its other columns): what its
// texts want (`stateWant`, at most `most`) when the names keep what theirs want too; else what the names
// leave when they keep `nameLeast` (or what they want, when that is less). Never below `least`. The names
// take the rest: they are cut only when the state's texts take the room.
int stateColumnWidth(int room, int nameWant, int stateWant, int least, int most, int nameLeast);
// The size and state columns of a transfer list beside the names, in `room` (the table less its buttons):
// each as wide as its texts want (no less than its least) while the names keep what theirs want; when
// all do not fit, the names give way first, down to `nameLeast` (or what they want, when that is less),
// then the state's texts, down to their least. The sizes are never cut. The names take the rest.
struct ColumnWidths {
    int size = 0;
    int state = 0;
    bool operator==(const ColumnWidths &) const = default;
};
ColumnWidths listColumnWidths(int room, int nameWant, int sizeWant, int sizeLeast, int stateWant,
                              int stateLeast, int nameLeast);
}  // namespace operatecell

class QVOperateFileNameCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    QVOperateFileNameCell(QAbstractItemView *view, DidClickedTrasnportFileNameCellChexboxDelegate *delegate);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

  private:
    QPointer<QAbstractItemView> m_view;
    DidClickedTrasnportFileNameCellChexboxDelegate *m_delegate;
};

class QVOperateFileSizeCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};

class QVOperateStateCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    // A text that does not fit on one line: the whole of it as the tooltip.
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
};

class QVOperateButtonsCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    QVOperateButtonsCell(QAbstractItemView *view, QVTrasnportTaskUserActionDelegate *delegate);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

    void beginButtonAction(const QVTaskInfoPtr &task, int64_t currentRow);
    void deleteButtonAction(const QVTaskInfoPtr &task, int64_t currentRow);
    // Shows the task's local file in the file manager; where nothing can show it, a sheet on `view` says so
    // and names the folder.
    static void showFileLocationButtonAction(const QVTaskInfoPtr &task, QWidget *view);

  private:
    QPointer<QAbstractItemView> m_view;
    QVTrasnportTaskUserActionDelegate *m_delegate;
};

class QVOperateFinishedStateCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    static QString statusText(const QVTaskInfo &task);
    // The line a row shows ("Download finished   <time>") and the cell's width that holds it whole.
    static QString lineText(QVTaskInfo &task);
    static int widthFor(const QFontMetrics &metrics, QVTaskInfo &task);
};

class QVOperateFinishedButtonsCell : public QStyledItemDelegate {
    Q_OBJECT
  public:
    QVOperateFinishedButtonsCell(QAbstractItemView *view,
                                 QVTrasnportFinishedTaskUserActionDelegate *delegete);
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    void deleteFinishedTaskAction(const QVTaskInfoPtr &task, int64_t currentRow);

  private:
    QPointer<QAbstractItemView> m_view;
    QVTrasnportFinishedTaskUserActionDelegate *m_delegete;
};
