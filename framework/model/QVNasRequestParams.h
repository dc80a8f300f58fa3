// The names of a request's parameters in its task's requestDict: the broker files them, the bridge reads
// them. One constant per name, so that both sides spell it once; the names themselves (typos included) stay
// as the callers and the tests know them.
#pragma once

#include <QString>

// Shared by several families: addresses, pages, paths, cancels.
inline constexpr QLatin1String kParam_ip{"ip"};
inline constexpr QLatin1String kParam_startIndex{"startIndex"};
inline constexpr QLatin1String kParam_count{"count"};
inline constexpr QLatin1String kParam_sequenceType{"sequenceType"};
inline constexpr QLatin1String kParam_searchPathInfo{"searchPathInfo"};
inline constexpr QLatin1String kParam_filePathInfo{"filePathInfo"};
inline constexpr QLatin1String kParam_userId{"userId"};
inline constexpr QLatin1String kParam_cancelSeq{"cancelSeq"};  // the request a cancel or close names

// Service and session: start, gateway, registration and login, nick name, device status, folder page.
inline constexpr QLatin1String kParam_ipAddress{"ipAddress"};
inline constexpr QLatin1String kParam_getwayIP{"getwayIP"};
inline constexpr QLatin1String kParam_data{"data"};  // the registration's map, or the device to log in to
inline constexpr QLatin1String kParam_dev_name{"dev_name"};  // inside the registration's "data"
inline constexpr QLatin1String kParam_dev_uuid{"dev_uuid"};  // inside the registration's "data"
inline constexpr QLatin1String kParam_deviceNickName{"deviceNickName"};
inline constexpr QLatin1String kParam_deviceStatus{"deviceStatus"};
inline constexpr QLatin1String kParam_existPathInfo{"existPathInfo"};

// Listings and queries.
inline constexpr QLatin1String kParam_uncached{"uncached"};  // a folder page asked past the command cache
inline constexpr QLatin1String kParam_typeList{"typeList"};
inline constexpr QLatin1String kParam_filterFlag{"filterFlag"};  // filed, not sent
inline constexpr QLatin1String kParam_fileType{"fileType"};
inline constexpr QLatin1String kParam_deletePathInfo{"deletePathInfo"};
inline constexpr QLatin1String kParam_dirPathInfo{"dirPathInfo"};
inline constexpr QLatin1String kParam_fromPathInfo{"fromPathInfo"};
inline constexpr QLatin1String kParam_toPathInfo{"toPathInfo"};
inline constexpr QLatin1String kParam_fileTagNameList{"fileTagNameList"};
inline constexpr QLatin1String kParam_filePathInfoList{"filePathInfoList"};
inline constexpr QLatin1String kParam_coordinate2DInfo{"coordinate2DInfo"};
inline constexpr QLatin1String kParam_searchTitleList{"searchTitleList"};
inline constexpr QLatin1String kParam_searchType{"searchType"};
inline constexpr QLatin1String kParam_sortType{"sortType"};
inline constexpr QLatin1String kParam_childCount{"childCount"};
inline constexpr QLatin1String kParam_aggregateId{"aggregateId"};
inline constexpr QLatin1String kParam_logId{"logId"};
inline constexpr QLatin1String kParam_bucketId{"bucketId"};

// Transfers and operations.
inline constexpr QLatin1String kParam_localPath{"localPath"};
inline constexpr QLatin1String kParam_downloadPathInfo{"downloadPathInfo"};
inline constexpr QLatin1String kParam_uploadDataInfo{"uploadDataInfo"};
inline constexpr QLatin1String kParam_targetPathInfo{"targetPathInfo"};
inline constexpr QLatin1String kParam_deletePathInfoList{"deletePathInfoList"};
inline constexpr QLatin1String kParam_filePath{"filePath"};
inline constexpr QLatin1String kParam_fileSize{"fileSize"};
inline constexpr QLatin1String kParam_fileModifyTime{"fileModifyTime"};
inline constexpr QLatin1String kParam_authValue{"authValue"};
inline constexpr QLatin1String kParam_desPath{"desPath"};
inline constexpr QLatin1String kParam_logType{"logType"};

// Administration.
inline constexpr QLatin1String kParam_adminPassword{"adminPassword"};
inline constexpr QLatin1String kParam_oldAdminPassword{"oldAdminPassword"};
inline constexpr QLatin1String kParam_newAdminPassword{"newAdminPassword"};
inline constexpr QLatin1String kParam_bindFlag{"bindFlag"};
inline constexpr QLatin1String kParam_userName{"userName"};
inline constexpr QLatin1String kParam_spaceLimitEnable{"spaceLimitEnable"};
inline constexpr QLatin1String kParam_spaceLimitSet{"spaceLimitSet"};
inline constexpr QLatin1String kParam_limitSpace{"limitSpace"};
inline constexpr QLatin1String kParam_clearFlag{"clearFlag"};
inline constexpr QLatin1String kParam_plugBackupConfigInfo{"plugBackupConfigInfo"};
inline constexpr QLatin1String kParam_sambaStatus{"sambaStatus"};
inline constexpr QLatin1String kParam_self_start_val{"self_start_val"};
inline constexpr QLatin1String kParam_timeMin{"timeMin"};
inline constexpr QLatin1String kParam_switchFlag{"switchFlag"};
inline constexpr QLatin1String kParam_switchType{"switchType"};
inline constexpr QLatin1String kParam_deviceSwitchTimeInfo{"deviceSwitchTimeInfo"};

// Hidden space, share links, recycle bin.
inline constexpr QLatin1String kParam_password{"password"};
inline constexpr QLatin1String kParam_verifyCode{"verifyCode"};
inline constexpr QLatin1String kParam_shareFileList{"shareFileList"};
inline constexpr QLatin1String kParam_shapeType{"shapeType"};
inline constexpr QLatin1String kParam_invalidType{"invalidType"};
inline constexpr QLatin1String kParam_shareInfo{"shareInfo"};
inline constexpr QLatin1String kParam_recycleRestoreList{"recycleRestoreList"};
inline constexpr QLatin1String kParam_recycleDeleteList{"recycleDeleteList"};
inline constexpr QLatin1String kParam_recycleInfo{"recycleInfo"};

// QR-code login and firmware.
inline constexpr QLatin1String kParam_authId{"authId"};
inline constexpr QLatin1String kParam_authUrl{"authUrl"};
inline constexpr QLatin1String kParam_authCode{"authCode"};
inline constexpr QLatin1String kParam_nickName{"nickName"};
inline constexpr QLatin1String kParam_imageUrl{"imageUrl"};
inline constexpr QLatin1String kParam_language{"language"};

// The map the bridge hands the broker with a pushed refresh token (the delegate's token operation).
inline constexpr QLatin1String kParam_refreshToken{"refreshToken"};
inline constexpr QLatin1String kParam_exprect{"exprect"};
