#include "version_check.h"

#include <QVector>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "cookies/service_client.h"
#include "net/http.h"
#include "platform/json_text.h"
#include "update/update_params.h"

namespace {

QString textField(const nlohmann::json &answer, const char *name)
{
    const auto it = answer.find(name);
    if (it == answer.end() || !it->is_string())
        throw VersionCheckError(std::string("版本信息缺少字段：") + name);
    return QString::fromStdString(it->get<std::string>());
}

// The message may come as any JSON value; show it as its text.
QString messageField(const nlohmann::json &answer)
{
    const auto it = answer.find("msg");
    if (it == answer.end())
        throw VersionCheckError("版本信息缺少字段：msg");
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

// Strings as they stand; a number as its decimal text.
QString versionText(const nlohmann::json &answer)
{
    const auto it = answer.find("ver");
    if (it == answer.end() || !(it->is_string() || it->is_number()))
        throw VersionCheckError("版本信息缺少字段：ver");
    return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
}

} // namespace

bool is_newer_version(const QString &offered, const QString &local_ver)
{
    // UTF-16 order differs from code point order above U+D7FF; compare UCS-4.
    const QVector<uint> a = offered.toUcs4();
    const QVector<uint> b = local_ver.toUcs4();
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

std::pair<int, QString> check_new_version(const QString &local_ver)
{
    return check_new_version(local_ver, kVersionCheckConnectTimeout, kVersionCheckIdleTimeout);
}

std::pair<int, QString> check_new_version(const QString &local_ver, std::chrono::milliseconds connectTimeout,
                                          std::chrono::milliseconds idleTimeout)
{
    net::Request request;
    request.params = {{"ver", local_ver.toStdString()}};
    request.connectTimeout = connectTimeout;
    request.idleTimeout = idleTimeout;
    request.deadline = kVersionCheckDeadline;
    request.maxBodySize = kVersionCheckMaxBody;
    net::Response response;
    try {
        response = service_client::fetch("/api/recordapp/checkversion", request);
    } catch (const std::exception &e) {
        throw VersionCheckError(e.what());
    }
    if (!response.ok())
        throw VersionCheckError((response.status == 0 ? "无法连接服务器：" : "版本信息读取失败：") + response.error);

    std::fwrite(response.body.data(), 1, response.body.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);

    nlohmann::json answer;
    try {
        answer = json_text::parse(response.body);
    } catch (const nlohmann::json::parse_error &e) {
        throw VersionCheckError("版本信息不是有效的JSON（第 " + std::to_string(e.byte) + " 字节）");
    } catch (const json_text::Refused &e) {
        throw VersionCheckError(std::string("版本信息无法读取：") + e.what());
    }
    if (!answer.is_object())
        throw VersionCheckError("版本信息不是JSON对象");
    const auto code = answer.find("code");
    if (code == answer.end() || !code->is_number_integer())
        throw VersionCheckError("版本信息缺少字段：code");
    const auto wide = code->is_number_unsigned()
                          ? static_cast<std::int64_t>(std::min<std::uint64_t>(code->get<std::uint64_t>(), INT64_MAX))
                          : code->get<std::int64_t>();
    if (wide < INT32_MIN || wide > INT32_MAX)
        throw VersionCheckError("版本信息的code超出范围");
    const int codeValue = static_cast<int>(wide);
    if (codeValue != 200)
        return {codeValue, messageField(answer)};

    if (!is_newer_version(versionText(answer), local_ver)) {
        const auto msg = answer.find("msg");
        return {kNoNewerVersionCode, msg != answer.end() && msg->is_string()
                                         ? QString::fromStdString(msg->get<std::string>())
                                         : QStringLiteral("当前已是最新版本")};
    }
    UpdateParams params;
    params.fileurl = textField(answer, "download_url");
    params.filename = textField(answer, "filename");
    params.sign = textField(answer, "sign");
    // The maker's signature of the release; the updater opens no installer without a valid one.
    const auto signature = answer.find("signature");
    if (signature != answer.end() && signature->is_string() && !signature->get_ref<const std::string &>().empty()) {
        params.ver = versionText(answer);
        params.signature = QString::fromStdString(signature->get<std::string>());
    }
    return {200, make_update_params(params)};
}
