#include "history_item.h"

#include <QTreeWidget>
#include <QVector>

#include "base/util.h"
#include "history_entry.h"
#include "mymessagebox.h"

namespace {

bool centred(int column)
{
    return column == 1 || column == 2 || column == 3 || column >= 5;
}

bool isText(int column, int role)
{
    return column >= 0 && column < HistoryItem::textColumns && (role == Qt::DisplayRole || role == Qt::EditRole);
}

// The keys of a loaded row's map, in its order, with the type of each value.
struct LoadedKey
{
    QLatin1String key;
    int type;
};
const LoadedKey loadedKeys[] = {
    {QLatin1String("id"), QMetaType::LongLong},        {QLatin1String("platform"), QMetaType::Int},
    {QLatin1String("nickname"), QMetaType::QString},   {QLatin1String("userid"), QMetaType::QString},
    {QLatin1String("path"), QMetaType::QString},       {QLatin1String("filename"), QMetaType::QString},
    {QLatin1String("filesize"), QMetaType::LongLong},  {QLatin1String("status"), QMetaType::Int},
    {QLatin1String("begin_time"), QMetaType::QString}, {QLatin1String("end_time"), QMetaType::QString},
    {QLatin1String("duration"), QMetaType::LongLong},
};
constexpr int loadedKeyCount = int(sizeof loadedKeys / sizeof loadedKeys[0]);

// "yyyy-MM-dd HH:mm:ss" as the number its digits make; -1 for any other text.
qint64 packTime(const QString &text)
{
    if (text.size() != 19)
        return -1;
    qint64 digits = 0;
    for (int i = 0; i < 19; ++i) {
        const QChar c = text[i];
        const char separator = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (separator) {
            if (c != QLatin1Char(separator))
                return -1;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digits = digits * 10 + (c.unicode() - '0');
        } else {
            return -1;
        }
    }
    return digits;
}

QString unpackTime(qint64 digits, const QString &text)
{
    if (digits < 0)
        return text;
    char out[20];
    for (int i = 18; i >= 0; --i) {
        const char separator = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (separator) {
            out[i] = separator;
        } else {
            out[i] = char('0' + digits % 10);
            digits /= 10;
        }
    }
    out[19] = 0;
    return QString::fromLatin1(out, 19);
}

const QLatin1String fileTypes[] = {QLatin1String(".mp4"), QLatin1String(".flv")};

// "yyyy-MM-dd_HHmmss.mp4" (or .flv) as its digits and type; -1 for any other name.
qint64 packFileName(const QString &name, int *type)
{
    if (name.size() != 21 || name[10] != QLatin1Char('_'))
        return -1;
    *type = -1;
    for (int t = 0; t < 2; ++t)
        if (name.endsWith(fileTypes[t]))
            *type = t;
    if (*type < 0)
        return -1;
    // As a time text: the date, a blank, the clock with its colons.
    const QString asTime = name.left(10) + QLatin1Char(' ') + name.mid(11, 2) + QLatin1Char(':') + name.mid(13, 2) +
                           QLatin1Char(':') + name.mid(15, 2);
    return packTime(asTime);
}

QString unpackFileName(qint64 digits, int type, const QString &name)
{
    if (digits < 0)
        return name;
    const QString time = unpackTime(digits, QString());
    return time.left(10) + QLatin1Char('_') + time.mid(11, 2) + time.mid(14, 2) + time.mid(17, 2) + fileTypes[type];
}

void keepTime(const QString &text, qint64 *digits, QString *kept)
{
    *digits = packTime(text);
    *kept = *digits < 0 ? text : QString();
}

} // namespace

HistoryItem::HistoryItem(int entryRole) : QTreeWidgetItem(Type), m_entryRole(entryRole) {}

bool HistoryItem::takeLoaded(const SettingsDict &map)
{
    if (map.size() != loadedKeyCount)
        return false;
    for (int i = 0; i < loadedKeyCount; ++i)
        if (map[i].first != loadedKeys[i].key || map[i].second.userType() != loadedKeys[i].type)
            return false;
    m_loaded.id = map[0].second.toLongLong();
    m_loaded.platform = map[1].second.toInt();
    m_loaded.nickname = map[2].second.toString();
    m_loaded.userid = map[3].second.toString();
    m_loaded.path = map[4].second.toString();
    const QString filename = map[5].second.toString();
    m_loaded.file_digits = packFileName(filename, &m_loaded.file_type);
    m_loaded.filename = m_loaded.file_digits < 0 ? filename : QString();
    m_loaded.filesize = map[6].second.toLongLong();
    m_loaded.status = map[7].second.toInt();
    keepTime(map[8].second.toString(), &m_loaded.begin_digits, &m_loaded.begin_time);
    keepTime(map[9].second.toString(), &m_loaded.end_digits, &m_loaded.end_time);
    m_loaded.duration = map[10].second.toLongLong();
    return true;
}

QVariant HistoryItem::entryValue(QLatin1String key) const
{
    if (!m_isLoaded)
        return ::entryValue(m_entry, key);
    int i = 0;
    while (i < loadedKeyCount && loadedKeys[i].key != key)
        ++i;
    const Loaded &e = m_loaded;
    switch (i) {
    case 0:
        return e.id;
    case 1:
        return e.platform;
    case 2:
        return e.nickname;
    case 3:
        return e.userid;
    case 4:
        return e.path;
    case 5:
        return unpackFileName(e.file_digits, e.file_type, e.filename);
    case 6:
        return e.filesize;
    case 7:
        return e.status;
    case 8:
        return unpackTime(e.begin_digits, e.begin_time);
    case 9:
        return unpackTime(e.end_digits, e.end_time);
    case 10:
        return e.duration;
    default:
        return QVariant();
    }
}

SettingsDict HistoryItem::entry() const
{
    if (!m_isLoaded)
        return m_entry;
    // The key texts are made once and shared by every map built here.
    static const QVector<QString> names = [] {
        QVector<QString> all;
        for (const LoadedKey &k : loadedKeys)
            all.append(QString(k.key));
        return all;
    }();
    SettingsDict map;
    map.reserve(loadedKeyCount);
    for (int i = 0; i < loadedKeyCount; ++i)
        map.append({names[i], entryValue(loadedKeys[i].key)});
    return map;
}

QString HistoryItem::textAt(int column) const
{
    if (!m_isLoaded || !m_text[column].isNull())
        return m_text[column];
    const Loaded &e = m_loaded;
    switch (column) {
    case 0:
        return e.nickname;
    case 1:
        return unpackTime(e.begin_digits, e.begin_time);
    case 2:
        return unpackTime(e.end_digits, e.end_time);
    case 3:
        return convert_time(e.duration);
    case 4: {
        const QString filename = unpackFileName(e.file_digits, e.file_type, e.filename);
        return filename.isEmpty()
                   ? QString()
                   : QDir::toNativeSeparators(e.path.isEmpty() ? filename : QDir(e.path).filePath(filename));
    }
    case 5:
        return e.status == 0 ? QString() : convert_bytes_to_unit(std::uint64_t(qMax<qlonglong>(0, e.filesize)));
    case 6:
        return historyStateText(entry());
    default:
        return QString();
    }
}

QVariant HistoryItem::data(int column, int role) const
{
    if (isText(column, role))
        return textAt(column);
    // The save path is cut in the middle when the column is narrow; its tool tip shows it whole.
    if (column == 4 && role == Qt::ToolTipRole) {
        const QString path = textAt(4);
        if (!path.isEmpty())
            return plainMessage(path);
    } // a tool tip would take a name with markup for rich text
    if (column == 0 && role == m_entryRole)
        return QVariant::fromValue(entry());
    if (role == Qt::TextAlignmentRole) {
        const QVariant set = QTreeWidgetItem::data(column, role);
        if (set.isValid() || !centred(column))
            return set;
        return int(Qt::AlignCenter);
    }
    return QTreeWidgetItem::data(column, role);
}

void HistoryItem::setData(int column, int role, const QVariant &value)
{
    if (isText(column, role)) {
        const QString text = value.toString();
        // A loaded row keeps no copy of a text it makes itself.
        if (m_isLoaded && m_text[column].isNull() ? text == textAt(column) : text == m_text[column])
            return;
        m_text[column] = text;
        emitDataChanged();
        return;
    }
    if (column == 0 && role == m_entryRole) {
        const SettingsDict map = value.value<SettingsDict>();
        // The texts a loaded row made itself stay what they were.
        if (m_isLoaded)
            for (int c = 0; c < textColumns; ++c)
                if (m_text[c].isNull())
                    m_text[c] = textAt(c);
        m_isLoaded = takeLoaded(map);
        if (m_isLoaded)
            for (QString &text : m_text)
                text = QString();
        m_entry = m_isLoaded ? SettingsDict() : map;
        if (!m_isLoaded)
            m_loaded = Loaded();
        emitDataChanged();
        return;
    }
    QTreeWidgetItem::setData(column, role, value);
}

bool HistoryItem::operator<(const QTreeWidgetItem &other) const
{
    const QTreeWidget *tree = treeWidget();
    const int column = tree ? tree->sortColumn() : 0;
    if (other.type() != Type || column < 0 || column >= textColumns)
        return QTreeWidgetItem::operator<(other);
    const auto &that = static_cast<const HistoryItem &>(other);
    // Times of one form sort by their digits as their texts would.
    if (m_isLoaded && that.m_isLoaded && m_text[column].isNull() && that.m_text[column].isNull()) {
        const qint64 mine = column == 1 ? m_loaded.begin_digits : column == 2 ? m_loaded.end_digits : -1;
        const qint64 theirs = column == 1 ? that.m_loaded.begin_digits : column == 2 ? that.m_loaded.end_digits : -1;
        if (mine >= 0 && theirs >= 0)
            return mine < theirs;
    }
    if (column == sizeColumn)
        return entryValue(QLatin1String("filesize")).toLongLong() <
               that.entryValue(QLatin1String("filesize")).toLongLong();
    // The same order as any tree item's: the texts compared as the user's locale sorts them.
    return textAt(column).localeAwareCompare(that.textAt(column)) < 0;
}
