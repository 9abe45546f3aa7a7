#include "net/curl_handles.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>

namespace net {
namespace curlx {

void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Easy newEasy()
{
    globalInit();
    return Easy(curl_easy_init());
}

Multi newMulti()
{
    globalInit();
    return Multi(curl_multi_init());
}

namespace {

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string &systemCaText()
{
    static std::once_flag once;
    static std::string text;
    std::call_once(once, [] {
        std::string path;
        Easy probe = newEasy();
        char *builtIn = nullptr;
        if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &builtIn) == CURLE_OK && builtIn)
            path = builtIn;
        if (path.empty())
            path = "/etc/ssl/certs/ca-certificates.crt";
        text = readFile(path);
    });
    return text;
}

std::string envValue(const char *name)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace

Seam loadSeam()
{
    Seam seam;
    const std::string connectTo = envValue("KORVANE_CONNECT_TO");
    std::size_t pos = 0;
    while (pos < connectTo.size()) {
        std::size_t end = connectTo.find(';', pos);
        if (end == std::string::npos)
            end = connectTo.size();
        std::string entry = connectTo.substr(pos, end - pos);
        entry.erase(std::remove_if(entry.begin(), entry.end(), [](unsigned char c) { return std::isspace(c); }),
                    entry.end());
        if (!entry.empty())
            seam.connectTo.push_back(entry);
        pos = end + 1;
    }
    const std::string caPath = envValue("KORVANE_CA_BUNDLE");
    if (!caPath.empty()) {
        const std::string extra = readFile(caPath);
        if (!extra.empty()) {
            auto blob = std::make_shared<std::string>(systemCaText());
            blob->push_back('\n');
            blob->append(extra);
            seam.caBlob = std::move(blob);
        }
    }
    return seam;
}

} // namespace curlx
} // namespace net
