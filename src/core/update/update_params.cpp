#include "update_params.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "crypto/codec.h"

namespace {

// Escapes as a JSON writer that keeps non-ASCII characters does: quote, backslash and the control
// characters, nothing else.
void appendJsonString(QByteArray &out, const QString &value)
{
    out.append('"');
    for (const char c : value.toUtf8()) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20)
                out.append(QByteArray("\\u00") +
                           QByteArray::number(static_cast<unsigned char>(c), 16).rightJustified(2, '0'));
            else
                out.append(c);
        }
    }
    out.append('"');
}

} // namespace

QByteArray update_params_json(const UpdateParams &params)
{
    const std::pair<const char *, const QString *> members[] = {
        {"fileurl", &params.fileurl},
        {"filename", &params.filename},
        {"filepath", &params.filepath},
        {"sign", &params.sign},
    };
    QByteArray out("{");
    bool first = true;
    const auto append = [&out, &first](const char *name, const QString &value) {
        if (!first)
            out.append(", ");
        first = false;
        out.append('"').append(name).append("\": ");
        appendJsonString(out, value);
    };
    for (const auto &[name, value] : members)
        append(name, *value);
    if (!params.signature.isEmpty()) {
        append("ver", params.ver);
        append("signature", params.signature);
    }
    out.append('}');
    return out;
}

QString make_update_params(const UpdateParams &params)
{
    return QString::fromLatin1(crypto::base64Encode(update_params_json(params)));
}

std::optional<UpdateParams> parse_update_params(const QString &text)
{
    try {
        const QByteArray json = crypto::base64Decode(text.toLatin1());
        if (!crypto::isValidUtf8(json))
            return std::nullopt;
        const nlohmann::json object = nlohmann::json::parse(json.toStdString());
        if (!object.is_object())
            return std::nullopt;
        UpdateParams params;
        const std::pair<const char *, QString *> members[] = {
            {"fileurl", &params.fileurl},
            {"filename", &params.filename},
            {"filepath", &params.filepath},
            {"sign", &params.sign},
        };
        for (const auto &[name, value] : members) {
            const auto it = object.find(name);
            if (it == object.end() || !it->is_string())
                return std::nullopt;
            *value = QString::fromStdString(it->get<std::string>());
        }
        for (const auto &[name, value] : {std::pair<const char *, QString *>{"ver", &params.ver},
                                          std::pair<const char *, QString *>{"signature", &params.signature}}) {
            const auto it = object.find(name);
            if (it != object.end() && it->is_string())
                *value = QString::fromStdString(it->get<std::string>());
        }
        return params;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}
