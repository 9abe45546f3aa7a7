#pragma once

#include <QString>
#include <string>

#include "net/http.h"

// How the programs reach the maker's service. A service started here listens on a Unix socket in
// the user's own run-time folder, which other users cannot open; when that socket is there (and
// KORVANE_SERVICE_HOST does not name a host), requests go through it. Otherwise, or when nothing
// answers on it, they go to http://KORVANE_SERVICE_HOST:8111 as before, so a service listening on
// TCP, on another machine or of an older install keeps working.
namespace service_client {

// "<run-time folder>/service.sock", or empty when there is no usable run-time folder.
QString socketPath();

// Sends `request` to `path` (e.g. "/api/recordapp/checkversion") of the service. Throws
// std::runtime_error as service_settings::serviceBaseUrl() does.
net::Response fetch(const std::string &path, net::Request request);

} // namespace service_client
