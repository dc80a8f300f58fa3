// A phone-number check by pattern per area code (86, 852, 853, 886).
// Nothing in the program calls it yet: the login window checks numbers with the library-based check of
// QVFileManager (libphonenumber), which knows every area code; this one is kept, tested, beside it.
#pragma once

#include <QString>
#include <cstdint>

class QVUtils final {
  public:
    QVUtils() = delete;
    static bool isMobileNumber(const QString &mobile, int64_t areaCode);
    // True for the number lengths the area code allows: 8 (852, 853), 11 (86), 9 or 10 (886).
    static bool getMobileCountWithCode(int64_t code, int64_t numCount);
};
