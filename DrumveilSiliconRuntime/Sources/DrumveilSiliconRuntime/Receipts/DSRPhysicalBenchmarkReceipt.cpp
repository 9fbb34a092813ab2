#include "DrumveilSiliconRuntime/Receipts/DSRPhysicalBenchmarkReceipt.hpp"

#include "Platform/Core/Uuid.hpp"

#include <cctype>

std::string DSRPhysicalBenchmarkReceipt::makeReceiptID(const std::string& machineIdentifier) {
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    return "dsr_" + lower(machineIdentifier) + "_" + lower(plat::Uuid::random().text().substr(0, 8));
}

// "quick" is written only when true (full receipts keep their bytes) and read as false when absent.
plat::json DSRPhysicalBenchmarkReceipt::toJSON() const {
    plat::json j = plat::writeRecord(*this);
    if (quick) j["quick"] = true;
    return j;
}

DSRPhysicalBenchmarkReceipt DSRPhysicalBenchmarkReceipt::fromJSON(const plat::json& object) {
    DSRPhysicalBenchmarkReceipt r = plat::readRecord<DSRPhysicalBenchmarkReceipt>(object);
    if (const auto it = object.find("quick"); it != object.end() && !it->is_null()) r.quick = plat::asBool(*it, "quick");
    return r;
}
