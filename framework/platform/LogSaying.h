// What the console carries of the log, and lines that say other words there. The console carries errors
// only (Qt's warnings among them), unless more was asked for: `--verbose` or QV_VERBOSE=1, every line;
// QV_VERBOSE=info, INFO and above (the end-to-end roads read the program's steps there). The log file
// gets every line either way.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/Log.h"

namespace plat {

// The console level a QV_VERBOSE value asks for: Error when empty or "0", Info for "info", else Debug.
LogLevel consoleLevelFor(const QByteArray &verbose);

// As Log::write; the console's line says `consoleWords` instead of `message`, which the file keeps.
void writeLogSaying(LogLevel level, const char *tag, const char *file, int line, const char *func,
                    const QString &message, const QString &consoleWords);

}  // namespace plat

// A line whose words are fixed in another language: the log file keeps `msg`, the console reads `said`.
#define PLAT_LOG_SAID(level, tag, msg, said)                                             \
    do {                                                                                 \
        if (::plat::Log::enabled())                                                      \
            ::plat::writeLogSaying(level, tag, __FILE__, __LINE__, __func__, msg, said); \
    } while (0)
