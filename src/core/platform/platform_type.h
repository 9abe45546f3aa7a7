#pragma once

// Stored in the database and used as the index into the cookie pool.
enum class PlatformType : int
{
    DOUYIN = 0,
    KUAISHOU = 1,
    HUYA = 2
};
