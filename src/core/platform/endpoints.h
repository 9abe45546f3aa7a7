#pragma once

#include <QString>

// The platforms' public hosts and registrable domains. Requests are made to these names only;
// tests point them at a local server through KORVANE_CONNECT_TO.
namespace endpoints {

inline constexpr char DOUYIN_LIVE_HOST[] = "live.douyin.com";
inline constexpr char DOUYIN_MAIN_HOST[] = "www.douyin.com";
inline constexpr char DOUYIN_SHARE_HOST[] = "v.douyin.com";
inline constexpr char DOUYIN_WEBCAST_HOST[] = "webcast.amemv.com";
inline constexpr char DOUYIN_DOMAIN[] = "douyin.com";

inline constexpr char KUAISHOU_LIVE_HOST[] = "live.kuaishou.com";
inline constexpr char KUAISHOU_SHARE_HOST[] = "v.kuaishou.com";
inline constexpr char KUAISHOU_DOMAIN[] = "kuaishou.com";

inline constexpr char HUYA_WEB_HOST[] = "www.huya.com";
inline constexpr char HUYA_VIDEO_HOST[] = "v.huya.com";

// The Huya stream key (20 digits): the build setting KORVANE_HUYA_CTSKEY, replaced at run time by
// the environment variable of that name when it holds 20 digits.
QString huyaCtsKey();

} // namespace endpoints
