#pragma once
// The model's per-granule steps, one function each, in the order psycho_model_frame runs them.
#include "encoder/psy/ath.h"
#include "encoder/psy/psy_model.h"

namespace varq::enc {

// Subband energies with the filterbank's leakage near band edges taken into account.
void band_energies(const BinArray& P, std::array<float, kBands>& Eb);

// E[p]; the middle partitions use (sum of magnitudes)^2 / width.
void partition_energies(const BinArray& P, PartitionArray& E);

// cu[k] from the magnitude and phase predicted by the two previous granules; moves the history.
void unpredictability(GranuleSignal& sig, ChannelMemory& mem);

// Weighted unpredictability, spreading and the tonality-dependent offset: writes offset and nb.
void masking_threshold(const PsyTables& tables, GranuleSignal& sig);

void post_masking(const PsyTables& tables, PostMasking& post, PartitionArray& nb);

// Per-bin threshold with the threshold in quiet scaled by q, alias protection, SMR per band.
void bin_thresholds(const PsyTables& tables, float q, GranuleSignal& sig);

// Tuned model: the quantisation error of a tonal component near a band edge comes back as a
// mirror across the edge unless both bands code it precisely (each carries half of the alias
// that cancels). Raises the SMR of both bands so that the mirror stays `alias_margin` below the
// threshold at the mirrored bin. `cu` is the unpredictability to take the tonality from.
void edge_alias_floor(const PsyTables& tables, const BinArray& cu, GranuleSignal& sig);

// The unpredictability the edge rule takes its tonality from: the measured one, without the
// voice marks. The marks call every harmonic of a pitch tonal so that its masking offset falls;
// for the edge rule that would demand alias precision on harmonics whose phase is not steady
// (vibrato, ensembles), which the meter showed costs many bits on pitched music for little.
[[nodiscard]] inline const BinArray& edge_tonality(const GranuleSignal& sig) {
  return sig.marked ? sig.cu_measured : sig.cu;
}

// Loudness average and factor of the adaptive threshold in quiet, from E_L and E_R.
float update_loudness(const PsyTables& tables, float ltq_var, const PartitionArray& eL,
                      const PartitionArray& eR, float& average);

// One whole granule (g = 0, 1) of L and R, and of M and S when `ms` != 0; results in state.sig.
void model_granule(PsyState& state, const PsyTables& tables, const EncoderSettings& settings,
                   const PcmWindow& window, int g);

}  // namespace varq::enc
