#pragma once
// Links that come from data or from server replies are opened only when they are web
// addresses: an absolute http or https URL with a host. Anything else (file:, javascript:,
// custom schemes, relative text that merely contains "http") is refused.

#include <QString>

bool IsWebAddress(const QString &address);
