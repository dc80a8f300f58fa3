/*
 * Keeps a pointer to the latest switch built, cleared when that same one is destroyed.
 */
#include "session/QVWindowSwitch.h"

namespace {
QVWindowSwitch *g_switch = nullptr;
}  // namespace

QVWindowSwitch::QVWindowSwitch() {
    g_switch = this;
}

QVWindowSwitch::~QVWindowSwitch() {
    if (g_switch == this) g_switch = nullptr;
}

QVWindowSwitch *QVWindowSwitch::shared() {
    return g_switch;
}
