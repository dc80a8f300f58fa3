// Text that does not fit the widget that shows it: a label, button or column title whose text needs more room
// than the widget gives it is cut (clipped, or elided by its painter). The gallery's text check walks each
// window state with it, in each language.
#pragma once

#include <QList>
#include <QSize>
#include <QString>

class QWidget;

namespace appkit {

// A widget that draws its own text says how much room the text needs and how much it is given.
class TextRoom {
  public:
    virtual ~TextRoom() = default;
    virtual QSize textNeeds() const = 0;
    virtual QSize textHas() const = 0;
};

struct CutText {
    QString where;  // the widget's path from the root: object names, else class names
    QString text;
    QSize needs;
    QSize has;
};

// The visible labels (QLabel), buttons (push, tool, check and radio buttons, and TextRoom widgets) and
// horizontal column titles under `root`, itself included, whose text needs more room than they have: than
// their own size, or than the part of them their parents leave visible. A word-wrapped label needs the height
// of its text at its width.
QList<CutText> findCutText(QWidget *root);

}  // namespace appkit
