#pragma once

// libcurl's handles as owned objects, and what the environment asks of every session.

#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

namespace net {
namespace curlx {

struct EasyDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter
{
    void operator()(CURLM *m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void globalInit();
Easy newEasy();
Multi newMulti();

// What the environment asks of every session: the connect-to entries and the trusted CAs.
struct Seam
{
    std::vector<std::string> connectTo;
    std::shared_ptr<const std::string> caBlob; // system CAs plus the extra ones; null: system only
};
Seam loadSeam();

} // namespace curlx
} // namespace net
