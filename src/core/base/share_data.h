#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <mutex>

#include "korvane_version.h"

// Process-wide run state: version, data folders, database names, and the two counters of
// running and recording tasks. One instance, `shareData`, made when the program loads.
class ShareData final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY(ShareData)

public:
    ShareData();

    const QString version = QStringLiteral(KORVANE_VERSION);
    // The data folder and what lies in it; set again by useDataDir.
    QString data_dir;
    QString avatar_dir;
    QString db_name;
    const QString user_table_name = QStringLiteral("users");
    const QString log_table_name = QStringLiteral("log");
    // The reminder sound, relative to the working folder; the GUI turns it into a media source.
    const QString media_content;
    // Set once by start-up; the GUI casts it back to its main window.
    QObject *main_window = nullptr;

    // Creates the data and avatar folders (once) and, for the process-wide instance, opens the log
    // file in the data folder. False when a folder could not be created; the reason is in
    // dataDirError. Programs have this done when their application object is made, unless they
    // asked for createDataDirOnDemand first.
    bool prepareDataDir();
    bool dataDirReady() { return prepareDataDir(); }
    QString dataDirError() const { return m_dataDirError; }
    // Called before the application object exists: nothing is created until prepareDataDir is
    // called (korvane-cli, whose reading commands leave the profile as they find it).
    static void createDataDirOnDemand();
    // The folders computed again from korvaneDataDir() (after takeDataDirOption changed it); before
    // prepareDataDir only.
    void useDataDir();

    void addRunCount();
    void decRunCount();
    int currentRunCount() const { return m_runCount.load(std::memory_order_relaxed); }
    void addRecordCount();
    // Takes a recording place when fewer than `limit` are taken: the check and the increment are
    // one step, so tasks that find a room live at the same moment cannot all pass a full limit.
    bool tryAddRecordCount(int limit);
    void decRecordCount();
    int currentRecordCount() const { return m_recordCount.load(std::memory_order_relaxed); }
    void updateUI();

signals:
    void signal_runCountChanged(int recordCount, int runCount);

private:
    std::once_flag m_prepared;
    QString m_dataDirError;
    std::atomic<int> m_runCount{0};
    std::atomic<int> m_recordCount{0};
    std::mutex lock;
    std::mutex lock_2;
};

// Inline so that every object made at load time that includes this header (settings, cookie
// pool) is constructed after it.
inline ShareData shareData;

// Deletes each named file from the system temp folder where it exists.
void clear_temp_file(const QStringList &file_list);
