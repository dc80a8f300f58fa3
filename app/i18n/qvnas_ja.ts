<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ja">
<context>
    <name>QV</name>
    <message>
        <source>%d秒后重试</source>
        <translation>Retry in %d s</translation>
    </message>
    <message>
        <source>QV_About_Build</source>
        <translation>ビルド %1</translation>
    </message>
    <message>
        <source>QV_About_Libraries</source>
        <translation>使用しているライブラリ（ライセンス）：</translation>
    </message>
    <message>
        <source>QV_About_Remind_Send_Done</source>
        <translation>ログを送信しました</translation>
    </message>
    <message>
        <source>QV_About_Remind_Sending_Log</source>
        <translation>ログを送信しています…</translation>
    </message>
    <message>
        <source>QV_About_Version</source>
        <translation>バージョン %1</translation>
    </message>
    <message>
        <source>QV_Admin_About_Device_Version</source>
        <translation>デバイスのバージョン</translation>
    </message>
    <message>
        <source>QV_Admin_HDD_FileSystem_Time</source>
        <translation>%s日 %s:%s:%s</translation>
    </message>
    <message>
        <source>QV_Admin_Invite_Error_Phonenumber</source>
        <translation>This phone number is not valid for the chosen area code</translation>
    </message>
    <message>
        <source>QV_Admin_Invite_Error_Unregistered</source>
        <translation>このアカウントは登録されていません</translation>
    </message>
    <message>
        <source>QV_Admin_Toast_Limit_Fail</source>
        <translation>容量制限の設定に失敗しました</translation>
    </message>
    <message>
        <source>QV_All_Folder_Public</source>
        <translation>公共スペース</translation>
    </message>
    <message>
        <source>QV_Backup_Select_Auto</source>
        <translation>自動バックアップ</translation>
    </message>
    <message>
        <source>QV_Backup_USB_To_Myspace</source>
        <translation>マイスペース</translation>
    </message>
    <message>
        <source>QV_Backup_USB_To_Public</source>
        <translation>公開スペース</translation>
    </message>
    <message>
        <source>QV_Bottom_Bar_Btn_Upload</source>
        <translation>アップロード</translation>
    </message>
    <message>
        <source>QV_Bottom_Bar_Button_MyDowmloads</source>
        <translation>My downloads</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Connect</source>
        <translation>デバイスに接続できませんでした</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Device_Info</source>
        <translation>デバイスの接続情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Disconnecting</source>
        <translation>切断中です。しばらくしてからもう一度お試しください</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_P2P_Info</source>
        <translation>P2P 情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Connect_Fail_Parameter</source>
        <translation>接続を開始できません（パラメーターエラー）</translation>
    </message>
    <message>
        <source>QV_Control_Cancel</source>
        <translation>キャンセル</translation>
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
        <source>QV_Device_Choice_Back</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Connect_Failed</source>
        <translation>The device could not be connected. Try again.</translation>
    </message>
    <message>
        <source>QV_Device_Choice_List_Failed</source>
        <translation>デバイスの一覧を読み込めませんでした。ネットワーク接続を確認してから、OK を押してもう一度お試しください。</translation>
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
        <translation>「%s」はオフラインのため選択できません（登録解除は可能）</translation>
    </message>
    <message>
        <source>QV_Device_Choice_Pick_Hint</source>
        <translation>続けるにはオンラインのデバイスを選択してください</translation>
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
        <source>QV_Device_Choice_Unreachable</source>
        <translation>デバイスに接続できません。このネットワーク上になく、インターネット経由でも接続できませんでした。電源とネットワーク接続を確認して、もう一度お試しください。</translation>
    </message>
    <message>
        <source>QV_Device_State_Bound</source>
        <translation>登録済み</translation>
    </message>
    <message>
        <source>QV_Device_State_Offline</source>
        <translation>オフライン</translation>
    </message>
    <message>
        <source>QV_Device_State_On_This_Network</source>
        <translation>このネットワーク上</translation>
    </message>
    <message>
        <source>QV_Device_State_Online</source>
        <translation>オンライン</translation>
    </message>
    <message>
        <source>QV_Error_Code_110001</source>
        <translation>デバイスはこのコマンドを認識しません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110002</source>
        <translation>要求が正しい JSON ではありません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110003</source>
        <translation>要求の JSON パラメーターが正しくありません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110005</source>
        <translation>アップロードには長さの指定が必要です</translation>
    </message>
    <message>
        <source>QV_Error_Code_110006</source>
        <translation>ファイルのパスが長すぎます</translation>
    </message>
    <message>
        <source>QV_Error_Code_110008</source>
        <translation>バインドコードを取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110009</source>
        <translation>バインドコードを確認できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110010</source>
        <translation>ユーザー情報を設定できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110011</source>
        <translation>認証コードを取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110012</source>
        <translation>P2P 情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110100</source>
        <translation>権限がありません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110102</source>
        <translation>デバイスがビジー状態です</translation>
    </message>
    <message>
        <source>QV_Error_Code_110103</source>
        <translation>要求がタイムアウトしました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110104</source>
        <translation>デバイスのメモリが不足しています</translation>
    </message>
    <message>
        <source>QV_Error_Code_110105</source>
        <translation>ファイルシステムのエラー</translation>
    </message>
    <message>
        <source>QV_Error_Code_110106</source>
        <translation>デバイスがメモリを確保できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110107</source>
        <translation>システムエラー</translation>
    </message>
    <message>
        <source>QV_Error_Code_110108</source>
        <translation>クライアント情報を削除できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110109</source>
        <translation>サービス一覧を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110200</source>
        <translation>移動に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110201</source>
        <translation>ファイルを作成できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110203</source>
        <translation>ファイル一覧を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110204</source>
        <translation>フォルダーを作成できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110206</source>
        <translation>ファイルの属性を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110207</source>
        <translation>ダウンロードに失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110208</source>
        <translation>アップロードの確認に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110209</source>
        <translation>アップロードに失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110211</source>
        <translation>ディスク情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110212</source>
        <translation>フォルダーは空です</translation>
    </message>
    <message>
        <source>QV_Error_Code_110213</source>
        <translation>バックアップファイル情報を確認できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110214</source>
        <translation>ファイル情報をバックアップできませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110217</source>
        <translation>ファイルまたはフォルダーを移動できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110219</source>
        <translation>ログインに失敗しました。パスワードを再入力してください</translation>
    </message>
    <message>
        <source>QV_Error_Code_110220</source>
        <translation>ルートパスワードは既に設定されています</translation>
    </message>
    <message>
        <source>QV_Error_Code_110221</source>
        <translation>パスワードを設定できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110222</source>
        <translation>古いパスワードが正しくありません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110223</source>
        <translation>もう一度ログインしてください</translation>
    </message>
    <message>
        <source>QV_Error_Code_110224</source>
        <translation>ルートパスワードが設定されていません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110225</source>
        <translation>検索に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110226</source>
        <translation>パスワードをリセットできませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110227</source>
        <translation>サムネイルを取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110229</source>
        <translation>高速アップロードの確認でエラーが発生しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110230</source>
        <translation>サムネイルを作成できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110241</source>
        <translation>記録一覧を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110242</source>
        <translation>ネットワークがリモートモードではありません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110251</source>
        <translation>UCI エラー</translation>
    </message>
    <message>
        <source>QV_Error_Code_110252</source>
        <translation>スクリプトの実行に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110253</source>
        <translation>MCU のエラー</translation>
    </message>
    <message>
        <source>QV_Error_Code_110254</source>
        <translation>ネットワーク通信に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110258</source>
        <translation>更新の確認に失敗しました。バッテリー残量が足りません</translation>
    </message>
    <message>
        <source>QV_Error_Code_110261</source>
        <translation>ネットワークスキャンを追加できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110264</source>
        <translation>管理者パスワードの取得で異常が発生しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110267</source>
        <translation>システム情報の取得で異常が発生しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110269</source>
        <translation>ストレージの状態を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110270</source>
        <translation>バインド許可を設定できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110271</source>
        <translation>バインド許可を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110273</source>
        <translation>デバイス ID を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110274</source>
        <translation>デバイスの HTTP 要求に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110276</source>
        <translation>ユーザーの制限を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110278</source>
        <translation>制限容量が使用済み容量より小さくなっています</translation>
    </message>
    <message>
        <source>QV_Error_Code_110279</source>
        <translation>制限容量がディスク容量より大きくなっています</translation>
    </message>
    <message>
        <source>QV_Error_Code_110281</source>
        <translation>ユーザー領域の状態を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_110283</source>
        <translation>HTTP ダウンロードに失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110284</source>
        <translation>サーバーがファームウェアの更新を必須にしています</translation>
    </message>
    <message>
        <source>QV_Error_Code_110285</source>
        <translation>ファームウェアを更新中です</translation>
    </message>
    <message>
        <source>QV_Error_Code_110286</source>
        <translation>ファームウェアの更新に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_110315</source>
        <translation>ファイルはロックされています</translation>
    </message>
    <message>
        <source>QV_Error_Code_113002</source>
        <translation>ユーザー名が存在しません</translation>
    </message>
    <message>
        <source>QV_Error_Code_113100</source>
        <translation>管理者パスワードを確認できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_113101</source>
        <translation>管理者の認証に失敗しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_113102</source>
        <translation>領域情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_113103</source>
        <translation>領域情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_114000</source>
        <translation>領域情報を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_115000</source>
        <translation>接続エラー</translation>
    </message>
    <message>
        <source>QV_Error_Code_120000</source>
        <translation>不明なエラー</translation>
    </message>
    <message>
        <source>QV_Error_Code_120001</source>
        <translation>ファームウェアの更新がタイムアウトしました</translation>
    </message>
    <message>
        <source>QV_Error_Code_120002</source>
        <translation>ディスクが使用できません。初期化が必要です</translation>
    </message>
    <message>
        <source>QV_Error_Code_120003</source>
        <translation>デバイスのデータベースを更新中です</translation>
    </message>
    <message>
        <source>QV_Error_Code_120004</source>
        <translation>データベース更新の進捗を取得できませんでした</translation>
    </message>
    <message>
        <source>QV_Error_Code_Return</source>
        <translation>デバイスがエラーを返しました</translation>
    </message>
    <message>
        <source>QV_Error_Code_Success</source>
        <translation>タスクが完了しました</translation>
    </message>
    <message>
        <source>QV_File_Manager_Document</source>
        <translation>ドキュメント</translation>
    </message>
    <message>
        <source>QV_File_Manager_Image</source>
        <translation>ピクチャ</translation>
    </message>
    <message>
        <source>QV_File_Manager_Music</source>
        <translation>ミュージック</translation>
    </message>
    <message>
        <source>QV_File_Manager_Unknown</source>
        <translation>不明</translation>
    </message>
    <message>
        <source>QV_File_Manager_Video</source>
        <translation>ビデオ</translation>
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
        <translation>更新日時</translation>
    </message>
    <message>
        <source>QV_Files_Column_Name</source>
        <translation>名前</translation>
    </message>
    <message>
        <source>QV_Files_Column_Size</source>
        <translation>サイズ</translation>
    </message>
    <message>
        <source>QV_Files_Refresh</source>
        <translation>Refresh</translation>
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
        <translation>ディスクのフォーマットに失敗しました</translation>
    </message>
    <message>
        <source>QV_Job_Device_Not_Answering</source>
        <translation>デバイスが応答しません。電源と接続を確認してから、もう一度お試しください。</translation>
    </message>
    <message>
        <source>QV_List_Empty_Folder</source>
        <translation>このフォルダーは空です</translation>
    </message>
    <message>
        <source>QV_List_Empty_Hidden_Space</source>
        <translation>隠しスペースは空です</translation>
    </message>
    <message>
        <source>QV_List_Empty_Recycle_Bin</source>
        <translation>ごみ箱は空です</translation>
    </message>
    <message>
        <source>QV_List_Empty_Search</source>
        <translation>一致するファイルはありません</translation>
    </message>
    <message>
        <source>QV_List_Try_Again</source>
        <translation>もう一度試す</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Confirm</source>
        <translation>このアプリのログファイル（圧縮前 %s）を %s に送信します。パスワードやトークンは含まれません。</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Confirm_Title</source>
        <translation>アプリのログをサポートに送信しますか？</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Not_Configured</source>
        <translation>このコンピューターではログの送信が設定されていません</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Send</source>
        <translation>送信</translation>
    </message>
    <message>
        <source>QV_Log_Upload_Zip_Failed</source>
        <translation>ログをまとめられませんでした</translation>
    </message>
    <message>
        <source>QV_Login_Area_Code_Search</source>
        <translation>国・地域名または番号</translation>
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
        <translation>デバイスへのログインに失敗しました</translation>
    </message>
    <message>
        <source>QV_Login_Prompt_Password_Error</source>
        <translation>パスワードが違います</translation>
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
        <source>QV_Login_Reason_Password_Length</source>
        <translation>パスワードは 8〜32 文字です</translation>
    </message>
    <message>
        <source>QV_Login_Reason_Phone</source>
        <translation>サインインするには電話番号を入力してください</translation>
    </message>
    <message>
        <source>QV_Login_Remind_Enter_Password</source>
        <translation>パスワードを入力してください</translation>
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
        <translation>バージョン</translation>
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
        <translation>選択した項目を削除しますか？</translation>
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
        <translation>さらに読み込む</translation>
    </message>
    <message>
        <source>QV_MAC_Login_Device_Notready</source>
        <translation>デバイスの準備ができていません。しばらくしてからもう一度お試しください</translation>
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
        <translation>ネットワークが切断されました</translation>
    </message>
    <message>
        <source>QV_MAC_Network_Reconnect</source>
        <translation>ネットワークに接続しました</translation>
    </message>
    <message>
        <source>QV_MAC_No_More</source>
        <translation>これ以上ありません</translation>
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
        <translation>%s 件のファイルの%sに失敗しました</translation>
    </message>
    <message>
        <source>QV_MAC_Tips_Number_One</source>
        <translation>1 件のファイルの%sに失敗しました</translation>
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
        <translation>エラーが発生しました</translation>
    </message>
    <message>
        <source>QV_Main_Account</source>
        <translation>アカウント</translation>
    </message>
    <message>
        <source>QV_Main_All_Files</source>
        <translation>すべてのファイル</translation>
    </message>
    <message>
        <source>QV_Main_Downloading</source>
        <translation>ダウンロード中</translation>
    </message>
    <message>
        <source>QV_Main_Hidden_Space</source>
        <translation>隠しスペース</translation>
    </message>
    <message>
        <source>QV_Main_Logout</source>
        <translation>ログアウト</translation>
    </message>
    <message>
        <source>QV_Main_Recycle</source>
        <translation>ごみ箱</translation>
    </message>
    <message>
        <source>QV_Main_Search</source>
        <translation>ファイルを検索</translation>
    </message>
    <message>
        <source>QV_Main_Share</source>
        <translation>共有リンク</translation>
    </message>
    <message>
        <source>QV_Main_Transport_Finished</source>
        <translation>完了</translation>
    </message>
    <message>
        <source>QV_Main_Upload</source>
        <translation>アップロード</translation>
    </message>
    <message>
        <source>QV_Main_Upload_Target</source>
        <translation>デバイスのこのフォルダーにアップロード</translation>
    </message>
    <message>
        <source>QV_Main_Uploading</source>
        <translation>アップロード中</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Capacity</source>
        <translation>ディスク</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Reading</source>
        <translation>ディスクの使用量を読み込んでいます…</translation>
    </message>
    <message>
        <source>QV_Me_Disk_Unreadable</source>
        <translation>ディスクの使用量を読み取れませんでした。</translation>
    </message>
    <message>
        <source>QV_Me_List_MyDownloads</source>
        <translation>マイダウンロード</translation>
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
        <translation>Tessera について</translation>
    </message>
    <message>
        <source>QV_Menu_Check_For_Update</source>
        <translation>Check for Updates…</translation>
    </message>
    <message>
        <source>QV_Menu_Close_Window</source>
        <translation>ウインドウを閉じる</translation>
    </message>
    <message>
        <source>QV_Menu_Download_Folder</source>
        <translation>Download Folder…</translation>
    </message>
    <message>
        <source>QV_Menu_Help</source>
        <translation>ヘルプ</translation>
    </message>
    <message>
        <source>QV_Menu_Quit</source>
        <translation>Tessera を終了</translation>
    </message>
    <message>
        <source>QV_Menu_Upload_Log</source>
        <translation>Send Logs…</translation>
    </message>
    <message>
        <source>QV_More_Detail_Size</source>
        <translation>サイズ: %s</translation>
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
        <translation>名前に / は使えません</translation>
    </message>
    <message>
        <source>QV_More_Rename_Special_Characters</source>
        <translation>名前に特殊文字は使えません</translation>
    </message>
    <message>
        <source>QV_More_Rename_Updata_Error</source>
        <translation>名前の変更に失敗しました</translation>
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
        <source>QV_Photo_Viewer</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>QV_Pictures_System_Photos</source>
        <translation>システム写真</translation>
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
        <translation>開く</translation>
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
        <translation>非表示スペースのパスワードを設定してください</translation>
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
        <translation>Hidden space</translation>
    </message>
    <message>
        <source>QV_Quit_Button_Quit</source>
        <translation>終了</translation>
    </message>
    <message>
        <source>QV_Quit_Transfer_Unfinished</source>
        <translation>1 件の転送が完了していません。次に Tessera を起動したときに続行されます。</translation>
    </message>
    <message>
        <source>QV_Quit_Transfers_Unfinished</source>
        <translation>%1 件の転送が完了していません。次に Tessera を起動したときに続行されます。</translation>
    </message>
    <message>
        <source>QV_Reconnect_Failed</source>
        <translation>デバイスに再接続できませんでした</translation>
    </message>
    <message>
        <source>QV_Remind_Backup_Bak_Left</source>
        <translation>残り%s件</translation>
    </message>
    <message>
        <source>QV_Remind_Clear_Wait</source>
        <translation>キャッシュを消去しています…</translation>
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
        <translation>処理中…</translation>
    </message>
    <message>
        <source>QV_Remind_Logout_Fail</source>
        <translation>ログアウトに失敗しました</translation>
    </message>
    <message>
        <source>QV_Remind_Moving</source>
        <translation>Moving…</translation>
    </message>
    <message>
        <source>QV_Remind_NO_Userspace</source>
        <translation>ユーザー領域がありません</translation>
    </message>
    <message>
        <source>QV_Remind_Network_Change</source>
        <translation>ネットワークが変わりました。再接続しています…</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Cut_Done</source>
        <translation>%s files went to %s.</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Failed</source>
        <translation>削除に失敗しました</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Success</source>
        <translation>削除しました</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Delete_Wait</source>
        <translation>Deleting, please wait…</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Copy_Failed</source>
        <translation>“%s”をコピーできませんでした。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Move_Failed</source>
        <translation>“%s”を移動できませんでした。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Name_Taken</source>
        <translation>“%s”は対象のフォルダーに既にあります。置き換えていません。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Not_Replaced</source>
        <translation>“%s”は対象のフォルダーに既にあります。デバイスは置き換えませんでした。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Item_Own_Folder</source>
        <translation>“%s”は既に対象のフォルダーにあります。</translation>
    </message>
    <message>
        <source>QV_Remind_Operate_Items_More</source>
        <translation>…ほか %s 項目。</translation>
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
        <translation>このファイル形式には対応していません</translation>
    </message>
    <message>
        <source>QV_Remind_Tips</source>
        <translation>Cancel sharing?</translation>
    </message>
    <message>
        <source>QV_Remind_Unable_Bound</source>
        <translation>デバイスをバインドできません</translation>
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
        <translation>フォルダーがありません</translation>
    </message>
    <message>
        <source>QV_Select_Path_One_Item</source>
        <translation>“%s”</translation>
    </message>
    <message>
        <source>QV_Select_Path_Same_Name</source>
        <translation>このフォルダーには同じ名前の項目が既にあります：%s。もう一度「OK」を押すと続行します。置き換えるかどうかはデバイスが決めます。</translation>
    </message>
    <message>
        <source>QV_Select_Path_Upload_No_Files</source>
        <translation>Choose files first, then the folder to upload them to.</translation>
    </message>
    <message>
        <source>QV_SetUI_Failed_Operation</source>
        <translation>操作に失敗しました</translation>
    </message>
    <message>
        <source>QV_SetUI_Success_Operation</source>
        <translation>完了しました</translation>
    </message>
    <message>
        <source>QV_Set_Choose_Folder</source>
        <translation>選択…</translation>
    </message>
    <message>
        <source>QV_Set_Download</source>
        <translation>ダウンロード</translation>
    </message>
    <message>
        <source>QV_Set_Download_Folder</source>
        <translation>ダウンロード先フォルダー</translation>
    </message>
    <message>
        <source>QV_Set_Remember_Download_Folder</source>
        <translation>常にこのフォルダーにダウンロード</translation>
    </message>
    <message>
        <source>QV_Setting_Upgrade_Fail</source>
        <translation>アップグレードに失敗しました</translation>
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
        <translation>コピー</translation>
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
        <translation>画面の上</translation>
    </message>
    <message>
        <source>QV_Subtitle_Below_The_Screen</source>
        <translation>画面の下</translation>
    </message>
    <message>
        <source>QV_Subtitle_Font_Position</source>
        <translation>表示位置</translation>
    </message>
    <message>
        <source>QV_Subtitle_Font_Size</source>
        <translation>文字サイズ</translation>
    </message>
    <message>
        <source>QV_Subtitle_Remind_Null</source>
        <translation>字幕ファイルが見つかりません</translation>
    </message>
    <message>
        <source>QV_Tag_Art</source>
        <translation>アート</translation>
    </message>
    <message>
        <source>QV_Tag_Family</source>
        <translation>家族</translation>
    </message>
    <message>
        <source>QV_Tag_Food</source>
        <translation>グルメ</translation>
    </message>
    <message>
        <source>QV_Tag_Landscape</source>
        <translation>風景</translation>
    </message>
    <message>
        <source>QV_Tag_Parenting</source>
        <translation>子育て</translation>
    </message>
    <message>
        <source>QV_Tag_Photography</source>
        <translation>写真</translation>
    </message>
    <message>
        <source>QV_Tag_Remind_Fail</source>
        <translation>タグの操作に失敗しました</translation>
    </message>
    <message>
        <source>QV_Tag_Selftimer</source>
        <translation>自撮り</translation>
    </message>
    <message>
        <source>QV_Tag_Tourism</source>
        <translation>旅行</translation>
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
        <translation>ダウンロード</translation>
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
        <translation>%sにダウンロードしました</translation>
    </message>
    <message>
        <source>QV_Tasklist_Done_Uploadto</source>
        <translation>%sにアップロードしました</translation>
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
        <translation>アップロードに失敗しました</translation>
    </message>
    <message>
        <source>QV_Tasklist_Error_Server_Timeout</source>
        <translation>サーバーの応答がタイムアウトしました</translation>
    </message>
    <message>
        <source>QV_Tasklist_Pause_All</source>
        <translation>Pause all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Disk_Full</source>
        <translation>ディスクがいっぱいです</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Downloaing</source>
        <translation>ダウンロード中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error0</source>
        <translation>ファイルが存在しません</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error2</source>
        <translation>名前は既に存在します</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error3</source>
        <translation>権限がありません</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Error5</source>
        <translation>タスクに失敗しました</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error0</source>
        <translation>%s件のファイルが失敗しました</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Error1</source>
        <translation>同じ名前のフォルダが既に存在します</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Not_Writable</source>
        <translation>フォルダーに書き込めません</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_Not_Writable_At</source>
        <translation>フォルダー %s に書き込めません</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Folder_One_Error</source>
        <translation>1件のファイルが失敗しました</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Local_Link</source>
        <translation>A link is in the way</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Nospace</source>
        <translation>デバイスの容量が不足しています</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Nospace_User</source>
        <translation>ユーザー領域の容量が不足しています</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Pause</source>
        <translation>一時停止中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Unsafe_Name</source>
        <translation>Name not allowed here</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Uploaing</source>
        <translation>アップロード中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Remind_Waiting</source>
        <translation>待機中</translation>
    </message>
    <message>
        <source>QV_Tasklist_Start_All</source>
        <translation>Start all</translation>
    </message>
    <message>
        <source>QV_Tasklist_Start_New_Name</source>
        <translation>開始：新しい名前で保存</translation>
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
        <translation>バックアップ中</translation>
    </message>
    <message>
        <source>QV_Tips_Backuping4</source>
        <translation>%sにバックアップしました</translation>
    </message>
    <message>
        <source>QV_Tips_Files</source>
        <translation>「%s」など %s 項目</translation>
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
        <translation>新しいバージョンを確認できませんでした。後でもう一度お試しください。</translation>
    </message>
    <message>
        <source>QV_Update_Checking</source>
        <translation>新しいバージョンを確認しています…</translation>
    </message>
    <message>
        <source>QV_Update_Database</source>
        <translation>The device is updating its database. Try again when it has finished.</translation>
    </message>
    <message>
        <source>QV_Update_Download</source>
        <translation>ダウンロード</translation>
    </message>
    <message>
        <source>QV_Update_Latest</source>
        <translation>最新のバージョンです</translation>
    </message>
    <message>
        <source>QV_Update_Title</source>
        <translation>ソフトウェア・アップデート</translation>
    </message>
    <message>
        <source>QV_Video_Remind_Failed</source>
        <translation>動画を再生できませんでした</translation>
    </message>
    <message>
        <source>QV_setting_getotaupgrade_successful_tips_content</source>
        <translation>The firmware has been updated. Reconnect to the device to go on.</translation>
    </message>
    <message>
        <source>QV_setting_update_content1</source>
        <translation>バージョン %s を利用できます</translation>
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
        <translation>不正なファームウェアです</translation>
    </message>
    <message>
        <source>加载更多</source>
        <translation>さらに読み込む</translation>
    </message>
    <message>
        <source>最后一页</source>
        <translation>これ以上ありません</translation>
    </message>
    <message>
        <source>正在加载</source>
        <translation>読み込み中…</translation>
    </message>
    <message>
        <source>获取验证码失败</source>
        <translation>The code could not be sent</translation>
    </message>
    <message>
        <source>请选择一个存储目录</source>
        <translation>保存先のフォルダーを選択してください</translation>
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
