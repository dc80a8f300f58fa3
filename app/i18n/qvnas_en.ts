<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>QV</name>
    <message>
        <source>%d秒后重试</source>
        <translation>Retry in %d s</translation>
    </message>
    <message>
        <source>QV_About_Build</source>
        <translation>Build %1</translation>
    </message>
    <message>
        <source>QV_About_Column_Licence</source>
        <translation>Licence</translation>
    </message>
    <message>
        <source>QV_About_Column_Package</source>
        <translation>Package</translation>
    </message>
    <message>
        <source>QV_About_Column_Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>QV_About_Libraries</source>
        <translation>Built with these libraries:</translation>
    </message>
    <message>
        <source>QV_About_Remind_Send_Done</source>
        <translation>The logs were sent</translation>
    </message>
    <message>
        <source>QV_About_Remind_Sending_Log</source>
        <translation>Sending the logs…</translation>
    </message>
    <message>
        <source>QV_About_Version</source>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>QV_Admin_About_Device_Version</source>
        <translation>Device version</translation>
    </message>
    <message>
        <source>QV_Admin_HDD_FileSystem_Time</source>
        <translation>%s days %s:%s:%s</translation>
    </message>
    <message>
        <source>QV_Admin_Invite_Error_Phonenumber</source>
        <translation>This phone number is not valid for the chosen area code</translation>
    </message>
    <message>
        <source>QV_Admin_Invite_Error_Unregistered</source>
        <translation>This account is not registered</translation>
    </message>
    <message>
        <source>QV_Admin_Toast_Limit_Fail</source>
        <translation>Failed to set the space limit</translation>
    </message>
    <message>
        <source>QV_All_Folder_Public</source>
        <translation>Public space</translation>
    </message>
    <message>
        <source>QV_Backup_Select_Auto</source>
        <translation>Automatic backup</translation>
    </message>
    <message>
        <source>QV_Backup_USB_To_Myspace</source>
        <translation>My space</translation>
    </message>
    <message>
        <source>QV_Backup_USB_To_Public</source>
        <translation>Public space</translation>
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
        <source>QV_Connect_Fail_Connect</source>
        <translation>Could not connect to the device</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Device_Info</source>
        <translation>Could not get the device's connection details</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Disconnecting</source>
        <translation>Still disconnecting; try again in a moment</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_P2P_Info</source>
        <translation>Could not get the P2P information</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Parameter</source>
        <translation>Parameter error: the connection could not start</translation>
    </message>
    <message>
        <source>QV_Control_Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>QV_Control_Close</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>QV_Control_Definite</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>QV_Delete_To_Recycle_Bin</source>
        <translation>They go to the device's recycle bin, from which they can be restored.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Cloud_Failed</source>
        <translation>The devices of your account could not be loaded.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Cloud_Loading</source>
        <translation>Loading the devices of your account…</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Connect_Failed</source>
        <translation>The device could not be connected. Try again.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Connecting</source>
        <translation>Connecting to "%s"…</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Connecting_Internet</source>
        <translation>Reaching "%s" through the internet. This can take up to a minute.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_List_Failed</source>
        <translation>The list of your devices could not be loaded. Check the network connection, then press OK to try again.</translation>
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
        <source>QV_Device_Choice_Offline_Reason</source>
        <translation>"%s" is offline: it can be unbound, not chosen</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Pick_Hint</source>
        <translation>Choose an online device to go on</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Port_Held_Bar</source>
        <translation>Devices on this network cannot be found: another copy of Tessera on this computer holds the port that finds them. Quit it, or connect through the internet.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Port_Held_Search</source>
        <translation>No device can be found on this network: another copy of Tessera on this computer holds the port that finds devices. Quit it, or connect through the internet.</translation>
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
        <source>QV_Device_Choice_Uid_Refused</source>
        <translation>The device cannot be reached through the internet: the connection service does not know it. Connect to it on its own network, or contact support.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Unreachable</source>
        <translation>The device cannot be reached: it is not on this network, and it could not be reached through the internet. Check that it is switched on and connected, then try again.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Wait_Account</source>
        <translation>Choosing waits for the devices of your account</translation>
    </message>
    <message>
        <source>QV_Device_State_Bound</source>
        <translation>Already bound</translation>
    </message>
    <message>
        <source>QV_Device_State_Offline</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>QV_Device_State_On_This_Network</source>
        <translation>On this network</translation>
    </message>
    <message>
        <source>QV_Device_State_Online</source>
        <translation>Online</translation>
    </message>
    <message>
        <source>QV_Error_Code_110001</source>
        <translation>The device does not know this command</translation>
    </message>
    <message>
        <source>QV_Error_Code_110002</source>
        <translation>The request is not valid JSON</translation>
    </message>
    <message>
        <source>QV_Error_Code_110003</source>
        <translation>The request's JSON parameters are wrong</translation>
    </message>
    <message>
        <source>QV_Error_Code_110005</source>
        <translation>An upload must give its length</translation>
    </message>
    <message>
        <source>QV_Error_Code_110006</source>
        <translation>The file path is too long</translation>
    </message>
    <message>
        <source>QV_Error_Code_110008</source>
        <translation>Could not get the binding code</translation>
    </message>
    <message>
        <source>QV_Error_Code_110009</source>
        <translation>The binding code could not be verified</translation>
    </message>
    <message>
        <source>QV_Error_Code_110010</source>
        <translation>Could not set the user information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110011</source>
        <translation>Could not get the authorisation code</translation>
    </message>
    <message>
        <source>QV_Error_Code_110012</source>
        <translation>Could not get the P2P information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110013</source>
        <translation>The hidden space is already turned on</translation>
    </message>
    <message>
        <source>QV_Error_Code_110015</source>
        <translation>A password is already set for the hidden space</translation>
    </message>
    <message>
        <source>QV_Error_Code_110016</source>
        <translation>The verification code is wrong or no longer valid. Ask for a new code and enter it.</translation>
    </message>
    <message>
        <source>QV_Error_Code_110019</source>
        <translation>The hidden space is locked</translation>
    </message>
    <message>
        <source>QV_Error_Code_110100</source>
        <translation>Permission denied</translation>
    </message>
    <message>
        <source>QV_Error_Code_110102</source>
        <translation>The device is busy</translation>
    </message>
    <message>
        <source>QV_Error_Code_110103</source>
        <translation>The request timed out</translation>
    </message>
    <message>
        <source>QV_Error_Code_110104</source>
        <translation>The device is out of memory</translation>
    </message>
    <message>
        <source>QV_Error_Code_110105</source>
        <translation>File system error</translation>
    </message>
    <message>
        <source>QV_Error_Code_110106</source>
        <translation>The device could not allocate memory</translation>
    </message>
    <message>
        <source>QV_Error_Code_110107</source>
        <translation>System error</translation>
    </message>
    <message>
        <source>QV_Error_Code_110108</source>
        <translation>Could not delete the client information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110109</source>
        <translation>Could not get the service list</translation>
    </message>
    <message>
        <source>QV_Error_Code_110200</source>
        <translation>The move failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110201</source>
        <translation>Could not create the file</translation>
    </message>
    <message>
        <source>QV_Error_Code_110203</source>
        <translation>Could not get the file list</translation>
    </message>
    <message>
        <source>QV_Error_Code_110204</source>
        <translation>Could not create the folder</translation>
    </message>
    <message>
        <source>QV_Error_Code_110206</source>
        <translation>Could not read the file's details</translation>
    </message>
    <message>
        <source>QV_Error_Code_110207</source>
        <translation>The download failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110208</source>
        <translation>The upload check failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110209</source>
        <translation>The upload failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110211</source>
        <translation>Could not read the disk information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110212</source>
        <translation>The folder is empty</translation>
    </message>
    <message>
        <source>QV_Error_Code_110213</source>
        <translation>Could not check the backup file information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110214</source>
        <translation>Could not back up the file information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110217</source>
        <translation>Could not move the file or folder</translation>
    </message>
    <message>
        <source>QV_Error_Code_110219</source>
        <translation>Signing in failed; enter the password again</translation>
    </message>
    <message>
        <source>QV_Error_Code_110220</source>
        <translation>The root password already exists</translation>
    </message>
    <message>
        <source>QV_Error_Code_110221</source>
        <translation>Could not set the password</translation>
    </message>
    <message>
        <source>QV_Error_Code_110222</source>
        <translation>The old password is wrong</translation>
    </message>
    <message>
        <source>QV_Error_Code_110223</source>
        <translation>Sign in again</translation>
    </message>
    <message>
        <source>QV_Error_Code_110224</source>
        <translation>No root password is set</translation>
    </message>
    <message>
        <source>QV_Error_Code_110225</source>
        <translation>The search failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110226</source>
        <translation>Could not reset the password</translation>
    </message>
    <message>
        <source>QV_Error_Code_110227</source>
        <translation>Could not get the thumbnail</translation>
    </message>
    <message>
        <source>QV_Error_Code_110229</source>
        <translation>The quick upload check failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110230</source>
        <translation>Could not create the thumbnail</translation>
    </message>
    <message>
        <source>QV_Error_Code_110241</source>
        <translation>Could not get the records list</translation>
    </message>
    <message>
        <source>QV_Error_Code_110242</source>
        <translation>The network is not in remote mode</translation>
    </message>
    <message>
        <source>QV_Error_Code_110251</source>
        <translation>UCI error</translation>
    </message>
    <message>
        <source>QV_Error_Code_110252</source>
        <translation>A script failed to run</translation>
    </message>
    <message>
        <source>QV_Error_Code_110253</source>
        <translation>MCU failure</translation>
    </message>
    <message>
        <source>QV_Error_Code_110254</source>
        <translation>Network communication failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110258</source>
        <translation>The update check failed: the battery level is too low</translation>
    </message>
    <message>
        <source>QV_Error_Code_110261</source>
        <translation>Could not add the network scan</translation>
    </message>
    <message>
        <source>QV_Error_Code_110264</source>
        <translation>Could not read the administrator password</translation>
    </message>
    <message>
        <source>QV_Error_Code_110267</source>
        <translation>Could not read the system information</translation>
    </message>
    <message>
        <source>QV_Error_Code_110269</source>
        <translation>Could not read the storage status</translation>
    </message>
    <message>
        <source>QV_Error_Code_110270</source>
        <translation>Could not allow binding</translation>
    </message>
    <message>
        <source>QV_Error_Code_110271</source>
        <translation>Could not read whether binding is allowed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110273</source>
        <translation>Could not get the device ID</translation>
    </message>
    <message>
        <source>QV_Error_Code_110274</source>
        <translation>An HTTP request of the device failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110276</source>
        <translation>Could not read the user's limits</translation>
    </message>
    <message>
        <source>QV_Error_Code_110278</source>
        <translation>The limit is smaller than the space already used</translation>
    </message>
    <message>
        <source>QV_Error_Code_110279</source>
        <translation>The limit is larger than the disk</translation>
    </message>
    <message>
        <source>QV_Error_Code_110281</source>
        <translation>Could not read the user's space</translation>
    </message>
    <message>
        <source>QV_Error_Code_110283</source>
        <translation>The HTTP download failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110284</source>
        <translation>The server requires a firmware update</translation>
    </message>
    <message>
        <source>QV_Error_Code_110285</source>
        <translation>The firmware is being updated</translation>
    </message>
    <message>
        <source>QV_Error_Code_110286</source>
        <translation>The firmware update failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_110315</source>
        <translation>The file is locked</translation>
    </message>
    <message>
        <source>QV_Error_Code_113002</source>
        <translation>The user name does not exist</translation>
    </message>
    <message>
        <source>QV_Error_Code_113100</source>
        <translation>The administrator password could not be verified</translation>
    </message>
    <message>
        <source>QV_Error_Code_113101</source>
        <translation>Administrator authorisation failed</translation>
    </message>
    <message>
        <source>QV_Error_Code_113102</source>
        <translation>Could not get the space information</translation>
    </message>
    <message>
        <source>QV_Error_Code_113103</source>
        <translation>Could not get the space information</translation>
    </message>
    <message>
        <source>QV_Error_Code_114000</source>
        <translation>Could not get the space information</translation>
    </message>
    <message>
        <source>QV_Error_Code_115000</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>QV_Error_Code_120000</source>
        <translation>Unknown error</translation>
    </message>
    <message>
        <source>QV_Error_Code_120001</source>
        <translation>The firmware update timed out</translation>
    </message>
    <message>
        <source>QV_Error_Code_120002</source>
        <translation>The disk is not usable and must be initialised</translation>
    </message>
    <message>
        <source>QV_Error_Code_120003</source>
        <translation>The device's database is being updated</translation>
    </message>
    <message>
        <source>QV_Error_Code_120004</source>
        <translation>Could not read the database update's progress</translation>
    </message>
    <message>
        <source>QV_Error_Code_Return</source>
        <translation>The device returned an error</translation>
    </message>
    <message>
        <source>QV_Error_Code_Success</source>
        <translation>The task succeeded</translation>
    </message>
    <message>
        <source>QV_File_Manager_Document</source>
        <translation>Documents</translation>
    </message>
    <message>
        <source>QV_File_Manager_Image</source>
        <translation>Pictures</translation>
    </message>
    <message>
        <source>QV_File_Manager_Music</source>
        <translation>Music</translation>
    </message>
    <message>
        <source>QV_File_Manager_Unknown</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>QV_File_Manager_Video</source>
        <translation>Videos</translation>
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
        <translation>Modified</translation>
    </message>
    <message>
        <source>QV_Files_Column_Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>QV_Files_Column_Size</source>
        <translation>Size</translation>
    </message>
    <message>
        <source>QV_Files_Refresh</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>QV_Files_Select_All_Loaded</source>
        <translation>%s items ticked: only those loaded so far, of the folder's %s</translation>
    </message>
    <message>
        <source>QV_Files_Sort_Name</source>
        <translation>Sort by name</translation>
    </message>
    <message>
        <source>QV_Files_Sort_Time</source>
        <translation>Sort by time</translation>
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
        <translation>Formatting the disk failed</translation>
    </message>
    <message>
        <source>QV_Job_Device_Not_Answering</source>
        <translation>The device is not answering. Check that it is switched on and connected, then try again.</translation>
    </message>
    <message>
        <source>QV_List_Empty_Folder</source>
        <translation>This folder is empty</translation>
    </message>
    <message>
        <source>QV_List_Empty_Hidden_Space</source>
        <translation>The hidden space is empty</translation>
    </message>
    <message>
        <source>QV_List_Empty_Recycle_Bin</source>
        <translation>The recycle bin is empty</translation>
    </message>
    <message>
        <source>QV_List_Empty_Search</source>
        <translation>No matching files</translation>
    </message>
    <message>
        <source>QV_List_Try_Again</source>
        <translation>Try again</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Confirm</source>
        <translation>The log files of this application (%s before packing) are sent to %s. They hold no passwords or tokens.</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Confirm_Title</source>
        <translation>Send the application's logs to support?</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Not_Configured</source>
        <translation>Sending logs is not set up on this computer</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Send</source>
        <translation>Send</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Zip_Failed</source>
        <translation>The logs could not be packed</translation>
    </message>
    <message>
        <source>QV_Login_Area_Code_Search</source>
        <translation>Country or code</translation>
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
        <source>QV_Login_Error_Token_Refused</source>
        <translation>The password was accepted, but the sign-in service then refused the sign-in. Please try again.</translation>
    </message>
    <message>
        <source>QV_Login_Keyring_File</source>
        <translation>The file: %s</translation>
    </message>
    <message>
        <source>QV_Login_Keyring_Forget</source>
        <translation>Don't keep</translation>
    </message>
    <message>
        <source>QV_Login_Keyring_Keep</source>
        <translation>Keep in a file</translation>
    </message>
    <message>
        <source>QV_Login_Keyring_Question</source>
        <translation>No keyring was found on this computer. Tessera can keep your sign-in in a file that only you can read, or not keep it: then you sign in at each start.</translation>
    </message>
    <message>
        <source>QV_Login_Other_Way</source>
        <translation>Sign in another way</translation>
    </message>
    <message>
        <source>QV_Login_Password_Login</source>
        <translation>Sign in with password</translation>
    </message>
    <message>
        <source>QV_Login_Private_Fail</source>
        <translation>Signing in to the device failed</translation>
    </message>
    <message>
        <source>QV_Login_Prompt_Password_Error</source>
        <translation>Wrong password</translation>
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
        <source>QV_Login_QR_Refused</source>
        <translation>The sign-in from the phone was refused; it may have expired. Scan the new code again.</translation>
    </message>
    <message>
        <source>QV_Login_QR_Title</source>
        <translation>Sign in with QR code</translation>
    </message>
    <message>
        <source>QV_Login_Reason_Password_Length</source>
        <translation>The password has 8 to 32 characters</translation>
    </message>
    <message>
        <source>QV_Login_Reason_Phone</source>
        <translation>Enter your phone number to sign in</translation>
    </message>
    <message>
        <source>QV_Login_Remembered_Expired</source>
        <translation>Your sign-in has expired. Enter your password to sign in again.</translation>
    </message>
    <message>
        <source>QV_Login_Remembered_Service_Failed</source>
        <translation>The sign-in service reported an error. Your remembered sign-in is kept: try again in a moment.</translation>
    </message>
    <message>
        <source>QV_Login_Remembered_Unreachable</source>
        <translation>Your remembered sign-in could not reach the sign-in service. Check the network connection, then try again.</translation>
    </message>
    <message>
        <source>QV_Login_Remind_Enter_Password</source>
        <translation>Enter the password</translation>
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
        <source>QV_Login_Start_Failed</source>
        <translation>The connection service could not start (%s). Try again.</translation>
    </message>
    <message>
        <source>QV_Login_Start_No_Network</source>
        <translation>No network was found, so Tessera cannot sign in. Connect this computer to a network, then try again.</translation>
    </message>
    <message>
        <source>QV_Login_Start_Title</source>
        <translation>Cannot sign in</translation>
    </message>
    <message>
        <source>QV_MAC_Application_Version</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>QV_MAC_Copy_To</source>
        <translation>Copy to…</translation>
    </message>
    <message>
        <source>QV_MAC_Creating_Folder</source>
        <translation>Creating the folder…</translation>
    </message>
    <message>
        <source>QV_MAC_Cut_To</source>
        <translation>Move to…</translation>
    </message>
    <message>
        <source>QV_MAC_File_Creat_Done</source>
        <translation>Folder created</translation>
    </message>
    <message>
        <source>QV_MAC_File_Delete_Remind</source>
        <translation>Delete the selected items?</translation>
    </message>
    <message>
        <source>QV_MAC_Input_Empty</source>
        <translation>Please enter a name</translation>
    </message>
    <message>
        <source>QV_MAC_Load_Failed_Retry</source>
        <translation>Loading failed. Click to try again.</translation>
    </message>
    <message>
        <source>QV_MAC_Load_More</source>
        <translation>Load more</translation>
    </message>
    <message>
        <source>QV_MAC_Login_Device_Notready</source>
        <translation>The device is not ready. Try again later.</translation>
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
        <translation>The network is disconnected</translation>
    </message>
    <message>
        <source>QV_MAC_Network_Reconnect</source>
        <translation>The network is connected</translation>
    </message>
    <message>
        <source>QV_MAC_No_More</source>
        <translation>No more</translation>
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
        <source>QV_MAC_Tips_Number_One</source>
        <translation>1 failed file (%s)</translation>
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
        <translation>Something went wrong</translation>
    </message>
    <message>
        <source>QV_Main_Account</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>QV_Main_All_Files</source>
        <translation>All files</translation>
    </message>
    <message>
        <source>QV_Main_Downloading</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>QV_Main_Hidden_Space</source>
        <translation>Hidden space</translation>
    </message>
    <message>
        <source>QV_Main_Logout</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>QV_Main_Reconnect_Device_List</source>
        <translation>Device list</translation>
    </message>
    <message>
        <source>QV_Main_Reconnect_Next_Try</source>
        <translation>The device is not connected. Trying again at %s.</translation>
    </message>
    <message>
        <source>QV_Main_Reconnect_Try_Now</source>
        <translation>Try now</translation>
    </message>
    <message>
        <source>QV_Main_Reconnect_Trying</source>
        <translation>The device is not connected. Trying to connect…</translation>
    </message>
    <message>
        <source>QV_Main_Reconnect_Unreachable</source>
        <translation>The device cannot be reached: it takes no requests. Transfers go on by themselves as soon as it answers.</translation>
    </message>
    <message>
        <source>QV_Main_Recycle</source>
        <translation>Recycle bin</translation>
    </message>
    <message>
        <source>QV_Main_Search</source>
        <translation>Search files</translation>
    </message>
    <message>
        <source>QV_Main_Share</source>
        <translation>Shared links</translation>
    </message>
    <message>
        <source>QV_Main_Transport_Finished</source>
        <translation>Finished</translation>
    </message>
    <message>
        <source>QV_Main_Upload</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>QV_Main_Upload_Target</source>
        <translation>Upload to this folder on the device</translation>
    </message>
    <message>
        <source>QV_Main_Uploading</source>
        <translation>Uploading</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Capacity</source>
        <translation>Disk</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Reading</source>
        <translation>Reading the disk usage…</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Unreadable</source>
        <translation>The disk usage could not be read.</translation>
    </message>
    <message>
        <source>QV_Me_List_MyDownloads</source>
        <translation>My downloads</translation>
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
        <source>QV_Menu_About</source>
        <translation>About Tessera</translation>
    </message>
    <message>
        <source>QV_Menu_Check_For_Update</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>QV_Menu_Close_Window</source>
        <translation>Close Window</translation>
    </message>
    <message>
        <source>QV_Menu_Download_Folder</source>
        <translation>Download Folder…</translation>
    </message>
    <message>
        <source>QV_Menu_Help</source>
        <translation>Help</translation>
    </message>
    <message>
        <source>QV_Menu_Quit</source>
        <translation>Quit Tessera</translation>
    </message>
    <message>
        <source>QV_Menu_Upload_Log</source>
        <translation>Send Logs…</translation>
    </message>
    <message>
        <source>QV_More_Detail_Size</source>
        <translation>Size: %s</translation>
    </message>
    <message>
        <source>QV_More_Detail_Tag_Done</source>
        <translation> finished</translation>
    </message>
    <message>
        <source>QV_More_Rename_BeUsed</source>
        <translation>That name is already taken</translation>
    </message>
    <message>
        <source>QV_More_Rename_No_Slash</source>
        <translation>A name cannot contain /</translation>
    </message>
    <message>
        <source>QV_More_Rename_Special_Characters</source>
        <translation>The name cannot contain special characters</translation>
    </message>
    <message>
        <source>QV_More_Rename_Updata_Error</source>
        <translation>Rename failed</translation>
    </message>
    <message>
        <source>QV_More_Rename_Updata_Success</source>
        <translation>Renamed</translation>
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
        <source>QV_Photo_Save_Failed</source>
        <translation>The picture could not be saved in %s: %s</translation>
    </message>
    <message>
        <source>QV_Photo_Save_Not_Loaded</source>
        <translation>The picture has not loaded yet: save it once it shows.</translation>
    </message>
    <message>
        <source>QV_Photo_Saved</source>
        <translation>Picture saved: %s</translation>
    </message>
    <message>
        <source>QV_Photo_Viewer</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>QV_Pictures_System_Photos</source>
        <translation>System photos</translation>
    </message>
    <message>
        <source>QV_Player_No_Volume</source>
        <translation>No sound output: the volume cannot be set here.</translation>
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
        <translation>Open</translation>
    </message>
    <message>
        <source>QV_Private_Btn_Unlock</source>
        <translation>Unlock</translation>
    </message>
    <message>
        <source>QV_Private_Delete_Details</source>
        <translation>They are deleted from the hidden space on the device.</translation>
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
        <translation>Set a password for the hidden space</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Set_Tip_Password</source>
        <translation>Password (6 to 32 characters)</translation>
    </message>
    <message>
        <source>QV_Private_Remind_Unlock_To_Move_In</source>
        <translation>The hidden space is locked. Enter its password to move the items into it.</translation>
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
        <source>QV_Private_Tip_No_Phone</source>
        <translation>A verification code will be sent by SMS to the phone number of this account.</translation>
    </message>
    <message>
        <source>QV_Private_Tip_In</source>
        <translation>Moving into the hidden space…</translation>
    </message>
    <message>
        <source>QV_Private_Title</source>
        <translation>Hidden space</translation>
    </message>
    <message>
        <source>QV_Quit_Button_Quit</source>
        <translation>Quit</translation>
    </message>
    <message>
        <source>QV_Quit_Transfer_Unfinished</source>
        <translation>1 transfer is not finished. It will go on the next time you start Tessera.</translation>
    </message>
    <message>
        <source>QV_Quit_Transfers_Unfinished</source>
        <translation>%1 transfers are not finished. They will go on the next time you start Tessera.</translation>
    </message>
    <message>
        <source>QV_Reconnect_Failed</source>
        <translation>Could not reconnect to the device</translation>
    </message>
    <message>
        <source>QV_Remind_Backup_Bak_Left</source>
        <translation>%s left</translation>
    </message>
    <message>
        <source>QV_Remind_Clear_Wait</source>
        <translation>Clearing the cache…</translation>
    </message>
    <message>
        <source>QV_Remind_Connection_Lost</source>
        <translation>The connection to the device was lost. Reconnecting…</translation>
    </message>
    <message>
        <source>QV_Remind_CopyTo_Error_1</source>
        <translation>A folder cannot go into itself or one of its sub-folders.</translation>
    </message>
    <message>
        <source>QV_Remind_Copy_Cancelled</source>
        <translation>Copy cancelled after %s of %s files. The files already copied stay in the target folder.</translation>
    </message>
    <message>
        <source>QV_Remind_Copy_Cancelled_None</source>
        <translation>Copy cancelled. Nothing was copied.</translation>
    </message>
    <message>
        <source>QV_Remind_Copying</source>
        <translation>Copying…</translation>
    </message>
    <message>
        <source>QV_Remind_Data_Processing</source>
        <translation>Processing…</translation>
    </message>
    <message>
        <source>QV_Remind_Logout_Fail</source>
        <translation>Log-out failed</translation>
    </message>
    <message>
        <source>QV_Remind_Move_Cancelled</source>
        <translation>Move cancelled after %s of %s files. The files already moved stay in the target folder.</translation>
    </message>
    <message>
        <source>QV_Remind_Move_Cancelled_None</source>
        <translation>Move cancelled. Nothing was moved.</translation>
    </message>
    <message>
        <source>QV_Remind_Moving</source>
        <translation>Moving…</translation>
    </message>
    <message>
        <source>QV_Remind_NO_Userspace</source>
        <translation>No user space</translation>
    </message>
    <message>
        <source>QV_Remind_Network_Change</source>
        <translation>The network changed. Reconnecting…</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Cut_Done</source>
        <translation>%s files went to %s.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Failed</source>
        <translation>Delete failed</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Success</source>
        <translation>Deleted</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Wait</source>
        <translation>Deleting, please wait…</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Copy_Failed</source>
        <translation>“%s” could not be copied.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Move_Failed</source>
        <translation>“%s” could not be moved.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Name_Taken</source>
        <translation>“%s” already exists in the target folder; nothing was replaced.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Not_Replaced</source>
        <translation>“%s” already exists in the target folder; the device did not replace it.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Own_Folder</source>
        <translation>“%s” is already in the target folder.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Items_More</source>
        <translation>…and %s more.</translation>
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
        <translation>This file format is not supported</translation>
    </message>
    <message>
        <source>QV_Remind_Tips</source>
        <translation>Cancel sharing?</translation>
    </message>
    <message>
        <source>QV_Remind_Unable_Bound</source>
        <translation>The device cannot be bound</translation>
    </message>
    <message>
        <source>QV_Search_Failed_Over_Results</source>
        <translation>The search did not finish: these are not all the results. Click to search again.</translation>
    </message>
    <message>
        <source>QV_Search_Remind_Result</source>
        <translation>Search results</translation>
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
        <source>QV_Select_Path_No_Folders</source>
        <translation>No folders here</translation>
    </message>
    <message>
        <source>QV_Select_Path_One_Item</source>
        <translation>“%s”</translation>
    </message>
    <message>
        <source>QV_Select_Path_Same_Name</source>
        <translation>This folder already holds: %s. Press OK again to go on; whether they are replaced is up to the device.</translation>
    </message>
    <message>
        <source>QV_Select_Path_Upload_No_Files</source>
        <translation>Choose files first, then the folder to upload them to.</translation>
    </message>
    <message>
        <source>QV_Session_Sign_In_Again</source>
        <translation>Sign in again</translation>
    </message>
    <message>
        <source>QV_Session_Sign_In_Expired</source>
        <translation>Your sign-in has expired. Sign in again to reach your devices.</translation>
    </message>
    <message>
        <source>QV_SetUI_Failed_Operation</source>
        <translation>Operation failed</translation>
    </message>
    <message>
        <source>QV_SetUI_Success_Operation</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>QV_Set_Choose_Folder</source>
        <translation>Choose…</translation>
    </message>
    <message>
        <source>QV_Set_Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>QV_Set_Download_Folder</source>
        <translation>Download folder</translation>
    </message>
    <message>
        <source>QV_Set_Remember_Download_Folder</source>
        <translation>Always download to this folder</translation>
    </message>
    <message>
        <source>QV_Setting_Upgrade_Fail</source>
        <translation>Upgrade failed</translation>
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
        <translation>No shared links</translation>
    </message>
    <message>
        <source>QV_Share_Field_Copy</source>
        <translation>Copy</translation>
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
        <source>QV_Share_What_Many</source>
        <translation>Sharing “%s” and %s more</translation>
    </message>
    <message>
        <source>QV_Share_What_One</source>
        <translation>Sharing “%s”</translation>
    </message>
    <message>
        <source>QV_Share_With_Password</source>
        <translation>Link with password</translation>
    </message>
    <message>
        <source>QV_Show_In_Folder_No_Program</source>
        <translation>No program could open the folder “%1”.</translation>
    </message>
    <message>
        <source>QV_Size_Byte</source>
        <translation>%s byte</translation>
    </message>
    <message>
        <source>QV_Size_Bytes</source>
        <translation>%s bytes</translation>
    </message>
    <message>
        <source>QV_Subtitle</source>
        <translation>Subtitles</translation>
    </message>
    <message>
        <source>QV_Subtitle_Above_The_Screen</source>
        <translation>Top</translation>
    </message>
    <message>
        <source>QV_Subtitle_Below_The_Screen</source>
        <translation>Bottom</translation>
    </message>
    <message>
        <source>QV_Subtitle_Font_Position</source>
        <translation>Position</translation>
    </message>
    <message>
        <source>QV_Subtitle_Font_Size</source>
        <translation>Font size</translation>
    </message>
    <message>
        <source>QV_Subtitle_Remind_Null</source>
        <translation>No subtitle files found</translation>
    </message>
    <message>
        <source>QV_Tag_Art</source>
        <translation>Art</translation>
    </message>
    <message>
        <source>QV_Tag_Family</source>
        <translation>Family</translation>
    </message>
    <message>
        <source>QV_Tag_Food</source>
        <translation>Food</translation>
    </message>
    <message>
        <source>QV_Tag_Landscape</source>
        <translation>Landscape</translation>
    </message>
    <message>
        <source>QV_Tag_Parenting</source>
        <translation>Parenting</translation>
    </message>
    <message>
        <source>QV_Tag_Photography</source>
        <translation>Photography</translation>
    </message>
    <message>
        <source>QV_Tag_Remind_Fail</source>
        <translation>Tag operation failed</translation>
    </message>
    <message>
        <source>QV_Tag_Selftimer</source>
        <translation>Selfie</translation>
    </message>
    <message>
        <source>QV_Tag_Tourism</source>
        <translation>Travel</translation>
    </message>
    <message>
        <source>QV_Task_Build_Failed</source>
        <translation>The folder could not be created</translation>
    </message>
    <message>
        <source>QV_Task_Build_NewFolder</source>
        <translation>New folder</translation>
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
        <translation>Delete</translation>
    </message>
    <message>
        <source>QV_Task_Download_Mobile</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>QV_Task_Rename</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>QV_Task_Share</source>
        <translation>Share</translation>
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
        <translation>Downloaded to %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Done_Uploadto</source>
        <translation>Uploaded to %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Empty_Download</source>
        <translation>No downloads</translation>
    </message>
    <message>
        <source>QV_Tasklist_Empty_Finished</source>
        <translation>No finished transfers</translation>
    </message>
    <message>
        <source>QV_Tasklist_Empty_Upload</source>
        <translation>No uploads</translation>
    </message>
    <message>
        <source>QV_Tasklist_Error_File_Upload</source>
        <translation>The upload failed</translation>
    </message>
    <message>
        <source>QV_Tasklist_Error_Server_Timeout</source>
        <translation>The server did not answer in time</translation>
    </message>
    <message>
        <source>QV_Tasklist_Pause_All</source>
        <translation>Pause all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Disk_Full</source>
        <translation>The disk is full</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Downloaing</source>
        <translation>Downloading</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error0</source>
        <translation>The file does not exist</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error2</source>
        <translation>The name already exists</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error3</source>
        <translation>No permission</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error5</source>
        <translation>The task failed</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error0</source>
        <translation>%s files failed</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error1</source>
        <translation>A folder of that name already exists</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error_Cause</source>
        <translation>%s (%s files failed)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Not_Writable</source>
        <translation>The folder cannot be written</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Not_Writable_At</source>
        <translation>Cannot write to the folder %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_No_Permission</source>
        <translation>You have no permission to write to this folder</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_No_Permission_At</source>
        <translation>You have no permission to write to the folder %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_One_Error</source>
        <translation>1 file failed</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_One_Error_Cause</source>
        <translation>%s (1 file failed)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Link</source>
        <translation>A link is in the way</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Name_Not_Accepted</source>
        <translation>The disk of this folder does not accept this name (characters such as : or ? on a memory card)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Name_Too_Long</source>
        <translation>The name is too long for the disk of this folder</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Name_Not_Accepted_At</source>
        <translation>The disk refused the name %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Name_Too_Long_At</source>
        <translation>The name %s is too long for the disk of this folder</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Disk_Error</source>
        <translation>The disk of this folder reported an error</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Disk_Error_Reason</source>
        <translation>The disk of this folder reported an error (%1)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Disk_Not_Answering</source>
        <translation>The disk of this folder does not answer</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Source_Disk_Not_Answering</source>
        <translation>The disk of the file being uploaded does not answer</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Input_Output</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Disk_Gone</source>
        <translation>the disk is no longer there</translation>
    </message>
    <message>
        <source>QV_Local_Reason_File_Too_Large</source>
        <translation>the file is too large for this disk</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Busy</source>
        <translation>the file is in use</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Too_Many_Open</source>
        <translation>too many files open</translation>
    </message>
    <message>
        <source>QV_Local_Reason_No_Memory</source>
        <translation>not enough memory</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Not_Supported</source>
        <translation>this disk does not support the operation</translation>
    </message>
    <message>
        <source>QV_Local_Reason_No_Permission</source>
        <translation>no permission</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Not_Permitted</source>
        <translation>the operation is not permitted</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Not_There</source>
        <translation>the file or folder is no longer there</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Read_Only</source>
        <translation>the disk is read-only</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Full</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>QV_Local_Reason_Not_Accepted</source>
        <translation>the disk does not accept this</translation>
    </message>
    <message>
        <source>QV_Local_Reason_System_Error</source>
        <translation>system error %1</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Partial_Gone</source>
        <translation>The file being downloaded or its folder was removed</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_File_Refused</source>
        <translation>The file cannot be written here: something else holds its name</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Unreadable</source>
        <translation>A folder to upload cannot be read</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_File_Cut</source>
        <translation>The device cut this file %s times</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_One_File_Cut</source>
        <translation>%s: the device cut it %s times (1 file failed)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Files_Cut</source>
        <translation>The device cut each failed file %s times (%s files failed)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_File_Silent</source>
        <translation>The device did not answer for this file %s times</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_One_File_Silent</source>
        <translation>%s: the device did not answer for it %s times (1 file failed)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Files_Silent</source>
        <translation>The device did not answer for each failed file %s times (%s files failed)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Every_File_Fails</source>
        <translation>The device answers but fails every file of this folder…</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Every_File_Fails_Short</source>
        <translation>The device fails every file…</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Unreadable_At</source>
        <translation>Cannot read the folder %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Partial_Of_Other</source>
        <translation>Another download is using this name. Try again once it has finished</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Queue_Kept_Aside</source>
        <translation>The transfer list could not be read, so a new one was started. The old list is kept as %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Queue_Cannot_Open</source>
        <translation>The transfer list %s cannot be opened (%s). New transfers cannot be added until it can.</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Task_Not_Stored</source>
        <translation>This transfer cannot be stored: the transfer list %s cannot be opened or written (%s).</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Nospace</source>
        <translation>Not enough space on the device</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Nospace_User</source>
        <translation>Not enough space in your user space</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Pause</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Unsafe_Name</source>
        <translation>Name not allowed here</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Uploaing</source>
        <translation>Uploading</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Waiting</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Waiting_Device</source>
        <translation>Waiting for the device…</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Retry_At</source>
        <translation>retry at %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Retry_At_File</source>
        <translation>retry at %s (%s)</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Waiting_Turn_Behind</source>
        <translation>Waiting for its turn, behind %s</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Retrying_Device</source>
        <translation>Trying the device again…</translation>
    </message>
    <message>
        <source>QV_Tasklist_Start_All</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Start_Name_Refused</source>
        <translation>Cannot start: the name is refused. Rename the item, then transfer it again</translation>
    </message>
    <message>
        <source>QV_Tasklist_Start_New_Name</source>
        <translation>Start: save under a new name</translation>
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
        <translation>Backing up</translation>
    </message>
    <message>
        <source>QV_Tips_Backuping4</source>
        <translation>Backed up to %s</translation>
    </message>
    <message>
        <source>QV_Tips_Files</source>
        <translation>“%s” and others, %s items</translation>
    </message>
    <message>
        <source>QV_Tips_Two_Files</source>
        <translation>“%s” and “%s”</translation>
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
        <translation>The check for a newer version failed. Try again later.</translation>
    </message>
    <message>
        <source>QV_Update_Checking</source>
        <translation>Checking for a newer version…</translation>
    </message>
    <message>
        <source>QV_Update_Database</source>
        <translation>The device is updating its database. Try again when it has finished.</translation>
    </message>
    <message>
        <source>QV_Update_Download</source>
        <translation>Download</translation>
    </message>
    <message>
        <source>QV_Update_Latest</source>
        <translation>You have the latest version</translation>
    </message>
    <message>
        <source>QV_Update_Title</source>
        <translation>Software update</translation>
    </message>
    <message>
        <source>QV_Video_Play_Again</source>
        <translation>Play again</translation>
    </message>
    <message>
        <source>QV_Video_Remind_Failed</source>
        <translation>The video could not be played</translation>
    </message>
    <message>
        <source>QV_setting_getotaupgrade_successful_tips_content</source>
        <translation>The firmware has been updated. Reconnect to the device to go on.</translation>
    </message>
    <message>
        <source>QV_setting_update_content1</source>
        <translation>Version %s is available</translation>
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
        <translation>Illegal firmware</translation>
    </message>
    <message>
        <source>加载更多</source>
        <translation>Load more</translation>
    </message>
    <message>
        <source>最后一页</source>
        <translation>No more items</translation>
    </message>
    <message>
        <source>正在加载</source>
        <translation>Loading…</translation>
    </message>
    <message>
        <source>获取验证码失败</source>
        <translation>The code could not be sent</translation>
    </message>
    <message>
        <source>请选择一个存储目录</source>
        <translation>Choose a folder to store the files</translation>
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
