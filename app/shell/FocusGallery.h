// Gallery states of the keyboard's look: a control with the focus drawn, disabled buttons drawn disabled,
// default buttons drawn as such, and the area-code picker.
#pragma once

#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

void addFocusGalleryStates(QMap<QString, std::function<QWidget *()>> &m);

// Once `window` is active, `target()` takes the focus as a Tab would give it (so that the focus is drawn);
// the picture waits for it.
void focusWhenShown(QWidget *window, std::function<QWidget *()> target);
