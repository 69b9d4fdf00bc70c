#pragma once
// The properties the fuzz harnesses check, one function per parser of
// outside data. Each takes any bytes, runs the code under test on them in a
// scratch folder of its own (emptied again before it returns) and throws
// PropertyViolation when a property does not hold; an exception that the
// code under test lets escape against its contract escapes as it is. The
// harnesses of this folder and the fixture tests under tests/ call the same
// functions, so an input that once failed is replayed through the same check.

#include <stdexcept>
#include <string>
#include <string_view>

namespace brindor::fuzz {

class PropertyViolation : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// secours.ini: every key of the settings reads (and the load never raises nor
// changes the file); one key written reads back as the profile rules make
// the written value; writing it again leaves the file as it is; no other key
// of any section changes.
void CheckProfile(std::string_view input);

// The readout stream: the listing, delivered in chunks that the input cuts,
// gives the same memo lines however it is cut; the raw copy holds every byte
// received; the export holds the memo less its closing lines; the reader is
// cleared only after an explicit Oui.
void CheckReadout(std::string_view input);

// The reader codes: the XOR chain and the DES codec round-trip; hexadecimal
// input raises nothing but EConvertError; the badge-field decoding and the
// chain decoding take any text.
void CheckReaderCodes(std::string_view input);

// The badge analysis: on any text and configuration only the refusals of the
// badge family (EAccesException and its descendants) escape.
void CheckBadge(std::string_view input);

// The site-code store: any bytes as clavier.dll either load, giving a table
// of sixteen five-character entries and the payload built from it, or, when
// they do not read as site codes, are refused with ESiteCodesUnreadable
// (the check says unreadable, the table stays as it was); either way
// clavier.dll stays byte for byte as it was and no other file is left.
void CheckSiteCodes(std::string_view input);

} // namespace brindor::fuzz
