#pragma once
// The one reader service under both front ends. Built from the settings, it
// configures the port (ConfigurePort: the time-outs and every line setting
// in one place), sets up the site-code cipher, attaches the archive and runs
// the operations. The window and brindor-cli ask it and present what it
// returns; neither wires the core itself, so the same reader gives the same
// frames, version, lines and outcome through both.
//
// A new setting is one entry in the key table of SettingsFile.cpp, its field
// in Settings, its application in ConfigurePort, plus whatever shows it.

#include "archive/ListingArchive.h"
#include "crypto/CipherManager.h"
#include "crypto/SiteCodes.h"
#include "link/ComPort.h"
#include "link/ReaderSession.h"
#include "link/SerialPorts.h"
#include "operations/MainView.h"
#include "operations/ReaderOperations.h"
#include "service/SettingsFile.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace brindor {

// Applies the serial values of `settings` to `port`: the reader's
// time-outs (255 ms + 1 ms per character read, 1000 ms + 100 ms per
// character written), then the name, speed, parity, word size and stop bits.
// An empty name or a name of the original tool (COMn) becomes a device of
// `present` (ResolvePortName). One and a half stop bits exist only with 5-bit
// words: a stored impossible pair opens with one stop bit. Ordinals outside
// their lists are never given (LoadSettings keeps them inside); should one
// come, the design value stands in.
void ConfigurePort(TComPort& port, const Settings& settings, const std::vector<SerialPortInfo>& present);

// The port's serial values written into `settings` (its options untouched).
Settings WithPortSettings(Settings settings, const TComPort& port);

class TReaderService {
public:
    // `view` (not owned) is the front end; it must outlive the service.
    // `archivePath`: where every listing read is stored; empty: no archive.
    TReaderService(IMainView& view, std::string archivePath);
    ~TReaderService();
    TReaderService(const TReaderService&) = delete;
    TReaderService& operator=(const TReaderService&) = delete;

    TComPort& Port() { return m_port; }
    const TComPort& Port() const { return m_port; }
    TReaderSession& Session() { return m_session; }
    TReaderOperations& Operations() { return m_operations; }
    THashManager& HashManager() { return m_hash; }
    TCipherManager& Cipher() { return m_cipher; }
    // The archive; nullptr when the service has none. Every listing handed
    // to it is stored first (TReaderOperations::WaitForArchive).
    TListingArchive* Archive()
    {
        m_operations.WaitForArchive();
        return m_archive.get();
    }

    // ConfigurePort on the service's port. Without `present`, the serial
    // devices are listed only when the name needs resolving.
    void ApplySettings(const Settings& settings);
    void ApplySettings(const Settings& settings, const std::vector<SerialPortInfo>& present);

    // Gives the cipher its pass phrase; then the site codes as the window
    // shows them (ShowSiteCodes), nothing said about a missing file.
    std::optional<std::vector<std::string>> LoadSiteCodeTable(SiteCodeFileState* state = nullptr);

    // The operations, each starting with the reader identified again.
    // Identify: the handshake alone; returns the reader's version.
    std::string Identify();
    // Each readout is then offered to the site's server, when brindor.conf
    // names one, on a thread of its own that gives up after about two
    // seconds: nothing here waits for it.
    const ReadoutResult& ReadMemory();
    ExportResult ExportPassages();
    ClearingResult ClearMemory();
    void SyncClockAndConfig() { m_operations.SyncClockAndConfig(); }
    void ReexportListing(std::int64_t id) { m_operations.ReexportListing(id); }
    std::optional<std::string> ExportArchivedPassages(const std::vector<ArchivedPassage>& passages)
    {
        return m_operations.ExportArchivedPassages(passages);
    }

    // The reader's version as last identified.
    const std::string& ReaderVersion() const { return m_session.ReaderVersion; }

private:
    IMainView& m_view;
    TComPort m_port;
    TReaderSession m_session{m_port};
    THashManager m_hash;
    TCipherManager m_cipher;
    std::unique_ptr<TListingArchive> m_archive;
    TReaderOperations m_operations;
    bool m_passPhraseSet = false;
    // The quiet push after a readout; one at a time, joined at the end.
    void PushInBackground();
    std::thread m_push;
    std::atomic<bool> m_pushDone{true};
};

} // namespace brindor
