#pragma once

#include <QByteArray>
#include <QString>

// Releases are signed by their maker (scripts/sign-release) with an Ed25519 key whose public half
// is built into the programs. The signature covers this text, UTF-8, each line ended by "\n":
//
//     korvane-release
//     version <the offered version, as the version answer's "ver">
//     file <the installer's name, the last component of "filename">
//     sha256 <the installer's SHA-256, 64 lower-case hex digits>
//
// and travels Base64-encoded in the version answer's "signature" member. A version or name with a
// control character (a line break) is never signed and never accepted.

// The text above; empty when the version or the name cannot be put on one line.
QByteArray releaseSignedText(const QString &version, const QString &fileName, const QString &sha256Hex);

// The public key: the environment variable KORVANE_RELEASE_PUBLIC_KEY when it is set, else the
// build setting of that name; Base64 of the 32 key bytes. Empty when the value is not such a key.
QByteArray releasePublicKey();

// Whether `signatureBase64` is the maker's signature of that release. False for anything
// malformed (no key, a signature that is not Base64 of 64 bytes, an unsignable name).
bool releaseSignatureValid(const QString &version, const QString &fileName, const QString &sha256Hex,
                           const QString &signatureBase64);
