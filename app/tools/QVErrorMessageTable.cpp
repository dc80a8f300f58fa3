// The user-facing text of every response code: one row per code, each a localisation key (the device's own
// Chinese and English texts are the Chinese catalogue's entries, so that an English session reads English).
// Codes without a row (gaps, every cloud code, 229999) take "Error Code : <code>"; a local error that carries
// its errno (kQVLocalErrnoCodeBase) reads the disk error's words with the system's reason, in the catalogue's
// words (a rare errno: a sentence with its number, never the C library's English).
#include <algorithm>
#include <cstring>
#include <iterator>

#include "bridge/LocalFaults.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

namespace {

struct ErrorRow {
    int64_t code;
    const char *key;
};

constexpr ErrorRow kErrorRows[] = {
    {kQVFileSilentCode, "QV_Tasklist_Remind_File_Silent"},  // its tries in the words
    {kQVLocalNoPermissionCode, "QV_Tasklist_Remind_Folder_No_Permission"},
    {kQVFileCutCode, "QV_Tasklist_Remind_File_Cut"},  // its tries in the words
    {kQVLocalFolderUnreadableCode, "QV_Tasklist_Remind_Folder_Unreadable"},
    {kQVLocalDiskErrorCode, "QV_Tasklist_Remind_Local_Disk_Error"},
    {kQVLocalNameTooLongCode, "QV_Tasklist_Remind_Local_Name_Too_Long"},
    {kQVLocalNameNotAcceptedCode, "QV_Tasklist_Remind_Local_Name_Not_Accepted"},
    // Another download's partial file holds the name.
    {kQVPartialOfAnotherCode, "QV_Tasklist_Remind_Partial_Of_Other"},
    {kQVTimedOutCode, "QV_Job_Device_Not_Answering"},  // a transfer whose device stopped answering
    {kQVLocalLinkCode, "QV_Tasklist_Remind_Local_Link"},
    {kQVUnsafeLocalNameCode, "QV_Tasklist_Remind_Unsafe_Name"},
    {kQVRefusedNameCode, "QV_More_Rename_Special_Characters"},
    {kQVNoResponseCode, "QV_Error_Code_Return"},
    {kQVSuccessCode, "QV_Error_Code_Success"},
    {100002, "QV_Remind_Logout_Fail"},
    {100049, "QV_Setting_Upgrade_Fail"},
    {110000, "QV_SetUI_Failed_Operation"},
    {110001, "QV_Error_Code_110001"},
    {110002, "QV_Error_Code_110002"},
    {110003, "QV_Error_Code_110003"},
    {110005, "QV_Error_Code_110005"},
    {110006, "QV_Error_Code_110006"},
    {110007, "QV_Tasklist_Remind_Error3"},
    {110008, "QV_Error_Code_110008"},
    {110009, "QV_Error_Code_110009"},
    {110010, "QV_Error_Code_110010"},
    {110011, "QV_Error_Code_110011"},
    {110012, "QV_Error_Code_110012"},
    {110013, "QV_Error_Code_110013"},  // the hidden space's refusals: turned on already
    {110015, "QV_Error_Code_110015"},  // ... a password set already
    {110016, "QV_Error_Code_110016"},  // ... the SMS code is not the one the device holds (wrong, used, old)
    {110017, "QV_Login_Prompt_Password_Error"},  // followed by " (110017)"
    {110019, "QV_Error_Code_110019"},            // the hidden space is not unlocked
    {110100, "QV_Error_Code_110100"},
    {110102, "QV_Error_Code_110102"},
    {110103, "QV_Error_Code_110103"},
    {110104, "QV_Error_Code_110104"},
    {110105, "QV_Error_Code_110105"},
    {110106, "QV_Error_Code_110106"},
    {110107, "QV_Error_Code_110107"},
    {110108, "QV_Error_Code_110108"},
    {110109, "QV_Error_Code_110109"},
    {110200, "QV_Error_Code_110200"},
    {110201, "QV_Error_Code_110201"},
    {110202, "QV_Tasklist_Remind_Error0"},
    {110203, "QV_Error_Code_110203"},
    {110204, "QV_Error_Code_110204"},
    {110205, "QV_More_Rename_Updata_Error"},
    {110206, "QV_Error_Code_110206"},
    {110207, "QV_Error_Code_110207"},
    {110208, "QV_Error_Code_110208"},
    {110209, "QV_Error_Code_110209"},
    {110210, "QV_Remind_Operate_Delete_Failed"},
    {110211, "QV_Error_Code_110211"},
    {110212, "QV_Error_Code_110212"},
    {110213, "QV_Error_Code_110213"},
    {110214, "QV_Error_Code_110214"},
    {110215, "QV_SetUI_Failed_Operation"},
    {110216, "QV_Tasklist_Remind_Nospace"},
    {110217, "QV_Error_Code_110217"},
    {110218, "QV_Tasklist_Remind_Error2"},
    {110219, "QV_Error_Code_110219"},
    {110220, "QV_Error_Code_110220"},
    {110221, "QV_Error_Code_110221"},
    {110222, "QV_Error_Code_110222"},
    {110223, "QV_Error_Code_110223"},
    {110224, "QV_Error_Code_110224"},
    {110225, "QV_Error_Code_110225"},
    {110226, "QV_Error_Code_110226"},
    {110227, "QV_Error_Code_110227"},
    {110229, "QV_Error_Code_110229"},
    {110230, "QV_Error_Code_110230"},
    {110240, "QV_Tag_Remind_Fail"},
    {110241, "QV_Error_Code_110241"},
    {110242, "QV_Error_Code_110242"},
    {110251, "QV_Error_Code_110251"},
    {110252, "QV_Error_Code_110252"},
    {110253, "QV_Error_Code_110253"},
    {110254, "QV_Error_Code_110254"},
    {110255, "QV_setting_upgrade_fail_illegal_fw"},
    {110256, "QV_setting_upgrade_fail_illegal_fw"},
    {110257, "QV_setting_upgrade_fail_illegal_fw"},
    {110258, "QV_Error_Code_110258"},
    {110259, "QV_setting_upgrade_fail_illegal_fw"},
    {110260, "QV_setting_upgrade_fail_illegal_fw"},
    {110261, "QV_Error_Code_110261"},
    {110263, "QV_Tag_Remind_Fail"},
    {110264, "QV_Error_Code_110264"},
    {110265, "QV_Admin_Toast_Limit_Fail"},
    {110266, "QV_Admin_Toast_Limit_Fail"},
    {110267, "QV_Error_Code_110267"},
    {110268, "QV_Admin_Toast_Limit_Fail"},
    {110269, "QV_Error_Code_110269"},
    {110270, "QV_Error_Code_110270"},
    {110271, "QV_Error_Code_110271"},
    {110272, "QV_Remind_Unable_Bound"},
    {110273, "QV_Error_Code_110273"},
    {110274, "QV_Error_Code_110274"},
    {110275, "QV_Admin_Invite_Error_Unregistered"},
    {110276, "QV_Error_Code_110276"},
    {110277, "QV_Admin_Toast_Limit_Fail"},
    {110278, "QV_Error_Code_110278"},
    {110279, "QV_Error_Code_110279"},
    {110280, "QV_Remind_Operate_Delete_Failed"},
    {110281, "QV_Error_Code_110281"},
    {110282, "QV_Remind_NO_Userspace"},
    {110283, "QV_Error_Code_110283"},
    {110284, "QV_Error_Code_110284"},
    {110285, "QV_Error_Code_110285"},
    {110286, "QV_Error_Code_110286"},
    {110315, "QV_Error_Code_110315"},
    {113002, "QV_Error_Code_113002"},
    {113100, "QV_Error_Code_113100"},
    {113101, "QV_Error_Code_113101"},
    {113102, "QV_Error_Code_113102"},
    {113103, "QV_Error_Code_113103"},
    {113115, "QV_Tasklist_Remind_Partial_Gone"},        // the partial file or its folder was removed
    {113116, "QV_Tasklist_Remind_Local_File_Refused"},  // the local file's name is not ours to write
    {114000, "QV_Error_Code_114000"},
    {115000, "QV_Error_Code_115000"},
    {120000, "QV_Error_Code_120000"},
    {120001, "QV_Error_Code_120001"},
    {120002, "QV_Error_Code_120002"},
    {120003, "QV_Error_Code_120003"},
    {120004, "QV_Error_Code_120004"},
    {120005, "QV_Tasklist_Remind_Nospace_User"},
    {kQVDiskFullCode, "QV_Tasklist_Remind_Disk_Full"},
    {kQVFolderNotWritableCode, "QV_Tasklist_Remind_Folder_Not_Writable"},
};

static_assert(std::is_sorted(std::begin(kErrorRows), std::end(kErrorRows),
                             [](const ErrorRow &a, const ErrorRow &b) { return a.code < b.code; }));

// The row of `code` (null: none).
const ErrorRow *rowOf(int64_t code) {
    const auto *row = std::lower_bound(std::begin(kErrorRows), std::end(kErrorRows), code,
                                       [](const ErrorRow &r, int64_t c) { return r.code < c; });
    return row != std::end(kErrorRows) && row->code == code ? row : nullptr;
}
}  // namespace

int64_t qvLocalFaultCode(int error, QVNasFaultStep step) {
    return qvNasLocalFaultCode(error, step);
}

bool qvSameCause(int64_t a, int64_t b) {
    if (a == b) return true;
    const int ea = qvLocalErrnoOf(a), eb = qvLocalErrnoOf(b);
    if (ea == 0 || eb == 0) return false;
    const char *ra = qvNasLocalFaultReason(ea), *rb = qvNasLocalFaultReason(eb);
    return ra && rb && std::strcmp(ra, rb) == 0;
}

// The SDK's table of local faults names the reason's words; any other errno reads as a system error with its
// number, in the catalogue's words (never the C library's).
QString QVPrivateTools::localFaultReason(int error) {
    if (const char *key = qvNasLocalFaultReason(error)) return localizedOrKey(QString::fromLatin1(key));
    return localizedOrKey(QStringLiteral("QV_Local_Reason_System_Error")).arg(error);
}

bool QVPrivateTools::hasErrorMessage(int64_t code) {
    return rowOf(code) != nullptr || qvLocalErrnoOf(code) != 0;
}

QString QVPrivateTools::getErrorMessageNaming(int64_t code, const QString &fileName) {
    if (!fileName.isEmpty() && (code == kQVLocalNameNotAcceptedCode || code == kQVLocalNameTooLongCode))
        return internationalizationCopywriterProcessing(
            localizedOrKey(code == kQVLocalNameNotAcceptedCode
                               ? QStringLiteral("QV_Tasklist_Remind_Local_Name_Not_Accepted_At")
                               : QStringLiteral("QV_Tasklist_Remind_Local_Name_Too_Long_At")),
            {fileName});
    return getErrorMessage(code);
}

QString QVPrivateTools::getErrorMessage(int64_t code) {
    if (const int error = qvLocalErrnoOf(code))
        return localizedOrKey(QStringLiteral("QV_Tasklist_Remind_Local_Disk_Error_Reason"))
            .arg(localFaultReason(error));
    const ErrorRow *row = rowOf(code);
    if (!row) return QStringLiteral("Error Code : ") + QString::number(code);
    const QString message = localizedOrKey(QString::fromLatin1(row->key));
    // The one row that shows its code: after a space, so that it does not read as part of the word.
    if (code == kQVWrongPasswordCode) return message + QStringLiteral(" (%1)").arg(code);
    if (code == kQVFileCutCode || code == kQVFileSilentCode)
        return internationalizationCopywriterProcessing(message, {QString::number(kQVFileCutTries)});
    return message;
}
