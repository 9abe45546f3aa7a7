#include "release_signature.h"

#include <exception>

#include "crypto/codec.h"
#include "crypto/signature.h"
#include "update/build_settings.h"

namespace {

bool oneLine(const QString &text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            return false;
    }
    return true;
}

bool sha256Form(const QString &hex)
{
    if (hex.size() != 64)
        return false;
    for (const QChar c : hex) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))))
            return false;
    }
    return true;
}

QByteArray decodedOrEmpty(const QByteArray &base64)
{
    try {
        return crypto::base64Decode(base64.trimmed());
    } catch (const std::exception &) {
        return QByteArray();
    }
}

} // namespace

QByteArray releaseSignedText(const QString &version, const QString &fileName, const QString &sha256Hex)
{
    if (!oneLine(version) || !oneLine(fileName) || !sha256Form(sha256Hex))
        return QByteArray();
    return QByteArray("korvane-release\nversion ") + version.toUtf8() + "\nfile " + fileName.toUtf8() + "\nsha256 " +
           sha256Hex.toLatin1() + "\n";
}

QByteArray releasePublicKey()
{
    const QByteArray env = qgetenv("KORVANE_RELEASE_PUBLIC_KEY");
    const QByteArray key = decodedOrEmpty(env.isEmpty() ? QByteArray(KORVANE_BUILD_RELEASE_PUBLIC_KEY) : env);
    return key.size() == 32 ? key : QByteArray();
}

bool releaseSignatureValid(const QString &version, const QString &fileName, const QString &sha256Hex,
                           const QString &signatureBase64)
{
    const QByteArray text = releaseSignedText(version, fileName, sha256Hex);
    const QByteArray key = releasePublicKey();
    const QByteArray signature = decodedOrEmpty(signatureBase64.toLatin1());
    if (text.isEmpty() || key.isEmpty() || signature.size() != 64)
        return false;
    return crypto::ed25519Verify(key, text, signature);
}
