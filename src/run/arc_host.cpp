/*
 * Serves the archive readers' reads, seeks, message text and stamp conversion from the host layer.
 */
#include "run/arc_host.h"

#include <string>

#include "host/host.h"

long FdSource::read(void* buf, size_t n) { return host::read(fd_, buf, n); }

bool FdSource::seek(uint64_t pos) {
  // Any result other than pos itself, an error value included, counts as failure.
  return host::seek(fd_, static_cast<long long>(pos), 0) == static_cast<long long>(pos);
}

namespace {
std::string shown_on_err(const std::string& text) { return host::terminal_safe(text, host::kErr); }

const ArcHost kHost = {shown_on_err, {host::unix_to_dos, host::dos_to_unix}};
}  // namespace

const ArcHost& arc_host() { return kHost; }
