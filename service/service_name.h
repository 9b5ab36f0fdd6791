// The name the service is registered under, which the service manager, the
// dispatcher's table, the install and the companion all use.
#pragma once

inline constexpr char kServiceName[] = "gatewicksrv";
