// Plays the file-sharing site with a stand-in installer, for trying the updater by hand:
//
//     share_site_demo [--rate BYTES_PER_SECOND] [--size BYTES] [--version-file FILE]
//
// It prints the environment the updater (or the recorder) needs to reach it and the update
// parameters for Upgrade, writes a version file for korvane-service when asked, and serves until
// its standard input ends.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

#include "fake_server.h"
#include "share_site.h"

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Bytes per second of the download (0: full speed)."),
                                  QStringLiteral("bytes"), QStringLiteral("0"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Size of the stand-in installer."),
                                  QStringLiteral("bytes"), QStringLiteral("4194304"));
    const QCommandLineOption versionFile(QStringLiteral("version-file"),
                                         QStringLiteral("Write a korvane-service version file offering 1.3."),
                                         QStringLiteral("file"));
    parser.addOptions({rate, size, versionFile});
    parser.process(app);

    const std::size_t bytes = parser.value(size).toULongLong();
    std::string installer = "#!/bin/sh\necho 'Korvane 1.3 stand-in installer'\n";
    while (installer.size() < bytes)
        installer.push_back(fake::StreamBody::patternByte(installer.size()));
    installer.resize(std::max<std::size_t>(bytes, 1));

    fake::FakeServer server(ShareSite::serverOptions());
    ShareSite site(server, installer);
    site.install();
    fake::StreamBody body = site.installerStream();
    body.bytesPerSecond = parser.value(rate).toULongLong();
    site.serveFileStream(body);

    if (parser.isSet(versionFile)) {
        QFile f(parser.value(versionFile));
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(parser.value(versionFile)));
            return 1;
        }
        f.write(QStringLiteral("{\"ver\": \"1.3\", \"download_url\": \"%1\", \"filename\": \"Korvane-1.3-setup.sh\", "
                               "\"sign\": \"%2\", \"signature\": \"%3\", \"msg\": \"Korvane 1.3\"}\n")
                    .arg(ShareSite::fileUrl(), site.digest(), site.signatureFor(QStringLiteral("Korvane-1.3-setup.sh")))
                    .toUtf8());
    }

    for (const auto &[name, value] : server.environment())
        std::printf("export %s='%s'\n", name.c_str(), value.c_str());
    std::printf("export KORVANE_SHARE_SITE_HOST='%s'\n", ShareSite::kHost);
    std::printf("export KORVANE_INSTALLER_HOST='%s'\n", ShareSite::kFileHost);
    // The demo's releases are signed with a key of this run's own.
    std::printf("export KORVANE_RELEASE_PUBLIC_KEY='%s'\n", qPrintable(site.key.publicKeyBase64()));
    std::printf("params='%s'\n", qPrintable(site.params(QStringLiteral("Korvane-1.3-setup.sh"))));
    std::fflush(stdout);

    // Serves from the server's own threads until the input ends (Ctrl+D, or a closed pipe).
    while (std::getchar() != EOF) {
    }
    return 0;
}
