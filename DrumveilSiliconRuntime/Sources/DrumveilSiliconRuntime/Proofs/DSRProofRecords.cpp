/*
 * Gives each proof record its JSON conversions, every one a single call into the platform's record
 * templates. A record passes itself to plat::writeRecord to be written and names its type to
 * plat::readRecord to be read back, so no member is listed here. Which members are coded, and how,
 * is settled by the jsonFields() table of the record in the header, and a change to a record's
 * members is made there. The functions keep no state and can be called in any order.
 */
#include "DrumveilSiliconRuntime/Proofs/DSRProofRecords.hpp"

plat::json DSRPrivateAllocProof::toJSON() const { return plat::writeRecord(*this); }

// Nothing is caught here, so a plat::JsonError reaches the caller and no partly filled record is
// returned.
DSRPrivateAllocProof DSRPrivateAllocProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRPrivateAllocProof>(object); }

plat::json DSRTransientPoolProof::toJSON() const { return plat::writeRecord(*this); }

DSRTransientPoolProof DSRTransientPoolProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRTransientPoolProof>(object); }

plat::json DSRKernelFusionProof::toJSON() const { return plat::writeRecord(*this); }

DSRKernelFusionProof DSRKernelFusionProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRKernelFusionProof>(object); }

plat::json DSRCacheBlockingProof::toJSON() const { return plat::writeRecord(*this); }

DSRCacheBlockingProof DSRCacheBlockingProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRCacheBlockingProof>(object); }

plat::json DSRMixedPrecisionProof::toJSON() const { return plat::writeRecord(*this); }

DSRMixedPrecisionProof DSRMixedPrecisionProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRMixedPrecisionProof>(object); }

// The five nested proofs are written through the same call, as members of the suite's own table.
plat::json DSRV15EfficiencySuiteReceipt::toJSON() const { return plat::writeRecord(*this); }

DSRV15EfficiencySuiteReceipt DSRV15EfficiencySuiteReceipt::fromJSON(const plat::json& object) { return plat::readRecord<DSRV15EfficiencySuiteReceipt>(object); }

plat::json DSRAsyncStreamingProof::toJSON() const { return plat::writeRecord(*this); }

DSRAsyncStreamingProof DSRAsyncStreamingProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRAsyncStreamingProof>(object); }

plat::json DSRNeuralBatchComparison::toJSON() const { return plat::writeRecord(*this); }

DSRNeuralBatchComparison DSRNeuralBatchComparison::fromJSON(const plat::json& object) { return plat::readRecord<DSRNeuralBatchComparison>(object); }

plat::json DSRHardwareAdaptiveInferenceProof::toJSON() const { return plat::writeRecord(*this); }

DSRHardwareAdaptiveInferenceProof DSRHardwareAdaptiveInferenceProof::fromJSON(const plat::json& object) { return plat::readRecord<DSRHardwareAdaptiveInferenceProof>(object); }
