#pragma once
// The inputs kept for the fuzz harnesses, for the tests that replay them.

#include <ostream>
#include <string>
#include <vector>

namespace brindor::test {

// An input kept for a fuzz harness: a file of its seed corpus
// (fuzz/corpus/<harness>) or one that once broke it, kept as a fixture of
// the tests (tests/<folder>/fixtures/<harness>). Named "Seed_<file>" or
// "Fixture_<file>", with every character but letters and digits as "_".
struct FuzzInput {
    std::string name;
    std::string bytes;
};
inline std::ostream& operator<<(std::ostream& out, const FuzzInput& input)
{
    return out << input.name << " (" << input.bytes.size() << " bytes)";
}

std::vector<FuzzInput> FuzzInputs(const std::string& harness, const std::string& testFolder);

// Names parameterised cases after FuzzInput::name.
struct FuzzInputName {
    template <typename Info> std::string operator()(const Info& info) const { return info.param.name; }
};

} // namespace brindor::test
