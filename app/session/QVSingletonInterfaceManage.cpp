/*
 * Hands out the framework's entry object and its services, making each on demand from the one it
 * depends on: the user service feeds the connect service, that one gives the device services, and
 * the device user service gives storage, recent files and backups. Listing responses are rewritten
 * here into the application's file entries before they are used. The file also answers the
 * toolbox's questions about the current device, through a source function that the session state
 * supplies.
 */
#include "session/QVSingletonInterfaceManage.h"

#include <QVariantMap>

#include "model/QVFileInfo.h"
#include "model/QVNasFileListInfo.h"
#include "model/QVNasPathInfo.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVReplyData.h"
#include "tools/QVSessionAccess.h"
#include "tools/QVSingletonDateManage.h"

namespace {

// Builds a new entry and leaves the received one unchanged. With `fixPath` a relative path gets a
// leading slash: "a/b" becomes "/a/b", while "/a/b" stays as it is.
QVNasFileInfoPtr convert(const QVNasFileInfoPtr &e, bool fixPath) {
    auto f = QVFileInfo::shareFileInfo(e);
    f->formatDatesAsListed();  // the texts are made when read (painted), not kept for every entry
    if (fixPath && e && !e->path.startsWith(QLatin1Char('/'))) f->path = QLatin1Char('/') + e->path;
    return f;
}

// Null entries are left out, so the result can be shorter than the input; the order is kept.
QList<QVNasFileInfoPtr> convertAll(const QList<QVNasFileInfoPtr> &list, bool fixPath) {
    QList<QVNasFileInfoPtr> out;
    out.reserve(list.size());
    for (const QVNasFileInfoPtr &e : list)
        if (e) out.append(convert(e, fixPath));
    return out;
}

// The state's current device (see setCurrentDeviceSource); none until the state is made.
std::function<QVNasDeviceInfoPtr()> &currentDeviceSource() {
    // A local static, made on first use, so the source can be set before the shared object exists.
    static std::function<QVNasDeviceInfoPtr()> source;
    return source;
}

// Asks the source each time instead of keeping the device, so a change of device is seen at the
// next call. Without a source the answer is null.
QVNasDeviceInfoPtr currentDevice() {
    const auto &source = currentDeviceSource();
    return source ? source() : QVNasDeviceInfoPtr();
}

// The toolbox's view of the session: the current device and the services of the locator.
class ToolsAccess final : public QVSessionAccess {
  public:
    QString deviceAddress() const override {
        const QVNasDeviceInfoPtr device = currentDevice();
        return device ? device->ip : QString();
    }
    QString deviceMac() const override {
        const QVNasDeviceInfoPtr device = currentDevice();
        return device ? device->mac : QString();
    }
    // Goes through the storage service and so needs the SDK service started; the address and MAC
    // answers above do not.
    QString fileUri(const QString &path, int64_t userId) const override {
        return QVSingletonInterfaceManage::sharedManager().qVNasStorageService()->qvNasGetFileUriByToken(
            QVNasPathInfo::sharePath(path, userId));
    }
    bool moduleSupported(int64_t type) const override {
        return QVSingletonInterfaceManage::sharedManager()
            .qvNasDeviceUserService()
            ->qvNasGetModuleSupportFlag(type);
    }
};

}  // namespace

QVSingletonInterfaceManage::QVSingletonInterfaceManage() {
    // Static because only its address is handed over, and the toolbox goes on using it after this
    // constructor has returned.
    static const ToolsAccess access;
    QVSessionAccess::install(&access);
}

void QVSingletonInterfaceManage::setCurrentDeviceSource(std::function<QVNasDeviceInfoPtr()> source) {
    currentDeviceSource() = std::move(source);
}

// Works on the shared response itself, so everyone holding it sees the new content. The response
// code is not checked, and a null response comes back as null.
QVNasResponseInfoPtr QVSingletonInterfaceManage::qvNasTransformResponseData(const QVNasResponseInfoPtr &r) {
    if (!r) return r;
    switch (r->clientCommand) {
        case 98: {
            auto list = qvReplyDataAnyCode<QVNasFileListInfoPtr>(r);
            // The list object is changed in place and responseData is left alone; the paths stay
            // as received.
            if (list) list->fileList = convertAll(list->fileList, false);
            break;
        }
        case 61:
        case 134:
        case 184: {
            auto list = qvReplyDataAnyCode<QVNasFileListInfoPtr>(r);
            if (!list) break;
            list->fileList = convertAll(list->fileList, true);
            // These commands change the shape as well: readers find the list under "fileListInfo"
            // instead of directly in responseData.
            r->responseData = QVariantMap{{QStringLiteral("fileListInfo"), QVariant::fromValue(list)}};
            break;
        }
        case 96:
        case 100: {
            auto list = qvReplyDataAnyCode<QVNasFileListInfoPtr>(r);
            if (!list) break;
            QVariantList files;
            for (const QVNasFileInfoPtr &f : convertAll(list->fileList, true))
                files.append(QVariant::fromValue(f));
            // A flat result dressed as a page: no folders and one page. "totalCount" is the number
            // from the reply, so it can differ from the length of "files", for instance when null
            // entries were dropped.
            r->responseData = QVariantMap{
                {QStringLiteral("folders"), QVariantList{}},
                {QStringLiteral("files"), files},
                {QStringLiteral("pageDict"), QVariantMap{{QStringLiteral("totalCount"), list->totalCount},
                                                         {QStringLiteral("totalPage"), 1},
                                                         {QStringLiteral("pageSize"), 1}}}};
            break;
        }
        case 141: {
            // Each group keeps only its first entry, converted; an empty group stays empty.
            for (const auto &group : qvReplyDataAnyCode<QList<QVNasDeviceAggregationInfoPtr>>(r)) {
                // The groups are shared objects, so replacing a group's list changes the response
                // without writing responseData again.
                if (!group || group->fileList.isEmpty()) continue;
                const QVNasFileInfoPtr first = group->fileList.first();
                group->fileList =
                    first ? QList<QVNasFileInfoPtr>{convert(first, false)} : QList<QVNasFileInfoPtr>{};
            }
            break;
        }
        default:
            break;
    }
    return r;
}

// The services are dropped together because they were made by the previous entry object; keeping
// one would mix two frameworks. With null, the next read of the entry object fetches the real one.
void QVSingletonInterfaceManage::setFramework(QVNasClientMacFramework *framework) {
    m_qvNasAccountService.reset();
    m_qvNasUserService.reset();
    m_qvNasDeviceConnectService.reset();
    m_qvNasInitDeviceService.reset();
    m_qvNasDeviceUserService.reset();
    m_qvNasDeviceManagerService.reset();
    m_qvNasFWOTAService.reset();
    m_qVNasUSBBackupService.reset();
    m_qVNasBackupService.reset();
    m_qVNasRecentService.reset();
    m_qVNasStorageService.reset();
    m_framework = framework;
    // A given framework gets its delegate here; the real one gets it when it is first fetched.
    if (m_framework) m_framework->setDelegate(this);
}

// Does not need the service to be started, which is what lets the sign-in call the start through
// it.
QVNasClientMacFramework &QVSingletonInterfaceManage::zeDuzUdurivOVU() {
    if (!m_framework) m_framework = &QVNasClientMacFramework::shareNasClientSdkManager(this);
    return *m_framework;
}

// Each getter makes its object on the first read (the entry object throws before the service started,
// and nothing is kept then) and answers the same object afterwards.
QVNasAccountServicePtr QVSingletonInterfaceManage::qvNasAccountService() {
    if (!m_qvNasAccountService) m_qvNasAccountService = zeDuzUdurivOVU().createAccountService();
    return m_qvNasAccountService;
}
QVNasUserServicePtr QVSingletonInterfaceManage::qvNasUserService() {
    // Keeping one object matters here: the sign-in sets the access token on it later, and whoever
    // takes the service from this getter then works with that token.
    if (!m_qvNasUserService)
        m_qvNasUserService = zeDuzUdurivOVU().createUserServiceByAccessToken(QStringLiteral(""));
    return m_qvNasUserService;
}
QVNasDeviceConnectServicePtr QVSingletonInterfaceManage::qvNasDeviceConnectService() {
    // Also makes the user service if it is not there yet, and binds the connect service to that
    // same object.
    if (!m_qvNasDeviceConnectService)
        m_qvNasDeviceConnectService =
            zeDuzUdurivOVU().createDeviceConnectServiceByUserService(qvNasUserService(), QStringLiteral(""));
    return m_qvNasDeviceConnectService;
}
QVNasInitDeviceServicePtr QVSingletonInterfaceManage::qvNasInitDeviceService() {
    if (!m_qvNasInitDeviceService)
        m_qvNasInitDeviceService = qvNasDeviceConnectService()->getInitDeviceService();
    return m_qvNasInitDeviceService;
}
QVNasDeviceUserServicePtr QVSingletonInterfaceManage::qvNasDeviceUserService() {
    // The storage, recent and backup getters below build on this one, so a first read of any of
    // them makes this service too.
    if (!m_qvNasDeviceUserService)
        m_qvNasDeviceUserService = qvNasDeviceConnectService()->getDeviceUserService();
    return m_qvNasDeviceUserService;
}
QVNasDeviceManagerServicePtr QVSingletonInterfaceManage::qvNasDeviceManagerService() {
    if (!m_qvNasDeviceManagerService)
        m_qvNasDeviceManagerService = qvNasDeviceConnectService()->getDeviceManagerService();
    return m_qvNasDeviceManagerService;
}
QVNasFWOTAServicePtr QVSingletonInterfaceManage::qvNasFWOTAService() {
    if (!m_qvNasFWOTAService) m_qvNasFWOTAService = qvNasDeviceConnectService()->getFWOTAService();
    return m_qvNasFWOTAService;
}
QVNasUSBBackupServicePtr QVSingletonInterfaceManage::qVNasUSBBackupService() {
    if (!m_qVNasUSBBackupService) m_qVNasUSBBackupService = qvNasDeviceUserService()->qVNasUSBBackupService();
    return m_qVNasUSBBackupService;
}
QVNasBackupServicePtr QVSingletonInterfaceManage::qVNasBackupService() {
    if (!m_qVNasBackupService) m_qVNasBackupService = qvNasDeviceUserService()->qVNasBackupService();
    return m_qVNasBackupService;
}
QVNasRecentServicePtr QVSingletonInterfaceManage::qVNasRecentService() {
    if (!m_qVNasRecentService) m_qVNasRecentService = qvNasDeviceUserService()->qVNasRecentService();
    return m_qVNasRecentService;
}
QVNasStorageServicePtr QVSingletonInterfaceManage::qVNasStorageService() {
    // The longest chain: on a first read this makes the user, connect and device user services
    // before the storage service.
    if (!m_qVNasStorageService) m_qVNasStorageService = qvNasDeviceUserService()->qVNasStorageService();
    return m_qVNasStorageService;
}

QVNasRequestInfoPtr QVSingletonInterfaceManage::sendToStorage(
    QVNasCompletionBlock completion,
    const std::function<QVNasRequestInfoPtr(QVNasStorageService &, QVNasCompletionBlock)> &send) {
    // Asks the framework itself whether the service is started. When it is not, `completion` runs
    // before this function returns, so a caller must be ready for the answer at that point.
    if (!zeDuzUdurivOVU().isStartService()) {
        completion(nullptr);
        return nullptr;
    }
    // `completion` is moved into `send`, which takes over the duty to answer; its request handle
    // goes back to the caller.
    return send(*qVNasStorageService(), std::move(completion));
}

// The reply's code is not looked at: the box is removed and `finished` is called whether or not
// the device confirmed the disconnect.
void QVSingletonInterfaceManage::startDisconnectDevice(std::function<void()> finished) {
    QVPrivateTools::showLoadBoxWithShowText(QStringLiteral(""), nullptr);
    qvNasDeviceConnectService()->qvNasDisconectDevice(
        [this, finished = std::move(finished)](const QVNasResponseInfoPtr &) {
            // Comes before `finished`, so a box that the callback shows is not taken away again by
            // this step.
            disconnectFinish();
            if (finished) finished();
        });
}

void QVSingletonInterfaceManage::disconnectFinish() {
    QVPrivateTools::hideLoadBoxWithShowText(QStringLiteral(""));
}
