#include "service_client.h"

#include <QDir>
#include <QFile>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/runtime_dir.h"
#include "cookies/service_settings.h"

namespace service_client {

namespace {

// The socket to use: this user's own socket at socketPath(), or "".
std::string usableSocket()
{
#ifdef _WIN32
    return {};
#else
    const QString path = socketPath();
    if (path.isEmpty())
        return {};
    const QByteArray native = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(native.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    return native.toStdString();
#endif
}

} // namespace

QString socketPath()
{
    const QString dir = runtime_dir::folder();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QStringLiteral("service.sock"));
}

net::Response fetch(const std::string &path, net::Request request)
{
    request.url = service_settings::serviceBaseUrl().toStdString() + path;
    const std::string socket = usableSocket();
    if (!socket.empty()) {
        net::Request local = request;
        local.unixSocket = socket;
        net::Response response = net::fetch(local);
        // Left behind by a service that was killed: nobody answers there.
        if (response.status != 0)
            return response;
    }
    return net::fetch(request);
}

} // namespace service_client
