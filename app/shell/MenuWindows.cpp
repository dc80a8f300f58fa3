/*
 * Fills the new-version window with its fixed content: a title, a white background and one label
 * saying that a check is under way.
 */
#include "shell/MenuWindows.h"

#include <QVBoxLayout>

namespace {
void fill(QWidget *w, const QString &title, const QString &text) {
    w->setWindowTitle(title);
    w->setAutoFillBackground(true);
    QPalette pal = w->palette();
    pal.setColor(QPalette::Window, Qt::white);
    w->setPalette(pal);
    auto *l = new QVBoxLayout(w);
    l->addWidget(new QLabel(text, w));
    w->resize(360, 160);
}
}  // namespace

// The window flag keeps it a separate window even when it has a parent.
QVUpdaterWindowController::QVUpdaterWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    fill(this, QStringLiteral("New version"), QStringLiteral("Checking for a newer version..."));
}
