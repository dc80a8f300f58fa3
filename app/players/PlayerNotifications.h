// Notifications the players post beside those the file views observe (ZRMediaViewers.h).
#pragma once

#include "players/logic/ZRMediaViewers.h"

inline constexpr char kNotif_MediaPlayerBegin[] = "MediaPlayerBegin";
inline constexpr char kNotif_MediaPlayerEnd[] = "MediaPlayerEnd";
inline constexpr char kMediaPlayerFilenameKey[] = "MediaPlayerFilenameKey";
inline constexpr char kNotif_ZRMPMoviePlaybackEndedNotification[] = "ZRMPMoviePlaybackEndedNotification";
inline constexpr char kNotif_ZRMusicPlaybackEndedNotification[] = "ZRMusicPlaybackEndedNotification";
