<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>QV</name>
    <message>
        <source>%d秒后重试</source>
        <translation>Retry in %d s</translation>
    </message>
    <message>
        <source>QV_About_Remind_Send_Done</source>
        <translation>記錄已傳送</translation>
    </message>
    <message>
        <source>QV_About_Remind_Sending_Log</source>
        <translation>正在傳送記錄…</translation>
    </message>
    <message>
        <source>QV_Admin_About_Device_Version</source>
        <translation>裝置版本</translation>
    </message>
    <message>
        <source>QV_Admin_HDD_FileSystem_Time</source>
        <translation>%s天 %s:%s:%s</translation>
    </message>
    <message>
        <source>QV_Admin_Invite_Error_Phonenumber</source>
        <translation>This phone number is not valid for the chosen area code</translation>
    </message>
    <message>
        <source>QV_Admin_Invite_Error_Unregistered</source>
        <translation>該帳號未註冊</translation>
    </message>
    <message>
        <source>QV_Admin_Toast_Limit_Fail</source>
        <translation>空間限額設定失敗</translation>
    </message>
    <message>
        <source>QV_All_Folder_Public</source>
        <translation>公共空間</translation>
    </message>
    <message>
        <source>QV_Backup_Select_Auto</source>
        <translation>自動備份</translation>
    </message>
    <message>
        <source>QV_Backup_USB_To_Myspace</source>
        <translation>我的空間</translation>
    </message>
    <message>
        <source>QV_Backup_USB_To_Public</source>
        <translation>公共空間</translation>
    </message>
    <message>
        <source>QV_Bottom_Bar_Btn_Upload</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>QV_Bottom_Bar_Button_MyDowmloads</source>
        <translation>My downloads</translation>
    </message>
    <message>
        <source>QV_Control_Cancel</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>QV_Control_Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>QV_Control_Definite</source>
        <translation>確定</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Connect_Failed</source>
        <translation>The device could not be connected. Try again.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Local_Title</source>
        <translation>Devices on this network</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Next</source>
        <translation>Next</translation>
    </message>
    <message>
        <source>QV_Device_Choice_No_Device</source>
        <translation>No device is bound to this account yet. Add one on your local network.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_No_Local_Device</source>
        <translation>No device was found on this network. Check that it is switched on and connected, then search again.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Rescan</source>
        <translation>Search again</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Title</source>
        <translation>Choose a device</translation>
    </message>
    <message>
        <source>QV_File_Manager_Document</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>QV_File_Manager_Image</source>
        <translation>圖片</translation>
    </message>
    <message>
        <source>QV_File_Manager_Music</source>
        <translation>音樂</translation>
    </message>
    <message>
        <source>QV_File_Manager_Unknown</source>
        <translation>未知</translation>
    </message>
    <message>
        <source>QV_File_Manager_Video</source>
        <translation>視訊</translation>
    </message>
    <message>
        <source>QV_Fileexplore_Operation_Space_Unknown</source>
        <translation>The free space on the device could not be read. Nothing was copied.</translation>
    </message>
    <message>
        <source>QV_Fileexplore_Operation_Warn_Tessera_No_Space</source>
        <translation>Not enough space on the device: %s needed, %s free.</translation>
    </message>
    <message>
        <source>QV_Files_Column_Modified</source>
        <translation>修改時間</translation>
    </message>
    <message>
        <source>QV_Files_Column_Name</source>
        <translation>名稱</translation>
    </message>
    <message>
        <source>QV_Files_Column_Size</source>
        <translation>大小</translation>
    </message>
    <message>
        <source>QV_Files_Refresh</source>
        <translation>重新整理</translation>
    </message>
    <message>
        <source>QV_Files_Sort_Name</source>
        <translation>依名稱排序</translation>
    </message>
    <message>
        <source>QV_Files_Sort_Time</source>
        <translation>依時間排序</translation>
    </message>
    <message>
        <source>QV_Firmware_Reconnect</source>
        <translation>Reconnect</translation>
    </message>
    <message>
        <source>QV_Firmware_Update_Confirm</source>
        <translation>The device restarts during the update and cannot be used until it has finished. Keep it powered on. Start the update now?</translation>
    </message>
    <message>
        <source>QV_Firmware_Update_Keep_Power</source>
        <translation>Keep the device powered on until the update has finished.</translation>
    </message>
    <message>
        <source>QV_Firmware_Update_Now</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>QV_Firmware_Update_Start</source>
        <translation>Start update</translation>
    </message>
    <message>
        <source>QV_Firmware_Update_Title</source>
        <translation>Firmware update</translation>
    </message>
    <message>
        <source>QV_Firmware_Updating</source>
        <translation>Updating the firmware…</translation>
    </message>
    <message>
        <source>QV_Initialize_Remind_Format_Fail</source>
        <translation>磁碟格式化失敗</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Confirm</source>
        <translation>將傳送本應用程式的記錄檔（壓縮前 %s）到 %s，其中不含密碼或權杖。</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Confirm_Title</source>
        <translation>將應用程式記錄傳送給客服？</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Not_Configured</source>
        <translation>此電腦未設定記錄傳送</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Send</source>
        <translation>傳送</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Zip_Failed</source>
        <translation>無法封裝記錄</translation>
    </message>
    <message>
        <source>QV_Login_Auto_Login</source>
        <translation>Remember me and sign in automatically</translation>
    </message>
    <message>
        <source>QV_Login_Btn_Forgot_Password</source>
        <translation>Forgot password?</translation>
    </message>
    <message>
        <source>QV_Login_Btn_Login</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>QV_Login_Btn_Obtain_Validation_Code</source>
        <translation>Get code</translation>
    </message>
    <message>
        <source>QV_Login_Btn_Register</source>
        <translation>Create an account</translation>
    </message>
    <message>
        <source>QV_Login_Error_Check_Password</source>
        <translation>The phone number or the password is wrong. Check them and try again.</translation>
    </message>
    <message>
        <source>QV_Login_Error_Generic</source>
        <translation>Signing in did not succeed. Please try again.</translation>
    </message>
    <message>
        <source>QV_Login_Error_Network</source>
        <translation>The sign-in service cannot be reached. Check the network connection and try again.</translation>
    </message>
    <message>
        <source>QV_Login_Error_Service_Unavailable</source>
        <translation>The sign-in service is not available right now. Please try again later.</translation>
    </message>
    <message>
        <source>QV_Login_Password_Login</source>
        <translation>Sign in with password</translation>
    </message>
    <message>
        <source>QV_Login_Private_Fail</source>
        <translation>登入裝置失敗</translation>
    </message>
    <message>
        <source>QV_Login_Prompt_Password_Error</source>
        <translation>密碼錯誤</translation>
    </message>
    <message>
        <source>QV_Login_Prompt_Password_Not_Match</source>
        <translation>The passwords do not match</translation>
    </message>
    <message>
        <source>QV_Login_QR_Hint</source>
        <translation>Scan the code with the Tessera phone app</translation>
    </message>
    <message>
        <source>QV_Login_QR_Refresh</source>
        <translation>Get a new code</translation>
    </message>
    <message>
        <source>QV_Login_QR_Title</source>
        <translation>Sign in with QR code</translation>
    </message>
    <message>
        <source>QV_Login_Remind_Enter_Password</source>
        <translation>請輸入密碼</translation>
    </message>
    <message>
        <source>QV_Login_Remind_Enter_Phone</source>
        <translation>Phone number</translation>
    </message>
    <message>
        <source>QV_Login_Remind_Enter_Validation_Code</source>
        <translation>SMS code</translation>
    </message>
    <message>
        <source>QV_Login_Signing_In</source>
        <translation>Signing in…</translation>
    </message>
    <message>
        <source>QV_MAC_Application_Version</source>
        <translation>版本</translation>
    </message>
    <message>
        <source>QV_MAC_Copy_To</source>
        <translation>複製到…</translation>
    </message>
    <message>
        <source>QV_MAC_Creating_Folder</source>
        <translation>正在建立資料夾…</translation>
    </message>
    <message>
        <source>QV_MAC_Cut_To</source>
        <translation>移動到…</translation>
    </message>
    <message>
        <source>QV_MAC_File_Creat_Done</source>
        <translation>資料夾已建立</translation>
    </message>
    <message>
        <source>QV_MAC_File_Delete_Remind</source>
        <translation>確定刪除所選項目嗎？</translation>
    </message>
    <message>
        <source>QV_MAC_Input_Empty</source>
        <translation>請輸入名稱</translation>
    </message>
    <message>
        <source>QV_MAC_Load_Failed_Retry</source>
        <translation>載入失敗，點擊重試</translation>
    </message>
    <message>
        <source>QV_MAC_Load_More</source>
        <translation>載入更多</translation>
    </message>
    <message>
        <source>QV_MAC_Login_Device_Notready</source>
        <translation>裝置尚未就緒，請稍後再試</translation>
    </message>
    <message>
        <source>QV_MAC_Login_QR_Failed</source>
        <translation>The QR code could not be loaded</translation>
    </message>
    <message>
        <source>QV_MAC_Music_Pause</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>QV_MAC_Network_Disconnect</source>
        <translation>網路已中斷</translation>
    </message>
    <message>
        <source>QV_MAC_Network_Reconnect</source>
        <translation>網路已連線</translation>
    </message>
    <message>
        <source>QV_MAC_No_More</source>
        <translation>沒有更多了</translation>
    </message>
    <message>
        <source>QV_MAC_Picture_Save</source>
        <translation>Saved to the %s folder</translation>
    </message>
    <message>
        <source>QV_MAC_Preview_Remind</source>
        <translation>This file cannot be opened here. Download it to open it.</translation>
    </message>
    <message>
        <source>QV_MAC_Private_Move</source>
        <translation>Move to…</translation>
    </message>
    <message>
        <source>QV_MAC_Share_Remind_Delete</source>
        <translation>The link stops working for everyone who has it.</translation>
    </message>
    <message>
        <source>QV_MAC_Tips_Number</source>
        <translation>%s failed files (%s)</translation>
    </message>
    <message>
        <source>QV_MAC_Transfer_Start</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>QV_MAC_View_Folder</source>
        <translation>Show in folder</translation>
    </message>
    <message>
        <source>QV_MDNS_Bindlist_Unbind</source>
        <translation>Unbind</translation>
    </message>
    <message>
        <source>QV_MDNS_Btn_Add_New</source>
        <translation>Add a device</translation>
    </message>
    <message>
        <source>QV_MDNS_Device_Login_Fail</source>
        <translation>The device was bound, but signing in to it failed. Try again.</translation>
    </message>
    <message>
        <source>QV_MDNS_Tip_Remove_Binding</source>
        <translation>Unbind the device "%s" from this account?</translation>
    </message>
    <message>
        <source>QV_Mac_Error</source>
        <translation>出錯了</translation>
    </message>
    <message>
        <source>QV_Main_Account</source>
        <translation>帳戶</translation>
    </message>
    <message>
        <source>QV_Main_All_Files</source>
        <translation>全部檔案</translation>
    </message>
    <message>
        <source>QV_Main_Downloading</source>
        <translation>正在下載</translation>
    </message>
    <message>
        <source>QV_Main_Hidden_Space</source>
        <translation>隱藏空間</translation>
    </message>
    <message>
        <source>QV_Main_Logout</source>
        <translation>登出</translation>
    </message>
    <message>
        <source>QV_Main_Recycle</source>
        <translation>資源回收筒</translation>
    </message>
    <message>
        <source>QV_Main_Search</source>
        <translation>搜尋檔案</translation>
    </message>
    <message>
        <source>QV_Main_Share</source>
        <translation>分享連結</translation>
    </message>
    <message>
        <source>QV_Main_Transport_Finished</source>
        <translation>傳輸完成</translation>
    </message>
    <message>
        <source>QV_Main_Upload</source>
        <translation>上傳</translation>
    </message>
    <message>
        <source>QV_Main_Upload_Target</source>
        <translation>上傳到裝置上的此資料夾</translation>
    </message>
    <message>
        <source>QV_Main_Uploading</source>
        <translation>正在上傳</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Capacity</source>
        <translation>磁碟</translation>
    </message>
    <message>
        <source>QV_Me_List_MyDownloads</source>
        <translation>我的下載</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Btn_Clear</source>
        <translation>Empty</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Btn_Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Btn_Restore</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Column_Remain</source>
        <translation>Time left</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Confirm_Clear</source>
        <translation>Delete the selected files for good?</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Remind_Clear</source>
        <translation>This cannot be undone.</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Select_All</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Tips_Clear</source>
        <translation>Empty the recycle bin?</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Tips_Restore</source>
        <translation>Restore the selected files to where they were?</translation>
    </message>
    <message>
        <source>QV_Me_RecycleBin_Tips_Restoring</source>
        <translation>Restoring…</translation>
    </message>
    <message>
        <source>QV_Me_Share_Remind_Expired</source>
        <translation>Expired</translation>
    </message>
    <message>
        <source>QV_Me_Share_Remind_Valid_Days</source>
        <translation>Days left: %s</translation>
    </message>
    <message>
        <source>QV_Me_Share_Remind_Valid_Hours</source>
        <translation>Hours left: %s</translation>
    </message>
    <message>
        <source>QV_Menu_Check_For_Update</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>QV_Menu_Download_Folder</source>
        <translation>Download Folder…</translation>
    </message>
    <message>
        <source>QV_Menu_Upload_Log</source>
        <translation>Send Logs…</translation>
    </message>
    <message>
        <source>QV_More_Detail_Size</source>
        <translation>大小：%s</translation>
    </message>
    <message>
        <source>QV_More_Detail_Tag_Done</source>
        <translation> finished</translation>
    </message>
    <message>
        <source>QV_More_Rename_BeUsed</source>
        <translation>該名稱已被使用</translation>
    </message>
    <message>
        <source>QV_More_Rename_Special_Characters</source>
        <translation>名稱不能包含特殊字元</translation>
    </message>
    <message>
        <source>QV_More_Rename_Updata_Error</source>
        <translation>重新命名失敗</translation>
    </message>
    <message>
        <source>QV_More_Rename_Updata_Success</source>
        <translation>重新命名成功</translation>
    </message>
    <message>
        <source>QV_Network_Remind_Anomaly</source>
        <translation>No network. Please connect to a network and try again.</translation>
    </message>
    <message>
        <source>QV_Photo_Delete</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>QV_Photo_Download</source>
        <translation>Save to Downloads</translation>
    </message>
    <message>
        <source>QV_Photo_Empty</source>
        <translation>No photos</translation>
    </message>
    <message>
        <source>QV_Photo_Full_Screen</source>
        <translation>Full screen</translation>
    </message>
    <message>
        <source>QV_Photo_Load_Failed</source>
        <translation>The photo could not be loaded</translation>
    </message>
    <message>
        <source>QV_Photo_Next</source>
        <translation>Next photo</translation>
    </message>
    <message>
        <source>QV_Photo_Previous</source>
        <translation>Previous photo</translation>
    </message>
    <message>
        <source>QV_Photo_Rotate_Left</source>
        <translation>Turn left</translation>
    </message>
    <message>
        <source>QV_Photo_Rotate_Right</source>
        <translation>Turn right</translation>
    </message>
    <message>
        <source>QV_Photo_Viewer</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>QV_Pictures_System_Photos</source>
        <translation>系統相簿</translation>
    </message>
    <message>
        <source>QV_Private_Btn_Forget_Password</source>
        <translation>Forgot password?</translation>
    </message>
    <message>
        <source>QV_Private_Btn_Lock</source>
        <translation>Lock</translation>
    </message>
    <message>
        <source>QV_Private_Btn_Open</source>
        <translation>開啟</translation>
    </message>
    <message>
        <source>QV_Private_Btn_Unlock</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>QV_Private_Error_Enable_State</source>
        <translation>The hidden space's state could not be read.</translation>
    </message>
    <message>
        <source>QV_Private_Error_Info</source>
        <translation>The hidden space's details could not be read.</translation>
    </message>
    <message>
        <source>QV_Private_Error_Set_Password</source>
        <translation>The hidden space's password could not be set.</translation>
    </message>
    <message>
        <source>QV_Private_Error_State</source>
        <translation>The hidden space's state could not be read.</translation>
    </message>
    <message>
        <source>QV_Private_Error_Turn_On</source>
        <translation>The hidden space could not be switched on.</translation>
    </message>
    <message>
        <source>QV_Private_Folder_Download_Refused</source>
        <translation>Folders of the hidden space cannot be downloaded; download their files instead</translation>
    </message>
    <message>
        <source>QV_Private_Out_To</source>
        <translation>Move out to…</translation>
    </message>
    <message>
        <source>QV_Private_Password</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>QV_Private_Password_Again</source>
        <translation>Confirm</translation>
    </message>
    <message>
        <source>QV_Private_Password_Length_Error</source>
        <translation>The password must be 6 to 32 characters long</translation>
    </message>
    <message>
        <source>QV_Private_Password_Rule</source>
        <translation>Both entries must match and have 6 to 32 characters.</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Confirm_Password</source>
        <translation>Confirm the password</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Enter_Password</source>
        <translation>Enter the hidden-space password</translation>
    </message>
    <message>
        <source>QV_Private_Remind_No_Permission</source>
        <translation>The hidden space cannot be opened</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Open</source>
        <translation>The hidden space is off. Switch it on and set its password?</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Set_Password</source>
        <translation>請為隱私空間設定密碼</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Set_Tip_Password</source>
        <translation>Password (6 to 32 characters)</translation>
    </message>
    <message>
        <source>QV_Private_Reset_Title</source>
        <translation>Reset the hidden-space password</translation>
    </message>
    <message>
        <source>QV_Private_Tip_Count</source>
        <translation>A verification code will be sent by SMS to %s.</translation>
    </message>
    <message>
        <source>QV_Private_Tip_In</source>
        <translation>Moving into the hidden space…</translation>
    </message>
    <message>
        <source>QV_Private_Title</source>
        <translation>隱藏空間</translation>
    </message>
    <message>
        <source>QV_Remind_Backup_Bak_Left</source>
        <translation>剩餘%s個</translation>
    </message>
    <message>
        <source>QV_Remind_Clear_Wait</source>
        <translation>正在清理快取…</translation>
    </message>
    <message>
        <source>QV_Remind_CopyTo_Error_1</source>
        <translation>A folder cannot go into itself or one of its sub-folders.</translation>
    </message>
    <message>
        <source>QV_Remind_Copying</source>
        <translation>Copying…</translation>
    </message>
    <message>
        <source>QV_Remind_Data_Processing</source>
        <translation>資料處理中…</translation>
    </message>
    <message>
        <source>QV_Remind_Logout_Fail</source>
        <translation>登出失敗</translation>
    </message>
    <message>
        <source>QV_Remind_Moving</source>
        <translation>Moving…</translation>
    </message>
    <message>
        <source>QV_Remind_NO_Userspace</source>
        <translation>沒有使用者空間</translation>
    </message>
    <message>
        <source>QV_Remind_Network_Change</source>
        <translation>網路已變更，正在重新連線…</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Cut_Done</source>
        <translation>%s files went to %s.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Failed</source>
        <translation>刪除失敗</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Success</source>
        <translation>刪除成功</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Wait</source>
        <translation>Deleting, please wait…</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Copy_Failed</source>
        <translation>“%s”未能複製。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Move_Failed</source>
        <translation>“%s”未能移動。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Name_Taken</source>
        <translation>目標資料夾中已有“%s”，未作取代。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Not_Replaced</source>
        <translation>目標資料夾中已有“%s”，裝置沒有取代它。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Own_Folder</source>
        <translation>“%s”已在目標資料夾中。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Items_More</source>
        <translation>……另有 %s 項。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Part_Failed</source>
        <translation>%s of %s items failed.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Records_Delete</source>
        <translation>Delete this task? Files already transferred stay where they are.</translation>
    </message>
    <message>
        <source>QV_Remind_Share_No_Format</source>
        <translation>不支援此檔案格式</translation>
    </message>
    <message>
        <source>QV_Remind_Tips</source>
        <translation>Cancel sharing?</translation>
    </message>
    <message>
        <source>QV_Remind_Unable_Bound</source>
        <translation>無法綁定裝置</translation>
    </message>
    <message>
        <source>QV_Search_Remind_Result</source>
        <translation>搜尋結果</translation>
    </message>
    <message>
        <source>QV_Select_Path_Check_Failed</source>
        <translation>The folder could not be read. Try again.</translation>
    </message>
    <message>
        <source>QV_Select_Path_Hidden_Move</source>
        <translation>Move inside the hidden space</translation>
    </message>
    <message>
        <source>QV_Select_Path_Hidden_Space</source>
        <translation>Hidden space</translation>
    </message>
    <message>
        <source>QV_Select_Path_Modify</source>
        <translation>Show folders</translation>
    </message>
    <message>
        <source>QV_Select_Path_One_Item</source>
        <translation>“%s”</translation>
    </message>
    <message>
        <source>QV_Select_Path_Same_Name</source>
        <translation>目標資料夾中已有同名項目：%s。再次點擊「確定」繼續，是否取代由裝置決定。</translation>
    </message>
    <message>
        <source>QV_Select_Path_Upload_No_Files</source>
        <translation>Choose files first, then the folder to upload them to.</translation>
    </message>
    <message>
        <source>QV_SetUI_Failed_Operation</source>
        <translation>操作失敗</translation>
    </message>
    <message>
        <source>QV_SetUI_Success_Operation</source>
        <translation>操作成功</translation>
    </message>
    <message>
        <source>QV_Set_Choose_Folder</source>
        <translation>選擇…</translation>
    </message>
    <message>
        <source>QV_Set_Download</source>
        <translation>下載</translation>
    </message>
    <message>
        <source>QV_Set_Download_Folder</source>
        <translation>下載資料夾</translation>
    </message>
    <message>
        <source>QV_Set_Remember_Download_Folder</source>
        <translation>一律下載到此資料夾</translation>
    </message>
    <message>
        <source>QV_Setting_Upgrade_Fail</source>
        <translation>升級失敗</translation>
    </message>
    <message>
        <source>QV_Setting_Upgrade_Remind</source>
        <translation>The device is updating its firmware. Try again when it has finished.</translation>
    </message>
    <message>
        <source>QV_Setting_Upgrade_Timeout</source>
        <translation>The update timed out. Reconnect to the device and try again.</translation>
    </message>
    <message>
        <source>QV_Share_Cancel_Share</source>
        <translation>Cancel sharing</translation>
    </message>
    <message>
        <source>QV_Share_Column_Created</source>
        <translation>Created</translation>
    </message>
    <message>
        <source>QV_Share_Column_Name</source>
        <translation>Shared files</translation>
    </message>
    <message>
        <source>QV_Share_Column_Validity</source>
        <translation>Valid for</translation>
    </message>
    <message>
        <source>QV_Share_Copy_Link</source>
        <translation>Copy link</translation>
    </message>
    <message>
        <source>QV_Share_Copy_Link_Only</source>
        <translation>Copy link only</translation>
    </message>
    <message>
        <source>QV_Share_Copy_Link_Password</source>
        <translation>Copy link and password</translation>
    </message>
    <message>
        <source>QV_Share_Create</source>
        <translation>Create link</translation>
    </message>
    <message>
        <source>QV_Share_Create_Failed</source>
        <translation>The share link could not be created.</translation>
    </message>
    <message>
        <source>QV_Share_Create_Title</source>
        <translation>Share</translation>
    </message>
    <message>
        <source>QV_Share_Created</source>
        <translation>Your share link is ready</translation>
    </message>
    <message>
        <source>QV_Share_Data_Usage</source>
        <translation>Share traffic used: %s of %s</translation>
    </message>
    <message>
        <source>QV_Share_Empty</source>
        <translation>暫無分享連結</translation>
    </message>
    <message>
        <source>QV_Share_Kind</source>
        <translation>Who can open it</translation>
    </message>
    <message>
        <source>QV_Share_Learn_More</source>
        <translation>Learn more about sharing</translation>
    </message>
    <message>
        <source>QV_Share_Link</source>
        <translation>Link: %s</translation>
    </message>
    <message>
        <source>QV_Share_Link_Label</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>QV_Share_Link_Password</source>
        <translation>Password: %s</translation>
    </message>
    <message>
        <source>QV_Share_Link_Title</source>
        <translation>%s and others (%s files)</translation>
    </message>
    <message>
        <source>QV_Share_Name_Null</source>
        <translation>Unnamed share</translation>
    </message>
    <message>
        <source>QV_Share_Not_Cancelled</source>
        <translation>Some links were not cancelled</translation>
    </message>
    <message>
        <source>QV_Share_Password_Label</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>QV_Share_Permanent</source>
        <translation>Permanent</translation>
    </message>
    <message>
        <source>QV_Share_Public</source>
        <translation>Public link</translation>
    </message>
    <message>
        <source>QV_Share_Select_All</source>
        <translation>Select all</translation>
    </message>
    <message>
        <source>QV_Share_Seven_Days</source>
        <translation>7 days</translation>
    </message>
    <message>
        <source>QV_Share_Validity</source>
        <translation>Valid for</translation>
    </message>
    <message>
        <source>QV_Share_With_Password</source>
        <translation>Link with password</translation>
    </message>
    <message>
        <source>QV_Subtitle</source>
        <translation>字幕</translation>
    </message>
    <message>
        <source>QV_Subtitle_Above_The_Screen</source>
        <translation>螢幕上方</translation>
    </message>
    <message>
        <source>QV_Subtitle_Below_The_Screen</source>
        <translation>螢幕下方</translation>
    </message>
    <message>
        <source>QV_Subtitle_Font_Position</source>
        <translation>字幕位置</translation>
    </message>
    <message>
        <source>QV_Subtitle_Font_Size</source>
        <translation>字型大小</translation>
    </message>
    <message>
        <source>QV_Subtitle_Remind_Null</source>
        <translation>沒有找到字幕檔案</translation>
    </message>
    <message>
        <source>QV_Tag_Art</source>
        <translation>藝術</translation>
    </message>
    <message>
        <source>QV_Tag_Family</source>
        <translation>家庭</translation>
    </message>
    <message>
        <source>QV_Tag_Food</source>
        <translation>美食</translation>
    </message>
    <message>
        <source>QV_Tag_Landscape</source>
        <translation>風景</translation>
    </message>
    <message>
        <source>QV_Tag_Parenting</source>
        <translation>親子</translation>
    </message>
    <message>
        <source>QV_Tag_Photography</source>
        <translation>攝影</translation>
    </message>
    <message>
        <source>QV_Tag_Remind_Fail</source>
        <translation>標籤操作失敗</translation>
    </message>
    <message>
        <source>QV_Tag_Selftimer</source>
        <translation>自拍</translation>
    </message>
    <message>
        <source>QV_Tag_Tourism</source>
        <translation>旅遊</translation>
    </message>
    <message>
        <source>QV_Task_Build_Failed</source>
        <translation>建立資料夾失敗</translation>
    </message>
    <message>
        <source>QV_Task_Build_NewFolder</source>
        <translation>新建資料夾</translation>
    </message>
    <message>
        <source>QV_Task_Copy</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>QV_Task_Cut</source>
        <translation>Move</translation>
    </message>
    <message>
        <source>QV_Task_Delete</source>
        <translation>刪除</translation>
    </message>
    <message>
        <source>QV_Task_Download_Mobile</source>
        <translation>下載</translation>
    </message>
    <message>
        <source>QV_Task_Rename</source>
        <translation>重新命名</translation>
    </message>
    <message>
        <source>QV_Task_Share</source>
        <translation>分享</translation>
    </message>
    <message>
        <source>QV_Tasklist_Clear_Records</source>
        <translation>Clear records</translation>
    </message>
    <message>
        <source>QV_Tasklist_Delete_All</source>
        <translation>Delete all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Done_Downloadto</source>
        <translation>已下載至%s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Done_Uploadto</source>
        <translation>已上傳至%s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Empty_Download</source>
        <translation>暫無下載任務</translation>
    </message>
    <message>
        <source>QV_Tasklist_Empty_Finished</source>
        <translation>暫無已完成的傳輸</translation>
    </message>
    <message>
        <source>QV_Tasklist_Empty_Upload</source>
        <translation>暫無上傳任務</translation>
    </message>
    <message>
        <source>QV_Tasklist_Error_File_Upload</source>
        <translation>上傳失敗</translation>
    </message>
    <message>
        <source>QV_Tasklist_Error_Server_Timeout</source>
        <translation>伺服器回應逾時</translation>
    </message>
    <message>
        <source>QV_Tasklist_Pause_All</source>
        <translation>Pause all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Downloaing</source>
        <translation>下載中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error0</source>
        <translation>檔案不存在</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error2</source>
        <translation>名稱已存在</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error3</source>
        <translation>沒有權限</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error5</source>
        <translation>任務失敗</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error0</source>
        <translation>%s個檔案失敗</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error1</source>
        <translation>同名資料夾已存在</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Link</source>
        <translation>A link is in the way</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Nospace</source>
        <translation>裝置空間不足</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Nospace_User</source>
        <translation>使用者空間不足</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Pause</source>
        <translation>已暫停</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Unsafe_Name</source>
        <translation>Name not allowed here</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Uploaing</source>
        <translation>上傳中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Waiting</source>
        <translation>等待中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Start_All</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Tip_Remove</source>
        <translation>Delete every task in this list?</translation>
    </message>
    <message>
        <source>QV_Tasklist_Tip_Remove_Done</source>
        <translation>Clear every finished record? The files stay on disk.</translation>
    </message>
    <message>
        <source>QV_Tips_Backuping1</source>
        <translation>備份中</translation>
    </message>
    <message>
        <source>QV_Tips_Backuping4</source>
        <translation>已備份至%s</translation>
    </message>
    <message>
        <source>QV_Tips_Files</source>
        <translation>「%s」等 %s 項</translation>
    </message>
    <message>
        <source>QV_Toast_Unbind_Fail</source>
        <translation>The device could not be unbound. Try again later.</translation>
    </message>
    <message>
        <source>QV_Transfer_Column_Operate</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>QV_Transfer_Column_State</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>QV_Unlock_Switch_Account</source>
        <translation>Switch account</translation>
    </message>
    <message>
        <source>QV_Update_Check_Failed</source>
        <translation>檢查新版本失敗，請稍後再試。</translation>
    </message>
    <message>
        <source>QV_Update_Checking</source>
        <translation>正在檢查新版本…</translation>
    </message>
    <message>
        <source>QV_Update_Database</source>
        <translation>The device is updating its database. Try again when it has finished.</translation>
    </message>
    <message>
        <source>QV_Update_Download</source>
        <translation>下載</translation>
    </message>
    <message>
        <source>QV_Update_Latest</source>
        <translation>已是最新版本</translation>
    </message>
    <message>
        <source>QV_Update_Title</source>
        <translation>軟體更新</translation>
    </message>
    <message>
        <source>QV_Video_Remind_Failed</source>
        <translation>影片播放失敗</translation>
    </message>
    <message>
        <source>QV_setting_getotaupgrade_successful_tips_content</source>
        <translation>The firmware has been updated. Reconnect to the device to go on.</translation>
    </message>
    <message>
        <source>QV_setting_update_content1</source>
        <translation>新版本 %s 可用</translation>
    </message>
    <message>
        <source>QV_setting_update_content2</source>
        <translation>Size: %s</translation>
    </message>
    <message>
        <source>QV_setting_update_content3</source>
        <translation>What's new: %s</translation>
    </message>
    <message>
        <source>QV_setting_upgrade_fail_illegal_fw</source>
        <translation>韌體不合法</translation>
    </message>
    <message>
        <source>加载更多</source>
        <translation>載入更多</translation>
    </message>
    <message>
        <source>最后一页</source>
        <translation>最後一頁</translation>
    </message>
    <message>
        <source>正在加载</source>
        <translation>正在載入</translation>
    </message>
    <message>
        <source>获取验证码失败</source>
        <translation>The code could not be sent</translation>
    </message>
    <message>
        <source>请选择一个存储目录</source>
        <translation>請選擇一個儲存目錄</translation>
    </message>
    <message>
        <source>隐藏空间密码设置失败</source>
        <translation>The hidden-space password could not be set</translation>
    </message>
    <message>
        <source>验证码应为4~7位数字</source>
        <translation>The code must be 4 to 7 digits</translation>
    </message>
</context>
</TS>
