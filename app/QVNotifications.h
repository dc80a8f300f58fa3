// Every notification the application posts or observes, by its exact name.
#pragma once

inline constexpr char kNotif_com_qvNas_TabChanged[] = "com.qvNas.TabChanged";
inline constexpr char kNotif_com_qvNas_UserLogout[] = "com.qvNas.UserLogout";
inline constexpr char kNotif_com_qvNas_deviceShowType[] = "com.qvNas.deviceShowType";
inline constexpr char kNotif_com_qvNas_UserSearchInputEnd[] = "com.qvNas.UserSearchInputEnd";
inline constexpr char kNotif_com_qvNas_UserSearchClosed[] = "com.qvNas.UserSearchClosed";
inline constexpr char kNotif_com_qvNas_filesController_DidPush[] = "com.qvNas.filesController.DidPush";
inline constexpr char kNotif_com_qvNas_selectWindowClose[] = "com.qvNas.selectWindowClose";
inline constexpr char kNotif_com_qvNas_loginSuccess[] = "com.qvNas.loginSuccess";
// The transfer scheduler: a task's status, progress, speed or time left changed (object: the task).
inline constexpr char kNotif_QVTransportFilesNotification[] = "QVTransportFilesNotification";
// An upload put a file into a device folder (userInfo: "bucket" and "path" of that folder).
inline constexpr char kNotif_QVTransportUploadFileDoneNotification[] =
    "QVTransportUploadFileDoneNotification";
// The number of tasks of a direction changed (no object).
inline constexpr char kNotif_QVTransportCountChangeNotification[] = "QVTransportCountChangeNotification";
// The signed-in account's task database could not be read and a new one was started: a notice waits
// (QVOperateTransportManage::takeKeptAsideNotice; no object).
inline constexpr char kNotif_QVTransferListKeptAsideNotification[] = "QVTransferListKeptAsideNotification";
// The signed-in account's task database cannot be opened or written, so no task can be stored: a notice
// waits (QVOperateTransportManage::takeOpenFaultNotice; no object).
inline constexpr char kNotif_QVTransferListCannotOpenNotification[] = "QVTransferListCannotOpenNotification";
// The device session's further reconnect tries changed: one waits, runs, or none is left
// (QVSingletonData::reconnectState; no object).
inline constexpr char kNotif_QVReconnectStateNotification[] = "QVReconnectStateNotification";
// A new access token is in place (renewed, or a sign-in): a panel whose account call was refused for its
// token asks again (no object).
inline constexpr char kNotif_QVAccessTokenChangedNotification[] = "QVAccessTokenChangedNotification";
