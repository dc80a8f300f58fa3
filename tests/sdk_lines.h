// The SDK's log lines while a test looks at them.
#pragma once

#include <mutex>
#include <string>

#include "base/qv_log.h"

namespace qvtest {

// Takes every line the SDK logs while it lives (and, with `enable`, turns the log on meanwhile).
class SdkLines {
  public:
    explicit SdkLines(bool enable = false) : was_(qv::log_enabled()), enabled_(enable) {
        qv::set_log_sink(&SdkLines::sink, this);
        if (enabled_) qv::set_log_enabled(true);
    }
    ~SdkLines() {
        qv::set_log_sink(nullptr, nullptr);
        if (enabled_) qv::set_log_enabled(was_);
    }
    SdkLines(const SdkLines &) = delete;
    SdkLines &operator=(const SdkLines &) = delete;
    std::string all() {
        std::lock_guard<std::mutex> lk(mu_);
        return text_;
    }

  private:
    static void sink(const char *line, unsigned long len, void *self) {
        auto *me = static_cast<SdkLines *>(self);
        std::lock_guard<std::mutex> lk(me->mu_);
        me->text_.append(line, len);
    }
    const bool was_;
    const bool enabled_;
    std::mutex mu_;
    std::string text_;
};

}  // namespace qvtest
