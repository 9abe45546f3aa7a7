#include "live_platform.h"
#include "platform/douyin.h"
#include "platform/huya.h"
#include "platform/kuaishou.h"

std::unique_ptr<LivePlatform> createPlatform(int platform)
{
    switch (platform) {
    case static_cast<int>(PlatformType::DOUYIN):
        return std::make_unique<DouYin>();
    case static_cast<int>(PlatformType::KUAISHOU):
        return std::make_unique<KuaiShou>();
    case static_cast<int>(PlatformType::HUYA):
        return std::make_unique<Huya>();
    default:
        return nullptr;
    }
}
