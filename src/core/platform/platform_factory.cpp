#include "live_platform.h"
#include "platform/douyin.h"

// The Kuaishou and Huya adapters are built beside this file; until their headers are in the tree
// those platforms have no adapter.
#if __has_include("platform/kuaishou.h")
#include "platform/kuaishou.h"
#define KORVANE_HAVE_KUAISHOU 1
#endif
#if __has_include("platform/huya.h")
#include "platform/huya.h"
#define KORVANE_HAVE_HUYA 1
#endif

std::unique_ptr<LivePlatform> createPlatform(int platform)
{
    switch (platform) {
    case static_cast<int>(PlatformType::DOUYIN):
        return std::make_unique<DouYin>();
#ifdef KORVANE_HAVE_KUAISHOU
    case static_cast<int>(PlatformType::KUAISHOU):
        return std::make_unique<KuaiShou>();
#endif
#ifdef KORVANE_HAVE_HUYA
    case static_cast<int>(PlatformType::HUYA):
        return std::make_unique<Huya>();
#endif
    default:
        return nullptr;
    }
}
