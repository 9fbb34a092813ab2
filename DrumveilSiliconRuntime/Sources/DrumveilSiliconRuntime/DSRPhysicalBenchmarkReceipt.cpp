/*
 * Builds receipt identifiers and passes the receipt's JSON conversion to plat's generic record
 * functions.
 */
#include "DrumveilSiliconRuntime/DSRPhysicalBenchmarkReceipt.hpp"

#include "Platform/Core/Uuid.hpp"

#include <cctype>

// Machine "ABC1" gives "dsr_abc1_" plus eight lower-case characters of a fresh random UUID, so two
// calls for one machine normally differ.
std::string DSRPhysicalBenchmarkReceipt::makeReceiptID(const std::string& machineIdentifier) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return "dsr_" + lower(machineIdentifier) + "_" + lower(plat::Uuid::random().text().substr(0, 8));
}

plat::json DSRPhysicalBenchmarkReceipt::toJSON() const { return plat::writeRecord(*this); }

DSRPhysicalBenchmarkReceipt DSRPhysicalBenchmarkReceipt::fromJSON(const plat::json& object) { return plat::readRecord<DSRPhysicalBenchmarkReceipt>(object); }
