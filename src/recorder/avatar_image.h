#pragma once

#include <QImage>
#include <QtGlobal>

class QByteArray;
class QSize;

// How an avatar's bytes were taken.
enum class AvatarDecode
{
    Decoded,
    NotAPicture, // no picture of a format read here, or one that fails to decode
    TooLarge,    // the header names more pixels than the budget
    SizeUnknown, // the format cannot tell its size before decoding
};

// Avatars come from the platforms' pages, so from anyone: a small file may name a huge picture,
// and some decoders allocate the whole picture even when asked for a small one (progressive JPEG).
// The header's size is read first and a picture over this budget is never decoded, whatever the
// format; one whose size cannot be known first is not decoded either.
constexpr qint64 kMaxAvatarPixels = qint64(4096) * 4096;

// The picture at `shown` device pixels at most (read straight at that size where the format can
// scale while decoding), or a null image; `outcome` says why.
QImage decodeAvatarImage(const QByteArray &bytes, const QSize &shown, AvatarDecode *outcome = nullptr);
