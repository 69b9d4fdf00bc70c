// Placeholder until the profile-file layer lands.
#include "app/ProfileFile.h"
namespace brindor {
EIniFileException::EIniFileException(const std::string& fileName) : Exception("Impossible d'\xE9" "crire dans " + fileName) {}
TProfileFile::TProfileFile(std::string fileName) : m_fileName(std::move(fileName)) {}
} // namespace brindor
