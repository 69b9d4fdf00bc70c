#include "log/Logger.h"
namespace brindor {
TLogger* AppLogger = nullptr;
void LogDebug(const std::string&, bool) {}
} // namespace brindor
