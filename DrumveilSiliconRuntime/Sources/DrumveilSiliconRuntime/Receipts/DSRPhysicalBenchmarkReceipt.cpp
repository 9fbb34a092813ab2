/*
 * Makes receipt identifiers and codes receipts as JSON, handling the quick flag by hand because it
 * has no row in the field table.
 */
#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"

#include "Platform/Core/Uuid.hpp"
#include "Platform/Core/UnicodeText.hpp"


std::string DSRPhysicalBenchmarkReceipt::makeReceiptID(const std::string& machineIdentifier) {
    // The first eight characters of a UUID's text end just before its first hyphen.
    return "dsr_" + plat::asciiLowercased(machineIdentifier) + "_" +
           plat::asciiLowercased(plat::Uuid::random().text().substr(0, 8));
}

// "quick" is written only when true (full receipts keep their bytes) and read as false when absent.
plat::json DSRPhysicalBenchmarkReceipt::toJSON() const {
    plat::json j = plat::writeRecord(*this);
    if (quick) j["quick"] = true;
    return j;
}

DSRPhysicalBenchmarkReceipt DSRPhysicalBenchmarkReceipt::fromJSON(const plat::json& object) {
    DSRPhysicalBenchmarkReceipt r = plat::readRecord<DSRPhysicalBenchmarkReceipt>(object);
    // A null counts as absent, so quick keeps its default of false.
    if (const auto it = object.find("quick"); it != object.end() && !it->is_null()) r.quick = plat::asBool(*it, "quick");
    return r;
}
