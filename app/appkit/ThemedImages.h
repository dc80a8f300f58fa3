// The pictures of the program's windows drawn from the Breeze icon theme: each image name, the
// Breeze icon it is drawn from and its size in logical pixels. The build renders each once at twice its size
// (qv-bake-icons) into the program's resources, so that the windows draw them whether or not the icon theme
// and Qt's SVG support are installed where the program runs.
#pragma once

namespace appkit {

struct ThemedImage {
    const char *name;
    const char *icon;  // Breeze
    int size;          // logical pixels
};

// One block per window; keep each block's lines together.
inline constexpr ThemedImage kThemedImages[] = {
    // The login window.
    {"eyeOpen", "password-show-on", 22},
    {"eyeClose", "password-show-off", 22},
    {"loginSwitchQRCode", "view-barcode-qr", 32},
    {"loginSwitchPassword", "dialog-password", 32},
    {"loginUnavailable", "network-offline", 64},
    // The device choice's rows (the unmarked box is our own picture, images/checkbox_normal.png).
    {"checkbox_s_checked_normal", "checkmark", 18},
    {"device_state_online", "user-online", 16},
    {"device_state_offline", "user-offline", 16},
    {"device_state_lan", "network-wired-activated", 16},
    {"device_state_bound", "edit-link", 16},
    // The main window's left panel and the breadcrumb bar.
    {"16", "folder", 20},
    {"leftpanel_upload", "cloud-upload", 20},
    {"leftpanel_download", "cloud-download", 20},
    {"leftpanel_done", "dialog-ok-apply", 20},
    {"Recycle", "user-trash", 20},
    {"Private", "object-locked", 20},
    {"Share", "document-share", 20},
    {"arrow_down", "go-next", 11},
    {"user_header_default", "im-user", 32},
    {"main_upload", "cloud-upload", 16},
    // The file browser's list: the public-space row and the empty-folder picture.
    {"Folder-p", "folder-public", 32},
    {"Blank-page_no-content", "folder-open", 128},
    // The file browser's top bar and hover menu.
    {"toolbar_btn_newfolder", "folder-new", 20},
    {"toolbar_btn_download", "cloud-download", 20},
    {"toolbar_btn_copy", "edit-copy", 20},
    {"toolbar_btn_move", "edit-cut", 20},
    {"toolbar_btn_delete", "edit-delete", 20},
    {"toolbar_btn_rename", "edit-rename", 20},
    {"toolbar_btn_share", "document-share", 20},
    {"toolbar_btn_hidden", "object-locked", 20},
    {"toolbar_btn_refresh", "view-refresh", 20},
    {"toolbar_btn_sort_name", "view-sort-ascending-name", 20},
    {"toolbar_btn_sort_time", "view-calendar-day", 20},
    // The file-type pictures of every list (the file browser, the hidden space, the recycle bin, the
    // transfers, the download-folder window).
    {"Folder", "folder", 32},
    {"file_folder", "folder", 32},
    {"picture", "image-x-generic", 32},
    {"music", "audio-x-generic", 32},
    {"video", "video-x-generic", 32},
    {"Word", "x-office-document", 32},
    {"Excel", "x-office-spreadsheet", 32},
    {"PPT", "x-office-presentation", 32},
    {"PDF", "application-pdf", 32},
    {"TXT", "text-plain", 32},
    {"zip", "application-x-archive", 32},
    {"unknownfile", "application-octet-stream", 32},
    {"file_bat", "application-x-executable", 32},
    {"file_code", "text-x-script", 32},
    {"file_ipa", "application-x-archive", 32},
    {"file_psd", "image-x-psd", 32},
    {"file_bt", "application-x-bittorrent", 32},
    {"Android", "application-vnd.android.package-archive", 32},
    // The photo viewer's bar (drawn white on the dark bar) and its failure image.
    {"picview_previous", "go-previous", 22},
    {"picview_next", "go-next", 22},
    {"picview_left", "object-rotate-left", 22},
    {"picview_right", "object-rotate-right", 22},
    {"picview_download", "download", 22},
    {"picview_delete", "edit-delete", 22},
    {"picview_maxsize", "view-fullscreen", 22},
    {"picview_minisize", "view-restore", 22},
    {"loading_image_fali", "image-missing", 128},
    // The transfer lists' rows and buttons, and the share list's row menu.
    {"file_unknown", "application-octet-stream", 32},
    {"transport_start", "media-playback-start", 22},
    {"transport_pause", "media-playback-pause", 22},
    {"transport_delete", "edit-delete", 22},
    {"transport_location", "folder-open", 22},
    {"icon_uploaddone", "cloud-upload", 20},
    {"icon_downloaddone", "cloud-download", 20},
    {"transport_refresh", "view-refresh", 16},
    {"share_copy", "edit-copy", 16},
    {"share_cancel", "edit-delete", 16},
    // The recycle bin and the hidden space.
    {"recycle_restore", "edit-undo", 22},
    {"recycle_delete", "edit-delete", 22},
    {"recycle_empty", "trash-empty", 22},
    {"recycle_refresh", "view-refresh", 22},
    {"hidden_lock", "lock", 22},
    {"hidden_locked_big", "object-locked", 96},
    {"hidden_download", "cloud-download", 22},
    {"hidden_move_out", "document-export", 22},
    {"hidden_move", "edit-cut", 22},
    // The search field's magnifier and the login window's area-code menu.
    {"search_find", "edit-find", 16},
    {"areacode_down", "go-down", 16},
};

// The resource path of a baked picture.
inline constexpr char kThemedPrefix[] = ":/themed/";

}  // namespace appkit
