# The test files left out of the Windows build (paths under tests/): they
# talk to the simulated reader or another pseudo-terminal, fork, or check
# what only POSIX systems have (permission bits, owners, named pipes,
# resource limits, the POSIX serial back end). What the Windows back ends do
# in their place is checked by tests/windows/, and the command line against
# the simulated reader by scripts/test-windows.
set(BRINDOR_TESTS_NOT_ON_WINDOWS
    service/SettingsFileTest.cpp
    archive/ArchiveTest.cpp
    base/PlatformTest.cpp
    base/ProfileFileTest.cpp
    crypto/FileCipherTest.cpp
    link/ComPortTest.cpp
    link/PortErrorsTest.cpp
    link/ReaderSessionTest.cpp
    link/SimulatedReaderTest.cpp
    link/SimUsageTest.cpp
    operations/EndToEndTest.cpp
    operations/ExportClearTest.cpp
    operations/FileFaultsTest.cpp
    operations/RandomSessionsTest.cpp
)

# Test cases left out of a Windows run, per test program (Google Test's
# negative filter): they expect what Linux gives (paths written with "/",
# permission bits, a case-sensitive file system, symbolic links, the ttyS
# names of COM ports, colon-separated lists).
set(BRINDOR_TEST_CASES_NOT_ON_WINDOWS_test_base "InstalledFiles.*:Table/LocationRules.*")
set(BRINDOR_TEST_CASES_NOT_ON_WINDOWS_test_log "Logger.EventMarkersAndFileNames")
set(BRINDOR_TEST_CASES_NOT_ON_WINDOWS_test_crypto
    "Masks/SiteCodePrivacy.*:SiteCodeStore.ClavierDllIsFoundWhateverTheCaseOfItsName:SiteCodeStore.ExistingClavierDllKeepsItsPermissions:SiteCodeStore.PlainCodesNeverReachTheDisk:SiteCodeStore.TheUsersFolderAndFilesAreReadableByTheUserOnly")
set(BRINDOR_TEST_CASES_NOT_ON_WINDOWS_test_link
    "Rules/PortChoice.NamesADevicePresentOrTheOperatorsChoice/Com*:SerialPortList.*")
