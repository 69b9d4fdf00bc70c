#include "service/ReaderService.h"

#include <system_error>

#ifdef BRINDOR_SITE_ARCHIVE
#include "sitearchive/ServerArchive.h"
#endif

namespace brindor {

void ConfigurePort(TComPort& port, const Settings& settings, const std::vector<SerialPortInfo>& present)
{
    const Settings design = Settings::Design();
    port.Timeouts().SetReadInterval(-1);
    port.Timeouts().SetReadTotalMultiplier(1);
    port.Timeouts().SetReadTotalConstant(255);
    port.Timeouts().SetWriteTotalMultiplier(100);
    port.Timeouts().SetWriteTotalConstant(1000);
    port.SetPort(ResolvePortName(settings.port, present));
    port.SetBaudRate(BaudRateFromOrdinal(settings.bauds).value_or(*BaudRateFromOrdinal(design.bauds)));
    port.Parity().SetBits(ParityBitsFromOrdinal(settings.parity).value_or(TParityBits::prNone));
    const TDataBits dataBits = DataBitsFromOrdinal(settings.dataBits).value_or(*DataBitsFromOrdinal(design.dataBits));
    TStopBits stopBits = StopBitsFromOrdinal(settings.stopBits).value_or(TStopBits::sbOneStopBit);
    // A file saved with one and a half stop bits and another word size (as
    // older versions allowed) would never open: it opens with one stop bit.
    if (stopBits == TStopBits::sbOne5StopBits && dataBits != TDataBits::dbFive)
        stopBits = TStopBits::sbOneStopBit;
    // The port refuses a pair it cannot open even for a moment: leave one and
    // a half first when the new word size does not take it.
    if (port.StopBits() == TStopBits::sbOne5StopBits && dataBits != TDataBits::dbFive) {
        port.SetStopBits(stopBits);
        port.SetDataBits(dataBits);
    } else {
        port.SetDataBits(dataBits);
        port.SetStopBits(stopBits);
    }
}

Settings WithPortSettings(Settings settings, const TComPort& port)
{
    settings.port = port.Port();
    settings.bauds = static_cast<std::int32_t>(port.BaudRate());
    settings.parity = static_cast<std::int32_t>(port.Parity().Bits());
    settings.dataBits = static_cast<std::int32_t>(port.DataBits());
    settings.stopBits = static_cast<std::int32_t>(port.StopBits());
    return settings;
}

TReaderService::TReaderService(IMainView& view, std::string archivePath)
    : m_view(view),
      m_archive(archivePath.empty() ? nullptr : std::make_unique<TListingArchive>(std::move(archivePath))),
      m_operations(m_session, view, [this] { return LoadSiteCodes(m_cipher); })
{
    m_hash.SetHash("THash_RipeMD256");
    m_cipher.SetHashManager(&m_hash);
    m_cipher.SetCipher("TCipher_Shark");
    m_cipher.SetMode(TCipherMode::cmCTS);
    if (m_archive)
        m_operations.SetArchive(m_archive.get(), [this] { return m_port.Port(); });
}

TReaderService::~TReaderService()
{
    if (m_push.joinable())
        m_push.join();
}

void TReaderService::PushInBackground()
{
#ifdef BRINDOR_SITE_ARCHIVE
    if (!m_archive || !m_operations.LastListingId())
        return;
    if (m_push.joinable()) {
        if (!m_pushDone)
            return; // the one under way takes this listing too
        m_push.join();
    }
    m_pushDone = false;
    try {
        m_push = std::thread([this, path = m_archive->Path()] {
            TryPushQuietly(path, std::string(), std::chrono::milliseconds(2000));
            m_pushDone = true;
        });
    } catch (const std::system_error&) {
        m_pushDone = true; // no thread to be had: the next push sends it
    }
#endif
}

namespace {

// Runs `after` when the scope ends, however it ends.
template <typename After> struct Finally {
    After after;
    ~Finally() { after(); }
};
template <typename After> Finally(After) -> Finally<After>;

} // namespace

const ReadoutResult& TReaderService::ReadMemory()
{
    Finally push{[this] { PushInBackground(); }};
    return m_operations.ReadMemory();
}

ExportResult TReaderService::ExportPassages()
{
    Finally push{[this] { PushInBackground(); }};
    return m_operations.ExportPassages();
}

ClearingResult TReaderService::ClearMemory()
{
    Finally push{[this] { PushInBackground(); }};
    return m_operations.ClearMemory();
}

void TReaderService::ApplySettings(const Settings& settings)
{
    // Listing the devices takes a moment: only a name that must be mapped
    // onto them needs the list.
    std::vector<SerialPortInfo> present;
    if (ResolvePortName(settings.port, present) != settings.port || settings.port.empty())
        EnumerateSerialPorts(present);
    ConfigurePort(m_port, settings, present);
}

void TReaderService::ApplySettings(const Settings& settings, const std::vector<SerialPortInfo>& present)
{
    ConfigurePort(m_port, settings, present);
}

std::optional<std::vector<std::string>> TReaderService::LoadSiteCodeTable(SiteCodeFileState* state)
{
    if (!m_passPhraseSet) {
        m_cipher.SetPassPhrase(kSiteCodePassPhrase);
        m_passPhraseSet = true;
    }
    return ShowSiteCodes(m_cipher, state);
}

std::string TReaderService::Identify()
{
    m_session.PrepareExchange();
    return m_session.ReaderVersion;
}

} // namespace brindor
