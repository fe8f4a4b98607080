// Placeholder until the listener is built.
#include "http/http_server.h"

namespace sitebox::http {
HttpServer::HttpServer(std::string address, std::shared_ptr<Handler> handler)
    : address_(std::move(address)), handler_(std::move(handler)) {}
std::string HttpServer::listenAndServe() { return "listen tcp " + address_ + ": socket: not built yet"; }
}  // namespace sitebox::http
