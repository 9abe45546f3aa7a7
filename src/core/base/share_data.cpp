#include "share_data.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "data_dir.h"
#include "mylog.h"

namespace {

QString chooseSound()
{
    return QFileInfo(QStringLiteral("_internal")).isDir() ? QStringLiteral("_internal/res/audio/tip.mp3")
                                                          : QStringLiteral("res/audio/tip.mp3");
}

} // namespace

namespace {

bool g_dataDirOnDemand = false;

// Runs when the program makes its application object.
void prepareAtStart()
{
    if (!g_dataDirOnDemand)
        shareData.prepareDataDir();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(prepareAtStart)

ShareData::ShareData()
    : data_dir(korvaneDataDir()), avatar_dir(QDir(data_dir).filePath(QStringLiteral("avatar"))),
      db_name(QDir(data_dir).filePath(QStringLiteral("data.db"))), media_content(chooseSound())
{}

void ShareData::useDataDir()
{
    data_dir = korvaneDataDir();
    avatar_dir = QDir(data_dir).filePath(QStringLiteral("avatar"));
    db_name = QDir(data_dir).filePath(QStringLiteral("data.db"));
}

void ShareData::createDataDirOnDemand()
{
    g_dataDirOnDemand = true;
}

bool ShareData::prepareDataDir()
{
    std::call_once(m_prepared, [this] {
        for (const QString &dir : {data_dir, avatar_dir}) {
            if (!makePrivateDir(dir)) {
                m_dataDirError = QStringLiteral("无法创建数据文件夹：%1").arg(QDir::toNativeSeparators(dir));
                break;
            }
        }
        if (this == &shareData && m_dataDirError.isEmpty())
            logdetail::openLogFile(true);
        if (!m_dataDirError.isEmpty())
            Logout(m_dataDirError);
    });
    return m_dataDirError.isEmpty();
}

void ShareData::addRunCount()
{
    std::lock_guard<std::mutex> guard(lock);
    m_runCount.fetch_add(1, std::memory_order_relaxed);
    updateUI();
}

void ShareData::decRunCount()
{
    std::lock_guard<std::mutex> guard(lock);
    if (m_runCount.load(std::memory_order_relaxed) > 0) {
        m_runCount.fetch_sub(1, std::memory_order_relaxed);
        updateUI();
    }
}

void ShareData::addRecordCount()
{
    std::lock_guard<std::mutex> guard(lock_2);
    m_recordCount.fetch_add(1, std::memory_order_relaxed);
    updateUI();
}

bool ShareData::tryAddRecordCount(int limit)
{
    std::lock_guard<std::mutex> guard(lock_2);
    if (m_recordCount.load(std::memory_order_relaxed) >= limit)
        return false;
    m_recordCount.fetch_add(1, std::memory_order_relaxed);
    updateUI();
    return true;
}

void ShareData::decRecordCount()
{
    std::lock_guard<std::mutex> guard(lock_2);
    if (m_recordCount.load(std::memory_order_relaxed) > 0) {
        m_recordCount.fetch_sub(1, std::memory_order_relaxed);
        updateUI();
    }
}

void ShareData::updateUI()
{
    emit signal_runCountChanged(currentRecordCount(), currentRunCount());
}

void clear_temp_file(const QStringList &file_list)
{
    const QDir temp(QDir::tempPath());
    for (const QString &name : file_list) {
        const QString path = temp.filePath(name);
        if (QFileInfo::exists(path) && !QFile::remove(path))
            Logout("临时文件删除失败 {}", QDir::toNativeSeparators(path));
    }
}
