#include "add_streamer.h"

#include <QRegularExpression>
#include <exception>

#include "base/mylog.h"
#include "base/util.h"
#include "db/user_table.h"
#include "net/error_text.h"

namespace {

const QString kAlreadyThere = QStringLiteral("添加失败，该主播已存在。");

QString joined(const QString &text, const QString &reason)
{
    return reason.isEmpty() ? text : text + QLatin1Char('\n') + reason;
}

} // namespace

QString resolveReason(const QString &message, const ResolveFacts &facts)
{
    if (message == QStringLiteral("不支持的链接格式！"))
        return QStringLiteral("只能添加抖音、快手或虎牙的地址：直播间、用户主页或APP分享链接（可以是整段分享文字）。");
    if (message == QStringLiteral("链接有误"))
        return QStringLiteral("地址无法识别：它不是抖音、快手或虎牙的直播间、用户主页或APP分享链接。");
    if (message != QStringLiteral("获取主播信息失败！"))
        return QString();
    if (facts.lastError.contains(QLatin1String("larger than")))
        return QStringLiteral("页面过大：平台返回的页面超出了能读取的大小。");
    if (facts.lastStatus >= 500)
        return QStringLiteral("%1，请稍后重试。").arg(net::statusMeaning(facts.lastStatus));
    const bool noAnswer = facts.lastStatus == 0 && !facts.lastError.isEmpty();
    if (facts.fault == LookupFault::Network || noAnswer) {
        return facts.lastError.isEmpty() ? QStringLiteral("网络不通：无法连接到平台，请检查网络后重试。")
                                         : QStringLiteral("网络出错：%1，请检查网络后重试。")
                                               .arg(net::transportReason(facts.lastError.toStdString()));
    }
    if (!facts.refusal.isEmpty())
        return QStringLiteral("平台回复：%1").arg(facts.refusal);
    if (facts.lastStatus == 403 || facts.lastStatus == 429)
        return QStringLiteral("%1，请稍后重试。").arg(net::statusMeaning(facts.lastStatus));
    if (facts.gotRecord && facts.urlKind == 3)
        return QStringLiteral("直播间未开播：PC版直播页链接必须是开播状态，也可以改用主播的用户主页。");
    if (facts.lastStatus != 0 && facts.lastStatus != 200)
        return QStringLiteral("%1。").arg(net::statusMeaning(facts.lastStatus));
    return QStringLiteral("平台的页面里没有找到主播信息。");
}

void ReasonNotifier::adapterReady(LivePlatform &platform)
{
    m_platform = &platform;
    m_inner.adapterReady(platform);
}

void ReasonNotifier::lookupDone(int urlKind, const LookupResult &result)
{
    m_facts.urlKind = urlKind;
    m_facts.gotRecord = result.first.has_value();
    m_facts.refusal = result.first ? QString() : result.second;
    m_inner.lookupDone(urlKind, result);
}

void ReasonNotifier::notify(const QString &title, const QString &text, Icon icon)
{
    if (m_platform) {
        m_facts.fault = m_platform->lastFault();
        m_facts.lastStatus = m_platform->session.lastStatus();
        m_facts.lastError = QString::fromStdString(m_platform->session.lastError());
        if (!m_facts.lastError.isEmpty())
            Logout("添加主播：最后一个请求的结果 HTTP {}，{}", m_facts.lastStatus,
                   text_for_log(m_facts.lastError.toStdString()));
    }
    m_alreadyThere = text.startsWith(kAlreadyThere);
    m_last = joined(text, resolveReason(text, m_facts));
    m_inner.notify(title, m_last, icon);
}

QStringList address_lines(const QString &text)
{
    QStringList lines;
    for (const QString &line : text.split(QRegularExpression(QStringLiteral("[\\r\\n]+")))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines << trimmed;
    }
    return lines;
}

AddLineResult add_streamer_line(ResolveNotifier &parent, const QString &line, QStringList &known, qint64 sort)
{
    AddLineResult result;
    result.line = line;
    ReasonNotifier notifier(parent);
    std::optional<UserInfo> info = get_userinfo(notifier, line, known);
    if (!info) {
        result.outcome =
            notifier.saidAlreadyThere() ? AddLineResult::Outcome::AlreadyThere : AddLineResult::Outcome::Refused;
        result.reason = notifier.lastMessage();
        return result;
    }
    info->sort = sort;
    try {
        UserTable table;
        table.create_table();
        const std::optional<qint64> inserted = table.insertStreamer(*info);
        table.close();
        if (!inserted) {
            result.reason = QStringLiteral("添加失败：没能写入数据库。");
            parent.notify(QStringLiteral("警告"), result.reason, ResolveNotifier::Icon::Warning);
            return result;
        }
        info->id = *inserted;
    } catch (const std::exception &e) {
        Logout("添加主播失败：{}", text_for_log(e.what()));
        result.reason = QStringLiteral("添加失败：没能写入数据库（%1）。").arg(QString::fromUtf8(e.what()));
        parent.notify(QStringLiteral("警告"), result.reason, ResolveNotifier::Icon::Warning);
        return result;
    }
    known << info->sec_uid;
    result.outcome = AddLineResult::Outcome::Stored;
    result.info = std::move(info);
    return result;
}

QString add_summary(const QList<AddLineResult> &results)
{
    int stored = 0;
    int there = 0;
    QStringList refused;
    for (const AddLineResult &r : results) {
        switch (r.outcome) {
        case AddLineResult::Outcome::Stored:
            ++stored;
            break;
        case AddLineResult::Outcome::AlreadyThere:
            ++there;
            break;
        case AddLineResult::Outcome::Refused:
            refused << QStringLiteral("%1：%2").arg(r.line,
                                                    QString(r.reason).replace(QLatin1Char('\n'), QLatin1Char(' ')));
            break;
        }
    }
    QString text =
        QStringLiteral("已添加 %1 个，已存在 %2 个，未能添加 %3 个。").arg(stored).arg(there).arg(refused.size());
    for (const QString &r : refused)
        text += QLatin1Char('\n') + r;
    return text;
}
