// The SDK's log lines while a test looks at them.
#pragma once

#include <mutex>
#include <string>
#include <vector>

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
    // Every line so far, one after the other.
    std::string all() {
        std::lock_guard<std::mutex> lk(mu_);
        std::string s;
        for (const std::string &l : lines_) s += l;
        return s;
    }
    // How many lines so far.
    size_t size() {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_.size();
    }
    // The error lines so far.
    std::vector<std::string> errors() {
        std::lock_guard<std::mutex> lk(mu_);
        std::vector<std::string> out;
        for (const std::string &l : lines_)
            if (l.find("][ERROR] ") != std::string::npos) out.push_back(l);
        return out;
    }
    // How many lines so far hold `text`.
    size_t count(const char *text) {
        std::lock_guard<std::mutex> lk(mu_);
        size_t n = 0;
        for (const std::string &l : lines_) n += l.find(text) != std::string::npos;
        return n;
    }

  private:
    static void sink(const char *line, unsigned long len, void *self) {
        auto *me = static_cast<SdkLines *>(self);
        std::lock_guard<std::mutex> lk(me->mu_);
        me->lines_.emplace_back(line, len);
    }
    const bool was_;
    const bool enabled_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace qvtest
