/*
 * Makes windows by storyboard and identifier. A factory set with setFactory() goes before the
 * built-in scene of the same pair, and removing it brings the built-in one back.
 */
#include "appkit/Storyboard.h"

#include <QHash>

namespace appkit {

// Defined by shell/StoryboardTable.cpp: the built-in scenes.
QWidget *instantiateBuiltIn(const QString &storyboard, const QString &identifier);

namespace {
// Made on first use, so it does not depend on the order in which static objects are set up.
QHash<QString, Storyboard::Factory> &overrides() {
    static QHash<QString, Storyboard::Factory> h;
    return h;
}
QString key(const QString &s, const QString &i) {
    return s + QLatin1Char('/') + i;
}
}  // namespace

QWidget *Storyboard::instantiate(const QString &storyboard, const QString &identifier) {
    auto it = overrides().constFind(key(storyboard, identifier));
    if (it != overrides().constEnd()) return (*it)();
    return instantiateBuiltIn(storyboard, identifier);
}

void Storyboard::setFactory(const QString &storyboard, const QString &identifier, Factory factory) {
    if (factory)
        overrides().insert(key(storyboard, identifier), std::move(factory));
    else
        overrides().remove(key(storyboard, identifier));
}

void Storyboard::resetFactories() {
    overrides().clear();
}

// Lets a unique_ptr drop a window whose own handler is still running.
void DeleteLater::operator()(QObject *o) const {
    if (o != nullptr) o->deleteLater();
}

}  // namespace appkit
