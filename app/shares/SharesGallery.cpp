/*
 * Fills a map with named builders for the share dialog's views and the share-link list, using data
 * made up here instead of fetched. The dialog states go through shareWindow(), which drives the
 * content controller by hand. The list states first install a list source with setListSource() and
 * then call sharesList(). That source is static, so it stays in place until another state replaces
 * it.
 */
#include "shares/SharesGallery.h"

#include "appkit/Make.h"
#include "platform/Clock.h"
#include "shares/QVShareCreateViewController.h"
#include "shares/QVShareFilesViewController.h"
#include "shares/QVShareWindowController.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

namespace {

QWidget *sized(QWidget *w, int width, int height) {
    w->resize(width, height);
    return w;
}

// Builds one row of the list. `age` is in seconds and is counted back from the current time, so a
// row has the same time left whenever the gallery is opened. `expect` is the link's lifetime in
// seconds, 0 for a link without an end.
QVNasShareFileInfoPtr share(uint64_t id, const char *name, int64_t count, bool pw, uint64_t expect,
                            int64_t age, int32_t status) {
    auto s = std::make_shared<QVNasShareFileInfo>();
    s->shareId = id;
    s->shareName = QString::fromUtf8(name);
    s->shareFileCount = count;
    s->shareHasPw = pw;
    s->sharePw = pw ? QStringLiteral("k3x9") : QString();
    // The inner arg() is filled first: id 3 gives "a8F3kq3", so rows with different ids have
    // different addresses.
    s->shareUrl = QStringLiteral("https://share.example.net/s/%1").arg(QStringLiteral("a8F3kq%1").arg(id));
    s->shareExpect = expect;
    s->shareCreateTime = static_cast<uint64_t>(plat::Clock::nowMs() / 1000 - age);
    s->shareStatus = status;
    return s;
}

QWidget *sharesList();

QWidget *shareWindow(int view) {
    auto *w = new QVShareWindowController;
    auto *content = new QVShareCreateViewController(w);
    content->viewDidLoad();
    w->setContentViewController(content);
    // What it shares: a long name (cut in its middle) and one more.
    QList<QVFileInfoPtr> shared;
    for (const char *name : {"Family holiday pictures and videos from the summer of 2025", "notes.txt"}) {
        auto e = std::make_shared<QVFileInfo>();
        e->name = QString::fromUtf8(name);
        e->path = QStringLiteral("/") + e->name;
        shared << e;
    }
    content->setupSharedFilesWithArray(shared);
    if (view != QVShareCreateViewController::OptionsView) {
        // The answer of a creation, as the device gives it.
        auto info = std::make_shared<QVNasShareFileInfo>();
        info->shareUrl = QStringLiteral("https://share.example.net/s/a8F3kq");
        // The secret view gets a password, the public and error views an empty one. The two
        // checkboxes below are set to opposite values to match.
        info->sharePw = view == QVShareCreateViewController::SecretView ? QStringLiteral("k3x9") : QString();
        content->firstSecretCheckBox()->setChecked(view == QVShareCreateViewController::SecretView);
        content->firstPublicCheckBox()->setChecked(view != QVShareCreateViewController::SecretView);
        content->showViewWithShareInfo(view, info);
    }
    return w;
}

}  // namespace

void addSharesGalleryStates(QMap<QString, std::function<QWidget *()>> &m) {
    m["share-create-options"] = [] { return shareWindow(QVShareCreateViewController::OptionsView); };
    m["share-create-secret"] = [] { return shareWindow(QVShareCreateViewController::SecretView); };
    m["share-create-public"] = [] { return shareWindow(QVShareCreateViewController::PublicView); };
    m["share-create-error"] = [] { return shareWindow(QVShareCreateViewController::ErrorView); };
    m["shares-list"] = [] {
        QVShareFilesViewController::setListSource([](std::function<void(const QVNasResponseInfoPtr &)> done) {
            auto r = std::make_shared<QVNasResponseInfo>();
            const QList<QVNasShareFileInfoPtr> rows = {
                share(1, "Holiday 2025", 12, true, 0, 86400 * 40, 1),
                share(2, "Report 2025.pdf", 1, false, 604800, 86400 * 2, 1),
                share(3, "家庭照片", 3, true, 604800, 604800 - 1800, 1),
                share(4, "Old slides.pptx", 1, false, 604800, 86400 * 9, 2),
                share(5, "Passed end.mp4", 1, true, 604800, 604800 + 600, 1),
                share(6, "", 0, false, 0, 3600, 1)};
            r->responseData = QVariant::fromValue(rows);
            done(r);
        });
        return sharesList();
    };
    m["shares-list-loading"] = [] {
        // The device has not answered yet.
        QVShareFilesViewController::setListSource([](std::function<void(const QVNasResponseInfoPtr &)>) {});
        return sharesList();
    };
    m["shares-list-empty"] = [] {
        QVShareFilesViewController::setListSource([](std::function<void(const QVNasResponseInfoPtr &)> done) {
            auto r = std::make_shared<QVNasResponseInfo>();
            // An empty list of the same type as the filled one, not an unset variant.
            r->responseData = QVariant::fromValue(QList<QVNasShareFileInfoPtr>{});
            done(r);
        });
        return sharesList();
    };
    m["shares-list-failed"] = [] {
        QVShareFilesViewController::setListSource([](std::function<void(const QVNasResponseInfoPtr &)> done) {
            auto r = std::make_shared<QVNasResponseInfo>();
            // The failure is carried by the code alone; responseData stays unset.
            r->responseCode = kQVNoReplyCode;
            done(r);
        });
        return sharesList();
    };
}

namespace {
QWidget *sharesList() {
    auto *list = appkit::make<QVShareFilesViewController>();
    // The two sizes are about 1.2 and exactly 10 times 1024 * 1024 * 1024 bytes, and fill the
    // text's placeholders in that order.
    list->networkFlowStateLab()->setText(internationalizationCopywriterProcessing(
        QVPrivateTools::localizedOrKey(QStringLiteral("QV_Share_Data_Usage")),
        {QVPrivateTools::formattedFileSize(1'288'490'188),
         QVPrivateTools::formattedFileSize(10'737'418'240)}));
    return sized(list, 900, 480);
}
}  // namespace
