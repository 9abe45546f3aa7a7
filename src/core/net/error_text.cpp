#include "error_text.h"

#include <string>

namespace net {

namespace {

bool has(const std::string &text, const char *part)
{
    return text.find(part) != std::string::npos;
}

} // namespace

QString transportReason(const std::string &error)
{
    if (error.empty())
        return QStringLiteral("连接中断，没有收到完整的应答");
    if (has(error, "too slow"))
        return QStringLiteral("平台响应太慢，长时间几乎没有收到数据");
    if (has(error, "resolve host") || has(error, "resolve proxy") || has(error, "Could not resolve"))
        return QStringLiteral("找不到平台的服务器（域名解析失败）");
    if (has(error, "refused") || has(error, "Failed to connect") || has(error, "Couldn't connect"))
        return QStringLiteral("服务器拒绝了连接，或者无法连接到服务器");
    if (has(error, "SSL") || has(error, "TLS") || has(error, "certificate") || has(error, "handshake"))
        return QStringLiteral("安全连接（TLS）失败：证书无法验证或加密握手出错");
    if (has(error, "timed out") || has(error, "Timeout") || has(error, "timeout"))
        return QStringLiteral("连接超时，平台在规定时间内没有应答");
    if (has(error, "larger than") || has(error, "too large") || has(error, "Maximum file size"))
        return QStringLiteral("平台返回的内容超出了能读取的大小");
    if (has(error, "aborted") || has(error, "interrupted") || has(error, "callback"))
        return QStringLiteral("请求已取消");
    if (has(error, "redirect") || has(error, "Redirect"))
        return QStringLiteral("平台的跳转不安全或次数过多");
    if (has(error, "Empty reply") || has(error, "closed") || has(error, "reset") || has(error, "Recv failure") ||
        has(error, "partial") || has(error, "Send failure"))
        return QStringLiteral("连接被中断，没有收到完整的应答");
    return QStringLiteral("网络出错，无法与平台通信");
}

QString statusMeaning(long status)
{
    QString meaning;
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        meaning = QStringLiteral("页面被转到了别处");
        break;
    case 400:
        meaning = QStringLiteral("平台认为请求有误");
        break;
    case 401:
        meaning = QStringLiteral("平台要求登录");
        break;
    case 403:
        meaning = QStringLiteral("平台拒绝了访问");
        break;
    case 404:
        meaning = QStringLiteral("页面不存在");
        break;
    case 410:
        meaning = QStringLiteral("页面已被删除");
        break;
    case 429:
        meaning = QStringLiteral("请求过于频繁，平台暂时不再应答");
        break;
    default:
        if (status >= 500 && status < 600)
            meaning = QStringLiteral("平台服务器出错，暂时无法访问");
        else if (status >= 300 && status < 400)
            meaning = QStringLiteral("页面被转到了别处");
        else if (status >= 400 && status < 500)
            meaning = QStringLiteral("平台不接受这个请求");
        else
            meaning = QStringLiteral("平台的应答无法识别");
    }
    return QStringLiteral("%1（HTTP %2）").arg(meaning).arg(status);
}

} // namespace net
