/*
 * Builds the confirm sheet asked before a photo is deleted; it only fills in the texts, object
 * names and icon, and leaves showing the sheet and acting on the answer to the caller.
 */
#include "photos/PhotoDeleteQuestion.h"

#include "tools/QVPrivateTools.h"

appkit::ConfirmSheet photoDeleteQuestion(bool hiddenSpace, const QString &name) {
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("photoDeleteAlert");
    sheet.title = QVPrivateTools::localizedOrKey(QStringLiteral("QV_Photo_Viewer"));
    sheet.text = QVPrivateTools::localizedOrKey(QStringLiteral("QV_MAC_File_Delete_Remind"));
    sheet.okTitle = QVPrivateTools::localizedOrKey(QStringLiteral("QV_Control_Definite"));
    sheet.cancelTitle = QVPrivateTools::localizedOrKey(QStringLiteral("QV_Control_Cancel"));
    sheet.okName = QStringLiteral("photoDeleteAlert.definite");
    // The title for a one-item list, a blank line, then the sentence chosen by `hiddenSpace`.
    sheet.details = QVPrivateTools::itemsTitle({name}) + QStringLiteral("\n\n") +
                    QVPrivateTools::localizedOrKey(hiddenSpace ? QStringLiteral("QV_Private_Delete_Details")
                                                               : QStringLiteral("QV_Delete_To_Recycle_Bin"));
    sheet.icon = QMessageBox::Warning;
    return sheet;
}
