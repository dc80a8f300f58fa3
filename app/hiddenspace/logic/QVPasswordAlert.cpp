/*
 * Creates password alerts through a replaceable maker and supplies the fallback alert's behaviour
 * and the rule for a legal pair. The maker is shared by all callers and guarded by g_mu.
 */
#include "hiddenspace/logic/QVPasswordAlert.h"

#include <mutex>

#include "hiddenspace/logic/QVHiddenPasswordRules.h"
#include "platform/MainQueue.h"

namespace {
std::mutex g_mu;
QVPasswordAlert::Maker g_maker;
}  // namespace

std::shared_ptr<QVPasswordAlert> QVPasswordAlert::create() {
    Maker maker;
    {
        std::lock_guard lock(g_mu);
        // Copied so that the maker runs without the lock; one that called setMaker would otherwise
        // deadlock.
        maker = g_maker;
    }
    if (maker)
        if (auto made = maker()) return made;
    return std::make_shared<QVPasswordAlert>();
}
void QVPasswordAlert::setMaker(Maker maker) {
    std::lock_guard lock(g_mu);
    g_maker = std::move(maker);
}

// Without a dialog the alert counts as cancelled.
void QVPasswordAlert::passwordBeginSheetModalForWindowCompletionHandler(
    QVPasswordAlertCompletion completion) {
    // The closure owns the completion and does not touch the alert, which may be destroyed before
    // it runs.
    plat::MainQueue::post([completion = std::move(completion)] {
        if (completion) completion(1001, QStringLiteral(""));
    });
}

bool QVPasswordAlert::isCheckable(const QString &password, const QString &confirmation) {
    return password.size() >= 2 && confirmation.size() >= 2;
}
bool QVPasswordAlert::isLegalPair(const QString &password, const QString &confirmation) {
    // Two entries of "abc" are checkable but not legal, being shorter than 6.
    return isCheckable(password, confirmation) &&
           hiddenrules::newPasswordError(password, confirmation).isEmpty();
}
