#include "database_check.h"

#include <QDir>
#include <QFileInfo>
#include <exception>

#include "base/share_data.h"
#include "db/user_table.h"
#include "failure_reason.h"

QString databaseProblem(const QString &path)
{
    const QFileInfo file(path);
    if (!file.exists())
        return QString();
    QString cause;
    if (!file.isFile()) {
        cause = QStringLiteral("它不是一个文件");
    } else {
        try {
            // Reads go through a read-only connection: a damaged, foreign or locked file is found
            // without being written.
            UserTable table(path);
            table.table_exists(shareData.user_table_name);
            table.close();
            return QString();
        } catch (const std::exception &e) {
            cause = databaseReason(QString::fromUtf8(e.what()));
        }
    }
    return QStringLiteral("无法读取数据库文件：%1\n原因：%2\n"
                          "请关闭正在使用它的程序并检查它的读写权限；若文件已损坏，请先备份它并把它移出该文件夹，"
                          "再重新启动。Korvane 不会删除或改写这个文件。")
        .arg(QDir::toNativeSeparators(file.absoluteFilePath()), cause);
}
