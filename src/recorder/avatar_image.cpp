#include "avatar_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QSize>

namespace {

// Raster formats whose readers report the header's size; a drawing (SVG) costs what it draws.
bool readableFormat(const QByteArray &format)
{
    static const QList<QByteArray> formats = {"jpeg", "jpg", "png", "gif", "bmp", "webp"};
    return formats.contains(format.toLower());
}

} // namespace

QImage decodeAvatarImage(const QByteArray &bytes, const QSize &shown, AvatarDecode *outcome)
{
    AvatarDecode ignored;
    AvatarDecode &result = outcome ? *outcome : ignored;
    result = AvatarDecode::NotAPicture;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoDetectImageFormat(true);
    if (!readableFormat(reader.format()))
        return QImage();
    const QSize full = reader.size();
    if (!full.isValid()) {
        result = AvatarDecode::SizeUnknown;
        return QImage();
    }
    if (qint64(full.width()) * full.height() > kMaxAvatarPixels) {
        result = AvatarDecode::TooLarge;
        return QImage();
    }
    // Only the display size is ever shown: readers that can scale decode straight to it.
    if (full.width() > shown.width() || full.height() > shown.height())
        reader.setScaledSize(full.scaled(shown, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (!image.isNull())
        result = AvatarDecode::Decoded;
    return image;
}
