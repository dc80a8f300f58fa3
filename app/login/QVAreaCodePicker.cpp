/*
 * Fills a pop-up list from rows handed in by the caller and reports the one the user takes. Each
 * list item carries, under Qt::UserRole, the index of its row in m_rows, so sorting changes only
 * the display order and what goes out through the signal and the getters is an index into the
 * caller's list. A change of the search text hides or shows items instead of rebuilding the list.
 * Key presses of the search field and of the list pass through eventFilter first, which moves the
 * selection, takes a row or closes the pop-up.
 */
#include "login/QVAreaCodePicker.h"

#include <QCollator>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "tools/QVPrivateTools.h"

QVAreaCodePicker::QVAreaCodePicker(const QList<QVAreaCodeInfoPtr> &rows, QWidget *parent)
    : QFrame(parent, Qt::Popup), m_rows(rows) {
    setObjectName(QStringLiteral("login.areaPicker"));
    setFrameShape(QFrame::StyledPanel);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(6);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("login.areaSearch"));
    m_search->setPlaceholderText(QVPrivateTools::localizedOrKey(QStringLiteral("QV_Login_Area_Code_Search")));
    m_search->setClearButtonEnabled(true);
    v->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("login.areaList"));
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFixedHeight(kListHeight);
    // In the order of the names in the session's language (the file's order in English).
    QList<int> order(m_rows.size());
    std::iota(order.begin(), order.end(), 0);
    QCollator collator{QLocale(QVPrivateTools::chosenLanguage())};
    // The sort is stable, so rows whose names the collator finds equal keep the order in which
    // they were handed in.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return collator.compare(m_rows[a]->areaName, m_rows[b]->areaName) < 0;
    });
    for (const int i : order) {
        auto *item = new QListWidgetItem(areaCodeMenuTitle(*m_rows[i]), m_list);
        item->setData(Qt::UserRole, i);
    }
    v->addWidget(m_list);
    setFixedWidth(kWidth);
    connect(m_search, &QLineEdit::textChanged, this, &QVAreaCodePicker::filter);
    connect(m_list, &QListWidget::itemClicked, this, &QVAreaCodePicker::choose);
    connect(m_list, &QListWidget::itemActivated, this, &QVAreaCodePicker::choose);
    m_search->installEventFilter(this);
    m_list->installEventFilter(this);
}

void QVAreaCodePicker::popUp(QWidget *anchor, int64_t currentCode) {
    m_search->clear();
    // clear() signals a change only if there was text to remove, so the filter is run here in any
    // case.
    filter(QString());
    QListWidgetItem *current = nullptr;
    for (int i = 0; i < m_list->count() && current == nullptr; ++i)
        if (m_rows[m_list->item(i)->data(Qt::UserRole).toInt()]->areaCode == currentCode)
            current = m_list->item(i);
    // Where rows share a code, the first in display order wins. If no row has the code, current is
    // null and this takes back the choice filter() has just made.
    m_list->setCurrentItem(current);
    adjustSize();
    // Under the button, moved up or left where the screen ends.
    QPoint at = anchor->mapToGlobal(QPoint(0, anchor->height()));
    const QScreen *screen = anchor->screen() ? anchor->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr) {
        const QRect room = screen->availableGeometry();
        // QRect::bottom() is the last pixel row inside the rectangle. On a screen from 0 to 1079,
        // a pop-up 370 high wanted at y 800 would end at 1170, so it moves to 1079 - 370 = 709.
        // The max() keeps the top edge in sight if the pop-up is taller than the screen.
        if (at.y() + height() > room.bottom()) at.setY(std::max(room.top(), room.bottom() - height()));
        if (at.x() + width() > room.right()) at.setX(std::max(room.left(), room.right() - width()));
    }
    move(at);
    show();
    if (current != nullptr) m_list->scrollToItem(current, QAbstractItemView::PositionAtCenter);
    m_search->setFocus(Qt::PopupFocusReason);
}

QList<int> QVAreaCodePicker::shownRows() const {
    QList<int> out;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->isHidden()) out.append(m_list->item(i)->data(Qt::UserRole).toInt());
    return out;
}

int QVAreaCodePicker::currentRow() const {
    const QListWidgetItem *item = m_list->currentItem();
    // Current and selected are separate states in Qt; a row counts here only when it is both, and
    // not hidden.
    return item != nullptr && !item->isHidden() && item->isSelected() ? item->data(Qt::UserRole).toInt() : -1;
}

void QVAreaCodePicker::filter(const QString &query) {
    QListWidgetItem *first = nullptr;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        const bool shown = areaCodeMatches(*m_rows[item->data(Qt::UserRole).toInt()], query);
        item->setHidden(!shown);
        if (shown && first == nullptr) first = item;
    }
    // The selection stays on a row still shown, else goes to the first one.
    QListWidgetItem *current = m_list->currentItem();
    // With no match first is null, which leaves the list without a current item; Return then does
    // nothing, because choose() ignores null.
    if (current == nullptr || current->isHidden()) m_list->setCurrentItem(first);
    if (m_list->currentItem() != nullptr) m_list->scrollToItem(m_list->currentItem());
}

// Counts only rows that are not hidden. With rows 0 to 5, of which 2 and 3 are hidden, two steps
// down from row 1 go to 4 and then 5. Steps beyond either end stop at the last visible row
// reached. Without a current row (-1), a step down finds the first visible row and a step up
// changes nothing.
void QVAreaCodePicker::moveSelection(int steps) {
    int i = m_list->currentRow();
    const int direction = steps > 0 ? 1 : -1;
    int left = std::abs(steps);
    int target = i;
    while (left > 0) {
        int next = target + direction;
        while (next >= 0 && next < m_list->count() && m_list->item(next)->isHidden()) next += direction;
        if (next < 0 || next >= m_list->count()) break;
        target = next;
        --left;
    }
    if (target >= 0 && target < m_list->count() && !m_list->item(target)->isHidden())
        m_list->setCurrentRow(target);
}

void QVAreaCodePicker::choose(QListWidgetItem *item) {
    if (item == nullptr || item->isHidden()) return;
    const int row = item->data(Qt::UserRole).toInt();
    // The pop-up closes before the signal, so a receiver can move the focus without the pop-up
    // still holding it.
    hide();
    Q_EMIT chosen(row);
}

bool QVAreaCodePicker::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
    auto *k = static_cast<QKeyEvent *>(event);
    // One row less than fits, so a row of the old page stays in view: at 22 pixels a row, 320 / 22
    // gives 14 and the page is 13. The inner max() guards the division when the list is empty and
    // has no row height.
    const int page = std::max(1, kListHeight / std::max(1, m_list->sizeHintForRow(0)) - 1);
    switch (k->key()) {
        case Qt::Key_Escape:
            hide();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            choose(m_list->currentItem());
            return true;
        case Qt::Key_Down:
        case Qt::Key_Up:
        case Qt::Key_PageDown:
        case Qt::Key_PageUp:
            if (watched != m_search) return false;  // the list moves by itself
            moveSelection(k->key() == Qt::Key_Down       ? 1
                          : k->key() == Qt::Key_Up       ? -1
                          : k->key() == Qt::Key_PageDown ? page
                                                         : -page);
            return true;
        default:
            break;
    }
    // Typing in the list goes on in the search field.
    if (watched == m_list && !k->text().isEmpty() && k->text().at(0).isPrint()) {
        m_search->setFocus();
        // insert() changes the text and so runs the filter through textChanged. The isPrint() test
        // above keeps control characters, such as the one a Tab key carries, out of the search.
        m_search->insert(k->text());
        return true;
    }
    return QFrame::eventFilter(watched, event);
}
