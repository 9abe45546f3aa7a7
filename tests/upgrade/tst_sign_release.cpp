#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <string>

#include <nlohmann/json.hpp>

#include "crypto/md5.h"
#include "crypto/signature.h"
#include "release_key.h"
#include "update/release_signature.h"

// scripts/sign-release, the maker's tool: what it prints is a version file whose signature the
// updater accepts for that installer, and for nothing else.
class TestSignRelease : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return path;
    }

    // Runs the script; its standard output, or empty with `exitCode` set when it failed.
    QByteArray run(const QStringList &arguments, int *exitCode)
    {
        QProcess p;
        p.start(QStringLiteral(KORVANE_SOURCE_DIR "/scripts/sign-release"), arguments);
        if (!p.waitForFinished(30000))
            return QByteArray();
        *exitCode = p.exitCode();
        return p.readAllStandardOutput();
    }

private slots:
    void cleanup() { qunsetenv("KORVANE_RELEASE_PUBLIC_KEY"); }

    void versionFileAcceptedForItsInstallerOnly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("plain name") << QStringLiteral("Korvane-1.3.exe");
        QTest::newRow("Chinese name with a blank") << QStringLiteral("新版 Korvane-1.3.exe");
    }

    void versionFileAcceptedForItsInstallerOnly()
    {
        QFETCH(QString, name);
        const ReleaseKey key;
        const std::string pem = key.privateKeyPem();
        const QString keyFile = write(QStringLiteral("release.pem"), QByteArray::fromStdString(pem));
        QFile::setPermissions(keyFile, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray installer = QByteArray("#!/bin/sh\necho installed\n").repeated(100);
        const QString installerPath = write(name, installer);

        int exitCode = -1;
        const QByteArray out =
            run({keyFile, installerPath, QStringLiteral("1.3"), QStringLiteral("https://share.korvane.test/s/1")},
                &exitCode);
        QCOMPARE(exitCode, 0);
        const nlohmann::json file = nlohmann::json::parse(out.toStdString());
        QCOMPARE(QString::fromStdString(file.at("ver").get<std::string>()), QStringLiteral("1.3"));
        QCOMPARE(QString::fromStdString(file.at("filename").get<std::string>()), name);
        QCOMPARE(QString::fromStdString(file.at("download_url").get<std::string>()),
                 QStringLiteral("https://share.korvane.test/s/1"));
        QCOMPARE(QString::fromStdString(file.at("sign").get<std::string>()), crypto::md5Hex(installer));
        const QString signature = QString::fromStdString(file.at("signature").get<std::string>());

        // The public key the script prints is this key's.
        const QByteArray printed = run({QStringLiteral("--public-key"), keyFile}, &exitCode).trimmed();
        QCOMPARE(exitCode, 0);
        QCOMPARE(QString::fromLatin1(printed), key.publicKeyBase64());

        key.apply();
        const QString sha = crypto::sha256Hex(installer);
        QVERIFY(releaseSignatureValid(QStringLiteral("1.3"), name, sha, signature));
        QVERIFY(!releaseSignatureValid(QStringLiteral("1.3"), name, crypto::sha256Hex(installer + "x"), signature));
        QVERIFY(!releaseSignatureValid(QStringLiteral("1.4"), name, sha, signature));
        QVERIFY(!releaseSignatureValid(QStringLiteral("1.3"), QStringLiteral("other.exe"), sha, signature));
        // Under another public key it is worth nothing.
        const ReleaseKey other;
        other.apply();
        QVERIFY(!releaseSignatureValid(QStringLiteral("1.3"), name, sha, signature));
    }

    void lineBreakInTheVersionIsRefused()
    {
        const ReleaseKey key;
        const QString keyFile = write(QStringLiteral("k.pem"), QByteArray::fromStdString(key.privateKeyPem()));
        const QString installerPath = write(QStringLiteral("a.exe"), "x");
        int exitCode = -1;
        const QByteArray out = run({keyFile, installerPath, QStringLiteral("1.3\nsha256 0000"), QString()}, &exitCode);
        QCOMPARE(exitCode, 2);
        QVERIFY(out.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSignRelease)
#include "tst_sign_release.moc"
