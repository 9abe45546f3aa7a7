#pragma once

// Runs the real korvane-service on a free port for a test, and maps the maker's service address
// (KORVANE_SERVICE_HOST:8111, 127.0.0.1 by default) to it through KORVANE_CONNECT_TO.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>
#include <QString>
#include <QStringList>

class ServiceProcess
{
public:
    ServiceProcess() = default;
    ServiceProcess(const ServiceProcess &) = delete;
    ServiceProcess &operator=(const ServiceProcess &) = delete;
    ~ServiceProcess() { stop(); }

    // Starts the program with `args` and "--port 0" and waits (generously) for the bound port.
    bool start(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProgram(QStringLiteral(KORVANE_BIN_DIR "/korvane-service"));
        m_process.setArguments(args + QStringList{QStringLiteral("--port"), QStringLiteral("0")});
        m_process.setProcessEnvironment(env);
        m_process.start();
        if (!m_process.waitForStarted(60000))
            return false;
        static const QRegularExpression re(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
        QDeadlineTimer deadline(120000);
        while (!deadline.hasExpired()) {
            if (m_process.canReadLine() || m_process.waitForReadyRead(1000)) {
                while (m_process.canReadLine()) {
                    const QString line = QString::fromUtf8(m_process.readLine());
                    m_stdout += line;
                    const auto m = re.match(line);
                    if (m.hasMatch()) {
                        m_port = m.captured(1).toInt();
                        return true;
                    }
                }
            }
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(60000);
        }
    }

    int port() const { return m_port; }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The KORVANE_CONNECT_TO entry that sends the maker's service address to this process.
    QByteArray connectTo() const { return "127.0.0.1:8111:127.0.0.1:" + QByteArray::number(m_port); }
    // Makes every later session of this process talk to this service.
    void mapServiceAddress() const { qputenv("KORVANE_CONNECT_TO", connectTo()); }

    // All that the program wrote to standard error so far (it logs its requests there).
    QByteArray errorOutput()
    {
        m_stderr += m_process.readAllStandardError();
        return m_stderr;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    int m_port = 0;
    QString m_stdout;
    QByteArray m_stderr;
};

// Replaces a file in one step, so that a reader never sees half of it.
inline bool writeFileAtomically(const QString &path, const QByteArray &data)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size() && f.commit();
}
