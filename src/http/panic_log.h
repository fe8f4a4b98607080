// The line a connection writes when something it runs fails unexpectedly:
// that failure ends only its own connection, and the service goes on.
#pragma once

#include <exception>

#include "http/request_info.h"
#include "http/transport.h"

namespace sitebox::http {

// Writes "http: panic serving" with the peer of `io`, the failure's
// description and what the platform can give of a trace (the exception's
// type, and the request line when `request` is given). Never throws: it
// runs where nothing may.
void logPanic(const Transport& io, const RequestInfo* request, std::exception_ptr failure) noexcept;

}  // namespace sitebox::http
