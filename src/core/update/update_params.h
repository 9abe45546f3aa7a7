#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// What the recorder hands to Upgrade as the value of --update_params: the standard Base64 text (with
// padding, on one line) of the UTF-8 JSON object {"fileurl": …, "filename": …, "filepath": …, "sign": …},
// members in that order, written with ", " and ": " and non-ASCII characters as themselves. A
// signed release adds "ver" and "signature" after them (an older updater reads past them).
struct UpdateParams
{
    QString fileurl;   // the installer's share page on the file-sharing site
    QString filename;  // the name under which the updater stores the installer
    QString filepath;  // always empty when the recorder makes it
    QString sign;      // the installer's MD5, 32 lower-case hex digits
    QString ver;       // the offered version (written with a signature only)
    QString signature; // the release's Ed25519 signature, Base64 (release_signature.h); empty: none
};

QByteArray update_params_json(const UpdateParams &params);
QString make_update_params(const UpdateParams &params);

// The reverse, for the updater: nothing when the text is not Base64 of such a JSON object with four
// text members (ver and signature are read when they are texts, else left empty).
std::optional<UpdateParams> parse_update_params(const QString &text);
